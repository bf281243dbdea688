#include "platform/audio/output/keeper.h"

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#ifdef __linux__
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace velquora::audio {
namespace {

using namespace std::chrono_literals;

// How often a wait for the device looks whether interrupt() has shortened it.
constexpr auto kWaitSlice = 50ms;
// How long a start waits for a call thread stuck in a call to come back
// before it plays on the null output.
constexpr auto kStuckGrace = 500ms;

// This thread's id for the scheduler (0 where there is none to give).
int threadId() {
#ifdef __linux__
    return static_cast<int>(::syscall(SYS_gettid));
#else
    return 0;
#endif
}

// A thread stuck in the audio library may be spinning: the lowest share of
// the processor (nice 19) whenever anything else wants it. Not idle-only
// scheduling: a call that does come back must still get to finish.
void lowerPriority(int tid) {
#ifdef __linux__
    if (tid > 0) ::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), 19);
#else
    (void)tid;
#endif
}

}  // namespace

// What a device call reports back.
struct OutputKeeper::Reply {
    bool ok = false;
    std::string name;
    std::string why;
};

// The call thread and what only it touches (the output), shared with that
// thread so that both outlive a keeper that leaves the thread behind.
struct OutputKeeper::CallThread {
    CallThread(Mixer& mixer, const OutputFactory& make) : feed(mixer), factory(make) {
        thread = std::thread([this] { run(); });
    }

    Feed feed;
    const OutputFactory factory;
    std::unique_ptr<Output> output;  // the call thread's

    std::mutex mutex;
    std::condition_variable changed;
    std::function<void(CallThread&)> job;  // the call to make; guarded by `mutex`
    bool busy = false;                     // a job is posted or running
    bool quit = false;                     // end once the job in hand is done
    bool abandoned = false;                // given up on in a call that did not return
    bool finished = false;                 // the thread has ended, its output gone
    std::atomic<int> tid{0};               // the thread's id for the scheduler
    std::thread thread;

    // Call threads left behind, by any keeper of the process. The audio
    // library's state is the process's: a new call thread starts only
    // once every one left behind has finished with it.
    struct Retired {
        std::mutex mutex;
        std::vector<std::shared_ptr<CallThread>> callers;
    };
    static Retired& retired() {
        static auto* all = new Retired;  // never destroyed: threads left behind outlive main()
        return *all;
    }
    static void retire(std::shared_ptr<CallThread> caller) {
        Retired& all = retired();
        std::lock_guard lock(all.mutex);
        all.callers.push_back(std::move(caller));
    }
    // True once every call thread left behind has finished; waits for
    // those that were only slow to close until `until`, for one given up on
    // in a call kStuckGrace at most (it may just have come back).
    static bool othersDone(Clock::time_point until) {
        std::vector<std::shared_ptr<CallThread>> callers;
        {
            Retired& all = retired();
            std::lock_guard lock(all.mutex);
            callers = all.callers;
        }
        for (const std::shared_ptr<CallThread>& c : callers) {
            std::unique_lock lock(c->mutex);
            const auto by = c->abandoned ? std::min(until, Clock::now() + kStuckGrace) : until;
            if (!c->changed.wait_until(lock, by, [&] { return c->finished; })) return false;
        }
        Retired& all = retired();
        std::lock_guard lock(all.mutex);
        std::erase_if(all.callers, [&](const std::shared_ptr<CallThread>& c) {
            return std::find(callers.begin(), callers.end(), c) != callers.end();
        });
        return true;
    }

    // The thread holds a reference of its own (see start()).
    std::shared_ptr<CallThread> self;

    static std::shared_ptr<CallThread> start(Mixer& mixer, const OutputFactory& make) {
        auto caller = std::make_shared<CallThread>(mixer, make);
        std::lock_guard lock(caller->mutex);
        caller->self = caller;
        caller->changed.notify_all();
        return caller;
    }

    void run() {
        std::shared_ptr<CallThread> keep;  // released last, after the lock
        tid = threadId();
        std::unique_lock lock(mutex);
        changed.wait(lock, [this] { return self != nullptr; });
        keep = std::move(self);
        while (true) {
            changed.wait(lock, [this] { return quit || busy; });
            if (!busy) break;
            std::function<void(CallThread&)> next = std::move(job);
            lock.unlock();
            next(*this);
            lock.lock();
            busy = false;
            changed.notify_all();
            if (quit) break;
        }
        lock.unlock();
        // Left behind or told to end: the device goes with the thread.
        if (output) output->close();
        output.reset();
        lock.lock();
        finished = true;
        changed.notify_all();
    }
};

namespace {

// Opens the device at `rate` on the call thread, into `opened` (shared
// with the job: a job given up on may still write).
template <typename CallThread, typename Reply>
auto openJob(std::shared_ptr<Reply> opened, int rate) {
    return [opened, rate](CallThread& c) {
        if (!c.output) c.output = c.factory(c.feed);
        opened->ok = c.output->open(rate);
        opened->name = c.output->name();
        opened->why = c.output->lastError();
        // A device that did not open is made afresh next time (SDL
        // started again finds a sound server that has come back).
        if (!opened->ok) c.output.reset();
    };
}

}  // namespace

