// The FFmpeg decoder module (velquora-decode-ffmpeg.so): fixtures made here
// with ffmpeg from one known signal, a distinct tone per channel, in each
// container and codec it is there for. Lossless files must come out as the
// signal's integers over full scale, frame for frame; lossy ones as FFmpeg's
// own float decode, mixed to stereo by the engine's matrix. A missing module
// refuses with a reason; FFmpeg is mapped only when the first file needs it.
#include "platform/audio/decode/ffmpeg_module.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/audio/decode/decoders.h"
#include "platform/audio/decode/loader.h"
#include "tests/audio/support.h"
#include "tests/support/support.h"

namespace velquora::audio {
namespace {
namespace fs = std::filesystem;
using namespace test;

constexpr int kRate = 44100;

bool mapped(const std::string& what) {
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);)
        if (line.find(what) != std::string::npos) return true;
    return false;
}

bool haveFfmpeg() {
    static const bool have = runProgram({"ffmpeg", "-version"}) == 0;
    return have;
}

// The known signal: channel c a sine of base + 170 c Hz (base 300 unless
// said) at 0.4 of full scale, 16-bit (or 24-bit) integers, as a WAV file and
// as the integers.
struct Signal {
    int channels = 2;
    int bits = 16;
    double seconds = 2.0;
    std::vector<std::int32_t> samples;  // interleaved
};

