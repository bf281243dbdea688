#include "platform/audio/output/win32.h"

// windows.h first: the other Windows headers build on its types.
// clang-format off
#include <windows.h>
#include <audioclient.h>
#include <audiopolicy.h>
#include <mmdeviceapi.h>
#include <mmreg.h>
#include <mmsystem.h>
// clang-format on

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/output/stream_identity.h"
#include "platform/text/text.h"

namespace velquora::audio {
namespace {

// KSDATAFORMAT_SUBTYPE_IEEE_FLOAT, spelled out so no GUID library is needed.
constexpr GUID kFloatSubtype{0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
constexpr int kBuffers = 3;
constexpr int kBufferMs = 8;
constexpr DWORD kDrainWaitMs = 200;  // a device that stopped returning buffers

// "what: 0x88890004": a failed call and its HRESULT, as Windows reports it.
std::string failure(const char* what, HRESULT hr) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
    return std::string(what) + ": " + code;
}

// "what: MMRESULT 4": a failed waveOut call and its result.
std::string failure(const char* what, MMRESULT result) {
    return std::string(what) + ": MMRESULT " + std::to_string(result);
}

// An auto-reset event for a call thread to wait on; nullptr (and why in
// `error`) when there is none.
HANDLE newEvent(std::string* error) {
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!event) *error = failure("CreateEventW", HRESULT_FROM_WIN32(GetLastError()));
    return event;
}

class WaveOutput final : public Output {
public:
    explicit WaveOutput(Feed& feed) : feed_(feed) {}
    ~WaveOutput() override { close(); }

    bool open(int rate) override {
        close();
        event_ = newEvent(&error_);
        if (!event_) return false;
        float_ = true;
        if (!openDevice(rate, true)) {
            float_ = false;
            if (!openDevice(rate, false)) {
                CloseHandle(event_);
                event_ = nullptr;
                return false;
            }
        }
        frames_ = static_cast<std::size_t>(std::max(64, rate * kBufferMs / 1000));
        mix_.assign(frames_ * 2, 0.0f);
        for (Buffer& b : buffers_) {
            b.data.assign(frames_ * 2 * (float_ ? sizeof(float) : sizeof(std::int16_t)), 0);
            b.header = WAVEHDR{};
            b.header.lpData = reinterpret_cast<LPSTR>(b.data.data());
            b.header.dwBufferLength = static_cast<DWORD>(b.data.size());
            waveOutPrepareHeader(device_, &b.header, sizeof b.header);
            b.header.dwFlags |= WHDR_DONE;  // free to fill
        }
        quit_ = false;
        running_ = false;
        lost_ = false;
        thread_ = std::thread([this] { loop(); });
        return true;
    }

    void close() override {
        if (!device_) return;
        setRunning(false);
        quit_ = true;
        SetEvent(event_);
        if (thread_.joinable()) thread_.join();
        waveOutReset(device_);
        for (Buffer& b : buffers_) waveOutUnprepareHeader(device_, &b.header, sizeof b.header);
        waveOutClose(device_);
        device_ = nullptr;
        CloseHandle(event_);
        event_ = nullptr;
    }

    void setRunning(bool run) override {
        if (!device_) return;
        {
            // Held by the call thread across each mixer call: once this
            // returns, no call is in progress and none follows.
            std::lock_guard lock(mixing_);
            running_ = run;
        }
        if (run) {
            SetEvent(event_);
            return;
        }
        // Let what is queued (the mixer's fade-out) play to its end, then
        // make sure the device holds nothing more.
        for (DWORD waited = 0; waited < kDrainWaitMs && !allDone(); ++waited) Sleep(1);
        waveOutReset(device_);
    }

    bool lost() const override { return lost_; }
    std::string name() const override { return float_ ? "waveout" : "waveout:pcm16"; }
    std::string lastError() const override {
        std::lock_guard lock(mixing_);
        return error_;
    }

private:
    struct Buffer {
        WAVEHDR header{};
        std::vector<std::uint8_t> data;
    };

    bool openDevice(int rate, bool asFloat) {
        WAVEFORMATEX format{};
        format.wFormatTag = asFloat ? WAVE_FORMAT_IEEE_FLOAT : WAVE_FORMAT_PCM;
        format.nChannels = 2;
        format.nSamplesPerSec = static_cast<DWORD>(rate);
        format.wBitsPerSample = asFloat ? 32 : 16;
        format.nBlockAlign = static_cast<WORD>(format.nChannels * format.wBitsPerSample / 8);
        format.nAvgBytesPerSec = format.nSamplesPerSec * format.nBlockAlign;
        const MMRESULT result = waveOutOpen(&device_, WAVE_MAPPER, &format,
                                            reinterpret_cast<DWORD_PTR>(event_), 0, CALLBACK_EVENT);
        if (result != MMSYSERR_NOERROR)
            error_ = failure(asFloat ? "waveOutOpen (float)" : "waveOutOpen (16-bit)", result);
        return result == MMSYSERR_NOERROR;
    }

