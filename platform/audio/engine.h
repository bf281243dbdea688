// The media player engine behind 媒体播放1.
#pragma once

#include "platform/units.h"

namespace velquora::audio {

class Engine final : public platform::MediaPlayer {
public:
    // Cheap: no device, decoder or SoundFont is touched until first needed.
    Engine();
    ~Engine() override;

    void open(const platform::Text& path) override;
    void playFrom(int positionMs) override;
    void followUp() override;
    int state() const override;
    int position() const override;
    void pause() override;
    void stop() override;
    void setVolume(int left, int right) override;
};

}  // namespace velquora::audio
