// The narrow interfaces through which the handlers reach the units of the
// main window. No toolkit type appears here: the Qt layer (platform/qt), the
// engine (platform/audio) and the test fakes implement them.
//
// Threading: every member is called on the UI thread only, and returns at
// once (nothing here waits for a file, a device or the network).
//
// Texts are UTF-8. A text read from a unit may come back absent
// (std::nullopt); every reader treats that as "".
#pragma once

#include <optional>
#include <string>

namespace velquora::platform {

using Text = std::string;
using MaybeText = std::optional<std::string>;

// The main window itself.
class MainWindow {
public:
    virtual ~MainWindow() = default;
    // Asks the window to close; the event loop ends once it has gone.
    virtual void close() = 0;
};

// A single-selection list box of text rows.
class ListBox {
public:
    static constexpr int kNoSelection = -1;
    virtual ~ListBox() = default;
    virtual void addRow(const Text& text) = 0;
    // Index of the selected row counted from 0, or kNoSelection.
    virtual int currentSelection() const = 0;
    // Removes the row at `index`; an index that names no row (kNoSelection
    // included) removes nothing.
    virtual void deleteRow(int index) = 0;
    virtual void clear() = 0;
};

// A horizontal slider.
class Slider {
public:
    virtual ~Slider() = default;
    virtual int position() const = 0;
};

// A label that draws its caption without a background.
class TransparentLabel {
public:
    virtual ~TransparentLabel() = default;
    virtual void setCaption(const Text& text) = 0;
};

// The common file dialog. Its file name is the program's current file.
class FileDialog {
public:
    virtual ~FileDialog() = default;
    // "description|pattern|description|pattern|..."; the first pair is the one
    // selected when the dialog opens.
    virtual void setFilter(const Text& filter) = 0;
    // Shows a modal file-open dialog. True when the user confirmed a file; the
    // file name is then that file's full path. A cancelled dialog keeps the
    // previous file name.
    virtual bool showOpen() = 0;
    virtual MaybeText fileName() const = 0;
};

// The media player. Positions are in milliseconds.
class MediaPlayer {
public:
    enum State : int { kNothingLoaded = 0, kPlaying = 1, kPaused = 2, kStopped = 3 };

    virtual ~MediaPlayer() = default;
    // Stops whatever was playing and loads `path`, stopped at position 0.
    // Returns at once; a file that cannot be played leaves nothing loaded.
    virtual void open(const Text& path) = 0;
    // -1: resume if paused, otherwise play from the beginning. p >= 0: play
    // from p, clamped to the length.
    virtual void playFrom(int positionMs) = 0;
    // Called right after playFrom by the Play handler: the loaded file is
    // playing once it returns (or starts as soon as its loading completes).
    virtual void followUp() = 0;
    virtual int state() const = 0;
    virtual int position() const = 0;
    virtual void pause() = 0;
    // While paused: moves the paused position to p (clamped to the length)
    // and stays paused; the next resume plays from there. Otherwise nothing.
    virtual void movePaused(int positionMs) = 0;
    // Halts and rewinds to 0.
    virtual void stop() = 0;
    // Levels 0-100 for the left and the right channel.
    virtual void setVolume(int left, int right) = 0;
};

// Hands a web address to the user's browser.
class AddressOpener {
public:
    virtual ~AddressOpener() = default;
    virtual void open(const Text& address) = 0;
};

// The desktop's media controls (form::kMediaControls) as a unit: what they
// ask for beyond the events they raise.
class MediaControls {
public:
    virtual ~MediaControls() = default;
    // Where the last seek they raised asks playback to stand, in ms from the
    // start (0 to the length).
    virtual int seekTarget() const = 0;
};

// The units that the handlers use, as the main window owns them.
struct Units {
    MainWindow& 主窗口;
    FileDialog& 通用对话框1;
    MediaPlayer& 媒体播放1;
    ListBox& 列表框1;
    TransparentLabel& 透明标签1;
    Slider& 滑块条1;
    AddressOpener& 打开地址;
    MediaControls& 媒体控制;
};

}  // namespace velquora::platform
