// The system's audio device misbehaving under the engine, through a scripted
// device output the engine is given instead of the real one: its open or
// start hangs (blocked, or spinning), fails, its callback stops mid-play, it
// is removed. For each case: the UI thread's calls return at once, playing
// goes on (on the null output) with state and position right, the reason is
// kept, the next Play does something sensible, the engine closes within its
// exit budget, and nothing is printed. The figures (longest UI call, CPU while
// stuck, exit time) are printed for the record; only generous bounds are
// asserted.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/audio/engine.h"
#include "platform/audio/output/keeper.h"
#include "tests/hostile/fixtures.h"

namespace velquora::hostile {
namespace {

using namespace std::chrono_literals;
using audio::Engine;
using audio::Feed;
using audio::Output;
using Clock = std::chrono::steady_clock;
using support::eventually;

constexpr int kRate = 44100;

// What the scripted device does; the test changes it while the engine runs.
struct Script {
    enum class Call { kOk, kFail, kHang, kSpin };

    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Call> opens;   // how the next opens go (then kOk)
    std::deque<Call> starts;  // how the next starts go (then kOk)
    std::deque<Call> closes;  // how the next closes of a running output go (then kOk)
    float lastTail = 0;       // the loudest of the last 32 frames called for
    int closed = 0;           // running outputs closed
    bool removed = false;     // the device is gone: lost(), and opens fail
    int stalled = 0;          // outputs made before this number stop calling back
    int made = 0;
    int opened = 0;         // open() calls
    int running = 0;        // outputs calling back now
    int gone = 0;           // outputs destroyed
    bool released = false;  // every hang ends (the test is over)
    std::atomic<bool> spinRelease{false};

    Call next(std::deque<Call>& calls) {
        std::lock_guard lock(mutex);
        if (calls.empty()) return Call::kOk;
        const Call c = calls.front();
        calls.pop_front();
        return c;
    }
    // Hangs as told; false for a failure.
    bool act(Call c) {
        if (c == Call::kHang) {
            std::unique_lock lock(mutex);
            changed.wait(lock, [this] { return released; });
        } else if (c == Call::kSpin) {
            while (!spinRelease.load(std::memory_order_relaxed)) {
            }
        }
        return c != Call::kFail;
    }
    void release() {
        spinRelease = true;
        std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    }
    // Ends every hang and waits (boundedly) until every output made is gone.
    bool releaseAll() {
        release();
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(20), [this] { return gone == made; });
    }
    template <typename F>
    void change(F f) {
        std::lock_guard lock(mutex);
        f(*this);
    }
};

// A device that calls back every 10 ms from a thread of its own while running.
class ScriptedOutput final : public Output {
public:
    ScriptedOutput(Feed& feed, std::shared_ptr<Script> script) : feed_(feed), script_(std::move(script)) {
        std::lock_guard lock(script_->mutex);
        serial_ = script_->made++;
    }
    ~ScriptedOutput() override {
        close();
        std::lock_guard lock(script_->mutex);
        ++script_->gone;
        script_->changed.notify_all();
    }

    bool open(int) override {
        close();
        script_->change([](Script& s) { ++s.opened; });
        if (!script_->act(script_->next(script_->opens)) || gone()) {
            error_ = "scripted: no device";
            return false;
        }
        quit_ = false;
        thread_ = std::thread([this] { callBack(); });
        return true;
    }
    void close() override {
        if (!thread_.joinable()) return;
        script_->act(script_->next(script_->closes));
        quit_ = true;
        thread_.join();
        std::lock_guard lock(script_->mutex);
        ++script_->closed;
        if (running_.exchange(false)) --script_->running;
    }
    void setRunning(bool run) override {
        if (run) script_->act(script_->next(script_->starts));
        if (running_.exchange(run) != run) script_->change([run](Script& s) { s.running += run ? 1 : -1; });
        // A real device: once stopped, no callback is in progress.
        std::lock_guard lock(calling_);
    }
    bool lost() const override { return gone(); }
    std::string name() const override { return "scripted"; }
    std::string lastError() const override { return error_; }

private:
    bool gone() const {
        std::lock_guard lock(script_->mutex);
        return script_->removed;
    }
    bool stalled() const {
        std::lock_guard lock(script_->mutex);
        return serial_ < script_->stalled;
    }
    void callBack() {
        std::vector<float> buffer(441 * 2);
        while (!quit_) {
            std::this_thread::sleep_for(10ms);
            std::lock_guard lock(calling_);
            if (!running_ || stalled()) continue;
            feed_.process(buffer.data(), 441);
            float tail = 0;
            for (std::size_t i = buffer.size() - 64; i < buffer.size(); ++i)
                tail = std::max(tail, std::abs(buffer[i]));
            std::lock_guard scriptLock(script_->mutex);
            script_->lastTail = tail;
        }
    }

