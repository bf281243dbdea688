// An LD_PRELOAD shim over SDL's device open, for tests that start the real
// program: with VELQUORA_SDL_FAULT=open-hangs, SDL_OpenAudioDevice never
// returns (blocked); with open-spins it never returns and burns a core, as
// libpulse was once seen to do when the sound server died at the wrong
// moment. On entering, it creates the file VELQUORA_SDL_FAULT_MARK, so the
// test knows the program is inside the call. Otherwise it passes the call on.
#include <SDL.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

extern "C" SDL_AudioDeviceID SDL_OpenAudioDevice(const char* device, int iscapture,
                                                 const SDL_AudioSpec* desired, SDL_AudioSpec* obtained,
                                                 int allowedChanges) {
    const char* fault = std::getenv("VELQUORA_SDL_FAULT");
    const bool hang = fault != nullptr && std::strcmp(fault, "open-hangs") == 0;
    const bool spin = fault != nullptr && std::strcmp(fault, "open-spins") == 0;
    if (hang || spin) {
        if (const char* mark = std::getenv("VELQUORA_SDL_FAULT_MARK")) {
            const int fd = ::open(mark, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (fd >= 0) ::close(fd);
        }
        if (hang) {
            while (true) ::pause();
        }
        volatile unsigned long turns = 0;
        while (true) turns = turns + 1;
    }
    using Open = SDL_AudioDeviceID (*)(const char*, int, const SDL_AudioSpec*, SDL_AudioSpec*, int);
    // The program opens SDL2 itself, privately (RTLD_LOCAL), by the time it
    // calls here: the real function is in that already-loaded library.
    static const auto real = [] {
        void* sdl = dlopen("libSDL2-2.0.so.0", RTLD_LAZY | RTLD_NOLOAD);
        return reinterpret_cast<Open>(sdl != nullptr ? dlsym(sdl, "SDL_OpenAudioDevice") : nullptr);
    }();
    if (real == nullptr) return 0;
    return real(device, iscapture, desired, obtained, allowedChanges);
}
