// The formats Windows itself decodes, through Media Foundation's source
// reader, asked for 32-bit float PCM (integer PCM where a decoder has no
// float, converted here).
//
// Media Foundation is linked at run time: mfplat.dll and mfreadwrite.dll are
// loaded from the system folder on the first file that reaches here, and
// only the handful of MF* functions below are looked up; the COM interfaces
// need no import. So the program still starts where there is no Media
// Foundation (the "N" editions without their Media Feature Pack), and refuses
// those files with the reason.
//
// The reader lives on a thread of the source's own, which holds COM and
// MFStartup for it. Every call of the source hands its job to that thread and
// waits with a deadline, as the output keeper does with the audio device: a
// reader that does not answer is given up on (its thread is left behind and
// quits when, if ever, the call returns), the source ends, and the worker
// goes on. The decoded frames cross in a buffer of the shared state, never
// the caller's, so a late answer writes nowhere it should not.
//
// The reader's own seek lands near, not on, the time asked: a seek starts a
// second early, takes where it landed from the first sample's time, and
// decodes forward to the frame, counting the frames delivered; where the
// time is missing or late it starts from the beginning instead.

// windows.h first: the Media Foundation headers build on it (and without it
// WINVER falls back to one older than Media Foundation).
// clang-format off
#include <windows.h>
#include <mfapi.h>
#include <mferror.h>
#include <mfidl.h>
#include <mfreadwrite.h>
#include <propidl.h>
// clang-format on

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/decode/downmix.h"
#include "platform/audio/decode/decoders.h"
#include "platform/text/text.h"

namespace velquora::audio {
namespace {

using Clock = std::chrono::steady_clock;
// Opening may load the system's codecs (and, under Wine, the host's
// GStreamer registry) for the first time.
constexpr auto kOpenDeadline = std::chrono::seconds(10);
// A read hands over a few thousand frames: far less than a second's work.
constexpr auto kReadDeadline = std::chrono::seconds(3);
// A seek may decode from the start of the file.
constexpr auto kSeekDeadline = std::chrono::seconds(10);
// What the reader's thread is given to let go of the reader and Media
// Foundation when the source closes.
constexpr auto kCloseDeadline = std::chrono::seconds(1);

constexpr int kMinRate = 1000;
constexpr int kMaxRate = 384000;
constexpr DWORD kAudio = static_cast<DWORD>(MF_SOURCE_READER_FIRST_AUDIO_STREAM);
constexpr LONGLONG kUnitsPerSecond = 10'000'000;  // Media Foundation's 100 ns
// Reads that bring neither a sample nor the end, in a row, before the stream
// counts as ended (a reader that only ever reports gaps).
constexpr int kMaxEmptyReads = 1000;

// "Media Foundation: what: 0xC00D36C4": a failed call and its HRESULT.
std::string failure(const char* what, HRESULT hr) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
    return std::string("Media Foundation: ") + what + ": " + code;
}

// The functions used, from the system's DLLs.
struct MfApi {
    HRESULT(WINAPI* MFStartup)(ULONG, DWORD) = nullptr;
    HRESULT(WINAPI* MFShutdown)() = nullptr;
    HRESULT(WINAPI* MFCreateMediaType)(IMFMediaType**) = nullptr;
    HRESULT(WINAPI* MFCreateSourceReaderFromURL)(LPCWSTR, IMFAttributes*, IMFSourceReader**) = nullptr;
};

// From the system folder only, never the program's or the current one.
HMODULE loadSystemLibrary(const wchar_t* name) {
    HMODULE module = LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    // Windows 7 without its safe-loading update does not know the flag; its
    // LoadLibrary looks in the system folder before the current one.
    if (module == nullptr && GetLastError() == ERROR_INVALID_PARAMETER) module = LoadLibraryW(name);
    return module;
}

template <typename Function>
bool lookUp(HMODULE module, const char* name, Function* out) {
    const FARPROC found = GetProcAddress(module, name);
    // Through the one function type GCC lets stand for any.
    *out = reinterpret_cast<Function>(reinterpret_cast<void (*)()>(found));
    return found != nullptr;
}

// Loaded once for the process and kept; nullptr and the reason in `why` when
// Media Foundation is not there.
const MfApi* mfApi(std::string* why) {
    struct Loaded {
        MfApi api;
        std::string error;
    };
    static const Loaded loaded = [] {
        Loaded l;
        const HMODULE plat = loadSystemLibrary(L"mfplat.dll");
        const HMODULE readwrite = plat ? loadSystemLibrary(L"mfreadwrite.dll") : nullptr;
        if (plat == nullptr || readwrite == nullptr) {
            l.error = std::string("Media Foundation is not installed (") +
                      (plat ? "mfreadwrite.dll" : "mfplat.dll") + ": error " +
                      std::to_string(GetLastError()) + ")";
            return l;
        }
        const bool all = lookUp(plat, "MFStartup", &l.api.MFStartup) &&
                         lookUp(plat, "MFShutdown", &l.api.MFShutdown) &&
                         lookUp(plat, "MFCreateMediaType", &l.api.MFCreateMediaType) &&
                         lookUp(readwrite, "MFCreateSourceReaderFromURL", &l.api.MFCreateSourceReaderFromURL);
        if (!all) l.error = "Media Foundation lacks a function this player uses";
        return l;
    }();
    if (!loaded.error.empty()) {
        *why = loaded.error;
        return nullptr;
    }
    return &loaded.api;
}

template <typename T>
void release(T*& p) {
    if (p != nullptr) p->Release();
    p = nullptr;
}

// The reader and what is decoded from it: touched by the reader's thread
// only, and by the source between its calls (when the thread is idle).
struct Decoding {
    const MfApi* api = nullptr;
    HRESULT comStarted = E_FAIL;
    HRESULT mfStarted = E_FAIL;
    IMFSourceReader* reader = nullptr;
    bool opened = false;
    int rate = 0;
    int channels = 0;
    unsigned sampleBytes = 4;  // of one channel's value in a sample's buffer
    bool isFloat = true;
    StereoDownmix downmix;
    std::int64_t lengthMs = -1;
    // One sample's frames as the stream has them, and how many are used.
    std::vector<float> sample;
    std::size_t sampleFrames = 0;
    std::size_t sampleUsed = 0;
    LONGLONG sampleTime = -1;   // 100 ns units; -1 when the sample had none
    std::int64_t position = 0;  // the frame that the next one delivered is
    bool ended = false;
    std::string error;       // why it ended early
    std::vector<float> out;  // the last fill(): stereo frames

