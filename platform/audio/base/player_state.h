// What a player is asked to do and what it reports, shared by the engine and
// MidiOutPlayer: a file is loading or loaded (or nothing is), and the user
// wants it playing, paused or stopped. state() is a function of the two.
#pragma once

#include "platform/units.h"

namespace velquora::audio {

enum class Load { kNone, kLoading, kLoaded };
enum class Want { kStopped, kPlaying, kPaused };

// platform::MediaPlayer::state(): nothing loaded, else what is wanted (a file
// still loading reports what it will do once loaded).
constexpr int reportedState(Load load, Want want) {
    if (load == Load::kNone) return platform::MediaPlayer::kNothingLoaded;
    switch (want) {
        case Want::kPlaying:
            return platform::MediaPlayer::kPlaying;
        case Want::kPaused:
            return platform::MediaPlayer::kPaused;
        case Want::kStopped:
            break;
    }
    return platform::MediaPlayer::kStopped;
}

}  // namespace velquora::audio