    Feed& feed_;
    std::shared_ptr<Script> script_;
    int serial_ = 0;
    std::thread thread_;
    std::mutex calling_;
    std::atomic<bool> quit_{false};
    std::atomic<bool> running_{false};
    std::string error_;
};

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Case {
    const char* name;
    std::function<void(Script&)> before;  // before the first Play
    std::function<void(Script&)> during;  // once playing on the scripted device
    const char* reason;                   // in outputError() once it has happened
    const char* playsOn;                  // the output playing goes on with
    std::function<void(Script&)> mend;    // before the next Play
    const char* nextPlayOn;               // the output the next Play uses
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const Case kCases[] = {
    {"open hangs forever", [](Script& s) { s.opens = {Script::Call::kHang}; }, nullptr,
     "did not answer (open)", "null", nullptr, "null"},
    {"open spins forever", [](Script& s) { s.opens = {Script::Call::kSpin}; }, nullptr,
     "did not answer (open)", "null", nullptr, "null"},
    {"open hangs, then returns", [](Script& s) { s.opens = {Script::Call::kHang}; }, nullptr,
     "did not answer (open)", "null", [](Script& s) { s.release(); }, "scripted"},
    // Tried again in the background (Recovery below).
    {"open fails then succeeds", [](Script& s) { s.opens = {Script::Call::kFail}; }, nullptr,
     "scripted: no device", "scripted", nullptr, "scripted"},
    {"start hangs forever", [](Script& s) { s.starts = {Script::Call::kHang}; }, nullptr,
     "did not answer (start)", "null", nullptr, "null"},
    {"callback stops mid-play", nullptr, [](Script& s) { s.change([](Script& t) { t.stalled = t.made; }); },
     "stopped calling back", "scripted", nullptr, "scripted"},
    {"device removed, then back", nullptr, [](Script& s) { s.change([](Script& t) { t.removed = true; }); },
     "went away", "null", [](Script& s) { s.change([](Script& t) { t.removed = false; }); }, "scripted"},
};

class DeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        const Bytes mp3 = sineMp3(kRate, 30.0, 440.0, 0.5);
        if (mp3.empty()) GTEST_SKIP() << "lame is not installed";
        song_ = writeFile(scratchDir() + "/故障 设备.mp3", mp3);
    }

    // A UI-thread call; the longest is kept. The bound only catches one that blocks.
    template <typename F>
    void ui(F&& f) {
        EXPECT_LT(support::timedCall(f, &longest_), 1s) << "a call blocked the UI thread";
    }

    void expectAdvancing(Engine& engine) {
        const int before = engine.position();
        EXPECT_TRUE(eventually([&] { return engine.position() > before + 200; }))
            << engine.outputName() << " stands at " << engine.position();
        EXPECT_EQ(engine.state(), Engine::kPlaying);
    }

    std::string song_;
    Clock::duration longest_{};
};

class OutputFault : public DeviceTest, public ::testing::WithParamInterface<Case> {};

