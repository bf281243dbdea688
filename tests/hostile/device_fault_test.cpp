// The sound device failing under the engine, on a private PulseAudio server
// with a null sink whose monitor the test records: the server is killed while
// a file plays, or is not there at all when playback starts. The engine keeps
// running on its null output, its calls return at once, and once the server
// is back the next Play is heard in the recording.
//
// (tests/audio covers a machine with no usable SDL driver at all.)
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

#include "platform/audio/engine.h"
#include "tests/hostile/fixtures.h"
#include "tests/support/support.h"

namespace velquora::hostile {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using audio::Engine;
using support::PrivatePulse;
using support::eventually;
using Clock = std::chrono::steady_clock;

constexpr int kRate = 44100;
// The output the engine plays on where a PulseAudio server answers.
constexpr const char* kDeviceOutput = "pulse";

// How long a wait for the engine may last before the test gives up. Under
// ThreadSanitizer beside two busy processes, this process has stood still
// for up to 22 s: while ThreadSanitizer symbolizes a suppressed report from
// the sound library's own thread, it holds its thread-registry lock, and
// both the test's main thread and the engine's worker wait on that lock
// (only the audio callback runs on). So every wait here allows far more; a
// healthy run waits well under a second.
constexpr auto kPatience = std::chrono::seconds(60);
constexpr int kPatienceMs = 60000;

// The recording's level and pitch on the left channel: the median RMS of its
// loud 1024-frame windows, and the frequency from the median distance between
// rising zero crossings. Medians, so that a dropout on a busy machine (a gap
// in what the server received) does not count as a wrong tone.
struct Heard {
    double rms = 0;
    double hz = 0;
};

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
}

Heard listen(const std::string& path) {
    const Bytes raw = readFile(path);
    std::vector<float> left(raw.size() / (2 * sizeof(float)));
    for (std::size_t i = 0; i < left.size(); ++i) std::memcpy(&left[i], raw.data() + 8 * i, sizeof(float));
    constexpr std::size_t kWindow = 1024;
    std::vector<double> levels;
    for (std::size_t at = 0; at + kWindow <= left.size(); at += kWindow) {
        double sum = 0;
        for (std::size_t i = at; i < at + kWindow; ++i) sum += left[i] * left[i];
        const double rms = std::sqrt(sum / kWindow);
        if (rms > 0.05) levels.push_back(rms);
    }
    std::vector<double> periods;
    std::size_t last = 0;
    for (std::size_t i = 1; i < left.size(); ++i) {
        if (left[i - 1] < 0 && left[i] >= 0) {
            if (last != 0) periods.push_back(static_cast<double>(i - last));
            last = i;
        }
    }
    Heard heard;
    if (levels.size() < 10) return heard;  // under a quarter of a second of sound
    heard.rms = median(levels);
    const double period = median(periods);
    heard.hz = period > 0 ? kRate / period : 0;
    return heard;
}

class DeviceFault : public ::testing::Test {
protected:
    void SetUp() override {
        if (!PrivatePulse::available()) GTEST_SKIP() << "pulseaudio or parec is not installed";
        // Long enough to be still playing after such a standstill (an 8 s
        // song had ended before the first step checked that it played).
        static const Bytes mp3 = sineMp3(kRate, 60.0, 440.0, 0.5);
        if (mp3.empty()) GTEST_SKIP() << "lame is not installed";
        song_ = writeFile(scratchDir() + "/设备 测试.mp3", mp3);
    }

    // UI-thread calls come back at once whatever the device does; the bound
    // only catches a call that blocks.
    template <typename F>
    void ui(F&& f) {
        EXPECT_LT(support::timedCall(f, &longest_), 1s) << "a call blocked the UI thread";
    }

    // Opens the song and starts it; returns once the engine has tried the
    // device (the output is named), however long that takes on this machine.
    void startPlaying(Engine& engine) {
        engine.open(song_);
        ASSERT_TRUE(engine.waitIdle(kPatienceMs));
        ui([&] {
            engine.playFrom(-1);
            engine.followUp();
        });
        ASSERT_TRUE(eventually([&] { return !engine.outputName().empty(); }, kPatience)) << "no output";
    }

