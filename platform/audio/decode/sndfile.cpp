// The formats libsndfile reads, through its virtual I/O on our own file: the
// library never sees the file's name, and opens no descriptor of its own.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/audio/decode/downmix.h"
#include "platform/audio/decode/embedded_picture.h"
#include "platform/audio/decode/sndfile_api.h"
#include "platform/audio/decode/decoders.h"
#include "platform/text/text.h"

namespace velquora::audio {
namespace {

// The rates played; a header outside them is damage (or nothing a person
// hears).
constexpr int kMinRate = 1000;
constexpr int kMaxRate = 384000;
// Frames decoded at a time into the source's one buffer (at most 64 channels
// x 1024 frames, allocated when it opens): for more than two channels, and
// for what a seek decodes on its way.
constexpr std::size_t kBlockFrames = 1024;
// libsndfile 1.2's Vorbis seek lands on the right frame with the decoder
// unprimed: up to half a block (at most 4096 frames) after it are wrong. A
// seek goes this far earlier and decodes its way to the frame (measured
// exact at every position tried, against the whole file decoded).
constexpr sf_count_t kVorbisPreroll = 8192;

sf_count_t fileLength(void* user) { return static_cast<InputFile*>(user)->size(); }

sf_count_t fileSeek(sf_count_t offset, int whence, void* user) {
    return static_cast<InputFile*>(user)->seek(offset, whence);
}

// libsndfile takes a short read for the end of the file: fill the request.
sf_count_t fileRead(void* buffer, sf_count_t count, void* user) {
    auto* file = static_cast<InputFile*>(user);
    auto* bytes = static_cast<unsigned char*>(buffer);
    sf_count_t done = 0;
    while (done < count) {
        const std::int64_t got = file->read(bytes + done, static_cast<std::size_t>(count - done));
        if (got <= 0) break;
        done += got;
    }
    return done;
}

sf_count_t fileWrite(const void*, sf_count_t, void*) { return 0; }

sf_count_t fileTell(void* user) { return static_cast<InputFile*>(user)->seek(0, SEEK_CUR); }

bool readAt(InputFile& file, std::int64_t at, std::uint8_t* out, std::size_t n) {
    return file.seek(at, SEEK_SET) == at &&
           fileRead(out, static_cast<sf_count_t>(n), &file) == static_cast<sf_count_t>(n);
}

// libsndfile 1.2 walks the sub-chunks of a WAV's LIST (or INFO) chunk adding
// their sizes up in 32 bits: a sub-chunk whose size wraps that sum sends it
// back over the same bytes for ever (in sf_open, which nothing can stop).
// True for a RIFF, RIFX or RF64 WAVE file holding such a sub-chunk: the walk
// below follows the one libsndfile makes, bounded.
bool listSizeWraps(InputFile& file) {
    std::uint8_t h[16];
    if (!readAt(file, 0, h, 12) || std::memcmp(h + 8, "WAVE", 4) != 0) return false;
    const bool bigEndian = std::memcmp(h, "RIFX", 4) == 0;
    if (!bigEndian && std::memcmp(h, "RIFF", 4) != 0 && std::memcmp(h, "RF64", 4) != 0) return false;
    const auto u32 = [bigEndian](const std::uint8_t* p) {
        return bigEndian
                   ? std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3]
                   : std::uint32_t{p[3]} << 24 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0];
    };
    std::int64_t dataSize64 = -1;  // RF64: the data chunk's size, from ds64
    std::int64_t pos = 12;
    for (int chunk = 0; chunk < 4096 && pos + 8 <= file.size(); ++chunk) {
        if (!readAt(file, pos, h, 8)) break;
        std::int64_t size = u32(h + 4);
        if (std::memcmp(h, "ds64", 4) == 0 && readAt(file, pos + 16, h + 8, 8)) {
            dataSize64 = 0;
            for (int i = 7; i >= 0; --i) dataSize64 = dataSize64 << 8 | h[8 + i];
        }
        if (std::memcmp(h, "data", 4) == 0 && size == 0xFFFFFFFF && dataSize64 >= 0) size = dataSize64;
        if (std::memcmp(h, "LIST", 4) == 0 || std::memcmp(h, "INFO", 4) == 0) {
            const std::int64_t start = pos + 8;
            const auto length = static_cast<std::uint32_t>(std::min<std::int64_t>(size, file.size() - start));
            std::uint32_t read = 0;  // libsndfile's 32-bit count
            std::int64_t at = start;
            for (int item = 0; size > 8 && item < 65536 && read < length; ++item) {
                std::uint8_t m[8];
                if (!readAt(file, at, m, 4)) break;
                read += 4;
                at += 4;
                if (std::memcmp(m, "INFO", 4) == 0 || std::memcmp(m, "adtl", 4) == 0) continue;
                if (std::memcmp(m, "data", 4) == 0 || std::memcmp(m, "exif", 4) == 0 ||
                    std::memcmp(m, "\0\0\0\0", 4) == 0 || !readAt(file, at, m + 4, 4)) {
                    break;
                }
                read += 4;
                at += 4;
                std::uint32_t sub = u32(m + 4);
                sub += sub & 1;
                if (std::uint64_t{read} + sub > 0xFFFFFFFFu) return true;
                if (read + sub > length) break;
                read += sub;
                at += sub;
            }
        }
        const std::int64_t next = pos + 8 + size + (size & 1);
        if (next > file.size()) break;
        pos = next;
    }
    return false;
}

