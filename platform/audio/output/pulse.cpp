// The audio device where a PulseAudio server answers (PulseAudio itself, or
// PipeWire's PulseAudio bridge): libpulse, opened with dlopen on the first
// device open (on the keeper's call thread), like SDL.
//
// A deep buffer, taken back when something changes. While nothing changes,
// the server holds about a second of sound (kBufferSeconds) and asks for
// more a quarter of that at a time, so that playing wakes this output, the
// worker and the server a few times a second instead of every few
// milliseconds. Whenever what is heard must change soon (a pause, a stop or
// a seek: the mixer's fade-out; a new volume; a resume), the output asks the
// server where its stream is (a timing update), returns the mixer to the
// first slice not yet heard (Mixer::returnTo()) and writes over what the
// server holds from there, which the server plays in place of the old (it
// rewinds its sink for data written over what it has already mixed). A
// pause is then a fade-out written a few milliseconds ahead of what is heard,
// and silence to where the old sound ended; the frames after the fade stay
// in the engine's ring, so a resume continues from the next frame.
//
// Threading: open(), close(), setRunning(), lost(), name() and lastError()
// come from the keeper's call thread, one at a time. The stream lives on a
// thread of this output's own, running libpulse's main loop; it calls the
// mixer only with `mixerMutex_` held, which setRunning(false) takes to know
// that no call is in progress. The mixer's doorbell (any thread) only wakes
// that loop (pa_mainloop_wakeup() writes to a pipe).
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/base/shared_library.h"
#include "platform/audio/output/output.h"
#include "platform/audio/output/pulse.h"
#include "platform/audio/output/stream_identity.h"

namespace velquora::audio {
namespace {

#define VELQUORA_PULSE_FUNCTIONS(X)   \
    X(pa_context_connect)             \
    X(pa_context_disconnect)          \
    X(pa_context_errno)               \
    X(pa_context_get_state)           \
    X(pa_context_new_with_proplist)   \
    X(pa_context_unref)               \
    X(pa_mainloop_dispatch)           \
    X(pa_mainloop_free)               \
    X(pa_mainloop_get_api)            \
    X(pa_mainloop_new)                \
    X(pa_mainloop_poll)               \
    X(pa_mainloop_prepare)            \
    X(pa_mainloop_wakeup)             \
    X(pa_operation_unref)             \
    X(pa_proplist_free)               \
    X(pa_proplist_new)                \
    X(pa_proplist_sets)               \
    X(pa_stream_connect_playback)     \
    X(pa_stream_disconnect)           \
    X(pa_stream_get_state)            \
    X(pa_stream_get_timing_info)      \
    X(pa_stream_new_with_proplist)    \
    X(pa_stream_set_write_callback)   \
    X(pa_stream_unref)                \
    X(pa_stream_update_timing_info)   \
    X(pa_stream_writable_size)        \
    X(pa_stream_write)                \
    X(pa_strerror)

struct Pulse {
#define VELQUORA_PULSE_MEMBER(name) decltype(&::name) name = nullptr;
    VELQUORA_PULSE_FUNCTIONS(VELQUORA_PULSE_MEMBER)
#undef VELQUORA_PULSE_MEMBER
    bool ok = false;
    std::string why;
};

Pulse loadPulse() {
    Pulse pa;
    pa.ok = loadFunctions(
        "libpulse.so.0",
        [&](const SharedLibrary& lib, std::string& missing) {
#define VELQUORA_PULSE_RESOLVE(name) resolve(lib, pa.name, #name, missing);
            VELQUORA_PULSE_FUNCTIONS(VELQUORA_PULSE_RESOLVE)
#undef VELQUORA_PULSE_RESOLVE
        },
        &pa.why);
    return pa;
}

const Pulse* pulseLibrary(std::string* why) {
    static const Pulse pa = loadPulse();
    if (!pa.ok) {
        *why = pa.why;
        return nullptr;
    }
    return &pa;
}

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// What the server holds while nothing changes, and how much it asks for at a
// time.
constexpr double kBufferSeconds = 1.0;
constexpr int kRequestsPerBuffer = 4;
// It starts playing once this much is there (a start is heard at once).
constexpr double kStartSeconds = 0.02;
// The slices the mixer is marked at: where a take-back may begin.
constexpr double kSliceSeconds = 0.005;
// How far ahead of what is heard a take-back begins: the time for the write
// to reach the server and for the server to rewind its sink.
constexpr double kGuardSeconds = 0.010;
// The open: the server's answer, within the keeper's deadline.
constexpr auto kConnectDeadline = 2s;
constexpr std::size_t kFrameBytes = 2 * sizeof(float);
constexpr const char* kNoAnswer = "the sound server did not answer";

class PulseOutput final : public Output {
public:
    explicit PulseOutput(Feed& feed) : feed_(feed) {}
    ~PulseOutput() override { close(); }

