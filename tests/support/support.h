// What the engine's tests share: a scratch folder, files in and out, child
// programs, tone fixtures made at test time, a guard that catches anything
// printed, the third-party corpus's manifest, and a private sound server.
#pragma once

#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace velquora::support {

using Bytes = std::vector<std::uint8_t>;

// Polls `done` every 10 ms until it holds or `bound` has passed (a bound for
// a hang, not a timing requirement). True once it holds.
template <typename F>
bool eventually(F done, std::chrono::steady_clock::duration bound = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Runs `f` as the UI thread would call the engine and returns how long it
// took, keeping the longest in `*longest`.
template <typename F>
std::chrono::steady_clock::duration timedCall(F&& f, std::chrono::steady_clock::duration* longest) {
    const auto start = std::chrono::steady_clock::now();
    f();
    const auto took = std::chrono::steady_clock::now() - start;
    *longest = std::max(*longest, took);
    return took;
}

// A folder for this test process's files, removed with everything in it at
// exit (also folders a test made unreadable). Its name holds Chinese
// characters and a space, so every fixture path has them too.
const std::string& scratchDir();

std::string writeFile(const std::string& path, const Bytes& bytes);
std::string writeFile(const std::string& path, const std::string& bytes);
Bytes readBytes(const std::string& path);
std::string readText(const std::string& path);

// A child process, without a shell, its standard input from /dev/null.
// Standard output goes to `out` ("" for /dev/null), standard error with it
// when `errorToo`, else to /dev/null. Killed (SIGKILL) and reaped when it
// goes out of scope.
class Child {
public:
    explicit Child(const std::vector<std::string>& argv, const std::string& out = "", bool errorToo = false);
    ~Child() { kill(9); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    // Sends `signal` and reaps the child.
    void kill(int signal);
    // Waits for the child to end: its exit status, or -1 (killed, not started).
    int wait();

private:
    pid_t pid_ = -1;
};

// Runs a program to its end; its exit status, or -1 when it could not run or
// was killed. Its standard output and error go to `output` when given.
int runProgram(const std::vector<std::string>& argv, std::string* output = nullptr);

// A 16-bit PCM WAV of a sine at `amplitude` (0..1), the same on every channel.
Bytes sineWav(int rate, int channels, double seconds, double hz, double amplitude);
// Encodes `wav` into `mp3` with lame (`lameArgs`, CBR 192 kbps when empty).
// False when lame is not installed (the caller skips) or fails.
bool encodeMp3(const std::string& wav, const std::string& mp3, const std::vector<std::string>& lameArgs = {});

// Redirects the process's stdout and stderr into a file while it lives;
// text() is what was written there. A capture ended without text() (a failed
// assertion left the test early) hands what it caught to stdout, so that the
// failure's own message still reaches the log.
class OutputCapture {
public:
    OutputCapture();
    ~OutputCapture();
    OutputCapture(const OutputCapture&) = delete;
    OutputCapture& operator=(const OutputCapture&) = delete;
    // Ends the capture (if still running) and returns what was printed.
    std::string text();

private:
    void restore();
    std::string path_;
    int savedOut_ = -1;
    int savedErr_ = -1;
};

// One row of the third-party corpus's MANIFEST.tsv: path, type ("mp3",
// "mid", "other"), what is expected of it, and its duration (-1: not given).
struct CorpusRow {
    std::string path, type, expected;
    double seconds = -1;
};
// The rows of `dir`/MANIFEST.tsv whose type is one of `types` (none when the
// corpus is absent).
std::vector<CorpusRow> corpusRows(const std::string& dir, const std::vector<std::string>& types);

// A PulseAudio server of the test's own, on a socket in a folder of its own,
// with a null sink as its default. Its constructor points this process's
// environment (SDL and the Pulse tools) at it; start() runs it.
class PrivatePulse {
public:
    static constexpr const char* kSink = "velquora_test";

    PrivatePulse();
    ~PrivatePulse();
    PrivatePulse(const PrivatePulse&) = delete;
    PrivatePulse& operator=(const PrivatePulse&) = delete;

    // pulseaudio and parec are installed.
    static bool available();
    // Starts the server and waits (15 s at most) until it answers.
    bool start();
    // The server dies at once, as when it crashes.
    void kill();
    // The server stands still (SIGSTOP), as a process the system has
    // stopped, and runs on (SIGCONT).
    void freeze(bool frozen);
    // Records the sink's monitor into `path` (32-bit float stereo, 44.1 kHz)
    // while the returned child lives.
    std::unique_ptr<Child> record(const std::string& path);

private:
    std::string root_;
    std::string socket_;
    std::unique_ptr<Child> server_;
};

}  // namespace velquora::support
