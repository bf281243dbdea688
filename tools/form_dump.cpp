// Prints the form table as JSON on stdout: the window, every unit (kind,
// geometry, text, font, colour, picture), the slider's range, the menu tree,
// the wiring table and the open dialog's filter. The end-to-end suite and the
// benchmarks read the window's layout from here instead of keeping copies of
// it. A build helper: never installed, never part of the program.

#include <cstdio>
#include <span>
#include <string>
#include <string_view>

#include "form/form.h"
#include "playback/playback.h"

namespace {

using namespace velquora::form;

// Wraps text as a JSON string, quotes included, so callers insert the result as it is. Quote,
// backslash and control bytes are the only ones rewritten, because JSON forbids them bare inside a
// string: a"b comes out as "a\"b". Empty input gives "".
std::string quoted(std::string_view s) {
    std::string out = "\"";
    for (const char c : s) {
        // Where char is signed, the bytes of a Chinese character are negative and would pass the
        // test below 0x20; the cast keeps them at 0x80 and above, so they are copied.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", byte);
            out += escape;
        } else {
            out += c;  // UTF-8 passes through as it is
        }
    }
    return out + '"';
}

// The name overloads turn enumerators into the strings that readers of the JSON compare with, so a
// changed string changes the output format. The views point at literals and stay valid after the
// return.
std::string_view name(Kind kind) {
    switch (kind) {
        case Kind::Button:
            return "Button";
        case Kind::PictureButton:
            return "PictureButton";
        case Kind::TransparentLabel:
            return "TransparentLabel";
        case Kind::Label:
            return "Label";
        case Kind::ProgressBar:
            return "ProgressBar";
        case Kind::ListBox:
            return "ListBox";
        case Kind::Slider:
            return "Slider";
        case Kind::Toolbar:
            return "Toolbar";
        case Kind::FileDialog:
            return "FileDialog";
        case Kind::MediaPlayer:
            return "MediaPlayer";
    }
    // Reached by a value that has no case above; without this return the function would run off
    // its end, which is undefined.
    return "?";
}

std::string_view name(Picture picture) {
    switch (picture) {
        case Picture::None:
            return "None";
        case Picture::Play:
            return "Play";
        case Picture::Pause:
            return "Pause";
        case Picture::Stop:
            return "Stop";
    }
    return "?";
}

std::string_view name(Event event) {
    switch (event) {
        case Event::Chosen:
            return "Chosen";
        case Event::Clicked:
            return "Clicked";
        case Event::PositionChanged:
            return "PositionChanged";
        case Event::Play:
            return "Play";
        case Event::PlayPause:
            return "PlayPause";
        case Event::Pause:
            return "Pause";
        case Event::Stop:
            return "Stop";
        case Event::Quit:
            return "Quit";
        case Event::Seek:
            return "Seek";
    }
    return "?";
}

std::string_view name(Handler handler) {
    switch (handler) {
        case Handler::Open:
            return "Open";
        case Handler::Play:
            return "Play";
        case Handler::Pause:
            return "Pause";
        case Handler::Stop:
            return "Stop";
        case Handler::Volume:
            return "Volume";
        case Handler::DeleteSelected:
            return "DeleteSelected";
        case Handler::ClearPlaylist:
            return "ClearPlaylist";
        case Handler::Website:
            return "Website";
        case Handler::Forum:
            return "Forum";
        case Handler::Exit:
            return "Exit";
        case Handler::Seek:
            return "Seek";
    }
    return "?";
}

// JSON's own literals, inserted without quotes; std::to_string would write a bool as 1 or 0.
const char* boolean(bool b) { return b ? "true" : "false"; }

