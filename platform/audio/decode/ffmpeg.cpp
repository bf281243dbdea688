// The engine's decoder for what libsndfile and libmpg123 do not read (MP4/M4A
// with AAC, ALAC, FLAC or Opus; WMA; Monkey's Audio; WavPack; Musepack; TTA;
// Matroska/WebM; AC-3; DSD; ...), on FFmpeg, built as a module of its own and
// loaded on the first such file (ffmpeg_module.h, ffmpeg_dlopen.cpp).
//
// What is decoded: the file's first audio stream, nothing else (attached
// pictures, video and other streams are discarded by the demuxer). What is
// trusted: only the file itself is read, the one the loader opened, through
// an I/O context on our own reader (base/file.h); FFmpeg opens no protocol
// and no other file, so no reference in a file can reach the network or
// another file, and it never sees the name. Only audio containers are
// demuxed, found by their content alone. Each sample format is
// turned to float here (integers over their full scale, so lossless files
// come out exact), and more than two channels are mixed down by the engine's
// own matrix (downmix.h), the same one libsndfile's files go through;
// nothing is resampled or remixed inside FFmpeg. A stream at a rate above
// what the engine plays (DSD128 and up) is decimated here, once, by the
// integer factor that brings it to the highest rate at or below kMaxRate
// (decimate.h, where the filter is written down), seeks frame-exact. Trimming (MP4 edit lists,
// iTunes gapless priming, Opus pre-skip and end trimming, Vorbis end granule)
// is FFmpeg's own, as its command-line decoder applies it.
//
// Chained Ogg (one file after another, each link with its own headers): at
// each new link the decoder is drained and opened afresh on the link's own
// headers, so that the link decodes as it would alone (its pre-skip, its
// first Vorbis block dropped) instead of carrying on with the last link's
// state, which FFmpeg 5.1 does (a burst of noise at an Opus join, a stray
// block at a Vorbis one). A link at another rate or channel count ends the
// stream there.
//
// Bad input: the probe and the stream analysis are bounded, every call into
// libavformat has a deadline (its I/O is interrupted past it), no single
// allocation may exceed kMaxAlloc, and a stream that goes on without giving
// a sample ends. A file no decoder makes a frame of is refused.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/mem.h>
}

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/audio/base/file.h"
#include "platform/audio/decode/decimate.h"
#include "platform/audio/decode/downmix.h"
#include "platform/audio/decode/ffmpeg_module.h"
#include "platform/text/text.h"

namespace velquora::audio {
namespace {

using Clock = std::chrono::steady_clock;

// Demuxers of audio containers (FFmpeg's names; a demuxer whose name lists
// several, "mov,mp4,m4a,3gp,3g2,mj2", is allowed by any of them).
constexpr char kFormats[] =
    "mov,mp4,m4a,asf,wv,ape,mpc,mpc8,tta,matroska,webm,ogg,aac,ac3,eac3,dts,truehd,dsf,iff,flac,wav,w64,"
    "aiff,au,caf,mp3,spdif,voc,xwma,wsaud,amr,loas,tak,shorten";
// How much of a file is read to find its format and its streams.
constexpr char kProbeBytes[] = "2097152";
// The I/O context's buffer: what the demuxer reads from the file at a time.
constexpr int kIoBufferBytes = 64 * 1024;
constexpr char kAnalyzeMicroseconds[] = "5000000";
// The largest single allocation FFmpeg may make in this process: far above
// any audio packet or sample table of a real file (ten hours of AAC index in
// under 40 MiB), far below what a header claiming gigabytes would ask for.
constexpr std::size_t kMaxAlloc = std::size_t{64} << 20;
// Time allowed to each call into libavformat (open, read, seek): its reads
// are cut off past it, so a file on a stalled disk or a demuxer reading in
// circles gives up.
constexpr auto kCallDeadline = std::chrono::seconds(10);
// Packets read in a row without a decoded sample, and decoding errors in a
// row, before the stream is taken as ended.
constexpr int kMaxPacketsWithoutOutput = 20000;
constexpr int kMaxErrorsInARow = 500;
// Rates the engine plays; a stream below is refused, one above decimated by
// an integer factor (up to Decimator::kMaxFactor) into them.
constexpr int kMinRate = 1000;
constexpr int kMaxRate = 384000;
// Decoded before a seek target, so that a lossy decoder's overlap has
// settled when the target is reached (Opus asks for 80 ms, AAC and Vorbis
// one frame); the demuxer's own preroll is added.
constexpr int kSeekPrerollMs = 100;
// A seek in a stream whose time stamps are coarser than a frame decodes its
// way to a target this close to the start or ahead of where it stands (a
// few tenths of a second of work at most), and lands within half a time
// stamp's unit (0.5 ms) of a target beyond.
constexpr int kDecodeThroughSeconds = 30;

void quietLog(void*, int, const char*, va_list) {}

// Once per process: FFmpeg prints nothing (the engine writes nothing to
// stderr) and allocates within kMaxAlloc.
void setUpOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        av_log_set_level(AV_LOG_QUIET);
        av_log_set_callback(quietLog);
        av_max_alloc(kMaxAlloc);
    });
}