    bool open(int rate) override {
        close();
        if (pa_ == nullptr && (pa_ = pulseLibrary(&error_)) == nullptr) return false;
        rate_ = rate;
        slice_ = std::max<std::size_t>(1, static_cast<std::size_t>(rate * kSliceSeconds));
        guardBytes_ = static_cast<std::int64_t>(rate * kGuardSeconds) * kFrameBytes;
        bufferFrames_ = static_cast<std::size_t>(rate * kBufferSeconds);
        buffer_.assign(bufferFrames_ * 2, 0.0f);
        records_.assign(kRecords, Record{});
        lost_ = false;
        quit_ = false;
        running_ = false;
        if (!connect()) {
            teardown();
            return false;
        }
        feed_.setDoorbell(&PulseOutput::doorbell, this);
        thread_ = std::thread([this] { loop(); });
        return true;
    }

    void close() override {
        if (loop_ == nullptr) return;
        feed_.setDoorbell(nullptr, nullptr);
        if (thread_.joinable()) {
            quit_ = true;
            wake();
            thread_.join();
        }
        {
            std::lock_guard lock(mixerMutex_);
            if (running_) {
                // Closed while playing (the stream was lost, or stopped
                // answering): what the server held and did not play is the
                // next output's to play, from the first slice not heard.
                const std::int64_t heard = lostAt_ >= 0 ? lostAt_ : heardKnown_ ? heardNow() : -1;
                std::size_t k = 0;
                while (heard >= 0 && k < count_ && records_[(first_ + k) % kRecords].at < heard) ++k;
                if (heard >= 0 && k < count_) feed_.returnTo(records_[(first_ + k) % kRecords].mark);
                feed_.holdBack(false);
                feed_.setQueued(0);
            }
            running_ = false;
            count_ = 0;
        }
        teardown();
    }

    void setRunning(bool run) override {
        std::lock_guard lock(mixerMutex_);
        if (run == running_) return;
        running_ = run;
        count_ = 0;
        if (run) {
            feed_.holdBack(true);
            startPending_ = true;
        } else {
            // What was written is the mixer's past from now on: the engine
            // may rewind it.
            feed_.holdBack(false);
            feed_.setQueued(0);
        }
        if (loop_ != nullptr) wake();
    }

    bool lost() const override { return lost_.load(std::memory_order_acquire); }
    std::string name() const override { return "pulse"; }
    std::string lastError() const override {
        std::lock_guard lock(errorMutex_);
        return error_;
    }

private:
    // A slice written: where in the stream (bytes since the first write of
    // this stream) and the mixer's state before it.
    struct Record {
        std::int64_t at = 0;
        Mixer::Mark mark;
    };
    static constexpr std::size_t kRecords = 2048;  // ten seconds of 5 ms slices

    static void doorbell(void* self) { static_cast<PulseOutput*>(self)->wake(); }

