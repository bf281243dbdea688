// 媒体播放1 on Windows: two players behind one. MIDI files play on the
// system's synthesizer (MidiOutPlayer), everything else through the engine.
// Every file is offered to both; each loads it on its own thread and only
// the one it suits keeps it, so which one plays is decided by the file's
// content without reading it on the UI thread. The one with a file loaded
// answers state() and position(); every command goes to both (the other,
// holding nothing, ignores it).
//
// UI thread only, like platform::MediaPlayer.
#pragma once

#include "platform/units.h"

namespace velquora::app {

class EitherPlayer final : public platform::MediaPlayer {
public:
    // `first` answers when both have something loaded.
    EitherPlayer(platform::MediaPlayer& first, platform::MediaPlayer& second)
        : first_(first), second_(second) {}

    void open(const platform::Text& path) override {
        first_.open(path);
        second_.open(path);
    }
    void playFrom(int positionMs) override {
        first_.playFrom(positionMs);
        second_.playFrom(positionMs);
    }
    void followUp() override {
        first_.followUp();
        second_.followUp();
    }
    int state() const override {
        const int s = first_.state();
        return s != kNothingLoaded ? s : second_.state();
    }
    int position() const override {
        return first_.state() != kNothingLoaded ? first_.position() : second_.position();
    }
    void pause() override {
        first_.pause();
        second_.pause();
    }
    void stop() override {
        first_.stop();
        second_.stop();
    }
    void setVolume(int left, int right) override {
        first_.setVolume(left, right);
        second_.setVolume(left, right);
    }

private:
    platform::MediaPlayer& first_;
    platform::MediaPlayer& second_;
};

}  // namespace velquora::app