Signal makeSignal(int channels, int bits, double seconds, double base = 300.0) {
    Signal s{channels, bits, seconds, {}};
    const auto frames = static_cast<std::size_t>(seconds * kRate);
    const double full = bits == 16 ? 32767.0 : 8388607.0;
    for (std::size_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            s.samples.push_back(static_cast<std::int32_t>(
                std::lround(0.4 * full * std::sin(2 * M_PI * (base + 170.0 * c) * double(i) / kRate))));
    return s;
}

void put(std::string& out, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

std::string writeWav(const std::string& name, const Signal& s) {
    const int bytes = s.bits / 8;
    std::string data;
    for (std::int32_t v : s.samples) put(data, static_cast<std::uint32_t>(v), bytes);
    std::string f = "RIFF";
    put(f, static_cast<std::uint32_t>(36 + data.size()), 4);
    f += "WAVEfmt ";
    put(f, 16, 4);
    put(f, 1, 2);
    put(f, static_cast<std::uint32_t>(s.channels), 2);
    put(f, kRate, 4);
    put(f, static_cast<std::uint32_t>(kRate * s.channels * bytes), 4);
    put(f, static_cast<std::uint32_t>(s.channels * bytes), 2);
    put(f, static_cast<std::uint32_t>(s.bits), 2);
    f += "data";
    put(f, static_cast<std::uint32_t>(data.size()), 4);
    return writeFile(name, f + data);
}

// Runs ffmpeg quietly; true when it succeeded.
bool ffmpeg(std::vector<std::string> args) {
    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string out;
    const int status = runProgram(argv, &out);
    if (status != 0) ADD_FAILURE() << "ffmpeg failed: " << out;
    return status == 0;
}

std::vector<float> floats(const std::string& path) {
    const std::string bytes = readFile(path);
    std::vector<float> out(bytes.size() / sizeof(float));
    std::memcpy(out.data(), bytes.data(), out.size() * sizeof(float));
    return out;
}

struct Decoded {
    std::vector<float> stereo;
    int rate = 0;
    std::int64_t lengthMs = -1;
    Tags tags;
    std::string why;
    bool opened = false;
};

Decoded decode(const std::string& path, std::int64_t seekMs = -1) {
    Decoded d;
    auto source = openWith(openFfmpegSource, path, &d.why);
    if (!source) return d;
    d.opened = true;
    d.tags = source->tags();
    d.rate = source->sampleRate();
    d.lengthMs = source->lengthMs();
    if (seekMs >= 0) source->seek(seekMs);
    std::vector<float> chunk(1000 * kChannels);
    while (const std::size_t got = source->render(chunk.data(), 1000))
        d.stereo.insert(d.stereo.end(), chunk.begin(), chunk.begin() + std::ptrdiff_t(got * kChannels));
    return d;
}

// The engine's stereo mix of interleaved `channels`-channel frames, written
// out here from the standard (ITU-R BS.775: centre and surrounds -3 dB, LFE
// dropped, scaled so that full scale cannot clip), in FFmpeg's order for
// the channel counts used below.
std::vector<float> expectedStereo(const std::vector<float>& in, int channels) {
    std::vector<float> out;
    const std::size_t frames = in.size() / static_cast<std::size_t>(channels);
    for (std::size_t f = 0; f < frames; ++f) {
        const float* x = &in[f * static_cast<std::size_t>(channels)];
        if (channels == 1) {
            out.insert(out.end(), {x[0], x[0]});
        } else if (channels == 2) {
            out.insert(out.end(), {x[0], x[1]});
        } else {
            // 5.1: FL FR FC LFE SL SR (or BL BR); each side sums to 1 + 2 x 0.7071.
            const float h = 0.70710678f, scale = 1.0f / (1.0f + 2.0f * h);
            out.push_back((x[0] + h * x[2] + h * x[4]) * scale);
            out.push_back((x[1] + h * x[2] + h * x[5]) * scale);
        }
    }
    return out;
}

double maxDifference(const std::vector<float>& a, const std::vector<float>& b, std::size_t bOffset = 0) {
    double worst = 0;
    for (std::size_t i = 0; i < a.size() && i + bOffset < b.size(); ++i)
        worst = std::max(worst, std::fabs(double(a[i]) - double(b[i + bOffset])));
    return worst;
}

struct Case {
    const char* name;
    const char* file;  // its extension chooses the container
    std::vector<std::string> encode;
    int channels;
    int bits;
    bool lossless;
    bool lengthKnown = true;  // raw AC-3 states none
};

const Case kCases[] = {
    {"M4A AAC", "aac.m4a", {"-c:a", "aac", "-b:a", "160k"}, 2, 16, false},
    {"M4A ALAC", "alac.m4a", {"-c:a", "alac"}, 2, 16, true},
    {"M4A ALAC 24-bit", "alac24.m4a", {"-c:a", "alac"}, 2, 24, true},
    {"WMA 2", "wmav2.wma", {"-c:a", "wmav2", "-b:a", "128k"}, 2, 16, false},
    {"WavPack", "pack.wv", {"-c:a", "wavpack"}, 2, 16, true},
    {"WavPack mono", "mono.wv", {"-c:a", "wavpack"}, 1, 16, true},
    {"TTA", "true.tta", {"-c:a", "tta"}, 2, 16, true},
    {"Matroska FLAC", "flac.mka", {"-c:a", "flac"}, 2, 16, true},
    {"Matroska Vorbis", "vorbis.mka", {"-c:a", "libvorbis", "-q:a", "4"}, 2, 16, false},
    {"WebM Opus", "opus.webm", {"-c:a", "libopus", "-b:a", "96k"}, 2, 16, false},
    {"AC-3 5.1", "surround.ac3", {"-c:a", "ac3", "-b:a", "448k"}, 6, 16, false, false},
};

// Every fixture decodes to its reference: lossless exactly the signal, lossy
// exactly FFmpeg's float decode; the same number of frames, the rate kept,
// the length the container states.
TEST(FfmpegModule, FixturesMatchTheirReferences) {
    if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const Signal signal = makeSignal(c.channels, c.bits, 2.0);
        const std::string wav = writeWav(std::string(c.file) + ".wav", signal);
        const std::string file = scratchDir() + "/" + c.file;
        std::vector<std::string> args = {"-i", wav};
        args.insert(args.end(), c.encode.begin(), c.encode.end());
        args.push_back(file);
        if (!ffmpeg(args)) continue;

        const Decoded got = decode(file);
        ASSERT_TRUE(got.opened) << got.why;
        const int rate = got.rate;
        EXPECT_EQ(rate, c.encode[1] == "libopus" ? 48000 : kRate);
        std::vector<float> reference;
        if (c.lossless) {
            const float full = c.bits == 16 ? 32768.0f : 8388608.0f;
            std::vector<float> native;
            for (std::int32_t v : signal.samples) native.push_back(float(v) / full);
            reference = expectedStereo(native, c.channels);
        } else {
            const std::string raw = file + ".f32";
            if (!ffmpeg({"-i", file, "-f", "f32le", raw})) continue;
            reference = expectedStereo(floats(raw), c.channels);
            // MP4 ends where its edit list says (FFmpeg's own decode goes on
            // through the encoder's padding): the signal's length exactly.
            if (std::string(c.file).ends_with(".m4a")) {
                ASSERT_GE(reference.size(), signal.samples.size() / std::size_t(c.channels) * kChannels);
                reference.resize(signal.samples.size() / std::size_t(c.channels) * kChannels);
            }
        }
        ASSERT_EQ(got.stereo.size(), reference.size()) << "frames";
        if (c.lossless) {
            EXPECT_EQ(maxDifference(got.stereo, reference), 0.0);
        } else {
            EXPECT_LE(maxDifference(got.stereo, reference), c.channels > 2 ? 1e-6 : 0.0);
        }
        const std::int64_t frames = std::int64_t(got.stereo.size() / kChannels);
        // The container's length, padding and all.
        if (c.lengthKnown) {
            EXPECT_NEAR(double(got.lengthMs), frames * 1000.0 / rate, 50.0);
        } else {
            EXPECT_EQ(got.lengthMs, -1);
        }
        // Each channel where it belongs (mono on both sides).
        const double left = frequency(got.stereo, 0, rate, 4096, 40000);
        const double right = frequency(got.stereo, 1, rate, 4096, 40000);
        if (c.channels <= 2) {
            EXPECT_NEAR(left, 300.0, 3.0);
            EXPECT_NEAR(right, c.channels == 1 ? 300.0 : 470.0, 3.0);
        }
    }
}

// A seek lands on its exact frame: what follows is the file's own decode
// from ms x rate / 1000 on, exactly for lossless files and within the lossy
// decoder's settling for lossy ones. Forwards, backwards, to the start and
// past the end.
TEST(FfmpegModule, SeekIsFrameExact) {
    if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
    const Signal signal = makeSignal(2, 16, 3.0);
    const std::string wav = writeWav("seek.wav", signal);
    const struct {
        const char* file;
        std::vector<std::string> encode;
        double tolerance;
    } files[] = {
        {"seek.wv", {"-c:a", "wavpack"}, 0.0},
        {"seek-alac.m4a", {"-c:a", "alac"}, 0.0},
        {"seek.ape.mka", {"-c:a", "flac"}, 0.0},
        {"seek-aac.m4a", {"-c:a", "aac", "-b:a", "160k"}, 2e-3},
        {"seek.wma", {"-c:a", "wmav2", "-b:a", "128k"}, 2e-3},
    };
    for (const auto& f : files) {
        SCOPED_TRACE(f.file);
        const std::string file = scratchDir() + "/" + f.file;
        std::vector<std::string> args = {"-i", wav};
        args.insert(args.end(), f.encode.begin(), f.encode.end());
        args.push_back(file);
        if (!ffmpeg(args)) continue;
        const Decoded whole = decode(file);
        ASSERT_TRUE(whole.opened) << whole.why;
        const std::size_t frames = whole.stereo.size() / kChannels;
        for (const std::int64_t ms : {1234, 2500, 17, 0, 999999}) {
            SCOPED_TRACE(ms);
            const Decoded part = decode(file, ms);
            const std::size_t at = std::min<std::size_t>(std::size_t(ms * kRate / 1000), frames);
            ASSERT_EQ(part.stereo.size() / kChannels, frames - at);
            EXPECT_LE(maxDifference(part.stereo, whole.stereo, at * kChannels), f.tolerance);
        }
        // Several seeks on one source, as Stop and Play make.
        std::string why;
        auto source = openWith(openFfmpegSource, file, &why);
        ASSERT_TRUE(source) << why;
        std::vector<float> block(512 * kChannels);
        for (const std::int64_t ms : {2000, 500, 1500, 0}) {
            source->seek(ms);
            ASSERT_EQ(source->render(block.data(), 512), 512u);
            const std::size_t at = std::size_t(ms * kRate / 1000);
            const std::vector<float> expected(whole.stereo.begin() + std::ptrdiff_t(at * kChannels),
                                              whole.stereo.begin() + std::ptrdiff_t((at + 512) * kChannels));
            EXPECT_LE(maxDifference(block, expected), f.tolerance) << "after seeking to " << ms;
        }
    }
}

// The formats found by content beside the usual ones (probe.h), made by
// Debian's tools or, where none writes them, by hand from their
// specifications, play through the loader: at their rate, their length, and
// a tone where they carry one. TAK, which nothing in Debian writes, reaches
// the FFmpeg module and is refused by it, not by the probe.
TEST(FfmpegModule, FormatsFoundByContentPlayThroughTheLoader) {
    if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
    const std::string wav = writeWav("by-content.wav", makeSignal(2, 16, 1.0));
    const std::string mono22k = scratchDir() + "/by-content-22k.wav";
    ASSERT_TRUE(ffmpeg({"-i", wav, "-af", "pan=mono|c0=FL", "-ar", "22050", mono22k}));
    // AMR storage format (RFC 4867, 5): the magic line, then frames of one
    // table-of-contents byte (frame type, quality bit) and the speech bits,
    // here all zero: 12.2 kbit/s (type 7) in 31 bytes, 23.85 kbit/s (type
    // 8) in 60.
    auto amr = [](const std::string& name, const std::string& magic, char toc, std::size_t bytes) {
        std::string f = magic;
        for (int i = 0; i < 50; ++i) f += toc + std::string(bytes, '\0');
        return writeFile(name, f);
    };
    const std::string amrNb = amr("by-content.amr", "#!AMR\n", '\x3C', 31);
    const std::string amrWb = amr("by-content.awb", "#!AMR-WB\n", '\x44', 60);
    // xWMA: WMA packets in RIFF, as ffmpeg writes them into a WAV file, the
    // form's type made XWMA.
    const std::string wmaWav = scratchDir() + "/by-content-wma.wav";
    ASSERT_TRUE(ffmpeg({"-i", wav, "-c:a", "wmav2", wmaWav}));
    std::string xwmaBytes = readFile(wmaWav);
    ASSERT_GT(xwmaBytes.size(), 12u);
    xwmaBytes.replace(8, 4, "XWMA");
    const std::string xwma = writeFile("by-content.xwma", xwmaBytes);
    const std::string e = scratchDir() + "/by-content";
    const struct {
        const char* name;
        std::vector<std::string> make;  // ffmpeg's arguments after the input; empty: `file` is made
        std::string file;
        int rate;
        double seconds;
        bool tone;  // the signal's 300/470 Hz (300 Hz alone in mono)
    } cases[] = {
        {"DTS", {"-c:a", "dca", "-strict", "-2", "-f", "dts"}, e + ".dts", kRate, 1.0, true},
        {"TrueHD", {"-c:a", "truehd", "-strict", "-2", "-f", "truehd"}, e + ".thd", kRate, 1.0, true},
        {"AAC in LOAS", {"-c:a", "aac", "-f", "latm"}, e + ".latm", kRate, 1.0, true},
        {"AC-3 in IEC 61937 bursts", {"-c:a", "ac3", "-f", "spdif"}, e + ".spdif", kRate, 1.0, true},
        {"Westwood AUD", {"-c:a", "adpcm_ima_ws", "-f", "wsaud"}, e + ".aud", 22050, 1.0, true},
        {"AMR-NB", {}, amrNb, 8000, 1.0, false},
        {"AMR-WB", {}, amrWb, 16000, 1.0, false},
        {"xWMA", {}, xwma, kRate, 1.0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.make.empty()) {
            std::vector<std::string> args = {"-i", c.rate == 22050 ? mono22k : wav};
            args.insert(args.end(), c.make.begin(), c.make.end());
            args.push_back(c.file);
            if (!ffmpeg(args)) continue;
        }
        std::string why;
        auto source = openSource(c.file, &why);
        ASSERT_TRUE(source) << why;
        EXPECT_EQ(source->sampleRate(), c.rate);
        std::vector<float> all(std::size_t(c.rate) * 3 * kChannels);
        const std::size_t frames = source->render(all.data(), std::size_t(c.rate) * 3);
        all.resize(frames * kChannels);
        // Codec frames round the length up (xWMA's to whole packets).
        EXPECT_NEAR(double(frames) / c.rate, c.seconds, 0.1);
        if (c.tone) {
            const std::size_t mid = frames / 2;
            EXPECT_NEAR(frequency(all, 0, c.rate, mid / 2, mid + mid / 2), 300.0, 3.0);
            if (c.rate != 22050) {
                EXPECT_NEAR(frequency(all, 1, c.rate, mid / 2, mid + mid / 2), 470.0, 3.0);
            }
        }
    }
    // Amiga 8SVX, as sox writes it (stereo: one channel's samples after the
    // other's).
    if (runProgram({"sox", "--version"}) == 0) {
        const std::string svx = scratchDir() + "/by-content.8svx";
        std::string out;
        ASSERT_EQ(runProgram({"sox", wav, svx}, &out), 0) << out;
        int rate = 0;
        const std::vector<float> all = decodeFile(svx, &rate);
        EXPECT_EQ(rate, kRate);
        EXPECT_EQ(all.size(), std::size_t(kRate) * kChannels);
        EXPECT_NEAR(frequency(all, 0, kRate), 300.0, 3.0);
        EXPECT_NEAR(frequency(all, 1, kRate), 470.0, 3.0);
    }
    // The TAK signature and no valid stream after it: FFmpeg's TAK demuxer
    // takes it, and its decoder refuses it.
    std::string why;
    EXPECT_FALSE(
        openSource(writeFile("header-only.tak", std::string("tBaK", 4) + std::string(64, '\0')), &why));
    EXPECT_NE(why.find("the tak decoder"), std::string::npos) << why;
    EXPECT_EQ(why.find("not an audio file this player knows"), std::string::npos) << why;
}

// A DSF file (Sony's DSD Stream File) of `seconds` of a `hz` sine at
// `amplitude` on both channels, at `dsdRate` bits a second, made by a
// first-order sigma-delta modulator. The layout: the "DSD " chunk (its size,
// 28, the file's size, no metadata), the "fmt " chunk (52 bytes: version 1,
// raw DSD, stereo, the rate, 1 bit a sample, least significant bit first,
// the samples per channel, blocks of 4096 bytes per channel), then "data":
// blocks of 4096 bytes, one for each channel in turn, the last one padded.
std::string writeDsf(const std::string& name, int dsdRate, double seconds, double hz, double amplitude) {
    constexpr std::size_t kBlock = 4096;
    const auto samples = static_cast<std::uint64_t>(std::llround(seconds * dsdRate));
    const std::size_t blocks = std::size_t((samples + kBlock * 8 - 1) / (kBlock * 8));
    std::vector<std::string> channels(2, std::string(blocks * kBlock, '\0'));
    double integrator = 0, last = 0;
    for (std::uint64_t i = 0; i < samples; ++i) {
        const double x = amplitude * std::sin(2 * M_PI * hz * double(i) / dsdRate);
        integrator += x - last;
        last = integrator >= 0 ? 1.0 : -1.0;
        if (last > 0)
            for (std::string& c : channels) c[i / 8] = char(std::uint8_t(c[i / 8]) | (1u << (i % 8)));
    }
    auto put64 = [](std::string& out, std::uint64_t v) {
        put(out, std::uint32_t(v & 0xffffffffu), 4);
        put(out, std::uint32_t(v >> 32), 4);
    };
    std::string data;
    for (std::size_t b = 0; b < blocks; ++b)
        for (const std::string& c : channels) data += c.substr(b * kBlock, kBlock);
    std::string f = "DSD ";
    put64(f, 28);
    put64(f, 28 + 52 + 12 + data.size());
    put64(f, 0);
    f += "fmt ";
    put64(f, 52);
    for (const std::uint32_t v : {1u, 0u, 2u, 2u, std::uint32_t(dsdRate), 1u}) put(f, v, 4);
    put64(f, samples);
    put(f, std::uint32_t(kBlock), 4);
    put(f, 0, 4);
    f += "data";
    put64(f, 12 + data.size());
    return writeFile(name, f + data);
}

// In-place radix-2 FFT of `re`/`im` (their size a power of two).
void fft(std::vector<double>& re, std::vector<double>& im) {
    const std::size_t n = re.size();
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) {
            std::swap(re[i], re[j]);
            std::swap(im[i], im[j]);
        }
    }
    for (std::size_t len = 2; len <= n; len <<= 1) {
        const double a = -2 * M_PI / double(len);
        for (std::size_t i = 0; i < n; i += len) {
            for (std::size_t k = 0; k < len / 2; ++k) {
                const double wr = std::cos(a * double(k)), wi = std::sin(a * double(k));
                const std::size_t p = i + k, q = i + k + len / 2;
                const double xr = re[q] * wr - im[q] * wi, xi = re[q] * wi + im[q] * wr;
                re[q] = re[p] - xr;
                im[q] = im[p] - xi;
                re[p] += xr;
                im[p] += xi;
            }
        }
    }
}