TEST_P(OutputFault, PlayingGoesOnAndTheProgramCanEnd) {
    const Case& c = GetParam();
    auto script = std::make_shared<Script>();
    if (c.before) c.before(*script);
    double cpu = 0;
    Clock::duration exit{};
    std::string nextPlayOn;
    OutputCapture capture;
    {
        auto engine = std::make_unique<Engine>(
            [script](Feed& feed) { return std::make_unique<ScriptedOutput>(feed, script); });
        engine->open(song_);
        ASSERT_TRUE(engine->waitIdle());
        ui([&] { engine->playFrom(-1); });
        if (c.during) {
            ASSERT_TRUE(eventually([&] { return engine->outputName() == "scripted"; }))
                << engine->outputError();
            expectAdvancing(*engine);
            c.during(*script);
        }
        EXPECT_TRUE(eventually([&] { return engine->outputError().find(c.reason) != std::string::npos; }))
            << "outputError: " << engine->outputError();
        EXPECT_TRUE(eventually([&] { return engine->outputName() == c.playsOn; })) << engine->outputName();
        expectAdvancing(*engine);

        // Pause holds the position, Play resumes it; what the UI reads stays right.
        ui([&] { engine->pause(); });
        const int pausedAt = engine->position();
        EXPECT_EQ(engine->state(), Engine::kPaused);
        const double before = cpuSeconds();
        std::this_thread::sleep_for(1s);
        cpu = cpuSeconds() - before;
        EXPECT_EQ(engine->position(), pausedAt);
        ui([&] { engine->playFrom(-1); });
        expectAdvancing(*engine);

        // The next Play after a Stop.
        if (c.mend) c.mend(*script);
        ui([&] { engine->stop(); });
        EXPECT_EQ(engine->position(), 0);
        ui([&] { engine->playFrom(-1); });
        EXPECT_TRUE(eventually([&] { return engine->outputName() == c.nextPlayOn; }))
            << engine->outputName() << ": " << engine->outputError();
        nextPlayOn = engine->outputName();
        expectAdvancing(*engine);

        const auto closing = Clock::now();
        engine.reset();
        exit = Clock::now() - closing;
    }
    const std::string printed = capture.text();
    // A call thread left behind in a hang ends with the test, its output gone.
    EXPECT_TRUE(script->releaseAll());
    const auto ms = [](Clock::duration d) {
        return static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
    };
    std::printf(
        "    %-26s longest UI call %3lld ms, CPU while paused %3.0f%% of a core, exit %3lld ms, next Play: "
        "%s\n",
        c.name, ms(longest_), cpu * 100, ms(exit), nextPlayOn.c_str());
    EXPECT_LT(exit, 1s) << "the engine took this long to close";
    EXPECT_EQ(printed, "");
}

INSTANTIATE_TEST_SUITE_P(Device, OutputFault, ::testing::ValuesIn(kCases), [](const auto& info) {
    std::string name;
    for (const char* p = info.param.name; *p; ++p)
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
});

// The sound coming back by itself: the device fails while a file plays, the
// engine plays on into the null output, and once the device answers again
// it is playing on it (the tone reaches it, from where the null output
// stood) with no Play. A device that answers again while paused stays
// unused until Play. Each case fails twice: playing, and then paused.
struct Away {
    const char* name;
    std::function<void(Script&)> fail;  // while playing on the scripted device
    const char* reason;
    std::function<void(Script&)> mend;  // the device answers again
};
void PrintTo(const Away& c, std::ostream* os) { *os << c.name; }

const Away kAway[] = {
    // A sound server stopped (SIGSTOP): the callback stops, and the close
    // that follows hangs until the server runs again (SIGCONT).
    {"server stopped, then running again",
     [](Script& s) {
         s.change([](Script& t) {
             t.released = false;
             t.closes = {Script::Call::kHang};
             t.stalled = t.made;
         });
     },
     "stopped calling back", [](Script& s) { s.release(); }},
    // A sound server restarted: the device is lost, opens fail until it is back.
    {"server restarted", [](Script& s) { s.change([](Script& t) { t.removed = true; }); }, "went away",
     [](Script& s) { s.change([](Script& t) { t.removed = false; }); }},
};

class Recovery : public DeviceTest, public ::testing::WithParamInterface<Away> {
protected:
    // Playing on the scripted device, the tone reaching it.
    void expectHeard(Engine& engine, Script& script) {
        script.change([](Script& t) { t.lastTail = -1; });
        EXPECT_TRUE(eventually([&] { return engine.outputName() == "scripted"; }))
            << engine.outputName() << ": " << engine.outputError();
        EXPECT_TRUE(eventually([&] {
            std::lock_guard lock(script.mutex);
            return script.running == 1 && script.lastTail > 0.1f;
        })) << "no tone at the device";
        EXPECT_EQ(engine.state(), Engine::kPlaying);
    }
};

