// A lock-free ring of interleaved stereo float frames between one producer
// (the engine's worker) and one consumer (the audio callback).
//
// Threading: the producer calls writeSpan()/commit(), the consumer
// readSpan()/consume(); readable() and writable() may be called by either.
// allocate() and reset() only while neither side is using the ring.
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
    }
    std::size_t capacity() const { return mask_ + 1; }

    std::size_t readable() const {
        return static_cast<std::size_t>(write_.load(std::memory_order_acquire) -
                                        read_.load(std::memory_order_acquire));
    }
    std::size_t writable() const { return capacity() - readable(); }

    // Producer: contiguous free space at the write position.
    float* writeSpan(std::size_t* frames) {
        const std::uint64_t w = write_.load(std::memory_order_relaxed);
        const std::size_t at = static_cast<std::size_t>(w) & mask_;
        const std::size_t free =
            capacity() - static_cast<std::size_t>(w - read_.load(std::memory_order_acquire));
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
    void consume(std::size_t frames) { read_.fetch_add(frames, std::memory_order_release); }

private:
    std::vector<float> buffer_;
    std::size_t mask_ = 0;
    alignas(64) std::atomic<std::uint64_t> write_{0};
    alignas(64) std::atomic<std::uint64_t> read_{0};
};

}  // namespace velquora::audio
