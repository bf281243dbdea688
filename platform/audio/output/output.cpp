#include "platform/audio/output/output.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <thread>
#include <vector>

namespace velquora::audio {
namespace {

class NullOutput final : public Output {
public:
    explicit NullOutput(Mixer& mixer) : mixer_(mixer) {}
    ~NullOutput() override { close(); }

    bool open(int rate) override {
        close();
        rate_ = rate;
        quit_ = false;
        running_ = false;
        thread_ = std::thread([this] { loop(); });
        return true;
    }
    void close() override {
        if (!thread_.joinable()) return;
        {
            std::lock_guard lock(mutex_);
            quit_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    void setRunning(bool run) override {
        {
            std::lock_guard lock(mutex_);
            running_ = run;
        }
        wake_.notify_all();
    }
    std::string name() const override { return "null"; }

private:
    void loop() {
        using Clock = std::chrono::steady_clock;
        constexpr std::size_t kPeriod = 512;
        std::vector<float> buffer(kPeriod * 2);
        const auto period = std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(static_cast<double>(kPeriod) / rate_));
        std::unique_lock lock(mutex_);
        Clock::time_point next = Clock::now();
        while (!quit_) {
            if (!running_) {
                wake_.wait(lock, [this] { return quit_ || running_; });
                next = Clock::now();
                continue;
            }
            mixer_.process(buffer.data(), kPeriod);
            next += period;
            wake_.wait_until(lock, next, [this] { return quit_ || !running_; });
        }
    }

    Mixer& mixer_;
    int rate_ = 44100;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool quit_ = false;
    bool running_ = false;
};

}  // namespace

std::unique_ptr<Output> makeNullOutput(Mixer& mixer) { return std::make_unique<NullOutput>(mixer); }

std::size_t Feed::process(float* out, std::size_t frames) {
    calls_.fetch_add(1, std::memory_order_relaxed);
    // With shut(): whichever of the two comes first in the single order of
    // sequentially consistent operations, no call reaches the mixer once shut()
    // has seen busy_ at zero.
    busy_.fetch_add(1, std::memory_order_seq_cst);
    std::size_t got = 0;
    if (open_.load(std::memory_order_seq_cst)) {
        got = mixer_.process(out, frames);
    } else {
        std::fill(out, out + 2 * frames, 0.0f);
    }
    busy_.fetch_sub(1, std::memory_order_release);
    return got;
}

template <typename F>
bool Feed::through(F f) {
    busy_.fetch_add(1, std::memory_order_seq_cst);
    const bool open = open_.load(std::memory_order_seq_cst);
    if (open) f();
    busy_.fetch_sub(1, std::memory_order_release);
    return open;
}

std::size_t Feed::ready() {
    std::size_t n = 0;
    through([&] { n = mixer_.ready(); });
    return n;
}

Mixer::Mark Feed::mark() {
    Mixer::Mark m;
    through([&] { m = mixer_.mark(); });
    return m;
}

void Feed::returnTo(const Mixer::Mark& mark) {
    through([&] { mixer_.returnTo(mark); });
}

void Feed::forget(const Mixer::Mark& mark) {
    through([&] { mixer_.forget(mark); });
}

void Feed::holdBack(bool on) {
    through([&] {
        mixer_.holdBack(on);
        holding_ = on;
    });
}

void Feed::setQueued(std::int64_t frames) {
    through([&] { mixer_.setQueued(frames); });
}

void Feed::setDoorbell(void (*ring)(void*), void* context) {
    // Taking it down is never gated: an output given up on may still close.
    // Putting it up is: once shut() has taken it down it stays down.
    if (ring == nullptr) {
        mixer_.setDoorbell(nullptr, nullptr);
    } else {
        through([&] { mixer_.setDoorbell(ring, context); });
    }
}

void Feed::shut() {
    open_.store(false, std::memory_order_seq_cst);
    mixer_.setDoorbell(nullptr, nullptr);
    while (busy_.load(std::memory_order_seq_cst) != 0) std::this_thread::yield();
    std::atomic_thread_fence(std::memory_order_acquire);
    // An output given up on while it held frames back lets them go here:
    // the next output reads on from the mixer's place. (None can be reading
    // meanwhile: an output that held back was the one playing.)
    if (holding_) {
        mixer_.holdBack(false);
        mixer_.setQueued(0);
        holding_ = false;
    }
}

std::size_t ManualOutput::pull(float* out, std::size_t frames) {
    std::lock_guard lock(mutex_);
    if (!running_) {
        std::fill(out, out + 2 * frames, 0.0f);
        return 0;
    }
    return mixer_.process(out, frames);
}

}  // namespace velquora::audio
