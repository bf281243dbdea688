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
#pragma once

#include <QIcon>
#include <QMainWindow>
#include <functional>
#include <string_view>

#include "form/form.h"

class QAction;

namespace velquora::qt {

// The pictures the form refers to.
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

    QWidget* clientArea() const { return client_; }
    // The widget of a shown unit; nullptr for non-visual or unknown names.
    QWidget* unit(std::string_view name) const;
    // The menu action whose text is `text`; nullptr if there is none.
    QAction* menuItem(std::string_view text) const;

    // Calls `slot` whenever `source` (a unit name, or a menu item's text for
    // Event::Chosen) raises `event`. False when the source has no such event.
    bool connectEvent(std::string_view source, form::Event event, std::function<void()> slot);

private:
    QWidget* createUnit(const form::Unit& unit, const Pictures& pictures);
    void addMenuItems(QWidget* parentMenu, std::span<const form::MenuItem> items);

    QWidget* client_ = nullptr;
};

}  // namespace velquora::qt