// The left channel's power spectrum (bins 0 .. frames / 2, each as a mean
// square): 2^k frames from frame `from`, under a Blackman-Harris window (its
// leakage 92 dB down).
std::vector<double> spectrum(const std::vector<float>& stereo, std::size_t from, std::size_t frames) {
    std::vector<double> re(frames), im(frames, 0.0);
    double windowPower = 0;
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = 2 * M_PI * double(i) / double(frames);
        const double w =
            0.35875 - 0.48829 * std::cos(t) + 0.14128 * std::cos(2 * t) - 0.01168 * std::cos(3 * t);
        re[i] = w * stereo[2 * (from + i)];
        windowPower += w * w;
    }
    fft(re, im);
    std::vector<double> power(frames / 2 + 1);
    for (std::size_t k = 1; k < power.size(); ++k)
        power[k] = 2 * (re[k] * re[k] + im[k] * im[k]) / (double(frames) * windowPower);
    return power;
}

// The noise between 20 Hz and 20 kHz, leaving out 1 kHz +- 100 Hz (the
// tone), as a mean square.
double audibleNoise(const std::vector<double>& power, int rate) {
    const double binHz = double(rate) / double(2 * (power.size() - 1));
    double sum = 0;
    for (std::size_t k = 1; k < power.size(); ++k) {
        const double hz = double(k) * binHz;
        if (hz >= 20 && hz <= 20000 && std::fabs(hz - 1000) >= 100) sum += power[k];
    }
    return sum;
}

