// The main window as data: its settings, units, menu tree and event wiring.
// Every toolkit layer renders this one table; nothing toolkit-specific lives
// here. All coordinates are pixels; unit positions are relative to the
// client area below the menu bar.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace velquora::form {

enum class Kind {
    Button,
    PictureButton,
    TransparentLabel,
    Label,
    ProgressBar,
    ListBox,
    Slider,
    Toolbar,
    FileDialog,   // non-visual
    MediaPlayer,  // non-visual
};

struct Rgb {
    std::uint8_t r, g, b;
    friend constexpr bool operator==(Rgb, Rgb) = default;
};

// A font request. An empty family means the toolkit's default font.
struct Font {
    std::string_view family;
    int characterHeight;  // pixels
    int weight;           // 400 normal, 700 bold
    bool gb2312;          // ask for the GB2312 character set
};

enum class Picture { None, Play, Pause, Stop };

struct Unit {
    std::string_view name;
    Kind kind;
    int left, top, width, height;
    bool shown;  // visible at run time (false for the non-visual units)
    bool focus;  // can take the keyboard focus
    std::string_view text;
    std::optional<Font> font;     // nullopt: the default font
    std::optional<Rgb> colour;    // nullopt: the default text colour
    Picture picture = Picture::None;
};

struct SliderRange {
    int minimum, maximum, initial;
};

struct MenuItem {
    std::string_view text;
    std::span<const MenuItem> children;  // empty: an item that is chosen
};

enum class Event {
    Chosen,           // a menu item
    Clicked,          // a button
    PositionChanged,  // the slider
    // What the desktop's media controls ask of the player (kMediaControls).
    Play,
    PlayPause,
    Pause,
    Stop,
    Quit,
    Seek,  // to 媒体控制's seek target
};

enum class Handler {
    Open,
    Play,
    Pause,
    Stop,
    Volume,
    DeleteSelected,
    ClearPlaylist,
    Website,
    Forum,
    Exit,
    Seek,
};

// One handled event: `source` is a unit name, a menu item's text (Event::Chosen)
// or kMediaControls.
struct Wiring {
    std::string_view source;
    Event event;
    Handler handler;
};

struct Window {
    std::string_view title;
    int left, top;
    int outerWidth, outerHeight;
    bool shownAtStart;
};

const Window& window();
// In the order the form stores them.
std::span<const Unit> units();
const Unit* findUnit(std::string_view name);
const SliderRange& sliderRange();
std::span<const MenuItem> menuBar();
std::span<const Wiring> wiring();
// The handler the wiring table binds to `event` of `source`; nullopt when the
// table binds nothing to it. Every event source looks its handler up here.
std::optional<Handler> handlerFor(std::string_view source, Event event);

// The source that is not on the form: the desktop's media controls, that is the
// media keys and whatever remote control the system offers (MPRIS on Linux;
// WM_APPCOMMAND and the taskbar's buttons on Windows). It raises Play,
// PlayPause, Pause, Stop and Quit, each wired to the handler of the button
// that does the same, and Seek (MPRIS only: Windows' media keys have no
// seeking), wired to a handler of its own, since no button seeks. A volume
// request moves 滑块条1, whose own PositionChanged row answers it.
inline constexpr std::string_view kMediaControls = "媒体控制";

// Whether a media-control event means anything while the player is in
// `playerState` (platform::MediaPlayer::State). The adapter raises the event
// only then, so that each keeps its usual meaning although the handler it
// reaches does more (or other) when its button is clicked:
//   Play       paused or stopped: resumes or starts, as 播放按钮 does (the
//              playlist row and the caption included); nothing while playing.
//   PlayPause  anything loaded: 暂停按钮, which pauses when playing and
//              otherwise plays from where the player stands (from the start
//              when stopped).
//   Pause      only while playing.
//   Stop       while playing or paused.
//   Quit       always, as 退出按钮.
//   Seek       while playing or paused: moves the position and keeps the
//              state. A stopped player stands at 0 and is not started by it.
// With nothing loaded only Quit applies: there is nothing to play, and a Play
// from afar would otherwise add an empty playlist row and clear the caption.
// True for the events of the form's own units.
bool mediaControlApplies(Event event, int playerState);

// What assistive technology reads for a shown unit that draws no text of its
// own: the caption of the unit that heads it in the window, or else `name`.
struct AccessibleName {
    std::string_view unit;
    std::string_view heading;  // empty: none
    std::string_view name;
};
std::span<const AccessibleName> accessibleNames();
// The name assistive technology reads for `unit` when it has no text of its
// own ("" when the form gives it none).
std::string_view accessibleName(std::string_view unit);

// The shown units in reading order: top to bottom, then left to right. Both
// renderers move the keyboard focus in this order, and a screen reader walks
// the window in it.
std::vector<const Unit*> readingOrder();

// The client area the units are laid out in: wide and tall enough that every
// shown unit fits.
struct Size {
    int width, height;
};
Size clientSize();

}  // namespace velquora::form