    bool open(const std::wstring& path) {
        if (FAILED(comStarted)) return fail("CoInitializeEx", comStarted);
        if (FAILED(mfStarted)) return fail("MFStartup", mfStarted);
        HRESULT hr = api->MFCreateSourceReaderFromURL(path.c_str(), nullptr, &reader);
        if (FAILED(hr)) return fail("MFCreateSourceReaderFromURL", hr);
        reader->SetStreamSelection(static_cast<DWORD>(MF_SOURCE_READER_ALL_STREAMS), FALSE);
        hr = reader->SetStreamSelection(kAudio, TRUE);
        if (FAILED(hr)) return fail("no audio stream", hr);
        IMFMediaType* want = nullptr;
        hr = api->MFCreateMediaType(&want);
        if (FAILED(hr)) return fail("MFCreateMediaType", hr);
        want->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio);
        want->SetGUID(MF_MT_SUBTYPE, MFAudioFormat_Float);
        hr = reader->SetCurrentMediaType(kAudio, nullptr, want);
        if (FAILED(hr)) {
            // A decoder that has no float output: its integer PCM.
            want->SetGUID(MF_MT_SUBTYPE, MFAudioFormat_PCM);
            hr = reader->SetCurrentMediaType(kAudio, nullptr, want);
        }
        release(want);
        if (FAILED(hr)) return fail("SetCurrentMediaType (PCM)", hr);
        if (!readFormat()) return false;
        PROPVARIANT duration;
        PropVariantInit(&duration);
        if (SUCCEEDED(reader->GetPresentationAttribute(static_cast<DWORD>(MF_SOURCE_READER_MEDIASOURCE),
                                                       MF_PD_DURATION, &duration)) &&
            duration.vt == VT_UI8) {
            lengthMs = static_cast<std::int64_t>(duration.uhVal.QuadPart / 10'000);
        }
        PropVariantClear(&duration);
        // The first sample now, while the file loads: a reader starts its
        // decoding on the first read (under Wine a whole GStreamer pipeline),
        // which would otherwise fall between the click on Play and the sound.
        // A stream that ends here is played as the empty stream it is.
        nextSample();
        return error.empty();
    }

