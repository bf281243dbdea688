// Placeholder: nothing is ever loaded.
#include "platform/audio/engine.h"

namespace velquora::audio {
Engine::Engine() = default;
Engine::~Engine() = default;
void Engine::open(const platform::Text&) {}
void Engine::playFrom(int) {}
void Engine::followUp() {}
int Engine::state() const { return kNothingLoaded; }
int Engine::position() const { return 0; }
void Engine::pause() {}
void Engine::stop() {}
void Engine::setVolume(int, int) {}
}  // namespace velquora::audio
