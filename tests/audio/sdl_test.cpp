// The engine on real SDL drivers, in real time: the disk driver records what
// it plays; with no usable driver the engine keeps time on its null output.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "platform/audio/engine.h"
#include "tests/audio/support.h"
#include "tests/support/support.h"

namespace velquora::audio {
namespace {

using namespace test;
using namespace std::chrono_literals;
constexpr int kRate = 44100;

std::string tone() { return makeSineMp3("正弦 440 赫兹.mp3", kRate, 2, 2.0, 440.0, 0.5); }

double seconds(const rusage& usage) {
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// This process's threads, by id.
std::set<std::string> threads() {
    std::set<std::string> ids;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
        ids.insert(entry.path().filename().string());
    return ids;
}

// CPU seconds this process has used, less those of `others` (this thread and
// threads that were there before the engine: the sanitizer's own, any an
// earlier test left behind), so that only what the engine started counts,
// including its threads that have ended.
double engineCpuSeconds(const std::set<std::string>& others) {
    rusage all{}, mine{};
    getrusage(RUSAGE_SELF, &all);
    getrusage(RUSAGE_THREAD, &mine);
    double cpu = seconds(all) - seconds(mine);
    const std::string me = std::to_string(gettid());
    for (const auto& id : others) {
        if (id == me) continue;
        std::ifstream stat("/proc/self/task/" + id + "/schedstat");
        long long ns = 0;  // time on a CPU, to the nanosecond
        if (stat >> ns) cpu -= ns / 1e9;
    }
    return cpu;
}

TEST(Device, DiskDriverRecordsTheTone) {
    const std::string path = tone();
    if (path.empty()) GTEST_SKIP() << "lame is not installed";
    const std::string recording = scratchDir() + "/disk output.raw";
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", recording.c_str(), 1);
    {
        Engine engine;
        ASSERT_TRUE(openAndWait(engine, path));
        const auto started = std::chrono::steady_clock::now();
        engine.playFrom(-1);
        engine.followUp();
        // The disk driver sleeps a buffer's time after each write and never
        // catches up, so on a starved machine it records more slowly than
        // the clock: wait for a second of the file to have gone through it,
        // and check only that it never ran ahead.
        EXPECT_TRUE(support::eventually([&] { return engine.position() >= 1000; }, 30s))
            << "the position stopped at " << engine.position() << " ms";
        const int reached = engine.position();
        const double elapsed =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
        EXPECT_EQ(engine.outputName(), "sdl:disk");
        EXPECT_EQ(engine.state(), Engine::kPlaying);
        EXPECT_LE(reached, elapsed + 150) << "the position ran ahead of the clock";
        engine.stop();
    }
    const std::string raw = readFile(recording);
    std::vector<float> samples(raw.size() / sizeof(float));
    std::memcpy(samples.data(), raw.data(), samples.size() * sizeof(float));
    std::size_t start = 0;
    while (2 * start < samples.size() && samples[2 * start] == 0.0f) ++start;
    ASSERT_GT(samples.size() / 2, start + kRate / 2) << "half a second of sound was written";
    for (int channel : {0, 1}) {
        EXPECT_NEAR(frequency(samples, channel, kRate, start + 1000, start + kRate / 2), 440.0, 0.5);
        EXPECT_NEAR(rms(samples, channel, start + 1000, start + kRate / 2), 0.5 / std::sqrt(2.0), 0.02);
    }
}

bool heldUpEarlier(const Engine& engine) {
    return engine.outputError().find("an earlier call into the audio library has not returned") != std::string::npos;
}

// No usable driver (none, or it fails to open): the null output keeps time.
class NoDevice : public ::testing::TestWithParam<const char*> {};

TEST_P(NoDevice, PlaysIntoSilenceInRealTime) {
    const std::string path = tone();
    if (path.empty()) GTEST_SKIP() << "lame is not installed";
    setenv("SDL_AUDIODRIVER", GetParam(), 1);
    Engine engine;
    ASSERT_TRUE(openAndWait(engine, path));
    engine.playFrom(-1);
    engine.followUp();
    if (std::string(GetParam()) == "dummy") {
        // On a slow machine (ThreadSanitizer, other builds) SDL's first open,
        // the library's load included, can outlast the engine's open
        // deadline: the engine then plays on the null output, as it should,
        // and tries the device again on a later start.
        // When a call into SDL made earlier in this process (by another test,
        // or this one's first open) never returned, the engine keeps to the
        // null output for good, as designed; this test can then only check
        // the null output's clock. Seen under ThreadSanitizer: SDL_AudioQuit
        // joining SDL's ALSA hot-plug thread, which never comes back from a
        // dlclose in libasound that the sanitizer's runtime intercepts.
        ASSERT_TRUE(support::eventually(
            [&] {
                if (engine.outputName() == "sdl:dummy") return true;
                if (engine.outputName() == "null" && heldUpEarlier(engine)) return true;
                if (engine.outputError().find("did not answer") != std::string::npos) {
                    engine.stop();
                    engine.playFrom(-1);
                    std::this_thread::sleep_for(500ms);
                }
                return false;
            },
            60s))
            << engine.outputName() << ": " << engine.outputError();
    }
    // From the moment the output runs (starting it takes what it takes on a
    // loaded machine), the position moves on, and never faster than the
    // clock: a device that is starved of the processor (SDL's dummy driver
    // sleeps a buffer's time after each callback and never catches up) only
    // takes longer.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (engine.position() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    const int from = engine.position();
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(support::eventually([&] { return engine.position() - from >= 600; }, 30s))
        << "the position stopped at " << engine.position() << " ms";
    const int to = engine.position();
    const double elapsed =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    EXPECT_EQ(engine.outputName(),
              std::string(GetParam()) == "dummy" && !heldUpEarlier(engine) ? "sdl:dummy" : "null")
        << engine.outputError();
    if (heldUpEarlier(engine)) std::printf("note: SDL's device not checked: %s\n", engine.outputError().c_str());
    EXPECT_EQ(engine.state(), Engine::kPlaying);
    EXPECT_GT(from, 0) << "the output did not start";
    EXPECT_LE(to - from, elapsed + 150) << "the position ran ahead of the clock";
    engine.pause();
    const int pausedAt = engine.position();
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(engine.state(), Engine::kPaused);
    EXPECT_EQ(engine.position(), pausedAt);
    // The end of the file stops and rewinds, as on a device.
    engine.playFrom(1900);
    const auto ends = std::chrono::steady_clock::now() + 20s;
    while (engine.state() != Engine::kStopped && std::chrono::steady_clock::now() < ends)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(engine.state(), Engine::kStopped);
    EXPECT_EQ(engine.position(), 0);
}

INSTANTIATE_TEST_SUITE_P(Device, NoDevice, ::testing::Values("no-such-driver", "dummy"));

TEST(Device, PausedCostsNoCpu) {
    const std::string path = tone();
    if (path.empty()) GTEST_SKIP() << "lame is not installed";
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    std::thread([] {}).join();  // ThreadSanitizer starts its thread with the first one made
    const std::set<std::string> others = threads();
    Engine engine;
    ASSERT_TRUE(openAndWait(engine, path));
    engine.playFrom(-1);
    std::this_thread::sleep_for(300ms);
    engine.pause();
    const int pausedAt = engine.position();
    // The device is let go a second after the pause; from then on a whole
    // second passes in which the engine's threads spend (next to) no CPU. A
    // paused device still open costs about 2 ms a second (4 ms under
    // ThreadSanitizer, whose own thread, not counted, spends up to 2 ms when
    // starved). A busy machine may delay that moment, never prevent it. A
    // window in which one of the other threads ended does not count: its time
    // left the sum.
    const auto othersAlive = [&] {
        const auto now = threads();
        return std::count_if(others.begin(), others.end(),
                             [&](const std::string& id) { return now.count(id) > 0; });
    };
    bool quiet = false;
    double spent = 0;
    for (int window = 0; window < 10 && !quiet; ++window) {
        const auto alive = othersAlive();
        const double before = engineCpuSeconds(others);
        std::this_thread::sleep_for(1s);
        spent = engineCpuSeconds(others) - before;
        quiet = spent < 0.0002 && othersAlive() == alive;
    }
    EXPECT_TRUE(quiet) << "a paused engine kept using CPU: " << spent * 1000 << " ms in the last second";
    EXPECT_EQ(engine.position(), pausedAt);
    engine.playFrom(-1);  // and comes back
    EXPECT_EQ(engine.state(), Engine::kPlaying);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (engine.position() <= pausedAt + 100 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_GT(engine.position(), pausedAt + 100) << "playback resumed and moves on";
}

// Whatever the machine's default driver does (here often ALSA with no sound
// card, which prints errors), the engine prints nothing.
TEST(Device, PrintsNothing) {
    const std::string path = tone();
    if (path.empty()) GTEST_SKIP() << "lame is not installed";
    unsetenv("SDL_AUDIODRIVER");
    const std::string captured = scratchDir() + "/printed.txt";
    std::fflush(stdout);
    std::fflush(stderr);
    const int savedOut = dup(1), savedErr = dup(2);
    const int sink = ::open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(sink, 1);
    dup2(sink, 2);
    {
        Engine engine;
        engine.open(path);
        engine.playFrom(-1);
        std::this_thread::sleep_for(300ms);
        engine.pause();
        engine.open(scratchDir() + "/missing.mp3");
        engine.waitIdle();
    }
    std::fflush(stdout);
    std::fflush(stderr);
    dup2(savedOut, 1);
    dup2(savedErr, 2);
    ::close(sink);
    EXPECT_EQ(readFile(captured), "");
}

}  // namespace
}  // namespace velquora::audio
