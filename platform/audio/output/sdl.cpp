// The audio device on Linux and other desktop Unixes: SDL2, opened with
// dlopen on the first device open (on the call thread), not at program
// start: until a file plays, the program maps none of SDL2 and what it loads
// (the sound server's client library, ALSA, Wayland and X extensions). The
// output keeper calls every member on its own thread, one call at a time.
#define SDL_MAIN_HANDLED
#include <SDL.h>
#include <dlfcn.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "platform/audio/output/output.h"
#include "platform/audio/output/sdl.h"
#include "platform/audio/output/sdl_driver.h"
#include "platform/audio/base/shared_library.h"
#include "platform/audio/output/stream_identity.h"

namespace velquora::audio {
namespace {

#define VELQUORA_SDL_FUNCTIONS(X) \
    X(SDL_AudioInit)              \
    X(SDL_AudioQuit)              \
    X(SDL_CloseAudioDevice)       \
    X(SDL_GetAudioDeviceStatus)   \
    X(SDL_GetAudioDriver)         \
    X(SDL_GetCurrentAudioDriver)  \
    X(SDL_GetError)               \
    X(SDL_GetNumAudioDrivers)     \
    X(SDL_InitSubSystem)          \
    X(SDL_LogSetOutputFunction)   \
    X(SDL_OpenAudioDevice)        \
    X(SDL_PauseAudioDevice)       \
    X(SDL_Quit)                   \
    X(SDL_QuitSubSystem)          \
    X(SDL_SetHint)                \
    X(SDL_SetMainReady)           \
    X(SDL_TLSCleanup)             \
    X(SDL_WasInit)

// The functions of SDL2 this output calls, named as SDL names them.
struct Sdl {
#define VELQUORA_SDL_MEMBER(name) decltype(&::name) name = nullptr;
    VELQUORA_SDL_FUNCTIONS(VELQUORA_SDL_MEMBER)
#undef VELQUORA_SDL_MEMBER
    bool ok = false;
    std::string why;
};

Sdl loadSdl() {
    Sdl sdl;
    sdl.ok = loadFunctions(
        "libSDL2-2.0.so.0",
        [&](const SharedLibrary& lib, std::string& missing) {
#define VELQUORA_SDL_RESOLVE(name) resolve(lib, sdl.name, #name, missing);
            VELQUORA_SDL_FUNCTIONS(VELQUORA_SDL_RESOLVE)
#undef VELQUORA_SDL_RESOLVE
        },
        &sdl.why);
    return sdl;
}

// SDL2, loaded by the first caller; nullptr with the reason in `why`.
const Sdl* sdlLibrary(std::string* why) {
    static const Sdl sdl = loadSdl();
    if (!sdl.ok) {
        *why = sdl.why;
        return nullptr;
    }
    return &sdl;
}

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
        if (sdl_ == nullptr) return;
        close();
        if (initialised_) sdl_->SDL_QuitSubSystem(SDL_INIT_AUDIO);
        // Nothing else in the program uses SDL: free what it keeps (hints...).
        if (sdl_->SDL_WasInit(SDL_INIT_EVERYTHING) == 0) sdl_->SDL_Quit();
        // And what it keeps for this thread (its error text): the device
        // thread is not one SDL made, so SDL would never free it itself.
        sdl_->SDL_TLSCleanup();
    }