// The loudest frequency, between bins by a parabola through the logarithms.
double loudestHz(const std::vector<double>& power, int rate) {
    const double binHz = double(rate) / double(2 * (power.size() - 1));
    std::size_t k = 1;
    for (std::size_t i = 2; i + 1 < power.size(); ++i)
        if (power[i] > power[k]) k = i;
    const double a = std::log(power[k - 1]), b = std::log(power[k]), c = std::log(power[k + 1]);
    return (double(k) + 0.5 * (a - c) / (a - 2 * b + c)) * binHz;
}

// DSD at 64, 128 and 256 times 44.1 kHz, which FFmpeg decodes at 352.8,
// 705.6 and 1411.2 kHz: played at 352.8 kHz (the higher two decimated), as
// long as FFmpeg's own decode, the 1 kHz tone at its level and pitch, the
// audible band's noise floor that of FFmpeg's decode at the full rate (the
// ultrasonic noise of the modulator not folded into it, as it would be by
// taking every second or fourth frame), and seeks frame-exact.
TEST(FfmpegModule, DsdAboveTheDevicesRatesIsDecimated) {
    if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
    const struct {
        const char* name;
        int dsdRate;
        int factor;  // FFmpeg's rate (dsdRate / 8) over the one played
    } cases[] = {
        {"DSD64", 2822400, 1},
        {"DSD128", 5644800, 2},
        {"DSD256", 11289600, 4},
    };
    constexpr int kPlayed = 352800;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = writeDsf(std::string(c.name) + ".dsf", c.dsdRate, 1.0, 1000.0, 0.5);
        const std::string raw = file + ".f32";
        ASSERT_TRUE(ffmpeg({"-i", file, "-f", "f32le", raw}));
        const std::vector<float> reference = floats(raw);  // at dsdRate / 8
        const int fullRate = c.dsdRate / 8;
        const std::size_t referenceFrames = reference.size() / kChannels;

        const Decoded whole = decode(file);
        ASSERT_TRUE(whole.opened) << whole.why;
        EXPECT_EQ(whole.rate, kPlayed);
        const std::size_t frames = whole.stereo.size() / kChannels;
        EXPECT_EQ(frames, (referenceFrames + std::size_t(c.factor) - 1) / std::size_t(c.factor));
        // The length FFmpeg estimates from the constant bit rate: the data's
        // whole blocks.
        EXPECT_NEAR(double(whole.lengthMs), 1000.0, 15.0);

        // The tone, away from the ends, against FFmpeg's decode over the
        // same span.
        const std::size_t from = kPlayed / 4, to = kPlayed * 3 / 4;
        const double level = rms(whole.stereo, 0, from, to);
        EXPECT_GT(level, 0.2);
        EXPECT_NEAR(20 * std::log10(level / rms(reference, 0, from * std::size_t(c.factor),
                                                to * std::size_t(c.factor))),
                    0.0, 0.01);
        EXPECT_NEAR(rms(whole.stereo, 1, from, to), level, 1e-6);

        // The pitch, and the audible band's noise, over the same 0.37 s.
        const std::size_t span = 131072;
        const std::vector<double> ours = spectrum(whole.stereo, from, span);
        EXPECT_NEAR(loudestHz(ours, kPlayed), 1000.0, 0.5);
        const double full = audibleNoise(
            spectrum(reference, from * std::size_t(c.factor), span * std::size_t(c.factor)), fullRate);
        const double noise = audibleNoise(ours, kPlayed);
        EXPECT_NEAR(10 * std::log10(noise / full), 0.0, 0.5) << "noise folded into the audible band";
        if (c.factor > 1) {
            std::vector<float> everyNth;
            for (std::size_t i = 0; i < referenceFrames; i += std::size_t(c.factor))
                everyNth.insert(everyNth.end(), {reference[2 * i], reference[2 * i + 1]});
            const double naive = audibleNoise(spectrum(everyNth, from, span), kPlayed);
            EXPECT_GT(10 * std::log10(naive / full), 6.0) << "the fixture shows no folding";
        }

        for (const std::int64_t ms : {17, 500, 0, 250, 999999}) {
            SCOPED_TRACE(ms);
            const Decoded part = decode(file, ms);
            const std::size_t at = std::min<std::size_t>(std::size_t(ms * kPlayed / 1000), frames);
            ASSERT_EQ(part.stereo.size() / kChannels, frames - at);
            EXPECT_EQ(maxDifference(part.stereo, whole.stereo, at * kChannels), 0.0);
        }
        std::string why;
        auto source = openWith(openFfmpegSource, file, &why);
        ASSERT_TRUE(source) << why;
        std::vector<float> block(512 * kChannels);
        for (const std::int64_t ms : {800, 100, 600, 0}) {
            source->seek(ms);
            ASSERT_EQ(source->render(block.data(), 512), 512u);
            const std::size_t at = std::size_t(ms * kPlayed / 1000);
            const std::vector<float> expected(whole.stereo.begin() + std::ptrdiff_t(at * kChannels),
                                              whole.stereo.begin() + std::ptrdiff_t((at + 512) * kChannels));
            EXPECT_EQ(maxDifference(block, expected), 0.0) << "after seeking to " << ms;
        }
    }
}