OutputKeeper::OutputKeeper(Mixer& mixer, OutputMode mode, OutputFactory factory)
    : mixer_(mixer), mode_(mode), factory_(std::move(factory)) {
    if (mode_ == OutputMode::kManual) manual_ = std::make_unique<ManualOutput>(mixer_);
}

OutputKeeper::~OutputKeeper() {
    close();
    if (callThread_) {
        std::unique_lock lock(callThread_->mutex);
        callThread_->quit = true;
        callThread_->changed.notify_all();
        const auto deadline = std::min(Clock::now() + kCallDeadline, exitBy());
        callThread_->changed.wait_until(lock, deadline, [this] { return callThread_->finished; });
        const bool finished = callThread_->finished;
        lock.unlock();
        if (finished) {
            callThread_->thread.join();
        } else {
            callThread_->feed.shut();
            callThread_->thread.detach();
            CallThread::retire(std::move(callThread_));
        }
    }
    null_.reset();
}

void OutputKeeper::interrupt() {
    // The first call sets the budget; a later one never extends it.
    auto unset = Clock::time_point::max().time_since_epoch().count();
    const auto by = Clock::now() + kExitBudget;
    exitBy_.compare_exchange_strong(unset, by.time_since_epoch().count(), std::memory_order_acq_rel);
}

OutputKeeper::Clock::time_point OutputKeeper::exitBy() const {
    return Clock::time_point(Clock::duration(exitBy_.load(std::memory_order_acquire)));
}

void OutputKeeper::start(int rate) {
    open(rate);
    setRunning(true);
}

void OutputKeeper::stop() {
    if (running_) setRunning(false);
    running_ = false;
    settleRetry();
    idleSince_ = Clock::now();
}

void OutputKeeper::keepAlive() {
    if (!running_) return;
    if (using_ == Using::kNull && onFallback_) return recover();
    if (using_ != Using::kDevice) return;
    // What a job reports, shared with it: a job given up on may still write.
    auto status = std::make_shared<Reply>();
    if (!call(
            "status",
            [status](CallThread& c) {
                status->ok = !c.output->lost();
                if (!status->ok) status->why = c.output->lastError();
            },
            kCallDeadline)) {
        start(rate_);  // given up on: the null output carries on
        return;
    }
    if (!status->ok) {
        error_ = "the device went away" + (status->why.empty() ? std::string() : ": " + status->why);
    } else if (const std::uint64_t calls = callThread_->feed.calls(); calls != seenCalls_) {
        seenCalls_ = calls;
        callsMoved_ = Clock::now();
        return;
    } else if (Clock::now() - callsMoved_ < kStallDeadline) {
        return;
    } else {
        error_ = "the device stopped calling back";
    }
    const std::string why = error_;
    closeOutput(true);
    start(rate_);
    if (error_ != why) error_ = why + "; reopening: " + error_;
}

std::optional<OutputKeeper::Clock::time_point> OutputKeeper::closeWhenIdle() {
    if (using_ == Using::kNothing || running_ || mode_ == OutputMode::kManual) return std::nullopt;
    const auto closeAt = idleSince_ + kCloseAfterIdle;
    if (Clock::now() < closeAt) return closeAt;
    closeOutput();
    return std::nullopt;
}

void OutputKeeper::close() {
    stop();
    closeOutput();
}

void OutputKeeper::open(int rate) {
    settleRetry();
    if (onFallback_) {  // try the real device again on every start
        closeOutput();
        onFallback_ = false;
    }
    if (using_ != Using::kNothing && rate_ != rate) closeOutput();
    rate_ = rate;
    if (using_ == Using::kNothing) {
        switch (mode_) {
            case OutputMode::kManual:
                using_ = Using::kManual;
                break;
            case OutputMode::kNull:
                openNull(rate);
                break;
            case OutputMode::kDevice:
                if (openDevice(rate)) {
                    using_ = Using::kDevice;
                } else {  // no device: play into silence
                    fallBack(error_);
                }
                break;
        }
    }
    name_ = using_ == Using::kDevice ? deviceName_ : using_ == Using::kManual ? "manual" : "null";
}

bool OutputKeeper::openDevice(int rate) {
    if (!callThread_) {
        if (!CallThread::othersDone(std::min(Clock::now() + kOpenDeadline, exitBy()))) {
            error_ = "an earlier call into the audio library has not returned";
            return false;
        }
        callThread_ = CallThread::start(mixer_, factory_);
    }
    auto opened = std::make_shared<Reply>();
    if (!call("open", openJob<CallThread>(opened, rate), kOpenDeadline)) return false;
    if (!opened->ok) {
        error_ = opened->why;
        return false;
    }
    deviceName_ = opened->name;
    seenCalls_ = callThread_->feed.calls();
    callsMoved_ = Clock::now();
    return true;
}

void OutputKeeper::openNull(int rate) {
    if (!null_) null_ = makeNullOutput(mixer_);
    null_->open(rate);
    using_ = Using::kNull;
}

