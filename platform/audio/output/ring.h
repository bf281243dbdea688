// A lock-free ring of interleaved stereo float frames between one producer
// (the engine's worker) and one consumer (the audio callback).
//
// Threading: the producer calls writeSpan()/commit(), the consumer
// readSpan()/consume() and the holding members; readable() and writable()
// may be called by either. allocate() and reset() only while neither side is
// using the ring.
//
// Holding: an output that keeps a deep buffer in the sound server may have
// to take frames back (a pause, a new volume: what the server holds is
// written anew). While the consumer holds, frames it has read stay in the
// ring until it releases them, and it may return its read position to any
// of them; the producer sees their room as taken.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/audio/base/source.h"

namespace velquora::audio {

class FrameRing {
public:
    // `frames` is rounded up to a power of two.
    void allocate(std::size_t frames) {
        std::size_t size = 1;
        while (size < frames) size <<= 1;
        buffer_.assign(size * kChannels, 0.0f);
        mask_ = size - 1;
        reset();
    }
    void reset() {
        write_.store(0, std::memory_order_relaxed);
        read_.store(0, std::memory_order_relaxed);
        released_.store(0, std::memory_order_relaxed);
    }
    std::size_t capacity() const { return mask_ + 1; }

    std::size_t readable() const {
        return static_cast<std::size_t>(write_.load(std::memory_order_acquire) -
                                        read_.load(std::memory_order_acquire));
    }
    std::size_t writable() const {
        return capacity() - static_cast<std::size_t>(write_.load(std::memory_order_acquire) -
                                                      released_.load(std::memory_order_acquire));
    }

    // Producer: contiguous free space at the write position.
    float* writeSpan(std::size_t* frames) {
        const std::uint64_t w = write_.load(std::memory_order_relaxed);
        const std::size_t at = static_cast<std::size_t>(w) & mask_;
        const std::size_t free =
            capacity() - static_cast<std::size_t>(w - released_.load(std::memory_order_acquire));
        *frames = free < capacity() - at ? free : capacity() - at;
        return buffer_.data() + at * kChannels;
    }
    void commit(std::size_t frames) { write_.fetch_add(frames, std::memory_order_release); }

    // Consumer: contiguous frames at the read position.
    const float* readSpan(std::size_t* frames) const {
        const std::uint64_t r = read_.load(std::memory_order_relaxed);
        const std::size_t at = static_cast<std::size_t>(r) & mask_;
        const std::size_t have = static_cast<std::size_t>(write_.load(std::memory_order_acquire) - r);
        *frames = have < capacity() - at ? have : capacity() - at;
        return buffer_.data() + at * kChannels;
    }
    void consume(std::size_t frames) {
        const std::uint64_t r = read_.load(std::memory_order_relaxed) + frames;
        read_.store(r, std::memory_order_release);
        if (!holding_) released_.store(r, std::memory_order_release);
    }

    // Consumer: the read position, as a count of frames since reset().
    std::uint64_t readIndex() const { return read_.load(std::memory_order_relaxed); }
    // Consumer: from now on (or no longer) keep what is read until release().
    // Letting go releases everything read.
    void hold(bool on) {
        holding_ = on;
        if (!on) released_.store(read_.load(std::memory_order_relaxed), std::memory_order_release);
    }
    // Consumer: frames before `index` (at most the read position) will not
    // be read again; the producer may reuse their room.
    void release(std::uint64_t index) {
        const std::uint64_t r = read_.load(std::memory_order_relaxed);
        if (index > r) index = r;
        if (index > released_.load(std::memory_order_relaxed)) released_.store(index, std::memory_order_release);
    }
    // Consumer: reads again from `index`, a position it has read and not
    // released.
    void rewindTo(std::uint64_t index) {
        const std::uint64_t held = released_.load(std::memory_order_relaxed);
        read_.store(index < held ? held : index, std::memory_order_release);
    }

private:
    std::vector<float> buffer_;
    std::size_t mask_ = 0;
    alignas(64) std::atomic<std::uint64_t> write_{0};
    alignas(64) std::atomic<std::uint64_t> read_{0};
    std::atomic<std::uint64_t> released_{0};  // the producer's limit: read_ unless holding
    bool holding_ = false;                    // the consumer's
};

}  // namespace velquora::audio
