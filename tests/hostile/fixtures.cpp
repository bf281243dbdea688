#include "tests/hostile/fixtures.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <stdexcept>

#include "platform/audio/probe.h"

extern char** environ;

namespace velquora::hostile {
namespace {

namespace fs = std::filesystem;

void putLe(Bytes& b, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void putBe(Bytes& b, std::uint32_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void putVlq(Bytes& b, std::uint32_t v) {
    std::uint8_t tmp[5];
    int n = 0;
    do {
        tmp[n++] = v & 0x7F;
        v >>= 7;
    } while (v != 0);
    while (n > 1) b.push_back(tmp[--n] | 0x80);
    b.push_back(tmp[0]);
}

void putChunk(Bytes& b, const char* tag, const Bytes& body) {
    b.insert(b.end(), tag, tag + 4);
    putBe(b, static_cast<std::uint32_t>(body.size()), 4);
    b.insert(b.end(), body.begin(), body.end());
}

Bytes midiHeader(int format, int tracks, int division) {
    Bytes body;
    putBe(body, format, 2);
    putBe(body, tracks, 2);
    putBe(body, division, 2);
    Bytes b;
    putChunk(b, "MThd", body);
    return b;
}

struct Scratch {
    Scratch() {
        std::string pattern = (fs::temp_directory_path() / "velquora 可靠性 XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path = pattern;
    }
    ~Scratch() {
        std::error_code ignored;
        // Folders the tests made unreadable must be removable.
        for (auto it = fs::recursive_directory_iterator(path, ignored);
             it != fs::recursive_directory_iterator(); it.increment(ignored)) {
            if (it->is_directory(ignored) && !it->is_symlink(ignored)) ::chmod(it->path().c_str(), 0700);
        }
        fs::remove_all(path, ignored);
    }
    std::string path;
};

}  // namespace

const std::string& scratchDir() {
    static Scratch scratch;
    return scratch.path;
}

std::uint64_t Random::next() {
    // splitmix64
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

void Random::fill(std::uint8_t* out, std::size_t n) {
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const std::uint64_t v = next();
        std::memcpy(out + i, &v, 8);
    }
    if (i < n) {
        const std::uint64_t v = next();
        std::memcpy(out + i, &v, n - i);
    }
}

std::string writeFile(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
    return path;
}

std::string writeFile(const std::string& path, const std::string& bytes) {
    return writeFile(path, Bytes(bytes.begin(), bytes.end()));
}

Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

int run(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

Bytes sineWav(int rate, double seconds, double hz, double amplitude) {
    const auto frames = static_cast<std::uint32_t>(seconds * rate);
    const std::uint32_t dataBytes = frames * 4;
    Bytes b{'R', 'I', 'F', 'F'};
    putLe(b, 36 + dataBytes, 4);
    b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    putLe(b, 16, 4);
    putLe(b, 1, 2);  // PCM
    putLe(b, 2, 2);  // stereo
    putLe(b, static_cast<std::uint32_t>(rate), 4);
    putLe(b, static_cast<std::uint32_t>(rate) * 4, 4);
    putLe(b, 4, 2);
    putLe(b, 16, 2);
    b.insert(b.end(), {'d', 'a', 't', 'a'});
    putLe(b, dataBytes, 4);
    for (std::uint32_t i = 0; i < frames; ++i) {
        const double v = amplitude * std::sin(2 * std::numbers::pi * hz * i / rate);
        const auto s = static_cast<std::int16_t>(std::lround(v * 32767));
        putLe(b, static_cast<std::uint16_t>(s), 2);
        putLe(b, static_cast<std::uint16_t>(s), 2);
    }
    return b;
}

Bytes sineMp3(int rate, double seconds, double hz, double amplitude) {
    const std::string lame = VELQUORA_LAME;
    if (lame.empty()) return {};
    static int serial = 0;
    const std::string base = scratchDir() + "/lame-" + std::to_string(++serial);
    writeFile(base + ".wav", sineWav(rate, seconds, hz, amplitude));
    if (run({lame, "--quiet", "--cbr", "-b", "128", base + ".wav", base + ".mp3"}) != 0) return {};
    return readFile(base + ".mp3");
}

std::vector<std::size_t> mpegFrames(const Bytes& mp3) {
    std::vector<std::size_t> at;
    std::size_t i = 0;
    while (i + 4 <= mp3.size() && at.empty()) {
        if (audio::parseMpegHeader(std::span(mp3).subspan(i, 4))) break;
        ++i;
    }
    while (i + 4 <= mp3.size()) {
        const auto header = audio::parseMpegHeader(std::span(mp3).subspan(i, 4));
        if (!header || header->frameBytes <= 0) break;
        at.push_back(i);
        i += static_cast<std::size_t>(header->frameBytes);
    }
    return at;
}

Bytes midiWithTracks(int tracks) {
    Bytes b = midiHeader(1, tracks, 480);
    for (int t = 0; t < tracks; ++t) {
        Bytes body;
        const auto ch = static_cast<std::uint8_t>(t % 16 == 9 ? 0 : t % 16);
        putVlq(body, static_cast<std::uint32_t>(t % 8));
        body.insert(body.end(), {static_cast<std::uint8_t>(0x90 | ch), 60, 64});
        putVlq(body, 480);
        body.insert(body.end(), {static_cast<std::uint8_t>(0x80 | ch), 60, 0});
        putVlq(body, 0);
        body.insert(body.end(), {0xFF, 0x2F, 0x00});
        putChunk(b, "MTrk", body);
    }
    return b;
}

Bytes midiScale(int notes) {
    Bytes body;
    for (int i = 0; i < notes; ++i) {
        const auto key = static_cast<std::uint8_t>(60 + (i % 12));
        putVlq(body, 0);
        body.insert(body.end(), {0x90, key, 90});
        putVlq(body, 240);
        body.insert(body.end(), {0x80, key, 0});
    }
    putVlq(body, 0);
    body.insert(body.end(), {0xFF, 0x2F, 0x00});
    Bytes b = midiHeader(0, 1, 480);
    putChunk(b, "MTrk", body);
    return b;
}

OutputCapture::OutputCapture() {
    static int serial = 0;
    path_ = scratchDir() + "/printed-" + std::to_string(++serial) + ".txt";
    std::fflush(stdout);
    std::fflush(stderr);
    savedOut_ = ::dup(1);
    savedErr_ = ::dup(2);
    const int sink = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(sink, 1);
    ::dup2(sink, 2);
    ::close(sink);
}

OutputCapture::~OutputCapture() { restore(); }

void OutputCapture::restore() {
    if (savedOut_ < 0) return;
    std::fflush(stdout);
    std::fflush(stderr);
    ::dup2(savedOut_, 1);
    ::dup2(savedErr_, 2);
    ::close(savedOut_);
    ::close(savedErr_);
    savedOut_ = savedErr_ = -1;
}

std::string OutputCapture::text() {
    restore();
    const Bytes bytes = readFile(path_);
    return std::string(bytes.begin(), bytes.end());
}

std::int64_t residentBytes() {
    std::ifstream statm("/proc/self/statm");
    std::int64_t pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * ::sysconf(_SC_PAGESIZE);
}

}  // namespace velquora::hostile
