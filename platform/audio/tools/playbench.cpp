// velquora-playbench FILE [SECONDS]: plays FILE in real time into the null
// output and prints the process's CPU time per second while playing, and
// per second while paused (after the device has been let go).
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "platform/audio/engine.h"

namespace {

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// CPU milliseconds per wall-clock second over `seconds`.
double measure(double seconds) {
    const double before = cpuSeconds();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    return (cpuSeconds() - before) * 1000.0 / seconds;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: velquora-playbench FILE [SECONDS]\n");
        return 2;
    }
    const double seconds = argc > 2 ? std::atof(argv[2]) : 5.0;
    velquora::audio::Engine engine(velquora::audio::OutputMode::kNull);
    engine.open(argv[1]);
    engine.playFrom(-1);
    engine.waitIdle();
    if (engine.state() != velquora::platform::MediaPlayer::kPlaying) {
        std::fprintf(stderr, "velquora-playbench: %s\n", engine.lastError().c_str());
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const double playing = measure(seconds);
    const int position = engine.position();
    engine.pause();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const double paused = measure(seconds);
    std::printf("playing: %.2f ms CPU per s (at %d ms); paused: %.3f ms CPU per s\n", playing, position,
                paused);
    return 0;
}
