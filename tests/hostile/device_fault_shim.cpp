// An LD_PRELOAD shim over the device opens, for tests that start the real
// program: with VELQUORA_DEVICE_FAULT=open-hangs, the sound server's
// connection (libpulse's pa_context_connect, the native output's first call)
// and SDL's device open never return (blocked); with open-spins they never
// return and burn a core, as libpulse was once seen to do when the sound
// server died at the wrong moment. On entering, the shim creates the file
// VELQUORA_DEVICE_FAULT_MARK, so the test knows the program is inside the
// call. Otherwise it passes the call on.
#include <SDL.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <pulse/context.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace {

// Hangs or spins for ever when a fault is asked for; returns otherwise.
void faultIfAsked() {
    const char* fault = std::getenv("VELQUORA_DEVICE_FAULT");
    const bool hang = fault != nullptr && std::strcmp(fault, "open-hangs") == 0;
    const bool spin = fault != nullptr && std::strcmp(fault, "open-spins") == 0;
    if (!hang && !spin) return;
    if (const char* mark = std::getenv("VELQUORA_DEVICE_FAULT_MARK")) {
        const int fd = ::open(mark, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd >= 0) ::close(fd);
    }
    if (hang) {
        while (true) ::pause();
    }
    volatile unsigned long turns = 0;
    while (true) turns = turns + 1;
}

// The real function, from the library the program has already opened
// itself, privately (RTLD_LOCAL), by the time it calls here.
template <typename Fn>
Fn real(const char* soname, const char* name) {
    void* lib = dlopen(soname, RTLD_LAZY | RTLD_NOLOAD);
    return reinterpret_cast<Fn>(lib != nullptr ? dlsym(lib, name) : nullptr);
}

}  // namespace

extern "C" SDL_AudioDeviceID SDL_OpenAudioDevice(const char* device, int iscapture,
                                                 const SDL_AudioSpec* desired, SDL_AudioSpec* obtained,
                                                 int allowedChanges) {
    faultIfAsked();
    using Open = SDL_AudioDeviceID (*)(const char*, int, const SDL_AudioSpec*, SDL_AudioSpec*, int);
    static const auto open = real<Open>("libSDL2-2.0.so.0", "SDL_OpenAudioDevice");
    if (open == nullptr) return 0;
    return open(device, iscapture, desired, obtained, allowedChanges);
}

extern "C" int pa_context_connect(pa_context* c, const char* server, pa_context_flags_t flags,
                                  const pa_spawn_api* api) {
    faultIfAsked();
    using Connect = int (*)(pa_context*, const char*, pa_context_flags_t, const pa_spawn_api*);
    static const auto connect = real<Connect>("libpulse.so.0", "pa_context_connect");
    if (connect == nullptr) return -1;
    return connect(c, server, flags, api);
}
