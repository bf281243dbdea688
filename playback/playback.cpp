/*
 * Turns each user action into calls on the shared units, which hold the state between handlers:
 * the file picked in the dialog goes to the player, a play click also lists its name, and pause
 * and seek branch on the player's state.
 */
#include "playback/playback.h"

namespace velquora::playback {

void Handlers::打开() const {
    u_.通用对话框1.setFilter(kOpenFilter);
    if (!u_.通用对话框1.showOpen()) return;
    const platform::Text file = u_.通用对话框1.fileName().value_or("");
    u_.媒体播放1.open(file);
}

void Handlers::播放按钮被单击() const {
    u_.媒体播放1.playFrom(-1);
    u_.媒体播放1.followUp();
    u_.列表框1.addRow(u_.通用对话框1.fileName().value_or(""));
    u_.透明标签1.setCaption(u_.通用对话框1.fileName().value_or(""));
}

void Handlers::暂停按钮被单击() const {
    if (u_.媒体播放1.state() == platform::MediaPlayer::kPlaying) {
        u_.媒体播放1.pause();
        return;
    }
    // Stopped or nothing loaded comes here too, not just paused.
    u_.媒体播放1.playFrom(u_.媒体播放1.position());
}

void Handlers::停止按钮被单击() const { u_.媒体播放1.stop(); }

void Handlers::滑块条1位置被改变() const {
    const int first = u_.滑块条1.position();
    const int second = u_.滑块条1.position();
    u_.媒体播放1.setVolume(first, second);
}

void Handlers::媒体控制请求定位() const {
    const int target = u_.媒体控制.seekTarget();
    switch (u_.媒体播放1.state()) {
        case platform::MediaPlayer::kPlaying:
            u_.媒体播放1.playFrom(target);
            return;
        case platform::MediaPlayer::kPaused:
            u_.媒体播放1.movePaused(target);
            return;
        default:
            // A seek request with nothing playing or paused is dropped.
            return;
    }
}

}  // namespace velquora::playback