void OutputKeeper::setRunning(bool run) {
    switch (using_) {
        case Using::kNothing:
            break;
        case Using::kManual:
            manual_->setRunning(run);
            break;
        case Using::kNull:
            null_->setRunning(run);
            break;
        case Using::kDevice:
            if (call(
                    run ? "start" : "stop", [run](CallThread& c) { c.output->setRunning(run); },
                    kCallDeadline)) {
                if (run) callsMoved_ = Clock::now();
                break;
            }
            // Given up on (no mixer call follows): the null output carries on.
            if (run) {
                fallBack(error_);
                name_ = "null";
                null_->setRunning(true);
            }
            break;
    }
    running_ = run && using_ != Using::kNothing;
}

void OutputKeeper::closeOutput(bool afresh) {
    switch (using_) {
        case Using::kNothing:
            break;
        case Using::kManual:
            manual_->close();
            break;
        case Using::kNull:
            null_->close();
            break;
        case Using::kDevice:
            call(
                "close",
                [afresh](CallThread& c) {
                    c.output->close();
                    if (afresh) c.output.reset();
                },
                kCallDeadline);
            break;
    }
    using_ = Using::kNothing;
    running_ = false;
}

template <typename Job>
bool OutputKeeper::call(const char* what, Job job, Clock::duration timeout) {
    const auto deadline = Clock::now() + timeout;
    std::unique_lock lock(callThread_->mutex);
    callThread_->job = std::move(job);
    callThread_->busy = true;
    callThread_->changed.notify_all();
    while (callThread_->busy) {
        const auto until = std::min({deadline, exitBy(), Clock::now() + kWaitSlice});
        if (Clock::now() >= std::min(deadline, exitBy())) break;
        callThread_->changed.wait_until(lock, until);
    }
    const bool done = !callThread_->busy;
    lock.unlock();
    if (!done) abandon(what);
    return done;
}

template <typename Job>
void OutputKeeper::post(Job job) {
    std::lock_guard lock(callThread_->mutex);
    callThread_->job = std::move(job);
    callThread_->busy = true;
    callThread_->changed.notify_all();
}

bool OutputKeeper::answered() const {
    std::lock_guard lock(callThread_->mutex);
    return !callThread_->busy;
}

void OutputKeeper::fallBack(const std::string& why) {
    openNull(rate_);
    onFallback_ = true;
    fallbackWhy_ = why;
    retryAt_ = Clock::now() + kRetryInterval;
}

void OutputKeeper::recover() {
    if (retry_) {
        if (!answered()) {
            // Not answered yet. One that takes longer than an open may is
            // left behind: the next waits for it to return (a sound server
            // that was stopped answers it first), and opening() ends.
            if (Clock::now() - retryPosted_ < kOpenDeadline) return;
            retry_.reset();
            leaveBehind();
            error_ = fallbackWhy_ + "; tried again: the audio device did not answer (open)";
            return;
        }
        const std::shared_ptr<Reply> opened = std::move(retry_);
        if (!opened->ok) {
            error_ = fallbackWhy_ + "; tried again: " + opened->why;
            retryAt_ = Clock::now() + kRetryInterval;
            return;
        }
        takeOver(*opened);
        setRunning(true);  // on the null output again if the start is given up on
        name_ = using_ == Using::kDevice ? deviceName_ : "null";
        return;
    }
    if (Clock::now() < retryAt_) return;
    if (!callThread_) {
        // One call thread in the audio library at a time: not before every
        // one left behind has returned from it.
        if (!CallThread::othersDone(Clock::now())) return;
        callThread_ = CallThread::start(mixer_, factory_);
    }
    retry_ = std::make_shared<Reply>();
    retryPosted_ = Clock::now();
    post(openJob<CallThread>(retry_, rate_));
}

bool OutputKeeper::opening() const { return retry_ && !answered(); }

void OutputKeeper::settleRetry() {
    if (!retry_) return;
    const std::shared_ptr<Reply> opened = std::move(retry_);
    if (!answered()) {
        leaveBehind();  // the next start waits for it as for any call left behind
    } else if (opened->ok) {
        takeOver(*opened);
    }
}

void OutputKeeper::takeOver(const Reply& opened) {
    null_->setRunning(false);  // the mixer keeps its place
    null_->close();
    using_ = Using::kDevice;
    running_ = false;
    onFallback_ = false;
    deviceName_ = opened.name;
    seenCalls_ = callThread_->feed.calls();
    callsMoved_ = Clock::now();
}

void OutputKeeper::abandon(const char* what) {
    error_ = std::string("the audio device did not answer (") + what + ")";
    leaveBehind();
    if (using_ == Using::kDevice) using_ = Using::kNothing;
    running_ = false;
}

void OutputKeeper::leaveBehind() {
    {
        std::lock_guard lock(callThread_->mutex);
        callThread_->quit = true;
        callThread_->abandoned = true;
    }
    callThread_->feed.shut();
    lowerPriority(callThread_->tid);
    callThread_->thread.detach();
    CallThread::retire(std::move(callThread_));
}

}  // namespace velquora::audio