std::string errorText(int err) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(err, text, sizeof text);
    return text;
}

Channel position(AVChannel c) {
    switch (c) {
        case AV_CHAN_FRONT_LEFT:
        case AV_CHAN_STEREO_LEFT:
        case AV_CHAN_WIDE_LEFT:
        case AV_CHAN_TOP_FRONT_LEFT:
            return Channel::kFrontLeft;
        case AV_CHAN_FRONT_RIGHT:
        case AV_CHAN_STEREO_RIGHT:
        case AV_CHAN_WIDE_RIGHT:
        case AV_CHAN_TOP_FRONT_RIGHT:
            return Channel::kFrontRight;
        case AV_CHAN_FRONT_CENTER:
        case AV_CHAN_TOP_FRONT_CENTER:
            return Channel::kFrontCentre;
        case AV_CHAN_LOW_FREQUENCY:
        case AV_CHAN_LOW_FREQUENCY_2:
            return Channel::kLfe;
        case AV_CHAN_BACK_LEFT:
        case AV_CHAN_TOP_BACK_LEFT:
            return Channel::kBackLeft;
        case AV_CHAN_BACK_RIGHT:
        case AV_CHAN_TOP_BACK_RIGHT:
            return Channel::kBackRight;
        case AV_CHAN_BACK_CENTER:
        case AV_CHAN_TOP_BACK_CENTER:
            return Channel::kBackCentre;
        case AV_CHAN_SIDE_LEFT:
        case AV_CHAN_SURROUND_DIRECT_LEFT:
            return Channel::kSideLeft;
        case AV_CHAN_SIDE_RIGHT:
        case AV_CHAN_SURROUND_DIRECT_RIGHT:
            return Channel::kSideRight;
        case AV_CHAN_FRONT_LEFT_OF_CENTER:
            return Channel::kFrontLeftOfCentre;
        case AV_CHAN_FRONT_RIGHT_OF_CENTER:
            return Channel::kFrontRightOfCentre;
        default:
            return Channel::kUnknown;
    }
}

// The matrix for a frame's channel layout; false for a layout the engine
// cannot mix (no channels, too many).
bool downmixFor(const AVChannelLayout& layout, StereoDownmix* m) {
    const int n = layout.nb_channels;
    if (n <= 0 || n > kMaxDownmixChannels) return false;
    std::array<Channel, kMaxDownmixChannels> positions{};
    for (int i = 0; i < n; ++i) {
        positions[static_cast<std::size_t>(i)] =
            layout.order == AV_CHANNEL_ORDER_UNSPEC
                ? Channel::kUnknown
                : position(av_channel_layout_channel_from_index(&layout, static_cast<unsigned>(i)));
    }
    return makeStereoDownmix(std::span<const Channel>(positions.data(), static_cast<std::size_t>(n)), m);
}

// One sample of channel `c` at frame `i` of `frame` as float: integers over
// their full scale (so 16-bit x comes out as x / 32768 exactly), floats as
// they are.
template <typename T>
const T* planeOf(const AVFrame& frame, bool planar, int c) {
    return reinterpret_cast<const T*>(frame.extended_data[planar ? c : 0]);
}

template <typename T, typename Convert>
void convertAll(const AVFrame& frame, bool planar, int channels, int from, int count, float* out,
                Convert conv) {
    for (int c = 0; c < channels; ++c) {
        const T* src = planeOf<T>(frame, planar, c);
        for (int i = 0; i < count; ++i) {
            const std::size_t at = planar ? static_cast<std::size_t>(from + i)
                                          : static_cast<std::size_t>(from + i) * channels + c;
            out[static_cast<std::size_t>(i) * channels + c] = conv(src[at]);
        }
    }
}

// Frames [from, from + count) of `frame` as interleaved float, `channels`
// to a frame. False for a sample format not handled here.
bool toFloat(const AVFrame& frame, int channels, int from, int count, float* out) {
    const auto fmt = static_cast<AVSampleFormat>(frame.format);
    const bool planar = av_sample_fmt_is_planar(fmt) != 0;
    switch (av_get_packed_sample_fmt(fmt)) {
        case AV_SAMPLE_FMT_U8:
            convertAll<std::uint8_t>(frame, planar, channels, from, count, out,
                                     [](std::uint8_t v) { return float(int(v) - 128) * (1.0f / 128.0f); });
            return true;
        case AV_SAMPLE_FMT_S16:
            convertAll<std::int16_t>(frame, planar, channels, from, count, out,
                                     [](std::int16_t v) { return float(v) * (1.0f / 32768.0f); });
            return true;
        case AV_SAMPLE_FMT_S32:
            convertAll<std::int32_t>(frame, planar, channels, from, count, out,
                                     [](std::int32_t v) { return float(v) * (1.0f / 2147483648.0f); });
            return true;
        case AV_SAMPLE_FMT_S64:
            convertAll<std::int64_t>(frame, planar, channels, from, count, out, [](std::int64_t v) {
                return static_cast<float>(static_cast<double>(v) * (1.0 / 9223372036854775808.0));
            });
            return true;
        case AV_SAMPLE_FMT_FLT:
            convertAll<float>(frame, planar, channels, from, count, out, [](float v) { return v; });
            return true;
        case AV_SAMPLE_FMT_DBL:
            convertAll<double>(frame, planar, channels, from, count, out,
                               [](double v) { return static_cast<float>(v); });
            return true;
        default:
            return false;
    }
}

