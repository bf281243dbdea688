// The running Windows program: the main window rendered from the form, the
// players, the units the handlers reach, and the event wiring between them.
#pragma once

#include <windows.h>

#include "form/events.h"
#include "platform/audio/engine.h"
#include "platform/win32/form_window.h"
#include "platform/win32/media_controls.h"
#include "platform/win32/units_win32.h"

namespace velquora::app {

class Application {
public:
    // Builds the window (not yet shown) and wires every event of the form's
    // wiring table to its handler. Should the system refuse the window,
    // window().hwnd() is nullptr and nothing is wired.
    explicit Application(HINSTANCE instance);
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    win32::FormWindow& window() { return window_; }
    // The program is ending: the engine fades out and lets the sound device
    // go within its exit budget. False when its worker had not ended by
    // then (inside a decoder or a device call that does not answer).
    bool letSoundGo() { return engine_.shutDownAndWait(); }

private:
    win32::FormWindow window_;
    // 媒体播放1: every file, MIDI on the system's synthesizer.
    audio::Engine engine_;
    win32::Win32MainWindow mainWindow_;
    win32::Win32FileDialog dialog_;
    win32::Win32ListBox playlist_;
    win32::Win32TransparentLabel nowPlaying_;
    win32::Win32Slider volume_;
    win32::Win32AddressOpener opener_;
    win32::MediaControls mediaControls_;  // the media keys and the taskbar's buttons
    platform::Units units_;
    Events events_;
};

// The whole program: creates the application object, shows the main window
// and runs the message loop until the window has been closed. Returns the
// exit status: 0, or 1 when the window could not be created at all.
int run(HINSTANCE instance);

}  // namespace velquora::app
