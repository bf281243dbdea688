// velquora-firstsound FILE: how long the first Play of a fresh process takes
// to reach the system's audio device. Opens FILE, waits until it is loaded,
// then prints, in milliseconds from playFrom(-1), when the device's first
// callback has taken the file's first frames (the position moves), and the
// output that took them ("sdl:pipewire"). One run per process: what is timed
// is the first start of the audio library, which a process does once.
#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/audio/engine.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: velquora-firstsound FILE\n");
        return 2;
    }
    using Clock = std::chrono::steady_clock;
    velquora::audio::Engine engine(velquora::audio::OutputMode::kDevice);
    engine.open(argv[1]);
    if (!engine.waitIdle() || engine.lengthMs() <= 0) {
        std::fprintf(stderr, "velquora-firstsound: %s\n", engine.lastError().c_str());
        return 1;
    }
    const auto start = Clock::now();
    engine.playFrom(-1);
    while (engine.position() <= 0) {
        if (Clock::now() - start > std::chrono::seconds(10)) {
            std::fprintf(stderr, "velquora-firstsound: nothing played within 10 s\n");
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    const std::chrono::duration<double, std::milli> took = Clock::now() - start;
    std::printf("%.1f %s\n", took.count(), engine.outputName().c_str());
    return 0;
}
