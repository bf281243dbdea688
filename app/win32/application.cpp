#include "app/win32/application.h"

#include <cassert>

#include "platform/win32/message_loop.h"

namespace velquora::app {

Application::Application(HINSTANCE instance)
    : window_(instance),
      midi_(audio::midi::openSystemMidiPort),
      player_(midi_, engine_),
      mainWindow_(window_.hwnd()),
      dialog_(window_.hwnd()),
      playlist_(window_.unit("列表框1")),
      nowPlaying_(window_.unit("透明标签1")),
      volume_(window_.unit("滑块条1")),
      opener_(window_.hwnd()),
      units_{mainWindow_, dialog_, player_, playlist_, nowPlaying_, volume_, opener_},
      events_(units_),
      mediaControls_(window_.hwnd(), instance, [this] { return player_.state(); }) {
    if (!window_.hwnd()) return;
    // Both players start at the level the slider shows, set as its handler
    // would set it (both levels at its position) but without running the
    // handler: that runs only when the slider moves.
    player_.setVolume(volume_.position(), volume_.position());
    for (const form::Wiring& w : form::wiring()) {
        const auto slot = [this, h = w.handler] { events_.dispatch(h); };
        const bool wired = window_.connectEvent(w.source, w.event, slot) ||
                           mediaControls_.connectEvent(w.source, w.event, slot);
        // Every row has its source, but the media controls' Quit: nothing on
        // Windows asks a player to quit that way (see media_controls.h).
        assert(wired || (w.source == form::kMediaControls && w.event == form::Event::Quit));
        (void)wired;
    }
}

int run(HINSTANCE instance) {
    Application app(instance);
    if (!app.window().hwnd()) return 1;
    app.window().show();
    return win32::runMessageLoop(app.window().hwnd());
}

}  // namespace velquora::app
