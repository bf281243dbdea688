#include "platform/audio/output/sdl_driver.h"

#include <sys/stat.h>

#include <cstdlib>

namespace velquora::audio {
namespace {

std::string value(const EnvironmentLookup& getenv, const char* name) {
    const char* v = getenv(name);
    return v != nullptr ? std::string(v) : std::string();
}

}  // namespace

std::string firstSdlAudioDriver(const EnvironmentLookup& getenv, const PathExists& exists) {
    // The user's choice, which SDL reads itself; a PulseAudio server named.
    if (!value(getenv, "SDL_AUDIODRIVER").empty() || !value(getenv, "PULSE_SERVER").empty()) return "";

    // Where libpulse looks for its server's socket, and PipeWire for its own.
    const std::string runtime = value(getenv, "XDG_RUNTIME_DIR");
    std::string pulseDir = value(getenv, "PULSE_RUNTIME_PATH");
    if (pulseDir.empty() && !runtime.empty()) pulseDir = runtime + "/pulse";
    if (pulseDir.empty() || exists(pulseDir + "/native")) return "";

    // A remote named by the user is taken to be there; otherwise the
    // default socket in PipeWire's runtime folder.
    if (!value(getenv, "PIPEWIRE_REMOTE").empty()) return "pipewire";
    std::string pipewireDir = value(getenv, "PIPEWIRE_RUNTIME_DIR");
    if (pipewireDir.empty()) pipewireDir = runtime;
    if (!pipewireDir.empty() && exists(pipewireDir + "/pipewire-0")) return "pipewire";
    return "";
}

std::string firstSdlAudioDriver() {
    return firstSdlAudioDriver([](const char* name) { return std::getenv(name); },
                               [](const std::string& path) {
                                   struct stat st {};
                                   return ::stat(path.c_str(), &st) == 0;
                               });
}

}  // namespace velquora::audio
