// Runs under Wine: the engine's MP3 source on the libmpg123 built for
// Windows, reading through the Windows file layer (UTF-16 names, 64-bit
// offsets on our side of the decoder's 32-bit ones).
//
//   velquora_mp3_probe FILE MS   FILE (UTF-8) should decode to about MS ms
//
// Prints the rate, the length and the frames decoded; exit status 0 when
// the length matches, every frame decodes and a seek lands where asked.
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/audio/base/file.h"
#include "platform/audio/decode/decoders.h"
#include "platform/text/text.h"

int main() {
    using namespace velquora;
    using namespace velquora::audio;
    // The arguments as Windows holds them (UTF-16), not through the ANSI code page.
    int argc = 0;
    wchar_t** wargv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argc != 3) return 2;
    const std::wstring wpath = wargv[1];
    const std::string path = text::narrow(wpath);
    const long expectMs = std::wcstol(wargv[2], nullptr, 10);
    LocalFree(wargv);
    std::string why;
    auto file = InputFile::open(path, &why);
    if (!file) {
        std::printf("FAIL: cannot open: %s\n", why.c_str());
        return 1;
    }
    auto source = openMpg123Source(file, &why);
    if (!source) {
        std::printf("FAIL: not decoded: %s\n", why.c_str());
        return 1;
    }
    const int rate = source->sampleRate();
    const long long length = source->lengthMs();
    std::vector<float> buffer(4096 * 2);
    long long frames = 0;
    float peak = 0;
    for (std::size_t got; (got = source->render(buffer.data(), 4096)) > 0;) {
        frames += static_cast<long long>(got);
        for (std::size_t i = 0; i < got * 2; ++i) peak = std::max(peak, std::fabs(buffer[i]));
    }
    const long long decodedMs = frames * 1000 / (rate > 0 ? rate : 1);
    std::printf("rate %d, length %lld ms, decoded %lld ms, peak %.3f\n", rate, length, decodedMs, peak);
    int faults = 0;
    auto check = [&](bool ok, const char* what) {
        if (!ok) {
            std::printf("FAIL: %s\n", what);
            ++faults;
        }
    };
    check(rate == 44100, "rate is not the file's 44100");
    check(std::llabs(length - expectMs) <= 60, "length differs from the file's");
    check(std::llabs(decodedMs - length) <= 30, "decoded frames differ from the length");
    check(peak > 0.1f, "decoded silence");
    source->seek(expectMs / 2);
    long long rest = 0;
    for (std::size_t got; (got = source->render(buffer.data(), 4096)) > 0;) rest += static_cast<long long>(got);
    check(std::llabs(rest * 1000 / rate - (length - expectMs / 2)) <= 60, "a seek to the middle lands elsewhere");
    if (faults == 0) std::printf("mp3 source: passed\n");
    return faults == 0 ? 0 : 1;
}
