#include "platform/audio/decode/decoders.h"

#include <algorithm>
#include <cstring>

#include "platform/audio/decode/mpg123_api.h"
#include "platform/text/text.h"

namespace velquora::audio {
namespace {

mpg123_ssize_t readCallback(void* handle, void* buffer, size_t bytes) {
    return static_cast<mpg123_ssize_t>(static_cast<InputFile*>(handle)->read(buffer, bytes));
}

off_t seekCallback(void* handle, off_t offset, int whence) {
    return static_cast<off_t>(static_cast<InputFile*>(handle)->seek(offset, whence));
}

class Mp3Source final : public Source {
public:
    Mp3Source(const Mpg123Api& api, std::unique_ptr<InputFile> file) : m_(api), file_(std::move(file)) {}
    ~Mp3Source() override { closeDecoder(); }

    // The file back, the decoder closed: for the next decoder to try.
    std::unique_ptr<InputFile> takeFile() {
        closeDecoder();
        return std::move(file_);
    }

    // Starts decoding with `flags`; false (decoder closed again) when no frame
    // decodes that way.
    bool start(long flags, std::string* why) {
        closeDecoder();
        int err = MPG123_OK;
        mh_ = m_.mpg123_new(nullptr, &err);
        if (mh_ == nullptr || file_->seek(0, SEEK_SET) != 0) {
            *why = "the MP3 decoder could not start";
            return false;
        }
        m_.mpg123_param(mh_, MPG123_FLAGS, flags, 0.0);
        m_.mpg123_format_none(mh_);
        const long* rates = nullptr;
        size_t count = 0;
        m_.mpg123_rates(&rates, &count);
        for (size_t i = 0; i < count; ++i)
            m_.mpg123_format(mh_, rates[i], MPG123_STEREO, MPG123_ENC_FLOAT_32);
        long rate = 0;
        int channels = 0, encoding = 0;
        if (m_.mpg123_replace_reader_handle(mh_, readCallback, seekCallback, nullptr) != MPG123_OK ||
            m_.mpg123_open_handle(mh_, file_.get()) != MPG123_OK ||
            m_.mpg123_getformat(mh_, &rate, &channels, &encoding) != MPG123_OK || rate <= 0) {
            *why = "no MPEG audio frame decodes";
            closeDecoder();
            return false;
        }
        // From now on every frame comes out at the first frame's rate.
        m_.mpg123_format_none(mh_);
        m_.mpg123_format(mh_, rate, MPG123_STEREO, MPG123_ENC_FLOAT_32);
        rate_ = static_cast<int>(rate);
        // An exact length (and a full seek index) without a Xing/LAME header.
        m_.mpg123_scan(mh_);
        const off_t samples = m_.mpg123_length(mh_);
        lengthMs_ = samples >= 0 ? static_cast<std::int64_t>(samples) * 1000 / rate_ : -1;
        readTags();
        return true;
    }

    int sampleRate() const override { return rate_; }

    std::size_t render(float* out, std::size_t frames) override {
        std::size_t done = 0;
        while (done < frames && !ended_) {
            size_t bytes = 0;
            const int rc = m_.mpg123_read(mh_, out + done * kChannels,
                                          (frames - done) * kChannels * sizeof(float), &bytes);
            done += bytes / (kChannels * sizeof(float));
            if (rc == MPG123_NEW_FORMAT) {
                long rate = 0;
                int channels = 0, encoding = 0;
                m_.mpg123_getformat(mh_, &rate, &channels, &encoding);
                if (rate != rate_ || channels != kChannels || encoding != MPG123_ENC_FLOAT_32) ended_ = true;
            } else if (rc != MPG123_OK) {
                // MPG123_DONE, or damage the decoder cannot get past: the end.
                ended_ = true;
            } else if (bytes == 0) {
                ended_ = true;
            }
        }
        return done;
    }

    void seek(std::int64_t ms) override {
        std::int64_t sample = frameAtMs(ms, rate_);
        const off_t length = m_.mpg123_length(mh_);
        if (length >= 0) sample = std::min<std::int64_t>(sample, length);
        ended_ = m_.mpg123_seek(mh_, static_cast<off_t>(sample), SEEK_SET) < 0;
    }

