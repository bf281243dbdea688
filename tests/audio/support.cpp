/*
 * Gives the audio tests their input files and the arithmetic to judge the samples that come back.
 * Fixtures are built as byte strings or by the general test helpers and land in one folder, made
 * on first use; their paths then go to an engine, a bare source or another program. Decoded sound
 * is handled as interleaved stereo floats, so frame i of a channel sits at 2 * i + channel, while
 * ranges and offsets are counted in frames.
 */
#include "tests/audio/support.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "platform/audio/decode/loader.h"
#include "tests/support/support.h"

namespace velquora::audio::test {
namespace fs = std::filesystem;

const std::string& scratchDir() {
    // The first caller runs the initialiser and later calls get the same string, so the folder
    // exists before a path inside it is handed out.
    static const std::string dir = [] {
        const std::string path = support::scratchDir() + "/测试 音乐";
        fs::create_directories(path);
        return path;
    }();
    return dir;
}

std::string writeFile(const std::string& name, const std::string& bytes) {
    return support::writeFile(scratchDir() + "/" + name, bytes);
}

std::string readFile(const std::string& path) { return support::readText(path); }

std::vector<DamagedModule> damagedCopies(const std::string& module) {
    const std::string whole = readFile(module);
    const std::size_t half = whole.size() / 2;
    std::string zeroed = whole;
    std::fill(zeroed.begin() + static_cast<std::ptrdiff_t>(half), zeroed.end(), '\0');
    std::string flipped = whole;
    // XOR with 0x10 inverts a single bit, so the byte is sure to differ whatever it held (0x41
    // becomes 0x51) and the size stays the same.
    flipped[half] = static_cast<char>(flipped[half] ^ 0x10);
    const std::string name = std::filesystem::path(module).stem().string();
    std::vector<DamagedModule> out;
    for (auto& [damage, bytes] : std::vector<std::pair<std::string, std::string>>{
             {"cut to half", whole.substr(0, half)},
             {"second half zeroed", zeroed},
             {"a 64-byte stub", whole.substr(0, 64)},
             {"a byte flipped in the middle", flipped},
         }) {
        // The damage text, with hyphens for spaces, keeps the copies apart: libx.so cut to half
        // becomes libx-cut-to-half.so. A later call for a module with the same stem writes to the
        // same paths.
        std::string file = damage;
        std::replace(file.begin(), file.end(), ' ', '-');
        out.push_back({damage, writeFile(name + "-" + file + ".so", bytes)});
    }
    return out;
}

std::string id3v23Latin1(const std::vector<std::pair<std::string, std::string>>& frames) {
    const auto be32 = [](std::size_t n) {
        return std::string{char((n >> 24) & 0xFF), char((n >> 16) & 0xFF), char((n >> 8) & 0xFF),
                           char(n & 0xFF)};
    };
    std::string body;
    // The size field counts the encoding byte in front of the text, hence the + 1: three bytes of
    // text are declared as 4. The two zero bytes before it are the frame's flags.
    for (const auto& [id, text] : frames)
        body += id + be32(text.size() + 1) + std::string(2, '\0') + '\0' + text;
    // The tag size is stored with seven bits to a byte, unlike the frame sizes, and leaves out the
    // 10-byte header: a body of 200 bytes gives 0, 0, 1, 72.
    const std::size_t n = body.size();
    return std::string("ID3\3\0\0", 6) +
           std::string{char((n >> 21) & 0x7F), char((n >> 14) & 0x7F), char((n >> 7) & 0x7F), char(n & 0x7F)} +
           body;
}

std::string writeSineWav(const std::string& name, int rate, int channels, double seconds, double hz,
                         double amplitude) {
    return support::writeFile(scratchDir() + "/" + name,
                              support::sineWav(rate, channels, seconds, hz, amplitude));
}

std::string makeSineMp3(const std::string& name, int rate, int channels, double seconds, double hz,
                        double amplitude, const std::vector<std::string>& lameArgs) {
    const std::string mp3 = scratchDir() + "/" + name;
    // Only the name is looked up, so a tone with other parameters needs a name of its own or it
    // gets the earlier file.
    if (fs::exists(mp3)) return mp3;
    const std::string wav = writeSineWav(name + ".wav", rate, channels, seconds, hz, amplitude);
    const bool encoded = support::encodeMp3(wav, mp3, lameArgs);
    fs::remove(wav);
    return encoded ? mp3 : "";
}

int runProgram(const std::vector<std::string>& argv, std::string* output) {
    return support::runProgram(argv, output);
}

std::vector<float> decodeFile(const std::string& path, int* rate) {
    std::string why;
    auto source = openSource(path, &why);
    std::vector<float> all;
    if (!source) return all;
    if (rate) *rate = source->sampleRate();
    std::vector<float> chunk(4096 * 2);
    // A render of 0 frames ends the loop. A short block adds just what was rendered: 100 frames
    // append 200 floats, not the whole chunk.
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
// Cuts `to` to the frames present, so the SIZE_MAX default means "to the end" and the index
// arithmetic stays inside the vector.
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
    // Runs over the samples of both channels, which is why there is no channel parameter.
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
            // Places the crossing between the two frames by linear interpolation: -0.25 at frame
            // 10 and 0.75 at frame 11 cross at 10.25.
            const double at = double(i - 1) + double(-a) / double(b - a);
            // The first crossing only marks the start, so `crossings` counts whole periods:
            // crossings at frames 10 and 110 are one period, 441 Hz at a rate of 44100.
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
    // Both ends are tried, and the search stops once the piece would run past the reference. If no
    // offset fits, the result is -1 and `maxError` is 1e30.
    for (std::int64_t at = std::max<std::int64_t>(from, 0); at <= to; ++at) {
        if ((at + frames) * 2 > static_cast<std::int64_t>(reference.size())) break;
        double error = 0.0;
        // An offset is dropped as soon as it is no better than the best so far; with the strict
        // comparison below, the earliest of equal fits wins.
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