bool have(const std::string& program) {
    return runProgram({"/bin/sh", "-c", "command -v " + program + " >/dev/null"}) == 0;
}

// A chained Ogg file, two files of one codec one after the other, plays as
// the first link's own decode followed by the second's: each link decoded
// as if alone (its pre-skip applied, nothing of the first link's decoder
// state carried over, so no burst of noise at the join). A second link at
// another rate or channel count ends the stream at the join.
TEST(FfmpegModule, ChainedOggPlaysEachLinkAsItsOwnFile) {
    const struct {
        const char* name;
        const char* encoder;
        std::vector<std::string> options;  // before the input
        const char* ext;
        int secondChannels;
        int secondRate;  // of the second link's WAV (Opus plays at 48 kHz whatever it is)
        bool plays;      // the second link is played
    } cases[] = {
        {"Opus", "opusenc", {"--quiet"}, "opus", 2, kRate, true},
        {"Vorbis", "oggenc", {"-Q"}, "ogg", 2, kRate, true},
        {"Opus, mono second link", "opusenc", {"--quiet"}, "opus", 1, kRate, false},
        {"Vorbis, mono second link", "oggenc", {"-Q"}, "ogg", 1, kRate, false},
        {"Vorbis, second link at 22050 Hz", "oggenc", {"-Q"}, "ogg", 2, kRate / 2, false},
    };
    if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
    for (const char* encoder : {"opusenc", "oggenc"}) {
        if (!have(encoder)) GTEST_SKIP() << encoder << " is not installed";
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Distinct tones on each link and channel: 300/470 Hz, then 700/870.
        const std::string name = "chain-" + std::to_string(&c - cases), base = scratchDir() + "/" + name;
        std::string secondWav = writeWav(name + "-2.wav", makeSignal(c.secondChannels, 16, 2.0, 700.0));
        if (c.secondRate != kRate) {
            const std::string resampled = base + "-2r.wav";
            if (!ffmpeg({"-i", secondWav, "-ar", std::to_string(c.secondRate), resampled})) continue;
            secondWav = resampled;
        }
        const std::string links[] = {base + "-1." + c.ext, base + "-2." + c.ext};
        const std::string wavs[] = {writeWav(name + "-1.wav", makeSignal(2, 16, 3.0)), secondWav};
        for (int i = 0; i < 2; ++i) {
            std::vector<std::string> argv = {c.encoder};
            argv.insert(argv.end(), c.options.begin(), c.options.end());
            if (std::string(c.encoder) == "oggenc") {
                argv.insert(argv.end(), {wavs[i], "-o", links[i]});
            } else {
                argv.insert(argv.end(), {wavs[i], links[i]});
            }
            std::string out;
            ASSERT_EQ(runProgram(argv, &out), 0) << out;
        }
        const std::string chained =
            writeFile(name + "-chained." + c.ext, readFile(links[0]) + readFile(links[1]));

        const Decoded first = decode(links[0]), second = decode(links[1]), both = decode(chained);
        ASSERT_TRUE(first.opened) << first.why;
        ASSERT_TRUE(second.opened) << second.why;
        ASSERT_TRUE(both.opened) << both.why;
        EXPECT_EQ(both.rate, first.rate);
        const std::size_t join = first.stereo.size();
        ASSERT_GE(both.stereo.size(), join);
        EXPECT_EQ(maxDifference(first.stereo, both.stereo), 0.0) << "the first link";
        if (!c.plays) {
            EXPECT_EQ(both.stereo.size(), join) << "the stream ends at the join";
            continue;
        }
        const std::vector<float> rest(both.stereo.begin() + std::ptrdiff_t(join), both.stereo.end());
        // Each link decoded alone: the second link's frames, no more, no
        // fewer, and its samples (a fresh decoder on the same packets).
        EXPECT_EQ(rest.size() / kChannels, second.stereo.size() / kChannels) << "frames of the second link";
        EXPECT_EQ(maxDifference(rest, second.stereo), 0.0) << "the second link";
        // What is heard at the join: never above the tones' level (0.4)
        // with a lossy codec's margin.
        const std::size_t joinFrame = join / kChannels;
        EXPECT_LE(peak(both.stereo, joinFrame - std::min<std::size_t>(joinFrame, 10000), joinFrame + 20000),
                  0.5)
            << "a burst at the join";
        EXPECT_NEAR(frequency(rest, 0, both.rate, 4096, 40000), 700.0, 3.0);
        EXPECT_NEAR(frequency(rest, 1, both.rate, 4096, 40000), 870.0, 3.0);
    }
}