    void fail(const std::string& why) {
        std::lock_guard lock(errorMutex_);
        error_ = why;
    }
    std::string contextError(const char* what) {
        return std::string(what) + ": " + pa_->pa_strerror(pa_->pa_context_errno(context_));
    }

    // On the call thread, before the loop thread runs: the context and the
    // stream, ready, or false with the reason.
    bool connect() {
        loop_ = pa_->pa_mainloop_new();
        if (loop_ == nullptr) {
            fail("pa_mainloop_new failed");
            return false;
        }
        const StreamIdentity identity = streamIdentity();
        pa_proplist* props = pa_->pa_proplist_new();
        if (!identity.name.empty()) pa_->pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, identity.name.c_str());
        if (!identity.icon.empty()) pa_->pa_proplist_sets(props, PA_PROP_APPLICATION_ICON_NAME, identity.icon.c_str());
        context_ = pa_->pa_context_new_with_proplist(pa_->pa_mainloop_get_api(loop_),
                                                     identity.name.empty() ? "audio" : identity.name.c_str(), props);
        pa_->pa_proplist_free(props);
        if (context_ == nullptr) {
            fail("pa_context_new failed");
            return false;
        }
        if (pa_->pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            fail(contextError("pa_context_connect"));
            return false;
        }
        const auto deadline = Clock::now() + kConnectDeadline;
        if (!iterateUntil(deadline, [&] {
                const pa_context_state_t s = pa_->pa_context_get_state(context_);
                return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
            }))
            return false;
        if (pa_->pa_context_get_state(context_) != PA_CONTEXT_READY) {
            fail(contextError("pa_context_connect"));
            return false;
        }

        pa_sample_spec format{};
        format.format = PA_SAMPLE_FLOAT32NE;
        format.rate = static_cast<std::uint32_t>(rate_);
        format.channels = 2;
        props = pa_->pa_proplist_new();
        if (!identity.role.empty()) pa_->pa_proplist_sets(props, PA_PROP_MEDIA_ROLE, identity.role.c_str());
        stream_ = pa_->pa_stream_new_with_proplist(context_, identity.name.empty() ? "audio" : identity.name.c_str(),
                                                   &format, nullptr, props);
        pa_->pa_proplist_free(props);
        if (stream_ == nullptr) {
            fail(contextError("pa_stream_new"));
            return false;
        }
        const auto bytes = [&](double seconds) {
            return static_cast<std::uint32_t>(static_cast<std::size_t>(rate_ * seconds) * kFrameBytes);
        };
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<std::uint32_t>(-1);
        attr.tlength = bytes(kBufferSeconds);
        attr.prebuf = bytes(kStartSeconds);
        attr.minreq = attr.tlength / kRequestsPerBuffer;
        attr.fragsize = static_cast<std::uint32_t>(-1);
        pa_->pa_stream_set_write_callback(stream_, &PulseOutput::onWritable, this);
        if (pa_->pa_stream_connect_playback(stream_, nullptr, &attr, PA_STREAM_NOFLAGS, nullptr, nullptr) < 0) {
            fail(contextError("pa_stream_connect_playback"));
            return false;
        }
        if (!iterateUntil(deadline, [&] {
                const pa_stream_state_t s = pa_->pa_stream_get_state(stream_);
                return s == PA_STREAM_READY || !PA_STREAM_IS_GOOD(s);
            }))
            return false;
        if (pa_->pa_stream_get_state(stream_) != PA_STREAM_READY) {
            fail(contextError("pa_stream_connect_playback"));
            return false;
        }
        written_ = 0;
        lostAt_ = -1;
        seekNext_ = false;
        heardKnown_ = false;
        count_ = 0;
        first_ = 0;
        ran_ = false;
        return true;
    }

    template <typename Done>
    bool iterateUntil(Clock::time_point deadline, Done done) {
        while (!done()) {
            const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
            if (left <= 0us) {
                fail(kNoAnswer);
                return false;
            }
            if (pa_->pa_mainloop_prepare(loop_, static_cast<int>(left.count())) < 0 ||
                pa_->pa_mainloop_poll(loop_) < 0 || pa_->pa_mainloop_dispatch(loop_) < 0) {
                fail("the sound server's connection failed");
                return false;
            }
        }
        return true;
    }