    // The position moves on (the output runs, whichever it is).
    void expectAdvancing(Engine& engine) {
        const int before = engine.position();
        EXPECT_TRUE(eventually([&] { return engine.position() > before + 200; }, kPatience))
            << engine.outputName() << " stands at " << engine.position();
        EXPECT_EQ(engine.state(), Engine::kPlaying);
    }

    // Stop, then Play from the start while recording: the tone is heard.
    // With `orStuck`, a device call that never came back (the engine then
    // plays on the null output) is accepted instead; true when that happened.
    bool expectNextPlayHeard(Engine& engine, bool orStuck = false) {
        const std::string recording = scratchDir() + "/recording-" + std::to_string(++recordings_) + ".raw";
        ui([&] { engine.stop(); });
        auto recorder = pulse_.record(recording);
        std::this_thread::sleep_for(300ms);  // the recorder is connected
        ui([&] {
            engine.playFrom(-1);
            engine.followUp();
        });
        const auto stuck = [&] {
            return orStuck && engine.outputName() == "null" &&
                   engine.outputError().find("did not answer") != std::string::npos;
        };
        EXPECT_TRUE(eventually([&] { return engine.outputName() == kDeviceOutput || stuck(); }, kPatience))
            << engine.outputName() << ": " << engine.outputError();
        if (stuck()) {
            expectAdvancing(engine);
            return true;
        }
        EXPECT_EQ(engine.state(), Engine::kPlaying);
        expectToneRecorded(std::move(recorder), recording);
        return false;
    }

    // Without a Play: once the server answers again, the engine is back on
    // it by itself, and the tone is heard.
    void expectHeardWithoutPlay(Engine& engine) {
        EXPECT_TRUE(eventually([&] { return engine.outputName() == kDeviceOutput; }, kPatience))
            << engine.outputName() << ": " << engine.outputError();
        EXPECT_EQ(engine.state(), Engine::kPlaying);
        const std::string recording = scratchDir() + "/recording-" + std::to_string(++recordings_) + ".raw";
        expectToneRecorded(pulse_.record(recording), recording);
    }

    // The null sink hands its monitor a block at a time: waits (boundedly)
    // for a second of recording, which holds the tone.
    void expectToneRecorded(std::unique_ptr<support::Child> recorder, const std::string& recording) {
        const auto deadline = Clock::now() + kPatience;
        std::error_code error;
        while (Clock::now() < deadline && fs::file_size(recording, error) < 2 * sizeof(float) * kRate) {
            std::this_thread::sleep_for(50ms);
        }
        recorder->kill(SIGINT);
        const Heard heard = listen(recording);
        EXPECT_NEAR(heard.rms, 0.5 / std::sqrt(2.0), 0.05)
            << "the tone was not heard in " << fs::file_size(recording, error) << " bytes";
        EXPECT_NEAR(heard.hz, 440.0, 5.0);
    }

    PrivatePulse pulse_;
    std::string song_;
    int recordings_ = 0;
    Clock::duration longest_{};  // the longest UI call
};

TEST_F(DeviceFault, ServerKilledWhilePlayingThenBack) {
    ASSERT_TRUE(pulse_.start());
    OutputCapture capture;
    {
        Engine engine;
        startPlaying(engine);
        EXPECT_EQ(engine.outputName(), kDeviceOutput) << engine.outputError();

        pulse_.kill();  // the device is gone mid-play
        std::this_thread::sleep_for(300ms);
        ui([&] { engine.setVolume(80, 80); });
        expectAdvancing(engine);
        ui([&] { engine.pause(); });
        EXPECT_EQ(engine.state(), Engine::kPaused);
        ui([&] { engine.playFrom(engine.position()); });
        expectAdvancing(engine);

        ASSERT_TRUE(pulse_.start());  // and back
        ui([&] { engine.setVolume(100, 100); });
        expectNextPlayHeard(engine);
        ui([&] { engine.stop(); });
        EXPECT_TRUE(engine.waitIdle(kPatienceMs));
    }
    EXPECT_EQ(capture.text(), "");
}

