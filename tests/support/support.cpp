/*
 * Backs the tests with fixtures, child processes, output capture and a sound server of their own.
 * Files go in a scratch folder made on first use and removed at exit; the sound server has a
 * separate folder. Child does the spawning and reaping on which runProgram, the MP3 encoder and
 * PrivatePulse are built, so stopping a server or a recorder comes down to destroying its Child.
 * Text printed by a program or by this process is caught in a numbered scratch file and read back
 * once the writer has ended or the descriptors are restored.
 */
#include "tests/support/support.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace velquora::support {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Scratch {
    Scratch() {
        std::string pattern = (fs::temp_directory_path() / "velquora 测试 XXXXXX").string();
        // mkdtemp overwrites the six X's in place, so `pattern` holds the real folder name
        // afterwards.
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path = pattern;
    }
    ~Scratch() {
        std::error_code ignored;
        // Folders the tests made unreadable must be removable.
        for (auto it = fs::recursive_directory_iterator(path, ignored);
             it != fs::recursive_directory_iterator(); it.increment(ignored)) {
            // The iterator opens a folder only when it is incremented past it, so restoring the
            // mode here comes in time for the descent. Symlinks are left out because chmod follows
            // them and would change a folder outside the tree.
            if (it->is_directory(ignored) && !it->is_symlink(ignored)) ::chmod(it->path().c_str(), 0700);
        }
        fs::remove_all(path, ignored);
    }
    std::string path;
};

// Appends the low `bytes` bytes of `v`, lowest first, as WAV fields need: put(b, 44100, 4) adds 44
// AC 00 00 in hex.
void put(Bytes& b, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

}  // namespace

const std::string& scratchDir() {
    static Scratch scratch;
    return scratch.path;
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

// A file that cannot be opened reads as empty, the same as an empty file; readText does likewise.
Bytes readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

// `argv` must name at least the program. The pointers borrow its strings, which outlive the spawn
// call, and the list ends with the null that exec requires.
Child::Child(const std::vector<std::string>& argv, const std::string& out, bool errorToo) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.empty() ? "/dev/null" : out.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (errorToo) {
        // Runs after descriptor 1 is opened: both then share one file offset, so errors and output
        // follow each other instead of overwriting.
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    } else {
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
}

// Blocks until the child ends, so `signal` has to be one that ends it. The guard matters: ::kill
// with -1 would signal all processes this user may signal.
void Child::kill(int signal) {
    if (pid_ <= 0) return;
    ::kill(pid_, signal);
    wait();
}

int Child::wait() {
    if (pid_ <= 0) return -1;
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0) {
        if (errno != EINTR) break;
    }
    // Once reaped, the number may be given to another process; forgetting it turns later kill()
    // calls, the destructor's included, into no-ops.
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int runProgram(const std::vector<std::string>& argv, std::string* output) {
    static int serial = 0;
    const std::string capture = output ? scratchDir() + "/.output-" + std::to_string(++serial) : "";
    Child child(argv, capture, true);
    const int status = child.wait();
    if (output) *output = readText(capture);
    return status;
}

// For 44100 Hz, 2 channels and 0.5 s: 22050 frames and 88200 data bytes, so the RIFF size is
// 88236. The 36 counts the header bytes after that size field.
Bytes sineWav(int rate, int channels, double seconds, double hz, double amplitude) {
    const auto frames = static_cast<std::uint32_t>(std::lround(seconds * rate));
    const std::uint32_t data = frames * static_cast<std::uint32_t>(channels) * 2;
    Bytes wav = {'R', 'I', 'F', 'F'};
    put(wav, 36 + data, 4);
    wav.insert(wav.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put(wav, 16, 4);
    put(wav, 1, 2);  // PCM
    put(wav, static_cast<std::uint32_t>(channels), 2);
    put(wav, static_cast<std::uint32_t>(rate), 4);
    put(wav, static_cast<std::uint32_t>(rate * channels * 2), 4);
    put(wav, static_cast<std::uint32_t>(channels * 2), 2);
    put(wav, 16, 2);
    wav.insert(wav.end(), {'d', 'a', 't', 'a'});
    put(wav, data, 4);
    for (std::uint32_t i = 0; i < frames; ++i) {
        const double v = amplitude * std::sin(2.0 * std::numbers::pi * hz * i / rate);
        // The upper clamp keeps a peak of +1.0 at 32767, since 32768 does not fit in 16 bits; -1.0
        // gives -32768.
        const auto s =
            static_cast<std::int16_t>(std::lround(std::clamp(v, -1.0, 32767.0 / 32768.0) * 32768.0));
        for (int c = 0; c < channels; ++c) put(wav, static_cast<std::uint16_t>(s), 2);
    }
    return wav;
}

// `lameArgs` replace the default bit rate options rather than add to them.
bool encodeMp3(const std::string& wav, const std::string& mp3, const std::vector<std::string>& lameArgs) {
    const std::string lame = VELQUORA_LAME;
    if (lame.empty()) return false;
    std::vector<std::string> argv = {lame, "--quiet", "--noreplaygain"};
    if (lameArgs.empty()) {
        argv.insert(argv.end(), {"--cbr", "-b", "192"});
    } else {
        argv.insert(argv.end(), lameArgs.begin(), lameArgs.end());
    }
    argv.insert(argv.end(), {wav, mp3});
    return runProgram(argv) == 0;
}

OutputCapture::OutputCapture() {
    static int serial = 0;
    path_ = scratchDir() + "/printed-" + std::to_string(++serial) + ".txt";
    // Text still buffered from before the capture must leave through the old descriptors, or it
    // would end up in the file.
    std::fflush(stdout);
    std::fflush(stderr);
    savedOut_ = ::dup(1);
    savedErr_ = ::dup(2);
    const int sink = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(sink, 1);
    ::dup2(sink, 2);
    ::close(sink);
}

OutputCapture::~OutputCapture() {
    if (savedOut_ < 0) return;
    // text() restores the descriptors first, so the write below reaches the real stdout.
    const std::string caught = text();
    std::fwrite(caught.data(), 1, caught.size(), stdout);
    std::fflush(stdout);
}

// Flushes while the file is still in place, so buffered text is caught. Does nothing the second
// time, which lets text() be called repeatedly.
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
    return readText(path_);
}

std::vector<CorpusRow> corpusRows(const std::string& dir, const std::vector<std::string>& types) {
    std::vector<CorpusRow> rows;
    std::ifstream in(fs::path(dir) / "MANIFEST.tsv");
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        CorpusRow row;
        std::string seconds;
        std::getline(fields, row.path, '\t');
        std::getline(fields, row.type, '\t');
        std::getline(fields, row.expected, '\t');
        std::getline(fields, seconds, '\t');
        // A row without a fourth field keeps the default of -1.
        if (!seconds.empty()) row.seconds = std::atof(seconds.c_str());
        if (std::find(types.begin(), types.end(), row.type) != types.end()) rows.push_back(row);
    }
    return rows;
}