// A deadline the demuxer's I/O checks (AVIOInterruptCB).
struct Deadline {
    Clock::time_point at = Clock::time_point::max();
    void arm() { at = Clock::now() + kCallDeadline; }
    static int passed(void* self) { return Clock::now() > static_cast<Deadline*>(self)->at ? 1 : 0; }
};

// The demuxer's way to the file: reads and seeks on our reader, each past
// the deadline cut off.
struct FileIo {
    InputFile* file = nullptr;
    Deadline* deadline = nullptr;

    static int read(void* self, std::uint8_t* buffer, int size) {
        auto* io = static_cast<FileIo*>(self);
        if (Deadline::passed(io->deadline)) return AVERROR_EXIT;
        const std::int64_t got = io->file->read(buffer, static_cast<std::size_t>(std::max(size, 0)));
        if (got < 0) return AVERROR(EIO);
        return got == 0 ? AVERROR_EOF : static_cast<int>(got);
    }
    static std::int64_t seek(void* self, std::int64_t offset, int whence) {
        auto* io = static_cast<FileIo*>(self);
        if (whence & AVSEEK_SIZE) return io->file->size();
        const std::int64_t at = io->file->seek(offset, whence & ~AVSEEK_FORCE);
        return at < 0 ? AVERROR(EIO) : at;
    }
    // What a demuxer would open beside the file (another file it names, a
    // playlist's entries): nothing.
    static int refuseOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
        return AVERROR(EPERM);
    }
};

// The opened file: demuxer, the chosen stream and its decoder.
struct Demux {
    AVFormatContext* fmt = nullptr;
    AVIOContext* pb = nullptr;  // ours: the demuxer does not free it
    FileIo io;
    AVCodecContext* dec = nullptr;
    int stream = -1;

    Demux() = default;
    Demux(const Demux&) = delete;
    Demux& operator=(const Demux&) = delete;
    ~Demux() {
        avcodec_free_context(&dec);
        avformat_close_input(&fmt);
        if (pb) av_freep(&pb->buffer);
        avio_context_free(&pb);
    }

    AVStream* st() const { return fmt->streams[stream]; }

    // A decoder for the stream, on `extradata` in place of the stream's own
    // when it is given (a new link's headers).
    bool openDecoder(const std::vector<std::uint8_t>* extradata, std::string* why) {
        avcodec_free_context(&dec);
        const AVCodecParameters* par = st()->codecpar;
        const AVCodec* codec = avcodec_find_decoder(par->codec_id);
        if (!codec) {
            *why = std::string("no decoder for ") + avcodec_get_name(par->codec_id);
            return false;
        }
        dec = avcodec_alloc_context3(codec);
        if (!dec || avcodec_parameters_to_context(dec, par) < 0) {
            *why = "out of memory";
            return false;
        }
        if (extradata) {
            av_freep(&dec->extradata);
            dec->extradata_size = 0;
            dec->extradata =
                static_cast<std::uint8_t*>(av_mallocz(extradata->size() + AV_INPUT_BUFFER_PADDING_SIZE));
            if (!dec->extradata) {
                *why = "out of memory";
                return false;
            }
            std::memcpy(dec->extradata, extradata->data(), extradata->size());
            dec->extradata_size = static_cast<int>(extradata->size());
        }
        dec->pkt_timebase = st()->time_base;
        AVDictionary* decOptions = nullptr;
        av_dict_set(&decOptions, "threads", "1", 0);
        const int err = avcodec_open2(dec, codec, &decOptions);
        av_dict_free(&decOptions);
        if (err < 0) {
            *why = std::string("the ") + codec->name + " decoder does not open it: " + errorText(err);
            return false;
        }
        return true;
    }

    // The first audio stream that is not a picture; the others discarded.
    void chooseStream() {
        for (unsigned i = 0; i < fmt->nb_streams; ++i) {
            AVStream* s = fmt->streams[i];
            const bool audio = s->codecpar->codec_type == AVMEDIA_TYPE_AUDIO &&
                               (s->disposition & AV_DISPOSITION_ATTACHED_PIC) == 0;
            if (audio && stream < 0) {
                stream = static_cast<int>(i);
            } else if (static_cast<int>(i) != stream) {
                s->discard = AVDISCARD_ALL;
            }
        }
    }

