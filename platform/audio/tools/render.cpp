// velquora-render FILE OUT.wav: plays FILE through the engine into a WAV file
// (32-bit float, stereo, at the file's own rate) as fast as it decodes.
// Exits 0 when audio was rendered, otherwise 1 with a one-line reason; prints
// one line of figures on success.
// On Windows the same, with FILE and OUT.wav taken as Windows holds them
// (UTF-16), so any name opens.
#ifdef _WIN32
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include "platform/text/text.h"
#endif

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/audio/engine.h"

namespace {

int fail(const std::string& why) {
    std::fprintf(stderr, "velquora-render: %s\n", why.c_str());
    return 1;
}

void put32(std::FILE* f, std::uint32_t v) {
    const unsigned char b[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                                static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
    std::fwrite(b, 1, 4, f);
}
void put16(std::FILE* f, std::uint16_t v) {
    const unsigned char b[2] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8)};
    std::fwrite(b, 1, 2, f);
}

void writeHeader(std::FILE* f, int rate, std::uint32_t frames) {
    const std::uint32_t data = frames * 8;
    std::fwrite("RIFF", 1, 4, f);
    put32(f, 4 + 26 + 12 + 8 + data);
    std::fwrite("WAVEfmt ", 1, 8, f);
    put32(f, 18);
    put16(f, 3);  // IEEE float
    put16(f, 2);
    put32(f, static_cast<std::uint32_t>(rate));
    put32(f, static_cast<std::uint32_t>(rate) * 8);
    put16(f, 8);
    put16(f, 32);
    put16(f, 0);
    std::fwrite("fact", 1, 4, f);
    put32(f, 4);
    put32(f, frames);
    std::fwrite("data", 1, 4, f);
    put32(f, data);
}

// The two arguments, UTF-8.
bool arguments(int argc, char** argv, std::string* in, std::string* out) {
#ifdef _WIN32
    (void)argc;
    (void)argv;
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) return false;
    if (count == 3) {
        *in = velquora::text::narrow(wide[1]);
        *out = velquora::text::narrow(wide[2]);
    }
    LocalFree(wide);
    return count == 3;
#else
    if (argc != 3) return false;
    *in = argv[1];
    *out = argv[2];
    return true;
#endif
}

std::FILE* create(const std::string& path) {
#ifdef _WIN32
    return _wfopen(velquora::text::wide(path).c_str(), L"wb");
#else
    return std::fopen(path.c_str(), "wb");
#endif
}

}  // namespace

int main(int argc, char** argv) {
    std::string in, outPath;
    if (!arguments(argc, argv, &in, &outPath)) return fail("usage: velquora-render FILE OUT.wav");
    velquora::audio::Engine engine(velquora::audio::OutputMode::kManual);
    // Full scale: the file as the engine decodes it, whatever level the
    // engine or the program starts at.
    engine.setVolume(100, 100);
    engine.open(in);
    engine.playFrom(-1);
    // Longer than any decoder's own deadline, so that its reason is the one told.
    if (!engine.waitIdle(30000)) return fail("timed out loading the file");
    if (engine.state() == velquora::platform::MediaPlayer::kNothingLoaded) return fail(engine.lastError());
    const int rate = engine.sampleRate();

    std::FILE* out = create(outPath);
    if (out == nullptr) return fail("cannot write " + outPath + ": " + std::strerror(errno));
    writeHeader(out, rate, 0);
    constexpr std::size_t kChunk = 4096;
    std::vector<float> buffer(kChunk * 2);
    std::uint64_t frames = 0;
    double sumSquares = 0.0;
    float peak = 0.0f;
    for (;;) {
        const std::size_t got = engine.pull(buffer.data(), kChunk);
        if (got == 0) break;
        float chunkSquares = 0.0f;  // per chunk in float: cheap, and exact enough
        for (std::size_t i = 0; i < got * 2; ++i) {
            peak = std::max(peak, std::fabs(buffer[i]));
            chunkSquares += buffer[i] * buffer[i];
        }
        sumSquares += chunkSquares;
        std::fwrite(buffer.data(), sizeof(float), got * 2, out);
        frames += got;
    }
    std::fseek(out, 0, SEEK_SET);
    writeHeader(out, rate, static_cast<std::uint32_t>(frames));
    const bool written = std::fclose(out) == 0;
    if (!written) return fail("cannot write " + outPath);
    if (frames == 0) return fail("the file holds no audio");
    const double rms = std::sqrt(sumSquares / (2.0 * static_cast<double>(frames)));
    std::printf("%.3f s at %d Hz, peak %.4f, rms %.4f\n", static_cast<double>(frames) / rate, rate, peak,
                rms);
    return 0;
}