    std::int64_t lengthMs() const override { return lengthMs_; }
    Tags tags() const override { return tags_; }
    Picture picture() const override { return picture_; }

private:
    // ID3v2 where there is one, else ID3v1; both read by text::tagText. The
    // library hands ID3v2 texts over as UTF-8, those declared ISO-8859-1 made
    // of their bytes one character a byte (which tagText takes back); ID3v1's
    // fields are the file's bytes. The picture: ID3v2's APIC frame of the
    // front cover, else its first (kept by the library: MPG123_PICTURE).
    void readTags() {
        tags_ = {};
        picture_ = nullptr;
        mpg123_id3v1* v1 = nullptr;
        mpg123_id3v2* v2 = nullptr;
        if ((m_.mpg123_meta_check(mh_) & MPG123_ID3) == 0 || m_.mpg123_id3(mh_, &v1, &v2) != MPG123_OK)
            return;
        if (v2 != nullptr) {
            const mpg123_picture* chosen = nullptr;
            for (std::size_t i = 0; i < v2->pictures; ++i) {
                const mpg123_picture& p = v2->picture[i];
                if (p.data == nullptr || p.size == 0) continue;
                if (chosen == nullptr || (p.type == mpg123_id3_pic_front_cover &&
                                          chosen->type != mpg123_id3_pic_front_cover))
                    chosen = &p;
            }
            if (chosen != nullptr) picture_ = makePicture(chosen->data, chosen->size);
            tags_.title = text(v2->title);
            tags_.artist = text(v2->artist);
            tags_.album = text(v2->album);
        }
        if (v1 != nullptr) {
            if (tags_.title.empty()) tags_.title = v1Field(v1->title, sizeof v1->title);
            if (tags_.artist.empty()) tags_.artist = v1Field(v1->artist, sizeof v1->artist);
            if (tags_.album.empty()) tags_.album = v1Field(v1->album, sizeof v1->album);
        }
    }
    static std::string text(const mpg123_string* s) {
        if (s == nullptr || s->p == nullptr || s->fill == 0) return {};
        return text::tagText(std::string_view(s->p, strnlen(s->p, s->fill)), text::TagText::kFromLibrary);
    }
    // A field padded with NULs or spaces (no GBK character has a space in it).
    static std::string v1Field(const char* field, std::size_t size) {
        std::string_view bytes(field, strnlen(field, size));
        while (!bytes.empty() && bytes.back() == ' ') bytes.remove_suffix(1);
        return text::tagText(bytes);
    }

    void closeDecoder() {
        if (mh_ == nullptr) return;
        m_.mpg123_close(mh_);
        m_.mpg123_delete(mh_);
        mh_ = nullptr;
    }

    const Mpg123Api& m_;
    std::unique_ptr<InputFile> file_;
    mpg123_handle* mh_ = nullptr;
    int rate_ = 0;
    std::int64_t lengthMs_ = -1;
    Tags tags_;
    Picture picture_;
    bool ended_ = false;
};

}  // namespace

std::unique_ptr<Source> openMpg123Source(std::unique_ptr<InputFile>& file, std::string* why) {
    const Mpg123Api* api = mpg123Api(why);
    if (api == nullptr) return nullptr;
    constexpr long kFlags =
        MPG123_QUIET | MPG123_FORCE_STEREO | MPG123_GAPLESS | MPG123_AUTO_RESAMPLE | MPG123_PICTURE;
    // Read-ahead (the default) finds the size of free-format frames; without
    // it a stream of a single frame decodes; a lone frame that looks like a
    // Xing/LAME header still holds audio.
    constexpr long kAttempts[] = {kFlags, kFlags | MPG123_NO_READAHEAD,
                                  kFlags | MPG123_NO_READAHEAD | MPG123_IGNORE_INFOFRAME};
    auto source = std::make_unique<Mp3Source>(*api, std::move(file));
    for (const long flags : kAttempts) {
        if (source->start(flags, why)) return source;
    }
    file = source->takeFile();
    return nullptr;
}

}  // namespace velquora::audio