// The server stops (SIGSTOP) for 8 s while a file plays, far past the
// device's deadlines, or dies and is started again: once it answers, the
// tone is heard again with no Play.
TEST_F(DeviceFault, SoundComesBackWithoutPlay) {
    const struct {
        const char* name;
        std::function<void(PrivatePulse&)> away;
    } cases[] = {
        {"stopped for 8 s",
         [](PrivatePulse& p) {
             p.freeze(true);
             std::this_thread::sleep_for(8s);
             p.freeze(false);
         }},
        {"restarted",
         [](PrivatePulse& p) {
             p.kill();
             std::this_thread::sleep_for(2s);
             ASSERT_TRUE(p.start());
         }},
    };
    ASSERT_TRUE(pulse_.start());
    OutputCapture capture;
    {
        Engine engine;
        startPlaying(engine);
        EXPECT_EQ(engine.outputName(), kDeviceOutput) << engine.outputError();
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            const int before = engine.position();
            c.away(pulse_);
            EXPECT_GT(engine.position(), before) << "the position stood still while the server was away";
            expectHeardWithoutPlay(engine);
        }
        ui([&] { engine.stop(); });
        EXPECT_TRUE(engine.waitIdle(kPatienceMs));
    }
    EXPECT_EQ(capture.text(), "");
}

TEST_F(DeviceFault, NoServerAtStartThenOneAppears) {
    OutputCapture capture;
    {
        Engine engine;
        startPlaying(engine);
        EXPECT_EQ(engine.outputName(), "null");
        EXPECT_NE(engine.outputError(), "") << "the reason the device did not open";
        expectAdvancing(engine);

        ASSERT_TRUE(pulse_.start());
        expectNextPlayHeard(engine);
        pulse_.kill();
        std::this_thread::sleep_for(300ms);
        expectAdvancing(engine);
    }
    EXPECT_EQ(capture.text(), "");
}

// The server dies and comes back twenty times while the user plays, pauses
// and stops: every call returns at once, the state is what was asked for,
// and once the server stays the next Play is heard.
//
// Each death comes once the engine has acted (playing, paused or stopped),
// not while SDL is starting its PulseAudio back end: SDL 2.26 aborts the
// process when it is shut down after its server died during that start (its
// hot-plug thread releases an operation the dead server never created). The
// engine's part there, a device call that hangs or spins, is covered with a
// scripted device (output_fault_test.cpp) and in the real program
// (exit_test.py).
TEST_F(DeviceFault, ServerKilledTwentyTimesDuringPlayPauseStop) {
    ASSERT_TRUE(pulse_.start());
    const auto started = Clock::now();
    bool stuck = false;
    std::string why;
    Clock::duration exit{};
    OutputCapture capture;
    {
        auto owned = std::make_unique<Engine>();
        Engine& engine = *owned;
        startPlaying(engine);
        for (int i = 0; i < 20; ++i) {
            ASSERT_TRUE(engine.waitIdle(kPatienceMs));
            pulse_.kill();
            switch (i % 3) {
                case 0:
                    ui([&] { engine.pause(); });
                    EXPECT_EQ(engine.state(), Engine::kPaused);
                    break;
                case 1:
                    ui([&] { engine.playFrom(-1); });
                    EXPECT_EQ(engine.state(), Engine::kPlaying);
                    break;
                case 2:
                    ui([&] { engine.stop(); });
                    EXPECT_EQ(engine.state(), Engine::kStopped);
                    EXPECT_EQ(engine.position(), 0);
                    break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20 + 40 * (i % 4)));
            ASSERT_TRUE(pulse_.start());
            ui([&] { engine.playFrom(-1); });  // playing, or opening, as the server comes up
            std::this_thread::sleep_for(std::chrono::milliseconds(10 + 30 * (i % 5)));
        }
        expectAdvancing(engine);
        // The server stays now: the next Play is heard. Unless a call into the
        // audio library never came back (libpulse has been seen to spin when
        // its server died while a stream was being set up): then the engine
        // has said so, plays on the null output, and still ends at once.
        stuck = expectNextPlayHeard(engine, true);
        why = engine.outputError();
        ui([&] { engine.stop(); });
        const auto closing = Clock::now();
        owned.reset();
        exit = Clock::now() - closing;
    }
    const std::string printed = capture.text();
    const auto ms = [](Clock::duration d) {
        return static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
    };
    std::printf("    20 server deaths: longest UI call %lld ms, %.1f s in all, exit %lld ms; next Play %s\n",
                ms(longest_), std::chrono::duration<double>(Clock::now() - started).count(), ms(exit),
                stuck ? ("on the null output (" + why + ")").c_str() : "heard");
    EXPECT_LT(exit, 1s);
    EXPECT_EQ(printed, "");
}

}  // namespace
}  // namespace velquora::hostile