    void teardown() {
        if (stream_ != nullptr) {
            pa_->pa_stream_set_write_callback(stream_, nullptr, nullptr);
            pa_->pa_stream_disconnect(stream_);
            pa_->pa_stream_unref(stream_);
            stream_ = nullptr;
        }
        if (context_ != nullptr) {
            pa_->pa_context_disconnect(context_);
            pa_->pa_context_unref(context_);
            context_ = nullptr;
        }
        if (loop_ != nullptr) {
            pa_->pa_mainloop_free(loop_);
            loop_ = nullptr;
        }
    }

    // --- the loop thread ---

    void loop() {
        while (!quit_.load(std::memory_order_acquire)) {
            // pa_mainloop_prepare() empties the loop's wake-up pipe: a wake-up
            // that came before it would be lost, and the poll would sleep
            // through it. Every wake-up is flagged first (wake()), so one
            // emptied here is made again.
            bool ok = pa_->pa_mainloop_prepare(loop_, -1) >= 0;
            if (ok && woken_.exchange(false, std::memory_order_acq_rel)) pa_->pa_mainloop_wakeup(loop_);
            ok = ok && pa_->pa_mainloop_poll(loop_) >= 0 && pa_->pa_mainloop_dispatch(loop_) >= 0;
            if (!ok) {
                lose("the sound server's connection failed");
                break;
            }
            if (!PA_CONTEXT_IS_GOOD(pa_->pa_context_get_state(context_)) ||
                !PA_STREAM_IS_GOOD(pa_->pa_stream_get_state(stream_))) {
                lose(contextError("the sound server's stream failed"));
                break;
            }
            serve();
        }
    }

    // Any thread, while the loop exists.
    void wake() {
        woken_.store(true, std::memory_order_release);
        pa_->pa_mainloop_wakeup(loop_);
    }

    void lose(const std::string& why) {
        fail(why);
        if (heardKnown_) lostAt_ = heardNow();
        lost_.store(true, std::memory_order_release);
    }

    static void onWritable(pa_stream*, std::size_t, void* self) {
        // The server asked for more: it plays.
        static_cast<PulseOutput*>(self)->feed_.tick();
    }
    static void onTiming(pa_stream*, int success, void* self) {
        auto* out = static_cast<PulseOutput*>(self);
        out->timingOut_ = false;
        out->timingArrived_ = success != 0;
        out->feed_.tick();
    }

    void askTiming() {
        if (timingOut_) return;
        if (pa_operation* op = pa_->pa_stream_update_timing_info(stream_, &PulseOutput::onTiming, this)) {
            pa_->pa_operation_unref(op);
            timingOut_ = true;
        }
    }

    // After every turn of the loop: act on what changed, then write what the
    // server has room for.
    void serve() {
        std::lock_guard lock(mixerMutex_);
        if (!running_) return;
        const std::uint64_t changes = feed_.changes();
        if (startPending_) {
            startPending_ = false;
            seenChanges_ = changes;
            count_ = 0;
            // The first start writes at once; a later one writes over what
            // is left of the silence the last stop wrote, from where the
            // server is now (asked afresh: while stopped it may have run dry).
            if (ran_) {
                takeBackWanted_ = true;
                heardKnown_ = false;
            }
            ran_ = true;
        } else if (changes != seenChanges_) {
            seenChanges_ = changes;
            if (count_ > 0) takeBackWanted_ = true;
        }
        if (takeBackWanted_) askTiming();
        if (timingArrived_) {
            timingArrived_ = false;
            readTiming();
        }
        if (takeBackWanted_) {
            if (!heardKnown_) return;  // wait for where the stream is
            takeBackWanted_ = false;
            takeBack();
        }
        // After each write, where the stream is: what is heard stays known,
        // and the slices heard are let go.
        if (write(writableFrames(), false) > 0) askTiming();
        publishQueued();
    }