    bool fail(const char* what, HRESULT hr) {
        error = failure(what, hr);
        return false;
    }

    // The stream's format as the reader now delivers it.
    bool readFormat() {
        IMFMediaType* type = nullptr;
        HRESULT hr = reader->GetCurrentMediaType(kAudio, &type);
        if (FAILED(hr)) return fail("GetCurrentMediaType", hr);
        GUID subtype{};
        UINT32 count = 0, perSecond = 0, bits = 0, mask = 0;
        type->GetGUID(MF_MT_SUBTYPE, &subtype);
        type->GetUINT32(MF_MT_AUDIO_NUM_CHANNELS, &count);
        type->GetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, &perSecond);
        type->GetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, &bits);
        const bool masked = SUCCEEDED(type->GetUINT32(MF_MT_AUDIO_CHANNEL_MASK, &mask));
        release(type);
        // What was asked for, or near it: float may come as doubles (a
        // 64-bit float WAV passed through), PCM at its own width.
        if (subtype == MFAudioFormat_Float && (bits == 32 || bits == 64)) {
            sampleBytes = bits / 8;
            isFloat = true;
        } else if (subtype == MFAudioFormat_PCM && (bits == 8 || bits == 16 || bits == 24 || bits == 32)) {
            sampleBytes = bits / 8;
            isFloat = false;
        } else {
            return fail("no PCM output", MF_E_INVALIDMEDIATYPE);
        }
        if (count < 1 || count > static_cast<UINT32>(kMaxDownmixChannels)) {
            error = "unsupported channel count " + std::to_string(count);
            return false;
        }
        if (perSecond < static_cast<UINT32>(kMinRate) || perSecond > static_cast<UINT32>(kMaxRate) ||
            (rate != 0 && perSecond != static_cast<UINT32>(rate))) {
            error = "unsupported sample rate " + std::to_string(perSecond) + " Hz";
            return false;
        }
        rate = static_cast<int>(perSecond);
        channels = static_cast<int>(count);
        std::array<Channel, kMaxDownmixChannels> positions{};
        const std::span<Channel> used(positions.data(), count);
        if (masked && mask != 0 && count > 1) {
            waveMaskPositions(mask, channels, used);
        } else {
            waveDefaultPositions(channels, used);
        }
        makeStereoDownmix(used, &downmix);
        return true;
    }

    // The next sample into `sample`; false at the end of the stream (or an
    // error, in `error`).
    bool nextSample() {
        sampleFrames = sampleUsed = 0;
        for (int empty = 0; empty < kMaxEmptyReads && !ended; ++empty) {
            DWORD stream = 0, flags = 0;
            LONGLONG time = 0;
            IMFSample* got = nullptr;
            const HRESULT hr = reader->ReadSample(kAudio, 0, &stream, &flags, &time, &got);
            if (FAILED(hr) || (flags & MF_SOURCE_READERF_ERROR)) {
                release(got);
                ended = true;
                return fail("ReadSample", FAILED(hr) ? hr : E_FAIL);
            }
            if ((flags & MF_SOURCE_READERF_CURRENTMEDIATYPECHANGED) && !readFormat()) {
                release(got);
                ended = true;
                return false;
            }
            if (flags & MF_SOURCE_READERF_ENDOFSTREAM) {
                release(got);
                ended = true;
                return false;
            }
            if (got == nullptr) continue;  // a gap in the stream
            sampleTime = SUCCEEDED(got->GetSampleTime(&time)) ? time : -1;
            IMFMediaBuffer* buffer = nullptr;
            HRESULT bufferHr = got->ConvertToContiguousBuffer(&buffer);
            release(got);
            if (FAILED(bufferHr)) {
                ended = true;
                return fail("ConvertToContiguousBuffer", bufferHr);
            }
            BYTE* bytes = nullptr;
            DWORD length = 0;
            bufferHr = buffer->Lock(&bytes, nullptr, &length);
            if (FAILED(bufferHr)) {
                release(buffer);
                ended = true;
                return fail("IMFMediaBuffer::Lock", bufferHr);
            }
            const std::size_t frameBytes = sampleBytes * static_cast<std::size_t>(channels);
            sampleFrames = length / frameBytes;
            // Room for the stereo frames of a mono sample widened in place.
            sample.resize(sampleFrames * static_cast<std::size_t>(std::max(channels, kChannels)));
            toFloat(bytes, sampleFrames * static_cast<std::size_t>(channels));
            buffer->Unlock();
            release(buffer);
            if (sampleFrames > 0) return true;
        }
        ended = true;
        return false;
    }

    // `count` values of the stream's type at `bytes` into `sample`.
    void toFloat(const BYTE* bytes, std::size_t count) {
        if (isFloat && sampleBytes == 4) {
            if (count > 0) std::memcpy(sample.data(), bytes, count * sizeof(float));
            return;
        }
        for (std::size_t i = 0; i < count; ++i) {
            const BYTE* b = bytes + i * sampleBytes;
            float v = 0.0f;
            if (isFloat) {
                double d;
                std::memcpy(&d, b, sizeof d);
                v = static_cast<float>(d);
            } else if (sampleBytes == 1) {
                v = static_cast<float>(int{b[0]} - 128) / 128.0f;  // 8-bit PCM is unsigned
            } else {
                // Little-endian signed, of 2, 3 or 4 bytes: into the top of 32 bits.
                std::uint32_t u = 0;
                for (unsigned k = 0; k < sampleBytes; ++k)
                    u |= std::uint32_t{b[k]} << (8 * (4 - sampleBytes + k));
                v = static_cast<float>(static_cast<double>(static_cast<std::int32_t>(u)) / 2147483648.0);
            }
            sample[i] = v;
        }
    }

    // Up to `frames` stereo frames into `out`; fewer only at the end.
    void fill(std::size_t frames) {
        out.clear();
        while (out.size() < frames * kChannels) {
            if (sampleUsed == sampleFrames && !nextSample()) break;
            const std::size_t take = std::min(frames - out.size() / kChannels, sampleFrames - sampleUsed);
            const std::size_t at = out.size();
            out.resize(at + take * kChannels);
            downmixToStereo(downmix, sample.data() + sampleUsed * static_cast<std::size_t>(channels), take,
                            out.data() + at);
            sampleUsed += take;
            position += static_cast<std::int64_t>(take);
        }
    }

    // Drops `frames` frames.
    void skip(std::int64_t frames) {
        while (frames > 0) {
            if (sampleUsed == sampleFrames && !nextSample()) return;
            const auto take = static_cast<std::size_t>(
                std::min<std::int64_t>(frames, static_cast<std::int64_t>(sampleFrames - sampleUsed)));
            sampleUsed += take;
            position += static_cast<std::int64_t>(take);
            frames -= static_cast<std::int64_t>(take);
        }
    }

    // Repositions the reader at `frame` (at or before the one wanted);
    // false when it refuses.
    bool rewind(std::int64_t frame) {
        PROPVARIANT at;
        PropVariantInit(&at);
        at.vt = VT_I8;
        at.hVal.QuadPart = frame * kUnitsPerSecond / rate;
        const HRESULT hr = reader->SetCurrentPosition(GUID_NULL, at);
        sampleFrames = sampleUsed = 0;
        ended = false;
        if (FAILED(hr)) {
            ended = true;
            return fail("SetCurrentPosition", hr);
        }
        position = frame;
        return true;
    }

    void seek(std::int64_t target) {
        if (target >= position && !ended) {
            skip(target - position);
            return;
        }
        const std::int64_t from = std::max<std::int64_t>(0, target - rate);
        if (from > 0 && rewind(from) && nextSample() && sampleTime >= 0) {
            // Where it landed, to the nearest frame.
            const std::int64_t landed = (sampleTime * rate + kUnitsPerSecond / 2) / kUnitsPerSecond;
            if (landed <= target) {
                position = landed;
                skip(target - position);
                return;
            }
        }
        if (rewind(0)) skip(target);
    }
};