Channel positionOf(int sfChannel) {
    switch (sfChannel) {
        case SF_CHANNEL_MAP_MONO:
        case SF_CHANNEL_MAP_CENTER:
        case SF_CHANNEL_MAP_FRONT_CENTER:
            return Channel::kFrontCentre;
        case SF_CHANNEL_MAP_LEFT:
        case SF_CHANNEL_MAP_FRONT_LEFT:
            return Channel::kFrontLeft;
        case SF_CHANNEL_MAP_RIGHT:
        case SF_CHANNEL_MAP_FRONT_RIGHT:
            return Channel::kFrontRight;
        case SF_CHANNEL_MAP_REAR_CENTER:
            return Channel::kBackCentre;
        case SF_CHANNEL_MAP_REAR_LEFT:
            return Channel::kBackLeft;
        case SF_CHANNEL_MAP_REAR_RIGHT:
            return Channel::kBackRight;
        case SF_CHANNEL_MAP_LFE:
            return Channel::kLfe;
        case SF_CHANNEL_MAP_FRONT_LEFT_OF_CENTER:
            return Channel::kFrontLeftOfCentre;
        case SF_CHANNEL_MAP_FRONT_RIGHT_OF_CENTER:
            return Channel::kFrontRightOfCentre;
        case SF_CHANNEL_MAP_SIDE_LEFT:
            return Channel::kSideLeft;
        case SF_CHANNEL_MAP_SIDE_RIGHT:
            return Channel::kSideRight;
        default:
            return Channel::kUnknown;  // height channels, ambisonics
    }
}