    // Opens `file` from its start.
    bool open(InputFile& file, Deadline* deadline, std::string* why) {
        if (file.seek(0, SEEK_SET) != 0) {
            *why = "FFmpeg cannot read it: the file cannot be read";
            return false;
        }
        io = {&file, deadline};
        auto* buffer = static_cast<std::uint8_t*>(av_malloc(kIoBufferBytes));
        pb = buffer ? avio_alloc_context(buffer, kIoBufferBytes, 0, &io, &FileIo::read, nullptr, &FileIo::seek)
                    : nullptr;
        fmt = pb ? avformat_alloc_context() : nullptr;
        if (!fmt) {
            if (!pb) av_free(buffer);
            *why = "out of memory";
            return false;
        }
        fmt->pb = pb;
        fmt->flags |= AVFMT_FLAG_CUSTOM_IO;
        fmt->io_open = &FileIo::refuseOpen;
        fmt->interrupt_callback = {&Deadline::passed, deadline};
        AVDictionary* options = nullptr;
        av_dict_set(&options, "format_whitelist", kFormats, 0);
        av_dict_set(&options, "probesize", kProbeBytes, 0);
        av_dict_set(&options, "analyzeduration", kAnalyzeMicroseconds, 0);
        // The file itself only: no MP4 data references to other files.
        av_dict_set(&options, "enable_drefs", "0", 0);
        deadline->arm();
        // No name: the demuxer is found by the content alone.
        int err = avformat_open_input(&fmt, "", nullptr, &options);
        av_dict_free(&options);
        if (err < 0) {
            // fmt is freed by a failed open.
            *why = err == AVERROR(ENOENT) || err == AVERROR(EACCES) || err == AVERROR(EIO)
                       ? "FFmpeg cannot read it: " + errorText(err)
                   : err == AVERROR_INVALIDDATA
                       ? std::string("not an audio container FFmpeg reads")
                       : "not an audio container FFmpeg reads (" + errorText(err) + ")";
            return false;
        }
        chooseStream();
        // A demuxer that learns its streams from the packets (IEC 61937
        // bursts) has them once the stream analysis has read some; the
        // analysis is made once.
        const bool analysed = stream < 0 && (fmt->ctx_flags & AVFMTCTX_NOHEADER) != 0;
        if (analysed) {
            deadline->arm();
            avformat_find_stream_info(fmt, nullptr);
            chooseStream();
        }
        if (stream < 0) {
            *why = "no audio stream in it";
            return false;
        }
        // Codec parameters the container does not state (ADTS, Musepack, ...).
        // Its failure is not fatal: the decoder may still learn them.
        if (!analysed) {
            deadline->arm();
            avformat_find_stream_info(fmt, nullptr);
        }
        for (unsigned i = 0; i < fmt->nb_streams; ++i) {
            if (static_cast<int>(i) != stream) fmt->streams[i]->discard = AVDISCARD_ALL;
        }
        return openDecoder(nullptr, why);
    }
};

class FfmpegSource final : public Source {
public:
    FfmpegSource() {
        pkt_ = av_packet_alloc();
        held_ = av_packet_alloc();
        frame_ = av_frame_alloc();
    }
    ~FfmpegSource() override {
        av_frame_free(&frame_);
        av_packet_free(&held_);
        av_packet_free(&pkt_);
    }

    explicit FfmpegSource(std::unique_ptr<InputFile> file) : FfmpegSource() { file_ = std::move(file); }

    // The file back: for the caller, when open() has failed.
    std::unique_ptr<InputFile> takeFile() {
        demux_.reset();
        return std::move(file_);
    }

    // Opens the file and decodes up to its first samples; false with the
    // reason in `why` when none come.
    bool open(std::string* why) {
        if (!pkt_ || !held_ || !frame_) {
            *why = "out of memory";
            return false;
        }
        if (!start(why)) return false;
        const int factor = rate_ > kMaxRate ? (rate_ + kMaxRate - 1) / kMaxRate : 1;
        if (rate_ < kMinRate || factor > Decimator::kMaxFactor || rate_ % factor != 0) {
            *why = "sample rate " + std::to_string(rate_) + " Hz is not played";
            return false;
        }
        if (factor > 1) decimator_ = std::make_unique<Decimator>(factor);
        firstPts_ = firstFramePts_;
        lengthMs_ = streamLengthMs();
        endAt_ = trimmedEnd();
        if (endAt_ >= 0 && endAt_ < next_) pending_.resize(static_cast<std::size_t>(endAt_) * kChannels);
        readTags();
        return true;
    }

    int sampleRate() const override { return decimator_ ? rate_ / decimator_->factor() : rate_; }

    std::size_t render(float* out, std::size_t frames) override {
        std::size_t done = 0;
        while (done < frames) {
            if (pendingAt_ == pendingFrames()) {
                if (ended_ || !decodeMore()) {
                    ended_ = true;
                    // What the filter still holds: the outputs centred
                    // before the end.
                    if (decimator_) done += decimator_->drain(out + done * kChannels, frames - done);
                    break;
                }
                continue;
            }
            const float* from = pending_.data() + pendingAt_ * kChannels;
            const std::size_t available = pendingFrames() - pendingAt_;
            if (decimator_) {
                std::size_t used = 0;
                done += decimator_->process(from, available, out + done * kChannels, frames - done, &used);
                pendingAt_ += used;
                continue;
            }
            const std::size_t n = std::min(frames - done, available);
            std::memcpy(out + done * kChannels, from, n * kChannels * sizeof(float));
            pendingAt_ += n;
            done += n;
        }
        return done;
    }