// Between the source and its reader's thread.
struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    std::function<void(Decoding&)> job;  // guarded by mutex
    bool busy = false;                   // a job is waiting or running; guarded by mutex
    bool quit = false;                   // guarded by mutex
    bool finished = false;               // the thread let go of everything; guarded by mutex
    Decoding decoding;                   // see Decoding
};

// The reader's thread: COM and Media Foundation for its life, one job at a
// time.
void serve(std::shared_ptr<Shared> shared) {
    Decoding& d = shared->decoding;
    d.comStarted = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (SUCCEEDED(d.comStarted)) d.mfStarted = d.api->MFStartup(MF_VERSION, MFSTARTUP_LITE);
    std::unique_lock lock(shared->mutex);
    for (;;) {
        shared->changed.wait(lock, [&] { return shared->quit || shared->busy; });
        if (shared->quit) break;
        auto job = std::move(shared->job);
        lock.unlock();
        job(d);
        lock.lock();
        shared->busy = false;
        shared->changed.notify_all();
    }
    lock.unlock();
    release(d.reader);
    if (SUCCEEDED(d.mfStarted)) d.api->MFShutdown();
    if (SUCCEEDED(d.comStarted)) CoUninitialize();
    lock.lock();
    shared->finished = true;
    shared->changed.notify_all();
}