// The tags the file carries; nothing when it carries none.
TEST(FfmpegModule, ReadsTitleArtistAndAlbum) {
    if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
    const std::string wav = writeWav("tags.wav", makeSignal(2, 16, 0.5));
    for (const char* ext : {"m4a", "wma", "wv", "mka"}) {
        SCOPED_TRACE(ext);
        const std::string file = scratchDir() + "/标签." + ext;
        const std::string bare = scratchDir() + "/无标签." + ext;
        if (!ffmpeg({"-i", wav, "-metadata", "title=夜曲", "-metadata", "artist=Ünïcode Ärtist", "-metadata",
                     "album=专辑 1", file}) ||
            !ffmpeg({"-i", wav, "-map_metadata", "-1", "-fflags", "+bitexact", bare}))
            continue;
        const Decoded tagged = decode(file);
        ASSERT_TRUE(tagged.opened) << tagged.why;
        EXPECT_EQ(tagged.tags.title, "夜曲");
        EXPECT_EQ(tagged.tags.artist, "Ünïcode Ärtist");
        EXPECT_EQ(tagged.tags.album, "专辑 1");
        const Decoded plain = decode(bare);
        ASSERT_TRUE(plain.opened) << plain.why;
        EXPECT_EQ(plain.tags.title + plain.tags.artist + plain.tags.album, "");
    }
    // FFmpeg makes ID3 frames declared ISO-8859-1 UTF-8, one character a
    // byte: GBK in them still reads as Chinese, Latin-1 as Latin-1.
    const std::string mp3 = makeSineMp3("id3 for ffmpeg.mp3", kRate, 2, 0.5, 440.0, 0.4);
    if (mp3.empty()) GTEST_SKIP() << "lame is not installed";
    const std::string tagged = writeFile(
        "gbk id3.mp3", id3v23Latin1({{"TIT2", "\xD4\xC2\xC1\xC1\xB4\xFA\xB1\xED\xCE\xD2\xB5\xC4\xD0\xC4"},
                                     {"TPE1", "\xCD\xF5\xB7\xC6"},
                                     {"TALB", "Can\xE7\xE3o"}}) +
                           readFile(mp3));
    const Decoded gbk = decode(tagged);
    ASSERT_TRUE(gbk.opened) << gbk.why;
    EXPECT_EQ(gbk.tags, (Tags{"月亮代表我的心", "王菲", "Canção"}))
        << gbk.tags.title << " / " << gbk.tags.artist << " / " << gbk.tags.album;
}

