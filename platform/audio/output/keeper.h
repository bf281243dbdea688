// The engine's sound output over its lifetime: which output the mixer plays
// into, opened when playback starts, reopened after a loss or a change of
// rate, let go a while after playback stops, and the null output (a clock
// that consumes frames in real time) whenever no real device opens. The
// real device is tried again on every start, and while a file plays on the
// null output in its place, in the background (see "Recovery" below).
//
// No call into the audio library can hold the engine up for long. The
// system's device is driven from a thread of this object's own, and the
// worker waits for each call with a deadline (kOpenDeadline, kCallDeadline).
// A call that misses it is given up on: its thread is left behind (at the
// lowest priority, where the system allows) with the mixer cut off from that output,
// and playing goes on with the null output, so state and position stay
// right. While that call has not returned, a start uses the null output
// (after half a second's grace); once it has, the next start tries the
// device afresh on a new thread.
// (One call thread in the audio library at a time, for the whole process:
// its state is global.)
// A running device that stops calling back for kStallDeadline counts as lost.
//
// Recovery: while the null output stands in for the device (it did not
// open, did not answer, or went away) and the output is started,
// keepAlive() tries the device again without waiting for it. Once every
// call thread left behind has finished (a sound server that was stopped
// answers again: the call it hung in returns), an open is posted to a new
// call thread, and each later keepAlive() only looks whether it has
// answered; one that failed is tried again kRetryInterval later, one that
// has not answered within kOpenDeadline is left behind like any other. Once it
// opens, the null output stops and the device starts from the mixer's
// place: playback continues where the null output stood, with no start
// from the engine. An open still out when the output stops is taken if it
// has answered (the next start uses that device, or closeWhenIdle() lets
// it go), else its thread is left behind like any call that did not
// return: stopped and paused stay silent, and nothing waits for it, not
// even the destructor. On Windows the same follows the default device: an
// endpoint that went away, or a change of the default, counts as lost.
//
// What it costs: a thread, one hand-over per device call (a start, a stop,
// and a status check on every step of the worker while playing: 20-500 ms), and a deadline's wait of
// silence-then-null-clock when a call hangs. A call that never returns keeps
// its thread (and the output's memory) until the process ends; if it spins,
// it spins at nice 19: what the rest of the machine leaves of one core.
// While the device stays away: one open a second at most (one wake-up of
// the call thread, and whatever the audio library does to fail), on top of
// the worker's steps, which only look at a flag.
//
// Threading: the engine's worker only, except interrupt(). The mixer runs on
// the output's own thread (or on whoever pulls a manual output).
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "platform/audio/output/output.h"

namespace velquora::audio {

// Where the sound goes.
enum class OutputMode {
    kDevice,  // the system's audio device; the null output when none opens
    kNull,    // the null output only
    kManual,  // nothing runs by itself: the caller pulls (ManualOutput)
};

class OutputKeeper {
public:
    using Clock = std::chrono::steady_clock;
    // How long a stopped output stays open for a quick restart; a paused SDL
    // device still runs its thread, so it is let go after that.
    static constexpr auto kCloseAfterIdle = std::chrono::seconds(1);
    // How long the worker waits for the device to open (a sound server that
    // is starting on a loaded machine), and for any other call.
    static constexpr auto kOpenDeadline = std::chrono::seconds(3);
    static constexpr auto kCallDeadline = std::chrono::seconds(1);
    // A running device that has not called back for this long is lost.
    static constexpr auto kStallDeadline = std::chrono::seconds(2);
    // While the null output stands in for the device and a file plays: how
    // long after an open that failed the device is tried again.
    static constexpr auto kRetryInterval = std::chrono::seconds(1);
    // After interrupt(): every wait for the device (a fade-out, a call, the
    // call thread's end) ends within this. A program that is closing has
    // 300 ms from the click to the end of its process, and the click itself
    // may take a good part of that to reach it on a loaded machine. SDL on
    // PulseAudio stops and closes in 40-80 ms there; a device slower than
    // the budget is left behind (see ~OutputKeeper()).
    static constexpr auto kExitBudget = std::chrono::milliseconds(150);

