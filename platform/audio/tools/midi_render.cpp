// velquora-midi-render FILE [OUT.wav] [RATE]: renders a MIDI file offline
// through the engine's MIDI path as fast as it can, for benchmarks and for
// listening. Prints the length, frames rendered and render time on stdout;
// exits 0 when audio came out, 1 with a one-line reason otherwise.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/audio/midi/midi.h"

namespace {

// Shifting puts the least significant byte first whatever the host's own order: 44100 (0xAC44) in
// 2 bytes goes out as 44, AC. `bytes` must not exceed 4, the width of `v`.
void putLe(std::ofstream& f, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) f.put(char(v >> (8 * i)));
}

bool writeWav(const char* path, const std::vector<float>& pcm, int rate) {
    std::ofstream f(path, std::ios::binary);
    const auto dataBytes = std::uint32_t(pcm.size() * 2);
    f.write("RIFF", 4);
    // Counts all that follows this field: 4 for "WAVE", 24 for the format chunk, 8 for the data
    // chunk's header, then the samples.
    putLe(f, 36 + dataBytes, 4);
    f.write("WAVEfmt ", 8);
    putLe(f, 16, 4);
    putLe(f, 1, 2);
    putLe(f, 2, 2);
    putLe(f, rate, 4);
    putLe(f, rate * 4, 4);
    putLe(f, 4, 2);
    putLe(f, 16, 2);
    f.write("data", 4);
    putLe(f, dataBytes, 4);
    for (float s : pcm) {
        // Clamped first because converting a float beyond the 16-bit range is undefined; full
        // scale becomes 32767 or -32767.
        const float c = s > 1.f ? 1.f : s < -1.f ? -1.f : s;
        putLe(f, std::uint32_t(std::int16_t(c * 32767.f)) & 0xFFFF, 2);
    }
    return bool(f);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace velquora::audio;
    if (argc < 2) {
        std::puts("usage: velquora-midi-render FILE [OUT.wav] [RATE]");
        return 2;
    }
    const int rate = argc > 3 ? std::atoi(argv[3]) : 44100;
    std::ifstream in(argv[1], std::ios::binary);
    // The extra parentheses keep this from being parsed as a function declaration.
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto t0 = std::chrono::steady_clock::now();
    auto src = midi::openMidiSource(std::move(bytes), rate);
    const auto t1 = std::chrono::steady_clock::now();
    if (!src) {
        std::puts("not a playable MIDI file, or no SoundFont found");
        return 1;
    }
    std::vector<float> pcm;
    std::vector<float> buf(2 * 4096);
    std::size_t frames = 0;
    float peak = 0;
    // Only 0 ends the loop, so a short last block is still counted and kept.
    for (std::size_t n; (n = src->render(buf.data(), 4096)) > 0;) {
        frames += n;
        // Measured before writeWav() clamps, so a peak above 1 reveals clipping in the file.
        for (std::size_t i = 0; i < 2 * n; ++i) peak = std::max(peak, std::abs(buf[i]));
        if (argc > 2) pcm.insert(pcm.end(), buf.begin(), buf.begin() + 2 * n);
    }
    // Read before the file is written: render_ms leaves out writeWav() but includes gathering
    // `pcm` when OUT is given.
    const auto t2 = std::chrono::steady_clock::now();
    using ms = std::chrono::duration<double, std::milli>;
    std::printf("length_ms=%lld frames=%zu audio_s=%.3f peak=%.4f open_ms=%.1f render_ms=%.1f\n",
                static_cast<long long>(src->lengthMs()), frames, double(frames) / rate, peak,
                ms(t1 - t0).count(), ms(t2 - t1).count());
    if (argc > 2 && !writeWav(argv[2], pcm, rate)) {
        std::puts("cannot write the output file");
        return 1;
    }
    // Also catches a source that gave no frames; a requested file has already been written by now.
    if (peak <= 0) {
        std::puts("rendered silence");
        return 1;
    }
    return 0;
}
