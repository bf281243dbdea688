#include "tests/audio/support.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <sstream>

#include "platform/audio/loader.h"

extern char** environ;

namespace velquora::audio::test {
namespace fs = std::filesystem;

namespace {

struct Scratch {
    std::string path;
    Scratch() {
        std::string base = (fs::temp_directory_path() / "velquora-audio-XXXXXX").string();
        if (::mkdtemp(base.data()) == nullptr) std::abort();
        path = base + "/测试 音乐";
        fs::create_directories(path);
    }
    ~Scratch() {
        std::error_code ignored;
        fs::remove_all(fs::path(path).parent_path(), ignored);
    }
};

void put(std::string& out, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

}  // namespace

const std::string& scratchDir() {
    static Scratch scratch;
    return scratch.path;
}

std::string writeFile(const std::string& name, const std::string& bytes) {
    const std::string path = scratchDir() + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

std::string writeSineWav(const std::string& name, int rate, int channels, double seconds, double hz,
                         double amplitude) {
    const auto frames = static_cast<std::uint32_t>(std::lround(seconds * rate));
    const std::uint32_t data = frames * static_cast<std::uint32_t>(channels) * 2;
    std::string wav = "RIFF";
    put(wav, 36 + data, 4);
    wav += "WAVEfmt ";
    put(wav, 16, 4);
    put(wav, 1, 2);
    put(wav, static_cast<std::uint32_t>(channels), 2);
    put(wav, static_cast<std::uint32_t>(rate), 4);
    put(wav, static_cast<std::uint32_t>(rate * channels * 2), 4);
    put(wav, static_cast<std::uint32_t>(channels * 2), 2);
    put(wav, 16, 2);
    wav += "data";
    put(wav, data, 4);
    for (std::uint32_t i = 0; i < frames; ++i) {
        const double v = amplitude * std::sin(2.0 * std::numbers::pi * hz * i / rate);
        const auto s =
            static_cast<std::int16_t>(std::lround(std::clamp(v, -1.0, 32767.0 / 32768.0) * 32768.0));
        for (int c = 0; c < channels; ++c) put(wav, static_cast<std::uint16_t>(s), 2);
    }
    return writeFile(name, wav);
}

std::string makeSineMp3(const std::string& name, int rate, int channels, double seconds, double hz,
                        double amplitude, const std::vector<std::string>& lameArgs) {
    const std::string lame = VELQUORA_LAME;
    if (lame.empty()) return "";
    const std::string mp3 = scratchDir() + "/" + name;
    if (fs::exists(mp3)) return mp3;
    const std::string wav = writeSineWav(name + ".wav", rate, channels, seconds, hz, amplitude);
    std::vector<std::string> argv = {lame, "--quiet", "--noreplaygain"};
    if (lameArgs.empty()) {
        argv.insert(argv.end(), {"--cbr", "-b", "192"});
    } else {
        argv.insert(argv.end(), lameArgs.begin(), lameArgs.end());
    }
    argv.insert(argv.end(), {wav, mp3});
    if (runProgram(argv) != 0) return "";
    fs::remove(wav);
    return mp3;
}

int runProgram(const std::vector<std::string>& argv, std::string* output) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const std::string capture = scratchDir() + "/.program-output";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output ? capture.c_str() : "/dev/null",
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    if (output) *output = readFile(capture);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<float> decodeFile(const std::string& path, int* rate) {
    std::string why;
    auto source = openSource(path, &why);
    std::vector<float> all;
    if (!source) return all;
    if (rate) *rate = source->sampleRate();
    std::vector<float> chunk(4096 * 2);
    while (const std::size_t got = source->render(chunk.data(), 4096)) {
        all.insert(all.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(got * 2));
    }
    return all;
}

std::vector<float> pull(Engine& engine, std::size_t frames) {
    std::vector<float> out(frames * 2);
    engine.pull(out.data(), frames);
    return out;
}

bool openAndWait(Engine& engine, const std::string& path) {
    engine.open(path);
    return engine.waitIdle() && engine.state() != Engine::kNothingLoaded;
}

namespace {
std::size_t endOf(const std::vector<float>& stereo, std::size_t to) {
    return std::min(to, stereo.size() / 2);
}
}  // namespace

double rms(const std::vector<float>& stereo, int channel, std::size_t from, std::size_t to) {
    to = endOf(stereo, to);
    double sum = 0.0;
    for (std::size_t i = from; i < to; ++i) sum += double(stereo[2 * i + channel]) * stereo[2 * i + channel];
    return to > from ? std::sqrt(sum / double(to - from)) : 0.0;
}

double peak(const std::vector<float>& stereo, std::size_t from, std::size_t to) {
    to = endOf(stereo, to);
    double p = 0.0;
    for (std::size_t i = 2 * from; i < 2 * to; ++i) p = std::max(p, double(std::fabs(stereo[i])));
    return p;
}

double maxStep(const std::vector<float>& stereo, int channel, std::size_t from, std::size_t to) {
    to = endOf(stereo, to);
    double step = 0.0;
    for (std::size_t i = from + 1; i < to; ++i) {
        step = std::max(step, double(std::fabs(stereo[2 * i + channel] - stereo[2 * (i - 1) + channel])));
    }
    return step;
}

double frequency(const std::vector<float>& stereo, int channel, int rate, std::size_t from, std::size_t to) {
    to = endOf(stereo, to);
    double first = -1.0, last = -1.0;
    int crossings = 0;
    for (std::size_t i = from + 1; i < to; ++i) {
        const float a = stereo[2 * (i - 1) + channel], b = stereo[2 * i + channel];
        if (a < 0.0f && b >= 0.0f) {
            const double at = double(i - 1) + double(-a) / double(b - a);
            if (first < 0.0)
                first = at;
            else
                ++crossings;
            last = at;
        }
    }
    return crossings > 0 ? crossings * rate / (last - first) : 0.0;
}

std::int64_t locate(const std::vector<float>& reference, const std::vector<float>& piece, std::int64_t from,
                    std::int64_t to, double* maxError) {
    const auto frames = static_cast<std::int64_t>(piece.size() / 2);
    std::int64_t best = -1;
    double bestError = 1e30;
    for (std::int64_t at = std::max<std::int64_t>(from, 0); at <= to; ++at) {
        if ((at + frames) * 2 > static_cast<std::int64_t>(reference.size())) break;
        double error = 0.0;
        for (std::int64_t i = 0; i < frames * 2 && error < bestError; ++i) {
            error = std::max(error, double(std::fabs(reference[at * 2 + i] - piece[i])));
        }
        if (error < bestError) {
            bestError = error;
            best = at;
        }
    }
    *maxError = bestError;
    return best;
}

}  // namespace velquora::audio::test