    void seek(std::int64_t ms) override {
        if (!decimator_) {
            seekToFrame(frameAtMs(ms, rate_));
            return;
        }
        // The output frame's window starts `delay` input frames before
        // its centre: the input is sought there.
        const std::int64_t centre = frameAtMs(ms, sampleRate()) * decimator_->factor();
        const std::int64_t from = std::max<std::int64_t>(0, centre - decimator_->delay());
        seekToFrame(from);
        decimator_->reset(from, centre);
    }

    std::int64_t lengthMs() const override { return lengthMs_; }
    Tags tags() const override { return tags_; }
    Picture picture() const override { return picture_; }

private:
    // Moves to input frame `target`: the next frame pending is that one.
    void seekToFrame(std::int64_t target) {
        if (endAt_ >= 0) target = std::min(target, endAt_);
        // Where a time stamp is coarser than a frame (Matroska and ASF count
        // milliseconds), or not to be trusted after a seek (FFmpeg's Ogg
        // reader stamps the first packets of a page it lands on from the
        // page's end, off by thousands of frames for Speex), a demuxer seek
        // lands only near the frame: within kDecodeThroughSeconds the way
        // there is decoded instead, exactly.
        const AVRational tb = demux_ ? demux_->st()->time_base : AVRational{1, rate_};
        const bool coarse = std::int64_t{tb.num} * rate_ > tb.den ||
                            (demux_ && std::strcmp(demux_->fmt->iformat->name, "ogg") == 0);
        const std::int64_t through = std::int64_t{coarse ? kDecodeThroughSeconds : 1} * rate_;
        const std::int64_t now = next_ - static_cast<std::int64_t>(pendingFrames() - pendingAt_);
        if (demux_ && !ended_ && target >= now && target - now <= through) {
            discardTo_ = target;
            trimPending();
            return;
        }
        if ((!coarse || target > through) && seekWithin(target)) return;
        // From the start, discarding up to the target: for streams whose
        // positions are not known after a seek.
        std::string ignored;
        if (!start(&ignored)) {
            clearPending();
            ended_ = true;
            return;
        }
        discardTo_ = target;
        trimPending();
    }

    std::size_t pendingFrames() const { return pending_.size() / kChannels; }
    void clearPending() {
        pending_.clear();
        pendingAt_ = 0;
    }

    // (Re)opens the file and decodes its first frame into pending_; the rate
    // is the first frame's, and must stay the one played so far.
    bool start(std::string* why) {
        demux_.reset();
        clearPending();
        ended_ = draining_ = false;
        needSync_ = false;
        next_ = 0;
        discardTo_ = 0;
        auto d = std::make_unique<Demux>();
        if (!d->open(*file_, &deadline_, why)) return false;  // demux_ stays empty: nothing decodes
        demux_ = std::move(d);
        chained_ = std::strcmp(demux_->fmt->iformat->name, "ogg") == 0;
        resetLinks();
        firstFramePts_ = AV_NOPTS_VALUE;
        const int wanted = rate_;  // 0 on the first open: any
        rate_ = 0;
        if (!decodeMore()) {
            rate_ = wanted;
            *why = std::string("no audio decodes from its ") + avcodec_get_name(demux_->dec->codec_id) +
                   " stream";
            return false;
        }
        if (wanted != 0 && rate_ != wanted) {
            *why = "the stream changed its rate";
            rate_ = wanted;
            return false;
        }
        return true;
    }

    // Raw DSD is coded at a constant rate, so the length FFmpeg estimates
    // from it is right to a block of the file (a few milliseconds).
    static bool constantRate(AVCodecID id) {
        return id == AV_CODEC_ID_DSD_LSBF || id == AV_CODEC_ID_DSD_MSBF || id == AV_CODEC_ID_DSD_LSBF_PLANAR ||
               id == AV_CODEC_ID_DSD_MSBF_PLANAR;
    }

    std::int64_t streamLengthMs() const {
        const AVStream* st = demux_->st();
        if (demux_->fmt->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE &&
            !constantRate(st->codecpar->codec_id))
            return -1;
        if (st->duration != AV_NOPTS_VALUE && st->duration > 0)
            return av_rescale_q(st->duration, st->time_base, AVRational{1, 1000});
        if (demux_->fmt->duration != AV_NOPTS_VALUE && demux_->fmt->duration > 0)
            return av_rescale(demux_->fmt->duration, 1000, AV_TIME_BASE);
        return -1;
    }

    // MP4 states its exact length in samples (the edit list, after the
    // encoder's priming), but FFmpeg 5.1 decodes the last frame whole, padding
    // and all: the stream ends at the stated length. -1 elsewhere.
    std::int64_t trimmedEnd() const {
        const AVStream* st = demux_->st();
        if (std::strncmp(demux_->fmt->iformat->name, "mov,", 4) != 0) return -1;
        if (st->duration == AV_NOPTS_VALUE || st->duration <= 0 || firstPts_ == AV_NOPTS_VALUE) return -1;
        return av_rescale_q(st->duration, st->time_base, AVRational{1, rate_});
    }

