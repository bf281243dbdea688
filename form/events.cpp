/*
 * Turns a handler value from the wiring table into one call on the playback, playlist, links or
 * shell handlers, which are all built from the same units.
 */
#include "form/events.h"

namespace velquora {

Events::Events(const platform::Units& units)
    : shell_(units), playback_(units), playlist_(units), links_(units) {}

void Events::dispatch(form::Handler handler) const {
    using form::Handler;
    // There is no default case: a value without a line here does nothing, so a new handler needs
    // its own case.
    switch (handler) {
        case Handler::Open: return playback_.打开();
        case Handler::Play: return playback_.播放按钮被单击();
        case Handler::Pause: return playback_.暂停按钮被单击();
        case Handler::Stop: return playback_.停止按钮被单击();
        case Handler::Volume: return playback_.滑块条1位置被改变();
        case Handler::DeleteSelected: return playlist_.从列表中删除选中项按钮被单击();
        case Handler::ClearPlaylist: return playlist_.清空播放列表按钮被单击();
        case Handler::Website: return links_.访问官方网站();
        case Handler::Forum: return links_.访问官方论坛();
        case Handler::Exit: return shell_.退出按钮被单击();
        case Handler::Seek: return playback_.媒体控制请求定位();
    }
}

}  // namespace velquora