// Only the audio: a video stream before it and a cover picture are passed
// over; a file that only points at other files (a playlist, a concat list,
// an MPEG-TS video) is refused, as is anything not an audio container.
TEST(FfmpegModule, PlaysOnlyTheFilesOwnAudio) {
    if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
    const std::string wav = writeWav("only.wav", makeSignal(2, 16, 1.0));
    const std::string video = scratchDir() + "/video-first.mkv";
    ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", "color=c=red:s=32x32:d=1", "-i", wav, "-map", "0:v", "-map",
                        "1:a", "-c:v", "ffv1", "-c:a", "flac", video}));
    const std::string cover = scratchDir() + "/cover.png";
    const std::string withCover = scratchDir() + "/cover.m4a";
    ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", "color=c=blue:s=64x64", "-frames:v", "1", cover}));
    ASSERT_TRUE(ffmpeg({"-i", wav, "-i", cover, "-map", "0:a", "-map", "1:v", "-c:a", "alac", "-c:v", "copy",
                        "-disposition:v", "attached_pic", withCover}));
    for (const std::string& file : {video, withCover}) {
        SCOPED_TRACE(file);
        const Decoded d = decode(file);
        ASSERT_TRUE(d.opened) << d.why;
        EXPECT_EQ(d.stereo.size(), std::size_t(kRate) * kChannels);
        EXPECT_NEAR(frequency(d.stereo, 1, kRate), 470.0, 3.0);
    }

    const std::string ts = scratchDir() + "/video.ts";
    ASSERT_TRUE(ffmpeg({"-i", wav, "-c:a", "mp2", ts}));
    const std::string playlist =
        writeFile("list.m3u8",
                  "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\nfile:" + withCover + "\n#EXT-X-ENDLIST\n");
    const std::string concat = writeFile("list.ffconcat", "ffconcat version 1.0\nfile '" + withCover + "'\n");
    const std::string sdp = writeFile("stream.sdp",
                                      "v=0\no=- 0 0 IN IP4 127.0.0.1\ns=x\nc=IN IP4 127.0.0.1\n"
                                      "t=0 0\nm=audio 5004 RTP/AVP 0\n");
    for (const std::string& file : {ts, playlist, concat, sdp, writeFile("empty.m4a", ""),
                                    writeFile("text.wma", "just some text, not audio at all\n")}) {
        SCOPED_TRACE(file);
        const Decoded d = decode(file);
        EXPECT_FALSE(d.opened);
        EXPECT_FALSE(d.why.empty());
        EXPECT_EQ(d.why.find('\n'), std::string::npos) << d.why;
    }
}