class MediaFoundationSource final : public Source {
public:
    explicit MediaFoundationSource(const MfApi& api) : shared_(std::make_shared<Shared>()) {
        shared_->decoding.api = &api;
        thread_ = std::thread(serve, shared_);
    }

    ~MediaFoundationSource() override {
        if (!thread_.joinable()) return;
        std::unique_lock lock(shared_->mutex);
        shared_->quit = true;
        shared_->changed.notify_all();
        if (shared_->changed.wait_for(lock, kCloseDeadline, [this] { return shared_->finished; })) {
            lock.unlock();
            thread_.join();
        } else {
            lock.unlock();
            thread_.detach();
        }
    }

    bool open(const std::string& path, std::string* why) {
        if (!call([wide = text::wide(path)](Decoding& d) { d.opened = d.open(wide); }, kOpenDeadline,
                  "opening")) {
            *why = error_;
            return false;
        }
        if (!shared_->decoding.opened) {
            *why = shared_->decoding.error;
            return false;
        }
        rate_ = shared_->decoding.rate;
        lengthMs_ = shared_->decoding.lengthMs;
        return true;
    }

    int sampleRate() const override { return rate_; }

    std::size_t render(float* out, std::size_t frames) override {
        if (frames == 0 || !call([frames](Decoding& d) { d.fill(frames); }, kReadDeadline, "reading"))
            return 0;
        const std::vector<float>& got = shared_->decoding.out;
        std::copy(got.begin(), got.end(), out);
        return got.size() / kChannels;
    }

    void seek(std::int64_t ms) override {
        const std::int64_t frame = frameAtMs(lengthMs_ >= 0 ? std::min(ms, lengthMs_) : ms, rate_);
        call([frame](Decoding& d) { d.seek(frame); }, kSeekDeadline, "seeking");
    }

    std::int64_t lengthMs() const override { return lengthMs_; }

private:
    // Runs `job` on the reader's thread. False when the source was given up
    // on, now or before: the reader did not answer within `deadline`. A job
    // given up on may still run later, so a job captures values only, never
    // the caller's locals or buffers.
    template <typename Job>
    bool call(Job job, Clock::duration deadline, const char* doing) {
        if (abandoned_) return false;
        std::unique_lock lock(shared_->mutex);
        shared_->job = std::move(job);
        shared_->busy = true;
        shared_->changed.notify_all();
        if (shared_->changed.wait_for(lock, deadline, [this] { return !shared_->busy; })) return true;
        // Left behind: the thread quits when the call returns, if ever.
        shared_->quit = true;
        lock.unlock();
        thread_.detach();
        abandoned_ = true;
        error_ = std::string("Media Foundation did not answer in time (") + doing + ")";
        return false;
    }

    std::shared_ptr<Shared> shared_;
    std::thread thread_;
    bool abandoned_ = false;
    std::string error_;
    int rate_ = 0;
    std::int64_t lengthMs_ = -1;
};

}  // namespace

std::unique_ptr<Source> openMediaFoundationSource(const std::string& path, std::string* why) {
    const MfApi* api = mfApi(why);
    if (api == nullptr) return nullptr;
    auto source = std::make_unique<MediaFoundationSource>(*api);
    if (!source->open(path, why)) return nullptr;
    return source;
}

}  // namespace velquora::audio
