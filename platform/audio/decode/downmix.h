// Interleaved N-channel float frames to the engine's interleaved stereo, shared
// by every decoder that may meet more than two channels (libsndfile, FFmpeg).
//
// Threading: pure functions and plain values, safe from any thread. Nothing
// here allocates: the matrix is a value, the frames live in the caller's
// buffers.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>

namespace velquora::audio {

// Where a channel is meant to be heard.
enum class Channel : std::uint8_t {
    kUnknown,
    kFrontLeft,
    kFrontRight,
    kFrontCentre,
    kLfe,
    kBackLeft,
    kBackRight,
    kBackCentre,
    kSideLeft,
    kSideRight,
    kFrontLeftOfCentre,
    kFrontRightOfCentre,
};

// The most channels a matrix holds; a stream with more is refused by its
// decoder (makeStereoDownmix() returns false).
inline constexpr int kMaxDownmixChannels = 64;

// The downmix (ITU-R BS.775, LFE dropped), before scaling:
//
//   input channel                        -> left     right
//   front left, front left of centre        1.0      0
//   front right, front right of centre      0        1.0
//   front centre                            0.7071   0.7071
//   back left, side left                    0.7071   0
//   back right, side right                  0        0.7071
//   back centre                             0.7071   0.7071
//   LFE                                     0        0
//   unknown                                 0.7071   0.7071
//
// Both columns are then divided by the larger of their two sums (the sum of
// the coefficients feeding one output), so full scale on every input channel
// cannot clip and left and right keep their balance: 5.1 -> each coefficient
// / 2.4142 (front left 0.4142, centre and left surround 0.2929).
// Special cases: one channel (whatever its position) goes to both outputs at
// 1.0; a stream whose positions are all unknown takes the WAVE defaults
// below (so two unknown channels are plain stereo, unchanged).
struct StereoDownmix {
    int channels = 0;
    std::array<float, kMaxDownmixChannels> left{};
    std::array<float, kMaxDownmixChannels> right{};
};

// The default positions of a WAVE file without a channel mask
// (WAVEFORMATEXTENSIBLE order: FL FR FC LFE BL BR FLC FRC BC SL SR), for
// 1-8 channels: 1 mono (centre), 2 stereo, 3 FL FR FC, 4 quad (FL FR BL BR),
// 5 FL FR FC BL BR, 6 5.1 (FL FR FC LFE BL BR), 7 6.1 (FL FR FC LFE BC SL SR),
// 8 7.1 (FL FR FC LFE BL BR SL SR). Other counts: all unknown.
// Fills positions[0..channels) (no more than positions.size()).
constexpr void waveDefaultPositions(int channels, std::span<Channel> positions);

// The Vorbis I order, which Opus channel mapping family 1 shares (FLAC uses
// the WAVE order above), for
// 1-8 channels: 1 mono, 2 FL FR, 3 FL FC FR, 4 FL FR BL BR, 5 FL FC FR BL BR,
// 6 FL FC FR BL BR LFE, 7 FL FC FR SL SR BC LFE, 8 FL FC FR SL SR BL BR LFE.
// Other counts: all unknown.
constexpr void vorbisPositions(int channels, std::span<Channel> positions);

// The positions named by a WAVE dwChannelMask, lowest bit first (bits beyond
// side right and channels beyond the mask's bits are unknown).
constexpr void waveMaskPositions(std::uint32_t mask, int channels, std::span<Channel> positions);

// Builds the matrix for `positions` (one per channel, in stream order). False
// when there are no channels or more than kMaxDownmixChannels.
constexpr bool makeStereoDownmix(std::span<const Channel> positions, StereoDownmix* out);

// Writes `frames` stereo frames to `out` (2 floats each) from `frames` frames
// of m.channels floats each at `in`. `in` and `out` may be the same buffer
// (it holds the larger of the two, 2 floats a frame for mono); they must not
// otherwise overlap. Every decoder's frames pass through here, and a damaged
// float stream may hold anything: what is not a number comes out as silence.
inline void downmixToStereo(const StereoDownmix& m, const float* in, std::size_t frames, float* out);

// ---------------------------------------------------------------------------

namespace downmix_detail {

inline constexpr float kMinus3dB = 0.70710678f;

inline float numberOrSilence(float v) { return std::isfinite(v) ? v : 0.0f; }

constexpr void fill(std::span<const Channel> order, int channels, std::span<Channel> positions) {
    for (int i = 0; i < channels && static_cast<std::size_t>(i) < positions.size(); ++i) {
        positions[static_cast<std::size_t>(i)] = static_cast<std::size_t>(i) < order.size()
                                                     ? order[static_cast<std::size_t>(i)]
                                                     : Channel::kUnknown;
    }
}

}  // namespace downmix_detail

constexpr void waveDefaultPositions(int channels, std::span<Channel> positions) {
    using enum Channel;
    constexpr Channel k1[] = {kFrontCentre};
    constexpr Channel k2[] = {kFrontLeft, kFrontRight};
    constexpr Channel k3[] = {kFrontLeft, kFrontRight, kFrontCentre};
    constexpr Channel k4[] = {kFrontLeft, kFrontRight, kBackLeft, kBackRight};
    constexpr Channel k5[] = {kFrontLeft, kFrontRight, kFrontCentre, kBackLeft, kBackRight};
    constexpr Channel k6[] = {kFrontLeft, kFrontRight, kFrontCentre, kLfe, kBackLeft, kBackRight};
    constexpr Channel k7[] = {kFrontLeft,  kFrontRight, kFrontCentre, kLfe,
                              kBackCentre, kSideLeft,   kSideRight};
    constexpr Channel k8[] = {kFrontLeft, kFrontRight, kFrontCentre, kLfe,
                              kBackLeft,  kBackRight,  kSideLeft,    kSideRight};
    const std::span<const Channel> orders[] = {{}, k1, k2, k3, k4, k5, k6, k7, k8};
    downmix_detail::fill(channels >= 1 && channels <= 8 ? orders[channels] : std::span<const Channel>{},
                         channels, positions);
}

constexpr void vorbisPositions(int channels, std::span<Channel> positions) {
    using enum Channel;
    constexpr Channel k1[] = {kFrontCentre};
    constexpr Channel k2[] = {kFrontLeft, kFrontRight};
    constexpr Channel k3[] = {kFrontLeft, kFrontCentre, kFrontRight};
    constexpr Channel k4[] = {kFrontLeft, kFrontRight, kBackLeft, kBackRight};
    constexpr Channel k5[] = {kFrontLeft, kFrontCentre, kFrontRight, kBackLeft, kBackRight};
    constexpr Channel k6[] = {kFrontLeft, kFrontCentre, kFrontRight, kBackLeft, kBackRight, kLfe};
    constexpr Channel k7[] = {kFrontLeft, kFrontCentre, kFrontRight, kSideLeft,
                              kSideRight, kBackCentre,  kLfe};
    constexpr Channel k8[] = {kFrontLeft, kFrontCentre, kFrontRight, kSideLeft,
                              kSideRight, kBackLeft,    kBackRight,  kLfe};
    const std::span<const Channel> orders[] = {{}, k1, k2, k3, k4, k5, k6, k7, k8};
    downmix_detail::fill(channels >= 1 && channels <= 8 ? orders[channels] : std::span<const Channel>{},
                         channels, positions);
}

constexpr void waveMaskPositions(std::uint32_t mask, int channels, std::span<Channel> positions) {
    using enum Channel;
    // SPEAKER_FRONT_LEFT (bit 0) to SPEAKER_SIDE_RIGHT (bit 10).
    constexpr Channel kBits[] = {kFrontLeft,  kFrontRight, kFrontCentre,       kLfe,
                                 kBackLeft,   kBackRight,  kFrontLeftOfCentre, kFrontRightOfCentre,
                                 kBackCentre, kSideLeft,   kSideRight};
    int bit = 0;
    for (int i = 0; i < channels && static_cast<std::size_t>(i) < positions.size(); ++i) {
        while (bit < 32 && (mask & (std::uint32_t{1} << bit)) == 0) ++bit;
        positions[static_cast<std::size_t>(i)] = bit < 11 ? kBits[bit] : kUnknown;
        if (bit < 32) ++bit;
    }
}

constexpr bool makeStereoDownmix(std::span<const Channel> positions, StereoDownmix* out) {
    using enum Channel;
    const std::size_t n = positions.size();
    if (n == 0 || n > static_cast<std::size_t>(kMaxDownmixChannels)) return false;
    *out = StereoDownmix{};
    out->channels = static_cast<int>(n);
    if (n == 1) {
        out->left[0] = out->right[0] = 1.0f;
        return true;
    }
    std::array<Channel, kMaxDownmixChannels> known{};
    bool allUnknown = true;
    for (std::size_t i = 0; i < n; ++i) {
        known[i] = positions[i];
        allUnknown = allUnknown && positions[i] == kUnknown;
    }
    if (allUnknown) waveDefaultPositions(static_cast<int>(n), known);
    constexpr float h = downmix_detail::kMinus3dB;
    float sumLeft = 0.0f, sumRight = 0.0f;
    for (std::size_t i = 0; i < n; ++i) {
        float l = 0.0f, r = 0.0f;
        switch (known[i]) {
            case kFrontLeft:
            case kFrontLeftOfCentre:
                l = 1.0f;
                break;
            case kFrontRight:
            case kFrontRightOfCentre:
                r = 1.0f;
                break;
            case kBackLeft:
            case kSideLeft:
                l = h;
                break;
            case kBackRight:
            case kSideRight:
                r = h;
                break;
            case kLfe:
                break;
            case kFrontCentre:
            case kBackCentre:
            case kUnknown:
                l = r = h;
                break;
        }
        out->left[i] = l;
        out->right[i] = r;
        sumLeft += l;
        sumRight += r;
    }
    const float sum = sumLeft > sumRight ? sumLeft : sumRight;
    if (sum > 1.0f) {
        for (std::size_t i = 0; i < n; ++i) {
            out->left[i] /= sum;
            out->right[i] /= sum;
        }
    }
    return true;
}

inline void downmixToStereo(const StereoDownmix& m, const float* in, std::size_t frames, float* out) {
    const std::size_t n = static_cast<std::size_t>(m.channels);
    using downmix_detail::numberOrSilence;
    if (n == 1) {
        // Backwards, so that the frames can be widened in place.
        for (std::size_t f = frames; f-- > 0;) out[2 * f] = out[2 * f + 1] = numberOrSilence(in[f]);
        return;
    }
    if (n == 2 && m.left[0] == 1.0f && m.left[1] == 0.0f && m.right[0] == 0.0f && m.right[1] == 1.0f) {
        for (std::size_t i = 0; i < 2 * frames; ++i) out[i] = numberOrSilence(in[i]);
        return;
    }
    for (std::size_t f = 0; f < frames; ++f) {
        const float* frame = in + f * n;
        float l = 0.0f, r = 0.0f;
        for (std::size_t c = 0; c < n; ++c) {
            l += m.left[c] * frame[c];
            r += m.right[c] * frame[c];
        }
        out[2 * f] = numberOrSilence(l);
        out[2 * f + 1] = numberOrSilence(r);
    }
}

}  // namespace velquora::audio
