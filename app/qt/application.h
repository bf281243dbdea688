// The running program: the main window rendered from the form, the units the
// handlers reach, and the event wiring between them.
#pragma once

#include <functional>

#include "form/events.h"
#include "platform/audio/engine.h"
#include "platform/qt/form_window.h"
#include "platform/qt/media_controls.h"
#include "platform/qt/units_qt.h"

namespace velquora::app {

class Application {
public:
    // Needs a QApplication. Builds the window (not yet shown) and wires every
    // event of the form's wiring table to its handler: the window's own and
    // the desktop's media controls (on the session bus once the window has
    // been painted). The player sends its
    // sound to `output` (tests use the null output).
    explicit Application(audio::OutputMode output = audio::OutputMode::kDevice);
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    qt::FormWindow& window() { return window_; }
    audio::Engine& player() { return player_; }
    const platform::Units& units() const { return units_; }
    const Events& events() const { return events_; }
    qt::MediaControls& mediaControls() { return mediaControls_; }

private:
    qt::FormWindow window_;
    audio::Engine player_;
    qt::QtMainWindow mainWindow_;
    qt::QtFileDialog dialog_;
    qt::QtListBox playlist_;
    qt::QtTransparentLabel nowPlaying_;
    qt::QtSlider volume_;
    qt::QtAddressOpener opener_;
    qt::MediaControls mediaControls_;  // a unit too: the seek target
    platform::Units units_;
    Events events_;
};

// Prepares the application object for the window: Qt's own dialog texts in
// Simplified Chinese, the font substitutions, and Qt's own settings (the file
// dialog's) kept from reading or writing any file. Call once after the
// QApplication is constructed.
void setUpApplication();

// The pictures of the form, from the embedded resources.
qt::Pictures loadPictures();

// The whole program: creates the application object without looking at the
// command line, shows the main window and runs the event loop until the
// window has been closed. Returns the exit status (0). `started`, if given, is
// called once the window is shown, before the loop runs (tests use it to act
// on the window).
int run(const std::function<void(Application&)>& started = {});

}  // namespace velquora::app
