// Runs under Wine: the engine's source for FILE (through the loader, so a
// FLAC or a WAV reaches Media Foundation), decoded whole, then moved to a
// few places forwards and backwards, as a pause and a resume do: each time
// what follows must be the very frames of the whole decode from that frame.
//
//   velquora_mf_seek_probe FILE   FILE (UTF-8) a lossless file of 3.1 s or more
//
// Prints one line per seek; exit status 0 when every one is frame-exact.
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/audio/decode/loader.h"
#include "platform/text/text.h"

int main() {
    using namespace velquora;
    int argc = 0;
    wchar_t** wargv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argc != 2) return 2;
    const std::string path = text::narrow(wargv[1]);
    LocalFree(wargv);
    std::string why;
    auto source = audio::openSource(path, &why);
    if (!source) {
        std::printf("FAIL: not opened: %s\n", why.c_str());
        return 1;
    }
    const int rate = source->sampleRate();
    std::vector<float> whole;
    std::vector<float> chunk(4096 * 2);
    for (std::size_t got; (got = source->render(chunk.data(), 4096)) > 0;)
        whole.insert(whole.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(got * 2));
    const std::size_t frames = whole.size() / 2;
    std::printf("rate %d, %zu frames, length %lld ms\n", rate, frames,
                static_cast<long long>(source->lengthMs()));
    int faults = 0;
    // Backwards from the end, forwards, into the same sample, back to the
    // start, and more than a second in (where the reader's own seek is
    // used first): those beyond the file are left out.
    for (const long long ms : {3000LL, 1000LL, 250LL, 600LL, 601LL, 0LL, 2500LL, 900LL}) {
        const std::size_t at = static_cast<std::size_t>(ms * rate / 1000);
        if (at + 2048 > frames) continue;
        source->seek(ms);
        const std::size_t want = std::min<std::size_t>(2048, frames - std::min(frames, at));
        const std::size_t got = source->render(chunk.data(), 2048);
        std::size_t differ = 0;
        for (std::size_t i = 0; i < std::min(got, want) * 2; ++i) differ += chunk[i] != whole[at * 2 + i];
        const bool ok = got >= want && differ == 0;
        std::printf("%s: seek %lld ms (frame %zu): %zu frames, %zu values differ\n", ok ? "ok" : "FAIL", ms,
                    at, got, differ);
        faults += ok ? 0 : 1;
    }
    return faults == 0 ? 0 : 1;
}