    // Opens the default device of the driver SDL started; if it opens none
    // (a sound server that is not there, a driver with no device), tries
    // SDL's other drivers in its order before giving up, unless the user
    // named one (SDL_AUDIODRIVER). lastError() then has each one's reason.
    bool open(int rate) override {
        if (sdl_ == nullptr && (sdl_ = sdlLibrary(&error_)) == nullptr) return false;
        close();
        if (!initialised_ && !initialise()) return false;
        if (openDevice(rate)) return true;
        const char* named = std::getenv("SDL_AUDIODRIVER");
        if (named != nullptr && *named != '\0') return false;
        const std::string first = driver();
        std::string reasons = first + ": " + error_;
        for (int i = 0; i < sdl_->SDL_GetNumAudioDrivers(); ++i) {
            const std::string other = sdl_->SDL_GetAudioDriver(i);
            // Not outputs a person hears (a file in the working folder,
            // silence), and sndio, which on Linux plays through ALSA (tried
            // already) and prints its errors.
            if (other == first || other == "disk" || other == "dummy" || other == "sndio") continue;
            sdl_->SDL_AudioQuit();
            if (sdl_->SDL_AudioInit(other.c_str()) != 0) {
                reasons += "; " + other + ": SDL_AudioInit: " + sdl_->SDL_GetError();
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
        sdl_->SDL_CloseAudioDevice(device_);
        device_ = 0;
    }
    void setRunning(bool run) override {
        // Takes the device's lock: no callback is running once it returns.
        if (device_ != 0) sdl_->SDL_PauseAudioDevice(device_, run ? 0 : 1);
    }
    bool lost() const override {
        return device_ != 0 && sdl_->SDL_GetAudioDeviceStatus(device_) == SDL_AUDIO_STOPPED;
    }
    std::string name() const override { return "sdl:" + (sdl_ ? driver() : std::string("?")); }
    std::string lastError() const override { return error_; }

private:
    std::string driver() const {
        const char* name = sdl_->SDL_GetCurrentAudioDriver();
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
        device_ = sdl_->SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
        silenceAlsa();
        if (device_ == 0) error_ = std::string("SDL_OpenAudioDevice: ") + sdl_->SDL_GetError();
        return device_ != 0;
    }

    bool initialise() {
        sdl_->SDL_SetMainReady();
        // SDL would otherwise install handlers that swallow SIGINT and SIGTERM.
        sdl_->SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        sdl_->SDL_LogSetOutputFunction(quietSdlLog, nullptr);
        // How the sound server names the stream (SDL_Quit forgets hints: set
        // them at every start).
        const StreamIdentity identity = streamIdentity();
        if (!identity.name.empty()) {
            sdl_->SDL_SetHint(SDL_HINT_AUDIO_DEVICE_APP_NAME, identity.name.c_str());
            sdl_->SDL_SetHint(SDL_HINT_AUDIO_DEVICE_STREAM_NAME, identity.name.c_str());
        }
        if (!identity.role.empty()) {
            // For PipeWire, whose roles are capitalised ("Music").
            std::string role = identity.role;
            role[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(role[0])));
            sdl_->SDL_SetHint(SDL_HINT_AUDIO_DEVICE_STREAM_ROLE, role.c_str());
        }
        // PipeWire first where it is the only sound server (sdl_driver.h);
        // should it not start, SDL's own order. Either way open() goes on to
        // SDL's other drivers if the first opens no device. The hint, not the
        // variable, so open() still tells a driver the user named.
        const std::string first = firstSdlAudioDriver();
        bool started = false;
        if (!first.empty()) {
            sdl_->SDL_SetHint(SDL_HINT_AUDIODRIVER, first.c_str());
            started = sdl_->SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
            if (!started) sdl_->SDL_SetHint(SDL_HINT_AUDIODRIVER, nullptr);
        }
        if (!started && sdl_->SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
            error_ = std::string("SDL_InitSubSystem: ") + sdl_->SDL_GetError();
            if (sdl_->SDL_WasInit(SDL_INIT_EVERYTHING) == 0) sdl_->SDL_Quit();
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
    const Sdl* sdl_ = nullptr;
    bool initialised_ = false;
    SDL_AudioDeviceID device_ = 0;
    std::string error_;
};

}  // namespace

std::unique_ptr<Output> makeSdlOutput(Feed& feed) { return std::make_unique<SdlOutput>(feed); }

}  // namespace velquora::audio