// Where each channel of the open file is meant to be heard: the file's own
// map when it has one, else its format's default order.
void positionsOf(const SndfileApi& api, SNDFILE* sf, const SF_INFO& info, std::span<Channel> positions) {
    std::array<int, kMaxDownmixChannels> map{};
    const int channels = info.channels;
    if (api.sf_command(sf, SFC_GET_CHANNEL_MAP_INFO, map.data(), static_cast<int>(sizeof(int)) * channels) ==
        SF_TRUE) {
        for (int i = 0; i < channels; ++i)
            positions[static_cast<std::size_t>(i)] = positionOf(map[static_cast<std::size_t>(i)]);
        return;
    }
    const int subtype = info.format & SF_FORMAT_SUBMASK;
    if ((info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_OGG &&
        (subtype == SF_FORMAT_VORBIS || subtype == SF_FORMAT_OPUS)) {
        vorbisPositions(channels, positions);
    } else {
        // WAVE without a mask, FLAC, AIFF, CAF, AU, ...: the WAVE order.
        waveDefaultPositions(channels, positions);
    }
}

class SndfileSource final : public Source {
public:
    SndfileSource(const SndfileApi& api, std::unique_ptr<InputFile> file)
        : api_(api), file_(std::move(file)) {}
    ~SndfileSource() override {
        if (sf_ != nullptr) api_.sf_close(sf_);
    }

    // The file back, libsndfile's handle closed: for the next decoder to try.
    std::unique_ptr<InputFile> takeFile() {
        if (sf_ != nullptr) api_.sf_close(sf_);
        sf_ = nullptr;
        return std::move(file_);
    }

    bool open(std::string* why) {
        SF_VIRTUAL_IO io{fileLength, fileSeek, fileRead, fileWrite, fileTell};
        SF_INFO info{};
        if (listSizeWraps(*file_)) {
            *why = "damaged WAV file (a LIST sub-chunk's size wraps)";
            return false;
        }
        // Before libsndfile reads the file through its own offsets: it reads
        // no pictures.
        picture_ = readEmbeddedPicture(*file_);
        if (file_->seek(0, SEEK_SET) != 0) {
            *why = "the file cannot be read";
            return false;
        }
        sf_ = api_.sf_open_virtual(&io, SFM_READ, &info, file_.get());
        if (sf_ == nullptr) {
            const char* error = api_.sf_strerror(nullptr);
            *why = std::string("libsndfile: ") + (error ? error : "refused");
            return false;
        }
        if (info.channels < 1 || info.channels > kMaxDownmixChannels) {
            *why = "unsupported channel count " + std::to_string(info.channels);
            return false;
        }
        if (info.samplerate < kMinRate || info.samplerate > kMaxRate) {
            *why = "unsupported sample rate " + std::to_string(info.samplerate) + " Hz";
            return false;
        }
        std::array<Channel, kMaxDownmixChannels> positions{};
        positionsOf(api_, sf_, info, positions);
        makeStereoDownmix(std::span<const Channel>(positions.data(), static_cast<std::size_t>(info.channels)),
                          &downmix_);
        const bool vorbis = (info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_OGG &&
                            (info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_VORBIS;
        preroll_ = vorbis ? kVorbisPreroll : 0;
        channels_ = info.channels;
        rate_ = info.samplerate;
        // SF_COUNT_MAX (or 0 with data) when the header does not say.
        if (info.frames > 0 && info.frames < SF_COUNT_MAX) {
            frames_ = info.frames;
            // In two steps: a damaged Ogg may claim close to 2^63 frames.
            lengthMs_ = frames_ / rate_ * 1000 + frames_ % rate_ * 1000 / rate_;
        }
        // The block downmixes more than two channels, and takes what a seek
        // decodes to get where it goes.
        if (info.channels > kChannels || preroll_ > 0 || frames_ < 0) {
            block_.resize(kBlockFrames * static_cast<std::size_t>(info.channels));
        }
        tags_ = {tag(SF_STR_TITLE), tag(SF_STR_ARTIST), tag(SF_STR_ALBUM)};
        return true;
    }

    int sampleRate() const override { return rate_; }

    std::size_t render(float* out, std::size_t frames) override {
        std::size_t done = 0;
        while (done < frames && !ended_) {
            float* to = out + done * kChannels;
            const bool direct = channels_ <= kChannels;
            const std::size_t want = std::min(frames - done, direct ? frames - done : kBlockFrames);
            // Stereo and mono are read straight into `out` (mono widened in
            // place); more channels go through the block.
            float* from = direct ? to : block_.data();
            const sf_count_t got = api_.sf_readf_float(sf_, from, static_cast<sf_count_t>(want));
            if (got <= 0) {
                ended_ = true;
                break;
            }
            const auto n = static_cast<std::size_t>(std::min<sf_count_t>(got, static_cast<sf_count_t>(want)));
            downmixToStereo(downmix_, from, n, to);
            done += n;
        }
        return done;
    }

    void seek(std::int64_t ms) override {
        std::int64_t frame = frameAtMs(ms, rate_);
        if (frames_ >= 0) frame = std::min(frame, frames_);
        // Without a length (a damaged Ogg's last page), libsndfile 1.2's Opus
        // seek beyond the end never returns: decode from the start instead,
        // which stops at the end of the file.
        const sf_count_t start = frames_ >= 0 ? std::max<sf_count_t>(0, frame - preroll_) : 0;
        // From the end of the stream its seek into the last page comes out
        // 256 frames late; from the start it never does.
        if (preroll_ > 0 && start > 0) api_.sf_seek(sf_, 0, SEEK_SET);
        ended_ = api_.sf_seek(sf_, start, SEEK_SET) < 0;
        // Decode the preroll away (libsndfile does the same inside its own
        // seek for the formats it primes itself).
        for (sf_count_t left = frame - start; left > 0 && !ended_;) {
            const sf_count_t want = std::min<sf_count_t>(left, static_cast<sf_count_t>(kBlockFrames));
            const sf_count_t got = api_.sf_readf_float(sf_, block_.data(), want);
            if (got <= 0) ended_ = true;
            left -= got;
        }
    }

    std::int64_t lengthMs() const override { return lengthMs_; }
    Tags tags() const override { return tags_; }
    Picture picture() const override { return picture_; }

private:
    // A tag as UTF-8: Vorbis comments are UTF-8 already; RIFF INFO and AIFF
    // texts declare no encoding, and are read by text::tagText (UTF-8, GBK or
    // Latin-1).
    std::string tag(int which) const {
        const char* value = api_.sf_get_string(sf_, which);
        if (value == nullptr) return {};
        return text::tagText(std::string_view(value, strnlen(value, 4096)));
    }

    const SndfileApi& api_;
    std::unique_ptr<InputFile> file_;
    SNDFILE* sf_ = nullptr;
    StereoDownmix downmix_;
    std::vector<float> block_;
    int rate_ = 0;
    int channels_ = 0;
    sf_count_t preroll_ = 0;
    std::int64_t frames_ = -1;
    std::int64_t lengthMs_ = -1;
    Tags tags_;
    Picture picture_;
    bool ended_ = false;
};

}  // namespace

std::unique_ptr<Source> openSndfileSource(std::unique_ptr<InputFile>& file, std::string* why) {
    const SndfileApi* api = sndfileApi(why);
    if (api == nullptr) return nullptr;
    auto source = std::make_unique<SndfileSource>(*api, std::move(file));
    if (!source->open(why)) {
        file = source->takeFile();
        return nullptr;
    }
    return source;
}

}  // namespace velquora::audio