    std::size_t writableFrames() {
        const std::size_t bytes = pa_->pa_stream_writable_size(stream_);
        if (bytes == static_cast<std::size_t>(-1)) return 0;
        return bytes / kFrameBytes;
    }

    // Where the server's timing puts the stream: the byte heard now, in this
    // output's count.
    void readTiming() {
        const pa_timing_info* t = pa_->pa_stream_get_timing_info(stream_);
        if (t == nullptr || t->write_index_corrupt || t->read_index_corrupt) {
            heardKnown_ = false;
            if (takeBackWanted_) askTiming();
            return;
        }

        const std::int64_t sinkBytes =
            static_cast<std::int64_t>(static_cast<double>(t->sink_usec) * rate_ / 1e6) * kFrameBytes;
        std::int64_t heard = t->read_index - sinkBytes;
        if (t->playing) {
            const auto since = std::chrono::microseconds(
                std::max<std::int64_t>(0, nowUsec() - (static_cast<std::int64_t>(t->timestamp.tv_sec) * 1000000 +
                                                       t->timestamp.tv_usec)));
            heard += static_cast<std::int64_t>(static_cast<double>(since.count()) * rate_ / 1e6) * kFrameBytes;
        }
        // What is heard only moves on: an answer that puts it back (the sink's
        // latency, as the server reports it just after a rewind, counted
        // before what it has mixed again) would move the position back.
        if (heardKnown_) heard = std::max(heard, heardNow());
        heard_ = heard;
        heardAt_ = Clock::now();
        heardKnown_ = true;
        // Let go of the slices heard, all but the last (a take-back may
        // begin inside it).
        while (count_ > 1 && records_[(first_ + 1) % kRecords].at <= heard_) {
            first_ = (first_ + 1) % kRecords;
            --count_;
        }
        if (count_ > 0) feed_.forget(records_[first_].mark);
    }

    static std::int64_t nowUsec() {
        timespec ts{};
        clock_gettime(CLOCK_REALTIME, &ts);
        return static_cast<std::int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
    }

    // What is heard now, as the clock has moved on since the last answer;
    // never past what was written.
    std::int64_t heardNow() const {
        const auto since = std::chrono::duration<double>(Clock::now() - heardAt_).count();
        const std::int64_t heard =
            heard_ + static_cast<std::int64_t>(since * rate_) * static_cast<std::int64_t>(kFrameBytes);
        return std::min(heard, std::max(written_, heard_));
    }

    // Writes over what the server holds from the first slice not heard
    // (with a guard) to where the old sound ended: the mixer returns to that
    // slice and plays from there as it plays now.
    void takeBack() {
        const std::int64_t from = heardNow() + guardBytes_;
        const std::int64_t end = written_;
        std::size_t k = 0;
        while (k < count_ && records_[(first_ + k) % kRecords].at < from) ++k;
        if (k == count_) {
            // Nothing of the mixer's held beyond what is heard (a start after
            // a stop: what is left is the stop's silence; or the server ran
            // dry): the next frames go where the server is about to play.
            if ((from < end && count_ == 0) || from > end) {
                written_ = from;
                seekNext_ = true;
                // At once, over what is left of the old: the server may not
                // ask for more for a quarter of its buffer.
                write(static_cast<std::size_t>(std::max<std::int64_t>(end - from, 0) /
                                               static_cast<std::int64_t>(kFrameBytes)),
                      false);
            }
            return;
        }
        const Record& at = records_[(first_ + k) % kRecords];
        feed_.returnTo(at.mark);
        count_ = k;
        written_ = at.at;
        seekNext_ = true;
        // As much as there was, at least: silence after a fade-out.
        write(static_cast<std::size_t>((end - written_) / static_cast<std::int64_t>(kFrameBytes)), true);
    }

