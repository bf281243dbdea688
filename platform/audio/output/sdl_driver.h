// Which of SDL's audio drivers the SDL output starts with. SDL's own order
// tries PulseAudio (five connections), then ALSA, before PipeWire: on a
// desktop that runs PipeWire without its PulseAudio bridge that costs the
// first Play about 100 ms. Plain C++ (no SDL): the choice is made from the
// environment alone, so it is tested on any host.
//
// Threading: any thread; the process's environment must not change meanwhile.
#pragma once

#include <functional>
#include <string>

namespace velquora::audio {

// A variable of the environment (nullptr when unset), and whether a path
// exists.
using EnvironmentLookup = std::function<const char*(const char*)>;
using PathExists = std::function<bool(const std::string&)>;

// "pipewire" when a PipeWire server is there and no PulseAudio server is
// (nor PipeWire's PulseAudio bridge, which has the same socket); "" for
// SDL's own order: also whenever the user named a driver (SDL_AUDIODRIVER),
// a PulseAudio server (PULSE_SERVER), or the environment cannot tell.
std::string firstSdlAudioDriver(const EnvironmentLookup& getenv, const PathExists& exists);

// The same from this process's environment and file system.
std::string firstSdlAudioDriver();

}  // namespace velquora::audio