    // FFmpeg makes ID3 texts declared ISO-8859-1 into UTF-8 one character a
    // byte, and passes RIFF INFO and APE texts on as the file's bytes:
    // text::tagText reads both (GBK among them). A tag declared UTF-8 or
    // UTF-16 whose characters are all Latin-1 goes through the same rule,
    // which keeps Latin-1 text as it is.
    void readTags() {
        auto get = [&](const char* key) -> std::string {
            for (const AVDictionary* dict : {demux_->fmt->metadata, demux_->st()->metadata}) {
                const AVDictionaryEntry* e = av_dict_get(dict, key, nullptr, 0);
                if (e && e->value && *e->value) return text::tagText(e->value, text::TagText::kFromLibrary);
            }
            return {};
        };
        tags_ = {get("title"), get("artist"), get("album")};
        // The picture: what the demuxer exposes as an attached picture (MP4's
        // covr, FLAC's PICTURE, Vorbis' METADATA_BLOCK_PICTURE, ID3v2's APIC,
        // ASF's WM/Picture...), the front cover where one is marked so.
        const AVStream* chosen = nullptr;
        for (unsigned i = 0; i < demux_->fmt->nb_streams; ++i) {
            const AVStream* s = demux_->fmt->streams[i];
            if ((s->disposition & AV_DISPOSITION_ATTACHED_PIC) == 0 || s->attached_pic.size <= 0) continue;
            const AVDictionaryEntry* comment = av_dict_get(s->metadata, "comment", nullptr, 0);
            const bool front = comment && comment->value && std::strcmp(comment->value, "Cover (front)") == 0;
            if (!chosen || front) chosen = s;
            if (front) break;
        }
        if (chosen)
            picture_ = makePicture(chosen->attached_pic.data, static_cast<std::size_t>(chosen->attached_pic.size));
    }

    // The frame's position from the stream's first sample, from its own time
    // stamp (not a guess from earlier ones: after a seek there are none);
    // -1 when it has none.
    std::int64_t positionOf(const AVFrame& f) const {
        const std::int64_t pts = f.pts;
        if (pts == AV_NOPTS_VALUE || firstPts_ == AV_NOPTS_VALUE) return -1;
        return av_rescale_q(pts - firstPts_, demux_->st()->time_base, AVRational{1, rate_});
    }

    // Decodes until some frames are pending (true), or the stream ends.
    bool decodeMore() {
        int withoutOutput = 0;
        int errors = 0;
        while (!ended_ && demux_) {
            int err = avcodec_receive_frame(demux_->dec, frame_);
            if (err == 0) {
                const bool took = take();
                av_frame_unref(frame_);
                if (took) return true;
                continue;
            }
            if (err == AVERROR_EOF && switching_) {
                // The last link is all out: on to the next.
                if (!beginLink()) return false;
                continue;
            }
            if (err != AVERROR(EAGAIN)) return false;  // drained, or the decoder gave up
            if (draining_ || ++withoutOutput > kMaxPacketsWithoutOutput) return false;
            deadline_.arm();
            err = av_read_frame(demux_->fmt, pkt_);
            if (err == AVERROR(EAGAIN)) continue;
            if (err < 0) {
                // The end, or a read error: what the decoder holds comes out.
                draining_ = true;
                avcodec_send_packet(demux_->dec, nullptr);
                continue;
            }
            if (pkt_->stream_index == demux_->stream && chained_ && atNewLink()) {
                av_packet_unref(pkt_);
                continue;
            }
            if (pkt_->stream_index == demux_->stream) {
                err = avcodec_send_packet(demux_->dec, pkt_);
                // A packet the decoder rejects is skipped, as FFmpeg's own
                // command-line decoder does.
                if (err < 0 && err != AVERROR(EAGAIN) && ++errors > kMaxErrorsInARow) {
                    av_packet_unref(pkt_);
                    return false;
                }
                if (err >= 0) errors = 0;
            }
            av_packet_unref(pkt_);
        }
        return false;
    }

    // What tells one link of a chained Ogg file from the next: Opus's headers
    // become the stream's extradata and its metadata when its link starts
    // (or come as new extradata on its first packet), while Vorbis's come
    // as packets (its identification, comment and setup headers). True when
    // pkt_ starts a link or is one of its headers, so that it is not sent to
    // the decoder as it stands; the first packet of a link is held in held_
    // and sent to the link's own decoder once the last one is drained.
    bool atNewLink() {
        const AVPacket& p = *pkt_;
        const AVCodecParameters* par = demux_->st()->codecpar;
        if (par->codec_id == AV_CODEC_ID_VORBIS) {
            const bool header =
                p.size >= 7 && (p.data[0] & 1) != 0 && std::memcmp(p.data + 1, "vorbis", 6) == 0;
            if (!header) {
                vorbisHeaders_.clear();  // headers cut short: the last link's decoder goes on
                return false;
            }
            if (p.data[0] == 1) vorbisHeaders_.clear();
            if (vorbisHeaders_.size() < 3) vorbisHeaders_.emplace_back(p.data, p.data + p.size);
            if (p.data[0] == 5 && vorbisHeaders_.size() == 3 && vorbisHeaders_[0][0] == 1) {
                nextExtradata_ = xiphLaced(vorbisHeaders_);
                vorbisHeaders_.clear();
                switchLink();
            }
            return true;
        }
        const std::uint8_t* extradata = par->extradata;
        std::size_t size = par->extradata ? static_cast<std::size_t>(std::max(0, par->extradata_size)) : 0;
        std::size_t sideSize = 0;
        if (const std::uint8_t* side = av_packet_get_side_data(&p, AV_PKT_DATA_NEW_EXTRADATA, &sideSize);
            side && sideSize > 0) {
            extradata = side;
            size = sideSize;
        }
        // The demuxer reads a link's comment header only where the link
        // starts: the stream's metadata is new there even where the link's
        // headers are byte for byte the last one's (two files from one
        // encoder).
        AVStream* st = demux_->st();
        const bool newComments = (st->event_flags & AVSTREAM_EVENT_FLAG_METADATA_UPDATED) != 0;
        st->event_flags &= ~AVSTREAM_EVENT_FLAG_METADATA_UPDATED;
        if (!newComments && size == linkExtradata_.size() &&
            (size == 0 || std::memcmp(extradata, linkExtradata_.data(), size) == 0))
            return false;
        nextExtradata_.assign(extradata, extradata + size);
        av_packet_unref(held_);
        av_packet_move_ref(held_, pkt_);
        switchLink();
        return true;
    }

