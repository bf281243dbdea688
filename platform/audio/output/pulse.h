// The native PulseAudio output (pulse.cpp): a deep buffer in the sound
// server, taken back whenever what is heard must change.
#pragma once

#include <memory>

#include "platform/audio/output/output.h"

namespace velquora::audio {

// Nothing is loaded or connected until open(). Its members are called as
// the keeper calls any device output's: on its call thread.
std::unique_ptr<Output> makePulseOutput(Feed& feed);
// True when the last open failed because a server was there and did not
// answer in time (a stopped server), as opposed to there being none.
bool pulseDidNotAnswer(const Output& pulse);

}  // namespace velquora::audio
