// The audio device on Linux and other desktop Unixes: SDL2. The device
// object calls every member on its own thread, one call at a time.
#define SDL_MAIN_HANDLED
#include <SDL.h>
#include <dlfcn.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <thread>
#include <vector>

#include "platform/audio/output.h"
#include "platform/audio/stream_identity.h"

namespace velquora::audio {
namespace {

void quietAlsa(const char*, int, const char*, int, const char*, ...) {}

// SDL's ALSA back end lets libasound print its errors ("cannot find card 0")
// to stderr; the engine prints nothing, so give libasound a silent handler
// when SDL has loaded it.
void silenceAlsa() {
    void* alsa = dlopen("libasound.so.2", RTLD_LAZY | RTLD_NOLOAD);
    if (alsa == nullptr) return;
    using Handler = void (*)(const char*, int, const char*, int, const char*, ...);
    using SetHandler = int (*)(Handler);
    if (auto set = reinterpret_cast<SetHandler>(dlsym(alsa, "snd_lib_error_set_handler"))) set(quietAlsa);
    dlclose(alsa);
}

void quietSdlLog(void*, int, SDL_LogPriority, const char*) {}

class SdlOutput final : public Output {
public:
    explicit SdlOutput(Feed& feed) : feed_(feed) {}
    ~SdlOutput() override {
        close();
        if (initialised_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
        // Nothing else in the program uses SDL: free what it keeps (hints...).
        if (SDL_WasInit(SDL_INIT_EVERYTHING) == 0) SDL_Quit();
        // And what it keeps for this thread (its error text): the device
        // thread is not one SDL made, so SDL would never free it itself.
        SDL_TLSCleanup();
    }

    // Opens the default device of the driver SDL started; if it opens none
    // (a sound server that is not there, a driver with no device), tries
    // SDL's other drivers in its order before giving up, unless the user
    // named one (SDL_AUDIODRIVER). lastError() then has each one's reason.
    bool open(int rate) override {
        close();
        if (!initialised_ && !initialise()) return false;
        if (openDevice(rate)) return true;
        const char* named = SDL_getenv("SDL_AUDIODRIVER");
        if (named != nullptr && *named != '\0') return false;
        const std::string first = driver();
        std::string reasons = first + ": " + error_;
        for (int i = 0; i < SDL_GetNumAudioDrivers(); ++i) {
            const std::string other = SDL_GetAudioDriver(i);
            // Not outputs a person hears (a file in the working folder,
            // silence), and sndio, which on Linux plays through ALSA (tried
            // already) and prints its errors.
            if (other == first || other == "disk" || other == "dummy" || other == "sndio") continue;
            SDL_AudioQuit();
            if (SDL_AudioInit(other.c_str()) != 0) {
                reasons += "; " + other + ": SDL_AudioInit: " + SDL_GetError();
                continue;
            }
            silenceAlsa();
            if (openDevice(rate)) return true;
            reasons += "; " + other + ": " + error_;
        }
        error_ = reasons;
        return false;
    }
    void close() override {
        if (device_ == 0) return;
        SDL_CloseAudioDevice(device_);
        device_ = 0;
    }
    void setRunning(bool run) override {
        // Takes the device's lock: no callback is running once it returns.
        if (device_ != 0) SDL_PauseAudioDevice(device_, run ? 0 : 1);
    }
    bool lost() const override {
        return device_ != 0 && SDL_GetAudioDeviceStatus(device_) == SDL_AUDIO_STOPPED;
    }
    std::string name() const override { return "sdl:" + driver(); }
    std::string lastError() const override { return error_; }

private:
    static std::string driver() {
        const char* name = SDL_GetCurrentAudioDriver();
        return name ? name : "?";
    }

    bool openDevice(int rate) {
        SDL_AudioSpec want{};
        want.freq = rate;
        want.format = AUDIO_F32SYS;
        want.channels = 2;
        // About 17 ms a callback, whatever the rate: short enough that a pause
        // is silent within a few tens of milliseconds of the click, long
        // enough that a busy machine does not starve the sound server.
        want.samples = static_cast<Uint16>(std::clamp(rate * 7 / 400, 128, 4096));
        want.callback = &SdlOutput::callback;
        want.userdata = this;
        SDL_AudioSpec have{};
        device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
        silenceAlsa();
        if (device_ == 0) error_ = std::string("SDL_OpenAudioDevice: ") + SDL_GetError();
        return device_ != 0;
    }

    bool initialise() {
        SDL_SetMainReady();
        // SDL would otherwise install handlers that swallow SIGINT and SIGTERM.
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        SDL_LogSetOutputFunction(quietSdlLog, nullptr);
        // How the sound server names the stream (SDL_Quit forgets hints: set
        // them at every start).
        const StreamIdentity identity = streamIdentity();
        if (!identity.name.empty()) {
            SDL_SetHint(SDL_HINT_AUDIO_DEVICE_APP_NAME, identity.name.c_str());
            SDL_SetHint(SDL_HINT_AUDIO_DEVICE_STREAM_NAME, identity.name.c_str());
        }
        if (!identity.role.empty()) {
            // For PipeWire, whose roles are capitalised ("Music").
            std::string role = identity.role;
            role[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(role[0])));
            SDL_SetHint(SDL_HINT_AUDIO_DEVICE_STREAM_ROLE, role.c_str());
        }
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
            error_ = std::string("SDL_InitSubSystem: ") + SDL_GetError();
            if (SDL_WasInit(SDL_INIT_EVERYTHING) == 0) SDL_Quit();
            return false;
        }
        silenceAlsa();
        initialised_ = true;
        return true;
    }

    static void callback(void* self, Uint8* stream, int bytes) {
        auto* out = reinterpret_cast<float*>(stream);
        static_cast<SdlOutput*>(self)->feed_.process(out,
                                                     static_cast<std::size_t>(bytes) / (2 * sizeof(float)));
    }

    Feed& feed_;
    bool initialised_ = false;
    SDL_AudioDeviceID device_ = 0;
    std::string error_;
};

}  // namespace

std::unique_ptr<Output> makeDeviceOutput(Feed& feed) { return std::make_unique<SdlOutput>(feed); }

}  // namespace velquora::audio
