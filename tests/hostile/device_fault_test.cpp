// The sound device failing under the engine, on a private PulseAudio server
// with a null sink whose monitor the test records: the server is killed while
// a file plays, or is not there at all when playback starts. The engine keeps
// running on its null output, its calls return at once, and once the server
// is back the next Play is heard in the recording.
//
// (tests/audio covers a machine with no usable SDL driver at all.)
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "platform/audio/engine.h"
#include "tests/hostile/fixtures.h"

extern char** environ;

namespace velquora::hostile {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using audio::Engine;
using Clock = std::chrono::steady_clock;

constexpr int kRate = 44100;
constexpr const char* kSink = "velquora_test";

// A child process, killed (SIGKILL) and reaped when it goes out of scope.
class Child {
public:
    // `out`: file for its standard output ("" for /dev/null).
    Child(const std::vector<std::string>& argv, const std::string& out = "") {
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, out.empty() ? "/dev/null" : out.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Child() { kill(SIGKILL); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool started() const { return pid_ > 0; }
    void kill(int signal) {
        if (pid_ <= 0) return;
        ::kill(pid_, signal);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

// A PulseAudio server of the test's own, on a socket in the scratch folder,
// with a null sink as its default. The process's environment points SDL and
// the Pulse tools at it.
class PrivatePulse {
public:
    PrivatePulse() {
        // Module arguments are split at spaces, and a socket path has at most
        // 107 bytes: a short plain folder of its own.
        std::string pattern = (fs::temp_directory_path() / "velquora-pulse-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) root_ = pattern;
        const std::string root = root_;
        fs::create_directories(root + "/run");
        fs::create_directories(root + "/home");
        socket_ = root + "/run/native";
        setenv("HOME", (root + "/home").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (root + "/run").c_str(), 1);
        setenv("PULSE_RUNTIME_PATH", (root + "/run").c_str(), 1);
        setenv("PULSE_SERVER", ("unix:" + socket_).c_str(), 1);
        setenv("SDL_AUDIODRIVER", "pulseaudio", 1);
    }

    static bool available() {
        return run({"/bin/sh", "-c", "command -v pulseaudio && command -v parec"}) == 0;
    }

    // Starts the server and waits (15 s at most) until it answers.
    bool start() {
        fs::remove(socket_);
        server_ = std::make_unique<Child>(std::vector<std::string>{
            "pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
            "--log-level=error", "-L", "module-native-protocol-unix auth-anonymous=1 socket=" + socket_, "-L",
            std::string("module-null-sink sink_name=") + kSink + " rate=44100 channels=2", "--system=no"});
        if (!server_->started()) return false;
        const auto deadline = Clock::now() + 15s;
        while (Clock::now() < deadline) {
            if (run({"/usr/bin/pactl", "info"}) == 0) {
                return run({"/usr/bin/pactl", "set-default-sink", kSink}) == 0;
            }
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    ~PrivatePulse() {
        server_.reset();
        std::error_code ignored;
        if (!root_.empty()) fs::remove_all(root_, ignored);
    }
    PrivatePulse(const PrivatePulse&) = delete;
    PrivatePulse& operator=(const PrivatePulse&) = delete;

    // The server dies at once, as when it crashes.
    void kill() { server_.reset(); }

    // Records the sink's monitor into `path` (32-bit float stereo) while the
    // returned child lives.
    std::unique_ptr<Child> record(const std::string& path) {
        return std::make_unique<Child>(
            std::vector<std::string>{"parec", "--raw", "--format=float32le", "--rate=44100", "--channels=2",
                                     "--latency-msec=20", std::string("--device=") + kSink + ".monitor"},
            path);
    }

private:
    std::string root_;
    std::string socket_;
    std::unique_ptr<Child> server_;
};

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
        const Bytes mp3 = sineMp3(kRate, 8.0, 440.0, 0.5);
        if (mp3.empty()) GTEST_SKIP() << "lame is not installed";
        song_ = writeFile(scratchDir() + "/设备 测试.mp3", mp3);
    }

    // UI-thread calls come back at once whatever the device does; the bound
    // only catches a call that blocks.
    template <typename F>
    void ui(F&& f) {
        const auto start = Clock::now();
        f();
        EXPECT_LT(Clock::now() - start, 500ms) << "a call blocked the UI thread";
    }

    // The position moves on in real time (the output runs, whichever it is).
    void expectAdvancing(Engine& engine) {
        const int before = engine.position();
        std::this_thread::sleep_for(400ms);
        EXPECT_EQ(engine.state(), Engine::kPlaying);
        EXPECT_GT(engine.position(), before + 200) << engine.outputName();
    }

    // Stop, then Play from the start while recording: the tone is heard.
    void expectNextPlayHeard(Engine& engine) {
        const std::string recording = scratchDir() + "/recording-" + std::to_string(++recordings_) + ".raw";
        ui([&] { engine.stop(); });
        auto recorder = pulse_.record(recording);
        std::this_thread::sleep_for(300ms);  // the recorder is connected
        ui([&] {
            engine.playFrom(-1);
            engine.followUp();
        });
        std::this_thread::sleep_for(1500ms);
        EXPECT_EQ(engine.outputName(), "sdl:pulseaudio");
        EXPECT_EQ(engine.state(), Engine::kPlaying);
        // The null sink hands its monitor a block at a time: wait (boundedly)
        // for a second of recording.
        const auto deadline = Clock::now() + 8s;
        std::error_code error;
        while (Clock::now() < deadline && fs::file_size(recording, error) < 2 * sizeof(float) * kRate) {
            std::this_thread::sleep_for(50ms);
        }
        recorder->kill(SIGINT);
        const Heard heard = listen(recording);
        EXPECT_NEAR(heard.rms, 0.5 / std::sqrt(2.0), 0.05)
            << "the tone was not heard in " << fs::file_size(recording) << " bytes";
        EXPECT_NEAR(heard.hz, 440.0, 5.0);
    }

    PrivatePulse pulse_;
    std::string song_;
    int recordings_ = 0;
};

TEST_F(DeviceFault, ServerKilledWhilePlayingThenBack) {
    ASSERT_TRUE(pulse_.start());
    OutputCapture capture;
    {
        Engine engine;
        engine.open(song_);
        ASSERT_TRUE(engine.waitIdle());
        ui([&] {
            engine.playFrom(-1);
            engine.followUp();
        });
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(engine.outputName(), "sdl:pulseaudio");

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
        EXPECT_TRUE(engine.waitIdle());
    }
    EXPECT_EQ(capture.text(), "");
}

TEST_F(DeviceFault, NoServerAtStartThenOneAppears) {
    OutputCapture capture;
    {
        Engine engine;
        engine.open(song_);
        ASSERT_TRUE(engine.waitIdle());
        ui([&] {
            engine.playFrom(-1);
            engine.followUp();
        });
        std::this_thread::sleep_for(200ms);
        EXPECT_EQ(engine.outputName(), "null");
        expectAdvancing(engine);

        ASSERT_TRUE(pulse_.start());
        expectNextPlayHeard(engine);
        pulse_.kill();
        std::this_thread::sleep_for(300ms);
        expectAdvancing(engine);
    }
    EXPECT_EQ(capture.text(), "");
}

}  // namespace
}  // namespace velquora::hostile
