// Runs under Wine with a sound server: the engine's mixer on the Windows
// output (WASAPI, or waveOut where it will not open). Checks that the
// device takes the mixer's frames at its own pace, that once
// setRunning(false) has returned the mixer is never called again, and that
// playback resumes after it.
//
// Exit status 0 when all of that holds.
#include <windows.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <numbers>

#include "platform/audio/output/mixer.h"
#include "platform/audio/output/win32.h"

namespace {

int faults = 0;
void check(bool ok, const char* what) {
    if (!ok) {
        std::printf("FAIL: %s\n", what);
        ++faults;
    }
}

template <class F>
bool eventually(F done) {
    for (int i = 0; i < 10000 && !done(); ++i) Sleep(1);
    return done();
}

}  // namespace

int main() {
    using namespace velquora::audio;
    constexpr int kRate = 44100;
    FrameRing ring;
    ring.allocate(1 << 17);  // about three seconds of a 440 Hz tone

    Mixer mixer(ring);
    mixer.setRate(kRate);
    mixer.rewind(0, true);  // empties the ring: fill it after
    std::size_t frames = 0;
    float* span = ring.writeSpan(&frames);
    for (std::size_t i = 0; i < frames; ++i)
        span[2 * i] = span[2 * i + 1] =
            0.25f * std::sin(2 * std::numbers::pi_v<float> * 440.0f * float(i) / kRate);
    ring.commit(frames);
    Feed feed(mixer);
    auto output = makeWindowsOutput(feed);
    if (!output->open(kRate)) {
        std::printf("FAIL: no Windows audio device opens (%s)\n", output->lastError().c_str());
        return 1;
    }
    std::printf("output: %s\n", output->name().c_str());

    mixer.setRunning(true);
    output->setRunning(true);
    check(eventually([&] { return mixer.playedFrames() >= kRate / 4; }), "the device does not take frames");

    // Pause as the engine does it: the mixer fades out, then the output
    // halts once what it queued has played. Printed for the record (no
    // timing is asserted here; the end-to-end scenarios measure what is
    // heard, and bench/latency.py holds it to the target).
    const auto pausedAt = std::chrono::steady_clock::now();
    mixer.setRunning(false);
    check(eventually([&] { return mixer.halted(); }), "the mixer never faded out");
    const auto fadedAfter =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - pausedAt);
    output->setRunning(false);
    const auto silentAfter =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - pausedAt);
    std::printf("pause: fade rendered after %lld ms, output halted after %lld ms\n",
                static_cast<long long>(fadedAfter.count()), static_cast<long long>(silentAfter.count()));
    const auto stoppedAt = mixer.playedFrames();
    Sleep(200);
    check(mixer.playedFrames() == stoppedAt, "the mixer was called after setRunning(false)");

    mixer.setRunning(true);
    output->setRunning(true);
    check(eventually([&] { return mixer.playedFrames() >= stoppedAt + kRate / 4; }),
          "playback did not resume");
    check(!output->lost(), "the device reported itself lost");
    output->close();
    if (faults == 0) std::printf("wave output: passed\n");
    return faults == 0 ? 0 : 1;
}
