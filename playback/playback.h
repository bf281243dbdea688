// Opening and playing a file; pause/resume, stop, volume and seeking.
// Each handler runs on the UI thread, takes no arguments, keeps nothing
// between calls and returns at once: the units hold all state.
#pragma once

#include "platform/units.h"

namespace velquora::playback {

// The filter set on the file dialog before every showing.
inline constexpr const char* kOpenFilter =
    "Velquora播放器支持的文件（*.mp3）|*.mp3|Velquora播放器支持的文件（*.mid）|*.mid|所有文件|*.*";

class Handlers {
public:
    explicit Handlers(const platform::Units& units) : u_(units) {}

    // Menu item "打开" chosen.
    void 打开() const;
    // Click on 播放按钮.
    void 播放按钮被单击() const;
    // Click on 暂停按钮: pauses when playing, otherwise plays from the
    // position the player reports.
    void 暂停按钮被单击() const;
    // Click on 停止按钮.
    void 停止按钮被单击() const;
    // Position of 滑块条1 changed.
    void 滑块条1位置被改变() const;
    // The media controls ask for another position (媒体控制's seek target):
    // a playing file plays on from there, a paused one stays paused there.
    void 媒体控制请求定位() const;

private:
    platform::Units u_;
};

}  // namespace velquora::playback