    bool allDone() const {
        return std::all_of(buffers_.begin(), buffers_.end(),
                           [](const Buffer& b) { return (b.header.dwFlags & WHDR_DONE) != 0; });
    }

    // The call thread: refills each buffer the device has finished with.
    void loop() {
        SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
        while (!quit_) {
            WaitForSingleObject(event_, 50);
            std::lock_guard lock(mixing_);
            if (!running_ || quit_) continue;
            for (Buffer& b : buffers_) {
                if (!(b.header.dwFlags & WHDR_DONE)) continue;
                feed_.process(mix_.data(), frames_);
                if (float_) {
                    std::copy(mix_.begin(), mix_.end(), reinterpret_cast<float*>(b.data.data()));
                } else {
                    auto* pcm = reinterpret_cast<std::int16_t*>(b.data.data());
                    for (std::size_t i = 0; i < mix_.size(); ++i)
                        pcm[i] = static_cast<std::int16_t>(
                            std::lround(std::clamp(mix_[i], -1.0f, 1.0f) * 32767.0f));
                }
                b.header.dwFlags &= ~static_cast<DWORD>(WHDR_DONE);
                const MMRESULT result = waveOutWrite(device_, &b.header, sizeof b.header);
                if (result != MMSYSERR_NOERROR) {
                    b.header.dwFlags |= WHDR_DONE;
                    error_ = failure("waveOutWrite", result);
                    lost_ = true;
                }
            }
        }
    }

