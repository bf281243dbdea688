// Builds the main window from the form table (form/form.h) on the Win32 API.
//
// Every shown unit becomes a native control of its kind, placed at its pixels
// (scaled to the monitor's density) in the client area below the menu bar,
// with the control id kFirstUnitId + its index in form::units(). The menu bar
// is built from the menu tree. Nothing is wired here: the caller connects
// events with connectEvent() after construction, so that setting up the
// initial values (the slider's 50) dispatches nothing. The frame is fixed;
// the window is only ever resized to follow a change of density.
//
// The keyboard: the controls stand in reading order (top to bottom, then left
// to right), which is the Tab order; the first, 播放按钮, has the focus at
// start and the focus comes back where it was when the window is activated
// again. Space and Enter press the focused button; F10 and Alt take the menu
// bar (the system's own menu keys). The slider, the list box and the progress
// bar carry their names for screen readers as window text, and each heading
// stands just before the control it heads.
//
// UI thread only.
#pragma once

#include <windows.h>

#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "form/form.h"

namespace velquora::win32 {

// The control id of the unit at index i of form::units() is kFirstUnitId + i
// (GetDlgItem on the main window finds it).
inline constexpr int kFirstUnitId = 100;
// The window class of the main window.
inline constexpr wchar_t kMainWindowClass[] = L"VelquoraMainWindow";

class FormWindow {
public:
    // Creates the window, hidden, with every control in place. Should the
    // system refuse it, hwnd() is nullptr and nothing else may be asked.
    explicit FormWindow(HINSTANCE instance);
    ~FormWindow();
    FormWindow(const FormWindow&) = delete;
    FormWindow& operator=(const FormWindow&) = delete;

    HWND hwnd() const { return hwnd_; }
    // The control of a shown unit; nullptr for non-visual or unknown names.
    HWND unit(std::string_view name) const;

    // Calls `slot` whenever `source` (a unit name, or a menu item's text for
    // Event::Chosen) raises `event`. False when the source has no such event.
    bool connectEvent(std::string_view source, form::Event event, std::function<void()> slot);

    // Shows the window, or leaves it hidden, as the form says.
    void show();

private:
    static LRESULT CALLBACK windowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
    LRESULT handle(UINT msg, WPARAM wp, LPARAM lp);

    HMENU buildMenu(std::span<const form::MenuItem> items, bool bar);
    void createUnits();
    void layout();  // positions, fonts and pictures at the current density
    void releaseFonts();
    // The index in form::units() of one of the controls; -1 for any other window.
    int unitIndex(HWND control) const;
    static void fire(const std::vector<std::function<void()>>& slots);

    HINSTANCE instance_;
    UINT dpi_;
    HWND hwnd_ = nullptr;
    std::vector<HWND> controls_;               // by unit index; nullptr for the non-visual units
    std::vector<std::string_view> menuItems_;  // the text of each item that is chosen, by command id
    std::vector<HFONT> fonts_;
    std::vector<HICON> pictures_;
    HFONT defaultFont_ = nullptr;
    HWND focus_ = nullptr;              // the control that gets the focus when the window does
    std::vector<int> sliderPositions_;  // by unit index: the last position a slider reported
    // What connectEvent() asked for: by unit index (a button's Clicked, a
    // slider's PositionChanged) and by menu item.
    std::vector<std::vector<std::function<void()>>> unitSlots_;
    std::vector<std::vector<std::function<void()>>> menuSlots_;
};

}  // namespace velquora::win32