PrivatePulse::PrivatePulse() {
    // Module arguments are split at spaces, and a socket path has at most
    // 107 bytes: a short plain folder of its own.
    std::string pattern = (fs::temp_directory_path() / "velquora-pulse-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) root_ = pattern;
    fs::create_directories(root_ + "/run");
    fs::create_directories(root_ + "/home");
    socket_ = root_ + "/run/native";
    // These settings are process-wide, reach children through `environ`, and stay set after the
    // destructor.
    setenv("HOME", (root_ + "/home").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (root_ + "/run").c_str(), 1);
    setenv("PULSE_RUNTIME_PATH", (root_ + "/run").c_str(), 1);
    setenv("PULSE_SERVER", ("unix:" + socket_).c_str(), 1);
    setenv("SDL_AUDIODRIVER", "pulseaudio", 1);
}

PrivatePulse::~PrivatePulse() {
    // The server is killed and reaped before its folder is deleted.
    server_.reset();
    std::error_code ignored;
    if (!root_.empty()) fs::remove_all(root_, ignored);
}

bool PrivatePulse::available() {
    return runProgram({"/bin/sh", "-c", "command -v pulseaudio && command -v parec"}) == 0;
}

bool PrivatePulse::start() {
    // A server ended by SIGKILL cannot remove its socket, so a restart clears the old one first.
    fs::remove(socket_);
    server_ = std::make_unique<Child>(std::vector<std::string>{
        "pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no", "--log-level=error",
        "-L", "module-native-protocol-unix auth-anonymous=1 socket=" + socket_, "-L",
        std::string("module-null-sink sink_name=") + kSink + " rate=44100 channels=2", "--system=no"});
    if (!server_->started()) return false;
    // Bounded, not timed: ready is usually within half a second, but a test
    // process under ThreadSanitizer on a busy machine has stood still for
    // over 20 s.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
        // Success here means the server answers on the socket; the result then rests on a single
        // attempt to set the default sink.
        if (runProgram({"/usr/bin/pactl", "info"}) == 0) {
            return runProgram({"/usr/bin/pactl", "set-default-sink", kSink}) == 0;
        }
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

void PrivatePulse::kill() { server_.reset(); }

void PrivatePulse::freeze(bool frozen) {
    // Sends the signal directly because Child::kill would wait for an end that a stopped server
    // does not reach.
    if (server_ && server_->started()) ::kill(server_->pid(), frozen ? SIGSTOP : SIGCONT);
}

std::unique_ptr<Child> PrivatePulse::record(const std::string& path) {
    return std::make_unique<Child>(
        std::vector<std::string>{"parec", "--raw", "--format=float32le", "--rate=44100", "--channels=2",
                                 "--latency-msec=20", std::string("--device=") + kSink + ".monitor"},
        path);
}

}  // namespace velquora::support