    Feed& feed_;
    HWAVEOUT device_ = nullptr;
    HANDLE event_ = nullptr;
    bool float_ = true;
    std::size_t frames_ = 0;
    std::array<Buffer, kBuffers> buffers_;
    std::vector<float> mix_;
    std::thread thread_;
    mutable std::mutex mixing_;
    bool running_ = false;  // guarded by mixing_
    std::string error_;     // guarded by mixing_ while the call thread runs
    std::atomic<bool> quit_{false};
    std::atomic<bool> lost_{false};
};

// Tells when the default render endpoint is no longer the one in use: a
// change of the default (the user chose other speakers, headphones were
// plugged in) counts as a loss, so that the output keeper opens the new
// default, as the system's own players follow it. Windows calls it on a
// thread of its own; it only sets a flag.
class DefaultWatch final : public IMMNotificationClient {
public:
    std::atomic<bool> changed{false};

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (iid == __uuidof(IUnknown) || iid == __uuidof(IMMNotificationClient)) {
            *out = static_cast<IMMNotificationClient*>(this);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // Owned by the output, which unregisters it before it goes.
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE OnDefaultDeviceChanged(EDataFlow flow, ERole role, LPCWSTR) override {
        if (flow == eRender && role == eConsole) changed = true;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnDeviceStateChanged(LPCWSTR, DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnDeviceAdded(LPCWSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnDeviceRemoved(LPCWSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnPropertyValueChanged(LPCWSTR, const PROPERTYKEY) override { return S_OK; }
};

// Shared-mode WASAPI on the default render endpoint, event driven: the
// device asks every period (10 ms in the usual shared mode) for what it can
// take. All of it runs on the output's own thread, which owns COM; the
// output keeper's thread only posts start and stop to it and waits for them
// to be done. An endpoint that went away (AUDCLNT_E_DEVICE_INVALIDATED from
// any call) or a new default endpoint makes it lost(); the keeper then opens
// the default endpoint afresh, or tries again until there is one.
class WasapiOutput final : public Output {
public:
    explicit WasapiOutput(Feed& feed) : feed_(feed) {}
    ~WasapiOutput() override { close(); }

    bool open(int rate) override {
        close();
        event_ = newEvent(&error_);
        if (!event_) return false;
        quit_ = false;
        ready_ = false;
        running_ = false;
        want_ = false;
        lost_ = false;
        rate_ = static_cast<UINT32>(rate);
        thread_ = std::thread([this, rate] { loop(rate); });
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return ready_; });
        if (opened_) return true;
        lock.unlock();
        close();
        return false;
    }

    void close() override {
        if (!thread_.joinable()) return;
        {
            std::lock_guard lock(mutex_);
            quit_ = true;
        }
        SetEvent(event_);
        thread_.join();
        CloseHandle(event_);
        event_ = nullptr;
    }

    void setRunning(bool run) override {
        if (!thread_.joinable()) return;
        std::unique_lock lock(mutex_);
        want_ = run;
        const std::uint64_t request = ++requested_;
        SetEvent(event_);
        // Done when the call thread has acted: started, or stopped after
        // playing out what it had (the mixer's fade-out); no mixer call
        // follows a stop.
        changed_.wait_for(lock, std::chrono::seconds(2),
                          [&] { return acknowledged_ >= request || !opened_; });
    }

    bool lost() const override { return lost_ || watch_.changed; }
    std::string name() const override {
        return "wasapi:" + std::to_string(rate_ > 0 ? bufferFrames_ * 1000 / rate_ : 0) + "ms";
    }
    std::string lastError() const override {
        std::lock_guard lock(mutex_);
        if (error_.empty() && watch_.changed) return "the default device changed";
        return error_;
    }

private:
    // Whether `hr` succeeded; if not, says which call failed. Call thread.
    bool ok(HRESULT hr, const char* what) {
        if (SUCCEEDED(hr)) return true;
        std::lock_guard lock(mutex_);
        error_ = failure(what, hr);
        return false;
    }

    bool start(int rate) {
        if (!ok(CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                                 __uuidof(IMMDeviceEnumerator), reinterpret_cast<void**>(&enumerator_)),
                "CoCreateInstance(MMDeviceEnumerator)"))
            return false;
        if (!ok(enumerator_->GetDefaultAudioEndpoint(eRender, eConsole, &device_), "GetDefaultAudioEndpoint"))
            return false;
        // Without the watch (a system that will not take it) the endpoint
        // is still left once it goes away.
        watch_.changed = false;
        watching_ = SUCCEEDED(enumerator_->RegisterEndpointNotificationCallback(&watch_));
        if (!ok(device_->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr,
                                  reinterpret_cast<void**>(&client_)),
                "IMMDevice::Activate"))
            return false;
        WAVEFORMATEXTENSIBLE format{};
        format.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
        format.Format.nChannels = 2;
        format.Format.nSamplesPerSec = static_cast<DWORD>(rate);
        format.Format.wBitsPerSample = 32;
        format.Format.nBlockAlign = 8;
        format.Format.nAvgBytesPerSec = format.Format.nSamplesPerSec * 8;
        format.Format.cbSize = sizeof format - sizeof format.Format;
        format.Samples.wValidBitsPerSample = 32;
        format.dwChannelMask = SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT;
        format.SubFormat = kFloatSubtype;
        // The shared engine converts the rate when it differs from its own.
        constexpr REFERENCE_TIME kBuffer = 200000;  // 20 ms, in 100 ns units
        const DWORD flags = AUDCLNT_STREAMFLAGS_EVENTCALLBACK | AUDCLNT_STREAMFLAGS_AUTOCONVERTPCM |
                            AUDCLNT_STREAMFLAGS_SRC_DEFAULT_QUALITY;
        if (!ok(client_->Initialize(AUDCLNT_SHAREMODE_SHARED, flags, kBuffer, 0,
                                    reinterpret_cast<WAVEFORMATEX*>(&format), nullptr),
                "IAudioClient::Initialize"))
            return false;
        if (!ok(client_->SetEventHandle(event_), "IAudioClient::SetEventHandle") ||
            !ok(client_->GetBufferSize(&bufferFrames_), "IAudioClient::GetBufferSize"))
            return false;
        if (!ok(client_->GetService(__uuidof(IAudioRenderClient), reinterpret_cast<void**>(&render_)),
                "IAudioClient::GetService"))
            return false;
        nameSession();
        return true;
    }

    // The volume mixer lists the stream's session by the program's name and
    // icon, as the Linux sound servers do, not as an unnamed stream. A session
    // that will not take them still plays.
    void nameSession() {
        const StreamIdentity identity = streamIdentity();
        if (identity.name.empty() && identity.icon.empty()) return;
        IAudioSessionControl* session = nullptr;
        if (FAILED(client_->GetService(__uuidof(IAudioSessionControl), reinterpret_cast<void**>(&session))))
            return;
        if (!identity.name.empty()) session->SetDisplayName(text::wide(identity.name).c_str(), nullptr);
        if (!identity.icon.empty()) session->SetIconPath(text::wide(identity.icon).c_str(), nullptr);
        session->Release();
    }

    void release() {
        if (watching_) enumerator_->UnregisterEndpointNotificationCallback(&watch_);
        watching_ = false;
        if (client_) client_->Stop();
        if (render_) render_->Release();
        if (client_) client_->Release();
        if (device_) device_->Release();
        if (enumerator_) enumerator_->Release();
        render_ = nullptr;
        client_ = nullptr;
        device_ = nullptr;
        enumerator_ = nullptr;
    }

    // Hands the device all it can take now. Call thread, holding `mutex_`.
    void fill() {
        UINT32 padding = 0;
        HRESULT hr = client_->GetCurrentPadding(&padding);
        if (FAILED(hr)) {
            error_ = failure("IAudioClient::GetCurrentPadding", hr);
            lost_ = true;
            return;
        }
        const UINT32 free = bufferFrames_ - padding;
        if (free == 0) return;
        BYTE* data = nullptr;
        hr = render_->GetBuffer(free, &data);
        if (FAILED(hr)) {
            error_ = failure("IAudioRenderClient::GetBuffer", hr);
            lost_ = true;
            return;
        }
        feed_.process(reinterpret_cast<float*>(data), free);
        render_->ReleaseBuffer(free, 0);
    }

    // Lets what the device holds play out, then stops it. Call thread.
    void drainAndStop() {
        for (int i = 0; i < 200; ++i) {
            UINT32 padding = 0;
            if (FAILED(client_->GetCurrentPadding(&padding)) || padding == 0) break;
            Sleep(1);
        }
        client_->Stop();
        client_->Reset();
    }

    void loop(int rate) {
        const bool com = ok(CoInitializeEx(nullptr, COINIT_MULTITHREADED), "CoInitializeEx");
        SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
        const bool ok = com && start(rate);
        {
            std::lock_guard lock(mutex_);
            opened_ = ok;
            ready_ = true;
        }
        changed_.notify_all();
        while (ok) {
            WaitForSingleObject(event_, 20);
            std::unique_lock lock(mutex_);
            if (quit_) break;
            if (want_ != running_) {
                if (want_) {
                    fill();
                    const HRESULT hr = client_->Start();
                    if (FAILED(hr)) {
                        error_ = failure("IAudioClient::Start", hr);
                        lost_ = true;
                    }
                } else {
                    drainAndStop();
                }
                running_ = want_;
            }
            if (acknowledged_ != requested_) {
                acknowledged_ = requested_;
                changed_.notify_all();
            }
            if (running_) fill();
        }
        release();
        {
            std::lock_guard lock(mutex_);
            opened_ = false;
        }
        changed_.notify_all();
        if (com) CoUninitialize();
    }

    Feed& feed_;
    HANDLE event_ = nullptr;
    std::thread thread_;
    IMMDeviceEnumerator* enumerator_ = nullptr;
    IMMDevice* device_ = nullptr;
    IAudioClient* client_ = nullptr;
    IAudioRenderClient* render_ = nullptr;
    UINT32 bufferFrames_ = 0;
    UINT32 rate_ = 0;
    DefaultWatch watch_;
    bool watching_ = false;  // the call thread's

    mutable std::mutex mutex_;  // guards what follows; the call thread holds it while it mixes
    std::condition_variable changed_;
    std::string error_;
    bool ready_ = false;
    bool opened_ = false;
    bool quit_ = false;
    bool want_ = false;
    bool running_ = false;
    std::uint64_t requested_ = 0;
    std::uint64_t acknowledged_ = 0;
    std::atomic<bool> lost_{false};
};

// WASAPI where it opens, waveOut otherwise (no endpoint that takes the
// stream's format even with conversion, or a system without WASAPI).
class WindowsOutput final : public Output {
public:
    explicit WindowsOutput(Feed& feed) : wasapi_(feed), wave_(feed) {}
    bool open(int rate) override {
        close();
        if (wasapi_.open(rate)) {
            active_ = &wasapi_;
        } else if (wave_.open(rate)) {
            active_ = &wave_;
        } else {
            error_ = "WASAPI " + wasapi_.lastError() + "; waveOut " + wave_.lastError();
        }
        return active_ != nullptr;
    }
    void close() override {
        if (active_) active_->close();
        active_ = nullptr;
    }
    void setRunning(bool run) override {
        if (active_) active_->setRunning(run);
    }
    bool lost() const override { return active_ && active_->lost(); }
    std::string name() const override { return active_ ? active_->name() : "none"; }
    std::string lastError() const override { return active_ ? active_->lastError() : error_; }

private:
    WasapiOutput wasapi_;
    WaveOutput wave_;
    Output* active_ = nullptr;
    std::string error_;
};

}  // namespace

std::unique_ptr<Output> makeWindowsOutput(Feed& feed) { return std::make_unique<WindowsOutput>(feed); }
std::unique_ptr<Output> makeDeviceOutput(Feed& feed) { return makeWindowsOutput(feed); }

}  // namespace velquora::audio