    // Writes up to `frames` frames: the mixer's frames while it has any,
    // and (with `pad`) silence after them. The mixer is marked slice by
    // slice, and the server is sent as much as the buffer holds at once:
    // every write wakes it.
    std::size_t write(std::size_t frames, bool pad) {
        std::size_t done = 0;
        bool more = true;
        while (more && frames > 0) {
            const std::int64_t start = written_;
            std::size_t chunk = 0;
            while (frames > 0 && chunk < bufferFrames_) {
                std::size_t n = std::min({frames, slice_, bufferFrames_ - chunk, feed_.ready()});
                if (n == 0) {
                    if (!pad) {
                        more = false;
                        break;
                    }
                    n = std::min({frames, slice_, bufferFrames_ - chunk});
                }
                remember();
                feed_.process(buffer_.data() + 2 * chunk, n);  // silence once halted
                written_ += static_cast<std::int64_t>(n * kFrameBytes);
                chunk += n;
                frames -= n;
            }
            if (chunk == 0) break;
            if (pa_->pa_stream_write(stream_, buffer_.data(), chunk * kFrameBytes, nullptr,
                                     seekNext_ ? start : 0,
                                     seekNext_ ? PA_SEEK_ABSOLUTE : PA_SEEK_RELATIVE) < 0) {
                lose(contextError("pa_stream_write"));
                return done;
            }
            seekNext_ = false;
            done += chunk;
        }
        return done;
    }

    void remember() {
        if (count_ == kRecords) {  // the oldest can no longer be returned to
            first_ = (first_ + 1) % kRecords;
            --count_;
        }
        records_[(first_ + count_) % kRecords] = Record{written_, feed_.mark()};
        ++count_;
    }

    void publishQueued() {
        if (!heardKnown_) return;
        const std::int64_t held = written_ - heardNow();
        feed_.setQueued(held > 0 ? held / static_cast<std::int64_t>(kFrameBytes) : 0);
    }

    Feed& feed_;
    const Pulse* pa_ = nullptr;
    int rate_ = 44100;
    std::size_t slice_ = 220;
    std::size_t bufferFrames_ = 0;
    std::int64_t guardBytes_ = 0;
    std::atomic<bool> lost_{false};
    mutable std::mutex errorMutex_;
    std::string error_;

    // Made by open() on the call thread, then the loop thread's until close().
    pa_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
    std::thread thread_;
    std::atomic<bool> quit_{false};
    std::atomic<bool> woken_{false};

    // Guarded by mixerMutex_ (the loop thread, and setRunning()).
    std::mutex mixerMutex_;
    bool running_ = false;
    bool startPending_ = false;
    std::vector<Record> records_;
    std::size_t first_ = 0;
    std::size_t count_ = 0;

    // The loop thread's.
    std::vector<float> buffer_;
    std::uint64_t seenChanges_ = 0;
    bool ran_ = false;
    bool takeBackWanted_ = false;
    bool timingOut_ = false;
    bool timingArrived_ = false;
    // False until the server has said where the stream is, and again on
    // every start after a stop (it may have run dry meanwhile): within that,
    // what is heard only moves on.
    bool heardKnown_ = false;
    bool seekNext_ = false;
    std::int64_t written_ = 0;  // bytes written, where the next goes
    // The server's write index is written_: the stream starts at 0, and
    // every write goes where written_ says (PA_SEEK_ABSOLUTE after a
    // take-back).
    std::int64_t heard_ = 0;
    Clock::time_point heardAt_;
    std::int64_t lostAt_ = -1;  // what was heard when the stream was lost; -1 while it is not
};

}  // namespace

std::unique_ptr<Output> makePulseOutput(Feed& feed) { return std::make_unique<PulseOutput>(feed); }

bool pulseDidNotAnswer(const Output& pulse) { return pulse.lastError() == kNoAnswer; }

}  // namespace velquora::audio