TEST_P(Recovery, SoundComesBackWithoutPlay) {
    const Away& c = GetParam();
    auto script = std::make_shared<Script>();
    int opens = 0;
    double seconds = 0;
    std::string printed;
    {
        OutputCapture capture;
        Engine engine([script](Feed& feed) { return std::make_unique<ScriptedOutput>(feed, script); });
        engine.open(song_);
        ASSERT_TRUE(engine.waitIdle());
        ui([&] { engine.playFrom(-1); });
        expectHeard(engine, *script);

        // Away while playing: the null output keeps time; back, it plays on.
        c.fail(*script);
        EXPECT_TRUE(eventually([&] { return engine.outputError().find(c.reason) != std::string::npos; }))
            << engine.outputError();
        EXPECT_TRUE(eventually([&] { return engine.outputName() == "null"; })) << engine.outputName();
        expectAdvancing(engine);
        const int away = engine.position();
        const auto opensNow = [&] {
            std::lock_guard lock(script->mutex);
            return script->opened;
        };
        const int opensBefore = opensNow();
        const auto since = Clock::now();
        std::this_thread::sleep_for(2s);
        c.mend(*script);
        seconds = std::chrono::duration<double>(Clock::now() - since).count();
        opens = opensNow() - opensBefore;
        expectHeard(engine, *script);
        EXPECT_GE(engine.position(), away + 200) << "played from where the null output stood";

        // Away, then paused: the device back meanwhile is left alone until Play.
        c.fail(*script);
        EXPECT_TRUE(eventually([&] { return engine.outputName() == "null"; })) << engine.outputName();
        ui([&] { engine.pause(); });
        const int pausedAt = engine.position();
        c.mend(*script);
        std::this_thread::sleep_for(audio::OutputKeeper::kRetryInterval * 3 / 2);
        EXPECT_EQ(engine.state(), Engine::kPaused);
        EXPECT_EQ(engine.position(), pausedAt);
        {
            std::lock_guard lock(script->mutex);
            EXPECT_EQ(script->running, 0) << "a device runs while paused";
        }
        ui([&] { engine.playFrom(-1); });
        expectHeard(engine, *script);
        EXPECT_GE(engine.position(), pausedAt);

        printed = capture.text();
    }
    // What staying away costs: about one open a second, whatever the machine.
    std::printf("    %-34s %d opens in %.1f s away\n", c.name, opens, seconds);
    EXPECT_LE(opens, static_cast<int>(seconds) + 2);
    EXPECT_TRUE(script->releaseAll());
    EXPECT_EQ(printed, "");
}

INSTANTIATE_TEST_SUITE_P(Device, Recovery, ::testing::ValuesIn(kAway), [](const auto& info) {
    std::string name;
    for (const char* p = info.param.name; *p; ++p)
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
});

// The program ends its process once the engine has let its sound go
// (app/qt/main.cpp): shutDownAndWait() while playing fades the sound out,
// stops and closes the device and returns; with a device whose close never
// returns, it returns all the same, the device left behind.
class ShutDown : public DeviceTest {};

TEST_F(ShutDown, WhilePlayingWithinTheBudget) {
    const struct {
        const char* name;
        Script::Call close;
        int closed;  // outputs closed by the time it returns
    } cases[] = {{"device closes", Script::Call::kOk, 1}, {"close hangs", Script::Call::kHang, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto script = std::make_shared<Script>();
        script->closes = {c.close};
        OutputCapture capture;
        Clock::duration took{};
        {
            auto engine = std::make_unique<Engine>(
                [script](Feed& feed) { return std::make_unique<ScriptedOutput>(feed, script); });
            engine->open(song_);
            ASSERT_TRUE(engine->waitIdle());
            engine->playFrom(-1);
            ASSERT_TRUE(eventually([&] { return engine->outputName() == "scripted"; }))
                << engine->outputError();
            expectAdvancing(*engine);
            const auto closing = Clock::now();
            EXPECT_TRUE(engine->shutDownAndWait());
            took = Clock::now() - closing;
            {
                std::lock_guard lock(script->mutex);
                EXPECT_EQ(script->closed, c.closed);
                // Faded out to silence before the device stopped.
                EXPECT_EQ(script->lastTail, 0.0f);
            }
            engine.reset();
        }
        const std::string printed = capture.text();
        EXPECT_TRUE(script->releaseAll());
        std::printf(
            "    shutDownAndWait, %s: %lld ms\n", c.name,
            static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
        EXPECT_LT(took, 1s) << "the engine took this long to let its device go";
        EXPECT_EQ(printed, "");
    }
}

}  // namespace
}  // namespace velquora::hostile
