#include "app/win32/application.h"

#include <cassert>
#include <string>

#include "app/win32/exit_watchdog.h"
#include "form/names.h"
#include "platform/audio/output/stream_identity.h"
#include "platform/text/text.h"
#include "platform/win32/message_loop.h"
#include "platform/win32/resource_ids.h"

namespace velquora::app {

Application::Application(HINSTANCE instance)
    : window_(instance),
      mainWindow_(window_.hwnd()),
      dialog_(window_.hwnd()),
      playlist_(window_.unit("列表框1")),
      nowPlaying_(window_.unit("透明标签1")),
      volume_(window_.unit("滑块条1")),
      opener_(window_.hwnd()),
      mediaControls_(window_.hwnd(), instance, [this] { return engine_.state(); }),
      units_{mainWindow_, dialog_, engine_, playlist_, nowPlaying_, volume_, opener_, mediaControls_},
      events_(units_) {
    if (!window_.hwnd()) return;
    // The engine starts at the level the slider shows, set as its handler
    // would set it (both levels at its position) but without running the
    // handler: that runs only when the slider moves.
    engine_.setVolume(volume_.position(), volume_.position());
    for (const form::Wiring& w : form::wiring()) {
        const auto slot = [this, h = w.handler] { events_.dispatch(h); };
        const bool wired = window_.connectEvent(w.source, w.event, slot) ||
                           mediaControls_.connectEvent(w.source, w.event, slot);
        // Every row has its source, but the media controls' Quit and Seek:
        // nothing on Windows asks a player to quit or seek that way (see
        // media_controls.h).
        assert(wired || (w.source == form::kMediaControls &&
                         (w.event == form::Event::Quit || w.event == form::Event::Seek)));
        (void)wired;
    }
}

namespace {

// The program's own icon resource, as the audio session takes an icon:
// "C:\...\velquora.exe,-1".
std::string iconOfThisProgram() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) return {};
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        path.resize(path.size() * 2);
    }
    return text::narrow(path) + ",-" + std::to_string(VELQUORA_IDI_APP);
}

}  // namespace

int run(HINSTANCE instance) {
    // Before the engine starts its threads. No role: Windows has no such
    // property of a session.
    audio::setStreamIdentity({std::string(form::kChineseName), iconOfThisProgram(), ""});
    Application app(instance);
    if (!app.window().hwnd()) return 1;
    startExitWatchdog();
    armExitWatchdogOnClose(app.window().hwnd());
    app.window().show();
    const int status = win32::runMessageLoop(app.window().hwnd());
    // However the loop ended; from here on the exit has 0.9 s.
    armExitWatchdog(static_cast<UINT>(status));
    // A Media Foundation reader or an audio driver that does not answer
    // must not hold the process: past the exit budget it ends here, without
    // the teardown (which would wait for the engine's worker). Otherwise
    // everything is taken down as usual.
    if (!app.letSoundGo()) TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
    return status;
}

}  // namespace velquora::app