    // `factory` makes the system's device output (kDevice only).
    OutputKeeper(Mixer& mixer, OutputMode mode, OutputFactory factory = makeDeviceOutput);
    // Closes what is open, waiting for the device as long as its deadlines
    // (or what is left of the exit budget) allow, and leaves behind a
    // call thread that does not come back.
    ~OutputKeeper();
    OutputKeeper(const OutputKeeper&) = delete;
    OutputKeeper& operator=(const OutputKeeper&) = delete;

    // Has an output open at `rate` and calling the mixer. An open output is
    // kept unless it was lost, has another rate, or is the null output that
    // stood in for a real one (then the real one is tried again).
    void start(int rate);
    // Stops calling the mixer: once it returns, no call is in progress and
    // none follows. The output stays open for a while (closeWhenIdle()).
    void stop();
    // While started: a device that went away or stopped calling back is
    // replaced by a new one (or by the null output); the mixer keeps its
    // place, so playback continues where the old device stopped. On the
    // null output in the device's place, tries the device again in the
    // background and moves back to it once it opens. Never waits for a
    // device that does not answer beyond its deadline.
    void keepAlive();
    // While stopped: closes the output once it has stood idle for
    // kCloseAfterIdle. Returns when to call again; nullopt when nothing is
    // left to close.
    std::optional<Clock::time_point> closeWhenIdle();
    // Stops and closes whatever is open.
    void close();
    // True while an open posted in the background has not answered (for
    // kOpenDeadline at most).
    bool opening() const;
    // Any thread: the engine is closing. From now on every wait for a device
    // call ends within kExitBudget of the first interrupt(), so that the
    // process can end.
    void interrupt();
    // Any thread: when the waits for the device end (time_point::max()
    // before interrupt()).
    Clock::time_point exitBy() const;

    // The output in use: "sdl:<driver>", "wasapi:<n>ms", "waveout", "null",
    // "manual"; "" before the first start.
    std::string name() const { return name_; }
    // Why the system's device last failed to open, went away or did not
    // answer ("" while it never has): the audio library's own words, or the
    // failing call and its result code on Windows. Kept for diagnostics and
    // tests, never printed.
    std::string lastError() const { return error_; }

    // The output a manual engine pulls; nullptr in the other modes.
    ManualOutput* manual() const { return manual_.get(); }

private:
    struct CallThread;
    struct Reply;
    enum class Using { kNothing, kDevice, kNull, kManual };

    void open(int rate);
    bool openDevice(int rate);
    void openNull(int rate);
    void setRunning(bool run);
    // `afresh`: the device output is made anew for the next open (after a
    // loss: the audio library starts again and finds what has come back).
    void closeOutput(bool afresh = false);
    // Runs `job` on the call thread; false when it did not return within
    // `timeout` (the thread is then given up on).
    template <typename Job>
    bool call(const char* what, Job job, Clock::duration timeout);
    // Posts `job` to the call thread and returns at once; answered() tells
    // when it is done.
    template <typename Job>
    void post(Job job);
    bool answered() const;
    void abandon(const char* what);
    // Leaves the call thread behind, as given up on in a call.
    void leaveBehind();
    // The null output in the device's place, with `why`.
    void fallBack(const std::string& why);
    // The background open: see "Recovery" above.
    void recover();
    // Takes a background open that has answered, or leaves its thread
    // behind; nothing is out afterwards.
    void settleRetry();
    // The device `opened` in the background replaces the null output, halted.
    void takeOver(const Reply& opened);

    Mixer& mixer_;
    const OutputMode mode_;
    const OutputFactory factory_;
    std::unique_ptr<ManualOutput> manual_;
    std::unique_ptr<Output> null_;
    std::shared_ptr<CallThread> callThread_;  // the call thread in use
    Using using_ = Using::kNothing;
    bool running_ = false;
    bool onFallback_ = false;       // the null output stands in for the real one
    std::string fallbackWhy_;       // why it does
    std::shared_ptr<Reply> retry_;  // an open posted in the background, not yet taken
    Clock::time_point retryPosted_;
    Clock::time_point retryAt_;  // when the next one may be posted
    int rate_ = 0;
    std::string deviceName_;
    std::uint64_t seenCalls_ = 0;  // the device's callbacks, and when they last moved
    Clock::time_point callsMoved_;
    Clock::time_point idleSince_;
    std::atomic<Clock::rep> exitBy_{Clock::time_point::max().time_since_epoch().count()};
    std::string name_;
    std::string error_;
};

}  // namespace velquora::audio
