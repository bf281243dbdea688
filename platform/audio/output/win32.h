// The engine's sound on Windows: shared-mode WASAPI on the default output,
// event driven, with a 20 ms buffer; waveOut where WASAPI will not open.
// The WASAPI stream's audio session carries the name and icon of
// streamIdentity(); waveOut has no way to name its session, so there the
// volume mixer shows the program file's own description.
//
// A pause (the mixer's 10 ms fade-out) is rendered at the next period and
// heard once the device's buffer has played, so it reaches silence within
// some 40 ms of the request on WASAPI.
#pragma once

#include <memory>

#include "platform/audio/output/output.h"

namespace velquora::audio {

std::unique_ptr<Output> makeWindowsOutput(Feed& feed);

}  // namespace velquora::audio