    // Vorbis headers as one extradata block (Xiph lacing: the count less
    // one, the sizes of all but the last, then the headers).
    static std::vector<std::uint8_t> xiphLaced(const std::vector<std::vector<std::uint8_t>>& headers) {
        std::vector<std::uint8_t> out = {static_cast<std::uint8_t>(headers.size() - 1)};
        for (std::size_t i = 0; i + 1 < headers.size(); ++i) {
            std::size_t n = headers[i].size();
            for (; n >= 255; n -= 255) out.push_back(255);
            out.push_back(static_cast<std::uint8_t>(n));
        }
        for (const auto& h : headers) out.insert(out.end(), h.begin(), h.end());
        return out;
    }

    // Drains the decoder of the link that ends (its frames come out first,
    // trimmed as the link says); beginLink() follows.
    void switchLink() {
        switching_ = true;
        avcodec_send_packet(demux_->dec, nullptr);
    }

    // A decoder of its own for the link that starts. False, ending the
    // stream, where it cannot go on: no decoder, or the link at another rate
    // or channel count than the one played (the source's are fixed).
    bool beginLink() {
        switching_ = false;
        std::string ignored;
        const AVCodecParameters* par = demux_->st()->codecpar;
        if (!demux_->openDecoder(&nextExtradata_, &ignored) || demux_->dec->sample_rate != rate_ ||
            demux_->dec->ch_layout.nb_channels != channels_) {
            av_packet_unref(held_);
            ended_ = true;
            return false;
        }
        linkExtradata_.assign(par->extradata,
                              par->extradata + (par->extradata ? std::max(0, par->extradata_size) : 0));
        if (held_->data || held_->side_data_elems > 0) {
            avcodec_send_packet(demux_->dec, held_);
            av_packet_unref(held_);
        }
        return true;
    }

    // Forgets any link change under way (after an open or a seek); the
    // stream's extradata now is the current link's.
    void resetLinks() {
        switching_ = false;
        vorbisHeaders_.clear();
        av_packet_unref(held_);
        demux_->st()->event_flags &= ~AVSTREAM_EVENT_FLAG_METADATA_UPDATED;
        const AVCodecParameters* par = demux_->st()->codecpar;
        linkExtradata_.assign(par->extradata,
                              par->extradata + (par->extradata ? std::max(0, par->extradata_size) : 0));
    }

    // Turns frame_ into pending stereo frames. False when nothing of it is
    // kept (before a seek target, or unusable); sets ended_ when the stream
    // cannot go on at the engine's rate.
    bool take() {
        const AVFrame& f = *frame_;
        const int n = f.nb_samples;
        const int channels = f.ch_layout.nb_channels;
        if (n <= 0) return false;
        if (rate_ == 0) {
            rate_ = f.sample_rate;  // the first frame sets the rate (start())
            channels_ = channels;
            firstFramePts_ = f.pts;
        }
        if (f.sample_rate != rate_) {
            // A chained stream changing its rate: the source's rate is fixed,
            // so it ends here.
            ended_ = true;
            return false;
        }
        if (needSync_) {
            needSync_ = false;
            const std::int64_t at = positionOf(f);
            if (at < 0 || at > discardTo_) {
                syncFailed_ = true;
                ended_ = true;
                return false;
            }
            next_ = at;
        }
        const std::int64_t at = next_;
        next_ += n;
        const int skip = static_cast<int>(std::clamp<std::int64_t>(discardTo_ - at, 0, n));
        const int beyond = endAt_ < 0 ? 0 : static_cast<int>(std::clamp<std::int64_t>(next_ - endAt_, 0, n));
        if (beyond > 0 && at + n - beyond <= std::max(at, discardTo_)) {
            ended_ = true;  // nothing of it before the stated end
            return false;
        }
        if (skip == n) return false;
        if (!downmixFor(f.ch_layout, &mix_)) return false;
        const int keep = n - skip - beyond;
        if (keep <= 0) return false;
        scratch_.resize(static_cast<std::size_t>(keep) *
                        static_cast<std::size_t>(std::max(channels, kChannels)));
        if (!toFloat(f, channels, skip, keep, scratch_.data())) return false;
        downmixToStereo(mix_, scratch_.data(), static_cast<std::size_t>(keep), scratch_.data());
        pending_.assign(scratch_.begin(), scratch_.begin() + static_cast<std::ptrdiff_t>(keep) * kChannels);
        pendingAt_ = 0;
        return true;
    }