// One unit as a JSON object on a single line. Font and colour are optional and built first; a
// missing one is written as null, so the same keys appear for every unit.
std::string unit(const Unit& u) {
    std::string font = "null";
    if (u.font) {
        font = "{\"family\": " + quoted(u.font->family) +
               ", \"characterHeight\": " + std::to_string(u.font->characterHeight) +
               ", \"weight\": " + std::to_string(u.font->weight) +
               ", \"gb2312\": " + boolean(u.font->gb2312) + "}";
    }
    std::string colour = "null";
    if (u.colour) {
        colour = "[" + std::to_string(u.colour->r) + ", " + std::to_string(u.colour->g) + ", " +
                 std::to_string(u.colour->b) + "]";
    }
    // font and colour already hold JSON here, so they go in without quoted(), which would turn
    // them into strings.
    return "{\"name\": " + quoted(u.name) + ", \"kind\": " + quoted(name(u.kind)) +
           ", \"left\": " + std::to_string(u.left) + ", \"top\": " + std::to_string(u.top) +
           ", \"width\": " + std::to_string(u.width) + ", \"height\": " + std::to_string(u.height) +
           ", \"shown\": " + boolean(u.shown) + ", \"focus\": " + boolean(u.focus) +
           ", \"text\": " + quoted(u.text) + ", \"font\": " + font + ", \"colour\": " + colour +
           ", \"picture\": " + quoted(name(u.picture)) + "}";
}

// Writes one menu level and calls itself for the children. An item without any ends the recursion
// with [], so A holding B gives [{"text": "A", "children": [{"text": "B", "children": []}]}].
std::string menu(std::span<const MenuItem> items) {
    std::string out = "[";
    for (const MenuItem& item : items) {
        // More than the opening bracket means an item has been written, so the comma goes before
        // every item but the first.
        if (out.size() > 1) out += ", ";
        out += "{\"text\": " + quoted(item.text) + ", \"children\": " + menu(item.children) + "}";
    }
    return out + "]";
}

}  // namespace

// Builds the whole document in memory, then writes it with one call.
int main() {
    const Window& w = window();
    const Size client = clientSize();
    const SliderRange& slider = sliderRange();
    std::string out = "{\n";
    out += "  \"window\": {\"title\": " + quoted(w.title) + ", \"left\": " + std::to_string(w.left) +
           ", \"top\": " + std::to_string(w.top) + ", \"outerWidth\": " + std::to_string(w.outerWidth) +
           ", \"outerHeight\": " + std::to_string(w.outerHeight) +
           ", \"shownAtStart\": " + boolean(w.shownAtStart) + "},\n";
    out += "  \"unitsExtent\": {\"width\": " + std::to_string(client.width) +
           ", \"height\": " + std::to_string(client.height) + "},\n";
    out += "  \"units\": [";
    // The separator precedes each unit, since JSON allows no comma after the last one. With no
    // units the array is still valid.
    for (std::size_t i = 0; i < units().size(); ++i) out += (i ? ",\n    " : "\n    ") + unit(units()[i]);
    out += "\n  ],\n";
    out += "  \"slider\": {\"minimum\": " + std::to_string(slider.minimum) +
           ", \"maximum\": " + std::to_string(slider.maximum) +
           ", \"initial\": " + std::to_string(slider.initial) + "},\n";
    out += "  \"menuBar\": " + menu(menuBar()) + ",\n";
    out += "  \"wiring\": [";
    for (std::size_t i = 0; i < wiring().size(); ++i) {
        const Wiring& row = wiring()[i];
        // The std::string is needed: without it both operands of the + would be C strings, which
        // cannot be added.
        out += std::string(i ? ",\n    " : "\n    ") + "{\"source\": " + quoted(row.source) +
               ", \"event\": " + quoted(name(row.event)) + ", \"handler\": " + quoted(name(row.handler)) +
               "}";
    }
    out += "\n  ],\n";
    out += "  \"openFilter\": " + quoted(velquora::playback::kOpenFilter) + "\n}\n";
    std::fputs(out.c_str(), stdout);
    // Flushing here, not at exit, lets a failure to write the buffered output become exit status
    // 1.
    return std::fflush(stdout) == 0 ? 0 : 1;
}