// Broken files: cut short, overwritten in the middle, or with a header
// claiming far more than is there, each plays what it can or is refused,
// within bounds (no hang, no crash, no huge allocation).
TEST(FfmpegModule, DamagedFilesPlayInPartOrAreRefused) {
    if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
    const std::string wav = writeWav("damage.wav", makeSignal(2, 16, 2.0));
    for (const char* ext : {"m4a", "wma", "wv", "mka", "tta", "ac3"}) {
        SCOPED_TRACE(ext);
        const std::string good = scratchDir() + "/good." + ext;
        if (!ffmpeg({"-i", wav, good})) continue;
        const std::string bytes = readFile(good);
        std::string zeroed = bytes;
        std::fill(zeroed.begin() + std::ptrdiff_t(bytes.size() / 3),
                  zeroed.begin() + std::ptrdiff_t(bytes.size() / 2), '\0');
        std::string garbled = bytes;
        for (std::size_t i = 64; i < garbled.size(); i += 97) garbled[i] = char(garbled[i] ^ 0x5a);
        std::string huge = bytes;
        for (std::size_t i = 4; i + 4 < 200 && i + 4 < huge.size(); i += 12)
            huge.replace(i, 4, "\x7f\xff\xff\xf0");
        const std::string damaged[] = {bytes.substr(0, bytes.size() / 2), bytes.substr(0, 100), zeroed,
                                       garbled, huge};
        int n = 0;
        for (const std::string& d : damaged) {
            SCOPED_TRACE(n);
            const std::string file = writeFile("damaged-" + std::to_string(n++) + "." + ext, d);
            std::string why;
            auto source = openWith(openFfmpegSource, file, &why);
            if (!source) {
                EXPECT_FALSE(why.empty());
                continue;
            }
            std::vector<float> block(4096 * kChannels);
            std::size_t total = 0;
            while (const std::size_t got = source->render(block.data(), 4096)) {
                for (std::size_t i = 0; i < got * kChannels; ++i) ASSERT_TRUE(std::isfinite(block[i]));
                total += got;
                ASSERT_LT(total, std::size_t(kRate) * 60) << "plays on and on";
            }
            source->seek(1000);
            source->render(block.data(), 4096);
        }
    }
}

// The FFmpeg libraries are mapped on the first file that needs them, not
// before (neither at start nor by a file FFmpeg does not read).
TEST(FfmpegModule, FfmpegMappedOnlyOnFirstFile) {
    if (mapped(kFfmpegModuleFile)) GTEST_SKIP() << "an earlier test in this process loaded the module";
    EXPECT_FALSE(mapped("libavformat")) << "FFmpeg is linked into the program";
    EXPECT_FALSE(mapped("libavcodec")) << "FFmpeg is linked into the program";
    if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
    const std::string file = scratchDir() + "/first.wv";
    ASSERT_TRUE(ffmpeg({"-i", writeWav("first.wav", makeSignal(2, 16, 0.2)), file}));
    std::string why;
    EXPECT_TRUE(openWith(openFfmpegSource, file, &why)) << why;
    EXPECT_TRUE(mapped(kFfmpegModuleFile));
    EXPECT_TRUE(mapped("libavformat"));
}

// Restores the module the program finds by itself.
struct ModuleOverride {
    explicit ModuleOverride(const fs::path& p) { overrideFfmpegModule(p); }
    ~ModuleOverride() { overrideFfmpegModule({}); }
};

// Without the module (its package not installed), or with something else
// in its place, a file is refused with the reason in one line, every time,
// and nothing is printed. A damaged copy of the real module is refused
// before it is mapped (the loader would die of it), and MP3 plays on.
TEST(FfmpegModule, MissingModuleRefusesWithAReason) {
    const std::string notElf = writeFile("不是模块.so", std::string("not a shared object\n"));
    struct Case {
        std::string name;
        fs::path module;
        std::string reason;
    };
    std::vector<Case> cases = {
        {"missing", scratchDir() + "/没有这个.so", "No such file"},
        {"not a shared object", notElf, "不是模块.so"},
        {"another module", VELQUORA_SYNTH_NO_ENTRY, "not the FFmpeg decoder module"},
    };
    for (const DamagedModule& d : damagedCopies(VELQUORA_FFMPEG_MODULE))
        cases.push_back({d.damage, d.path, d.path + ": it is damaged"});
    const std::string file = writeWav("any.wav", makeSignal(2, 16, 0.1));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ModuleOverride use(c.module);
        support::OutputCapture capture;
        for (int attempt = 0; attempt < 2; ++attempt) {
            std::string why;
            EXPECT_FALSE(openWith(openFfmpegSource, file, &why));
            EXPECT_EQ(why.rfind("no FFmpeg decoder: ", 0), 0u) << why;
            EXPECT_NE(why.find(c.reason), std::string::npos) << why;
            EXPECT_EQ(why.find('\n'), std::string::npos) << why;
        }
        EXPECT_EQ(capture.text(), "");
    }
    // Alive, and what the module does not read plays.
    const std::string mp3 = makeSineMp3("之后.mp3", 44100, 2, 1.0, 440, 0.5);
    if (mp3.empty()) return;
    Engine engine{OutputMode::kManual};
    ASSERT_TRUE(openAndWait(engine, mp3)) << engine.lastError();
    engine.playFrom(-1);
    ASSERT_TRUE(engine.waitIdle());
    EXPECT_GT(rms(pull(engine, 4410), 0), 0.1) << "the MP3 plays";
}

// Where the module is looked for: by the executable's own path only.
TEST(FfmpegModule, LookedForBesideTheProgramAndInTheInstalledLayout) {
    const auto paths = ffmpegModuleCandidates("/usr/bin/velquora");
    ASSERT_GE(paths.size(), 2u);
    EXPECT_EQ(paths[0], fs::path("/usr/bin/velquora-decode-ffmpeg.so"));
    EXPECT_EQ(paths[1].parent_path().filename(), "velquora");
    EXPECT_EQ(paths[1].filename(), "velquora-decode-ffmpeg.so");
    for (const auto& p : paths) EXPECT_TRUE(p.is_absolute()) << p;
    EXPECT_TRUE(ffmpegModuleCandidates("").empty());
}

}  // namespace
}  // namespace velquora::audio