    // Drops what is pending before discardTo_ (later frames are dropped as
    // they are decoded).
    void trimPending() {
        const std::int64_t firstAt = next_ - static_cast<std::int64_t>(pendingFrames());
        const std::int64_t drop = std::clamp<std::int64_t>(discardTo_ - firstAt, std::int64_t(pendingAt_),
                                                           std::int64_t(pendingFrames()));
        pendingAt_ = static_cast<std::size_t>(drop);
    }

    // Seeks the demuxer to before `target` and decodes up to it; false when
    // the stream cannot say where it landed (the caller starts over).
    bool seekWithin(std::int64_t target) {
        if (!demux_ || firstPts_ == AV_NOPTS_VALUE) return false;
        const AVStream* st = demux_->st();
        const std::int64_t prerollFrames =
            std::int64_t{kSeekPrerollMs} * rate_ / 1000 + std::max(0, st->codecpar->seek_preroll);
        for (const std::int64_t extra :
             {std::int64_t{0}, std::int64_t{rate_} * 2, std::int64_t{rate_} * 20}) {
            const std::int64_t from = target - prerollFrames - extra;
            if (from <= 0) return false;  // near the start: starting over is exact and as quick
            const std::int64_t ts = firstPts_ + av_rescale_q(from, AVRational{1, rate_}, st->time_base);
            deadline_.arm();
            if (av_seek_frame(demux_->fmt, demux_->stream, ts, AVSEEK_FLAG_BACKWARD) < 0) return false;
            avcodec_flush_buffers(demux_->dec);
            resetLinks();
            clearPending();
            ended_ = draining_ = syncFailed_ = false;
            needSync_ = true;
            discardTo_ = target;
            if (decodeMore()) return true;
            if (!syncFailed_) {
                // Sought past the end of what decodes: nothing more to play.
                ended_ = true;
                return true;
            }
        }
        return false;
    }

    std::unique_ptr<InputFile> file_;
    std::unique_ptr<Demux> demux_;  // reads file_
    Deadline deadline_;
    AVPacket* pkt_ = nullptr;
    AVFrame* frame_ = nullptr;
    // Chained Ogg: whether the file is Ogg (the only container whose links
    // are followed), the extradata the current link's decoder was opened on
    // (as the stream states it), the headers of the next link as they come,
    // the next link's first packet while the last one drains.
    bool chained_ = false;
    bool switching_ = false;
    std::vector<std::uint8_t> linkExtradata_;
    std::vector<std::uint8_t> nextExtradata_;
    std::vector<std::vector<std::uint8_t>> vorbisHeaders_;
    AVPacket* held_ = nullptr;
    StereoDownmix mix_;
    // For a stream above kMaxRate: rate_ is the stream's, pending_ at it,
    // and what render() gives the decimator's output.
    std::unique_ptr<Decimator> decimator_;
    std::vector<float> scratch_;
    std::vector<float> pending_;  // stereo frames decoded, not yet rendered
    std::size_t pendingAt_ = 0;   // frames of pending_ already rendered
    int rate_ = 0;
    int channels_ = 0;  // of the first frame, before the downmix
    std::int64_t lengthMs_ = -1;
    Tags tags_;
    Picture picture_;
    std::int64_t endAt_ = -1;  // the stream's stated end, in frames, where it is trimmed there
    std::int64_t firstFramePts_ = AV_NOPTS_VALUE;  // of the latest start()
    std::int64_t firstPts_ = AV_NOPTS_VALUE;       // time stamp of frame 0
    std::int64_t next_ = 0;                        // position after the last frame decoded
    std::int64_t discardTo_ = 0;                   // frames before it are dropped
    bool needSync_ = false;                        // next_ comes from the next frame's time stamp
    bool syncFailed_ = false;
    bool draining_ = false;
    bool ended_ = false;
};

std::unique_ptr<Source> openStream(std::unique_ptr<InputFile>& file, std::string* why) {
    std::string ignored;
    if (!why) why = &ignored;
    setUpOnce();
    auto source = std::make_unique<FfmpegSource>(std::move(file));
    if (!source->open(why)) {
        file = source->takeFile();
        return nullptr;
    }
    return source;
}

constexpr FfmpegModule kModule = {kFfmpegModuleVersion, &openStream};

}  // namespace
}  // namespace velquora::audio

#ifdef _WIN32
#define VELQUORA_MODULE_ENTRY __declspec(dllexport)
#else
#define VELQUORA_MODULE_ENTRY __attribute__((visibility("default")))
#endif

extern "C" VELQUORA_MODULE_ENTRY const velquora::audio::FfmpegModule*
velquora_ffmpeg_module() {
    return &velquora::audio::kModule;
}
