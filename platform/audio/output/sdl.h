// The SDL2 output (sdl.cpp): SDL's own audio thread pulls from the mixer
// every period of about 17 ms.
#pragma once

#include <memory>

#include "platform/audio/output/output.h"

namespace velquora::audio {

// Nothing is loaded or initialised until open(). Its members are called as
// the keeper calls any device output's: on its call thread.
std::unique_ptr<Output> makeSdlOutput(Feed& feed);

}  // namespace velquora::audio
