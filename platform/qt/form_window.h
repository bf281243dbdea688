// Builds the main window from the form table (app/form.h).
//
// Every shown unit becomes a widget of its kind, placed at its exact pixels in
// a fixed-size client area below the menu bar, with the unit name as its
// object name. The menu bar is built from the menu tree; each QMenu and
// QAction carries its item text as object name. Nothing is wired here: the
// caller connects events with connectEvent(), after construction, so that
// setting up the initial values (the slider's 50) dispatches nothing.
//
// Window size: the form gives an outer size of 857x521 that includes a
// classic fixed Windows frame (3 pixels each side), a 19-pixel caption and a
// 19-pixel menu row. The client area is therefore fixed at 851x477 (the
// toolbar strip's 851 pixels span it exactly), or larger should a unit not
// fit. The window is this client area plus Qt's own menu bar (21 pixels with
// the default font), 851x498; the window manager adds its frame around that,
// so the outer size depends on its theme. Under openbox's default theme
// frameGeometry() reports 853x519 at the design position (50,50) against a
// geometry() of 851x498 at (51,70): 1-pixel sides and bottom, a 20-pixel
// title bar. Without a window manager both are 851x498. The layout never
// depends on the frame, so it is the same on every desktop and offscreen.
// The window cannot be resized.
//
// Keyboard and assistive technology (the form leaves both open; this is the
// renderer's choice):
// - Tab goes through the units that take the focus in reading order, top to
//   bottom and left to right by their places in the form: 播放按钮, 暂停按钮,
//   停止按钮, 退出按钮, 滑块条1, 列表框1, 清空播放列表按钮,
//   从列表中删除选中项按钮. The first of them has the focus at start.
// - F10 opens the first menu of the menu bar; Alt pressed and released alone
//   highlights the menu bar. Arrows move, Enter chooses, Escape leaves. No
//   caption changes for it: no mnemonic markers, no shortcuts shown on items.
// - Enter and Space press the focused button.
// - Every unit a user can reach has a name: a unit with a heading in the form
//   is named by the heading's text (滑块条1 by 标签1 "调节音量", which is also
//   its buddy; 列表框1 by 透明标签2 "播放列表"); the progress bar is named
//   "播放进度".
//
// Colours: the form fixes the colours of its texts and pictures (pink, green
// and black transparent labels, black button pictures), which were chosen for
// a light window. The window therefore keeps a fixed light palette
// (formPalette()) whatever palette the desktop hands to Qt; the menus and the
// file dialog, windows of their own, follow the desktop.
#pragma once

#include <QIcon>
#include <QMainWindow>
#include <QPalette>
#include <functional>
#include <string_view>
#include <vector>

#include "form/form.h"

class QAction;

namespace velquora::qt {

// The pictures the form refers to. Each carries every size it was drawn at
// (the button pictures at 1x, 1.5x and 2x), so that Qt draws the one that
// fits the screen's scale instead of enlarging a small one.
struct Pictures {
    QIcon window;
    QIcon play;
    QIcon pause;
    QIcon stop;
};

class FormWindow final : public QMainWindow {
    Q_OBJECT
public:
    explicit FormWindow(const Pictures& pictures, QWidget* parent = nullptr);

    // The size of the area the units are placed in.
    static QSize clientSize();
    // The light palette the window keeps on every desktop.
    static QPalette formPalette();
    // The names of the units that take the focus, in Tab order.
    static std::vector<std::string_view> focusOrder();
    // The name assistive technology gives a unit that shows no text of its
    // own (empty for the others).
    static QString accessibleNameOf(std::string_view unit);

    QWidget* clientArea() const { return client_; }
    // The widget of a shown unit; nullptr for non-visual or unknown names.
    QWidget* unit(std::string_view name) const;
    // The menu action whose text is `text`; nullptr if there is none.
    QAction* menuItem(std::string_view text) const;

    // Calls `slot` whenever `source` (a unit name, or a menu item's text for
    // Event::Chosen) raises `event`. False when the source has no such event
    // (form::kMediaControls is not the window's).
    bool connectEvent(std::string_view source, form::Event event, std::function<void()> slot);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setUpKeyboard();
    void nameUnits();
    QWidget* createUnit(const form::Unit& unit, const Pictures& pictures);
    void addMenuItems(QWidget* parentMenu, std::span<const form::MenuItem> items);

    QWidget* client_ = nullptr;
};

}  // namespace velquora::qt
