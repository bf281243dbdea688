// The unit interfaces of platform/units.h over native controls. Each adapter
// holds the handle of a control (or of the main window) that the form window
// owns and that outlives the adapter.
//
// UI thread only.
#pragma once

#include <windows.h>

#include <string>

#include "platform/units.h"

namespace velquora::win32 {

class Win32MainWindow final : public platform::MainWindow {
public:
    explicit Win32MainWindow(HWND window) : window_(window) {}
    // Posted, not sent: the handler returns first, then the window closes
    // exactly as through its frame.
    void close() override;

private:
    HWND window_;
};

// Single selection. After a deletion no row is selected.
class Win32ListBox final : public platform::ListBox {
public:
    explicit Win32ListBox(HWND list) : list_(list) {}
    void addRow(const platform::Text& row) override;
    int currentSelection() const override;
    void deleteRow(int index) override;
    void clear() override;

private:
    HWND list_;
};

// Lets a list box scroll sideways far enough for its widest row (paths are
// long): after every change of its rows, and of its font.
void fitHorizontalExtent(HWND list);

class Win32Slider final : public platform::Slider {
public:
    explicit Win32Slider(HWND slider) : slider_(slider) {}
    int position() const override;

private:
    HWND slider_;
};

// A static control that draws no background of its own (the window answers
// its WM_CTLCOLORSTATIC with a hollow brush).
class Win32TransparentLabel final : public platform::TransparentLabel {
public:
    explicit Win32TransparentLabel(HWND label) : label_(label) {}
    void setCaption(const platform::Text& caption) override;

private:
    HWND label_;
};

// The system's open dialog, modal over `owner`, opening one existing file.
// The filter's "description|pattern|..." pairs become its file types.
class Win32FileDialog final : public platform::FileDialog {
public:
    explicit Win32FileDialog(HWND owner) : owner_(owner) {}
    void setFilter(const platform::Text& filter) override;
    bool showOpen() override;
    platform::MaybeText fileName() const override { return fileName_; }

private:
    HWND owner_;
    std::wstring filter_;  // NUL-separated, as the dialog takes it
    platform::MaybeText fileName_;
};

// Hands the address to the shell (the user's browser) and returns.
class Win32AddressOpener final : public platform::AddressOpener {
public:
    explicit Win32AddressOpener(HWND owner) : owner_(owner) {}
    void open(const platform::Text& address) override;

private:
    HWND owner_;
};

}  // namespace velquora::win32
