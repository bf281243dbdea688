// A media player that never loads anything: stands in for the engine where
// it has no output for the platform yet, so the window and every handler run.
#pragma once

#include "platform/units.h"

namespace velquora::win32 {

class NullPlayer final : public platform::MediaPlayer {
public:
    void open(const platform::Text&) override {}
    void playFrom(int) override {}
    void followUp() override {}
    int state() const override { return kNothingLoaded; }
    int position() const override { return 0; }
    void pause() override {}
    void stop() override {}
    void setVolume(int, int) override {}
};

}  // namespace velquora::win32
