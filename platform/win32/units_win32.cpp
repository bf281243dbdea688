/*
 * Carries unit calls over to native controls as window messages and system calls, converting text
 * to wide strings on the way in. List box methods that change rows finish by remeasuring them all,
 * so the scroll range follows the content. The file dialog keeps its filter and last accepted name
 * between calls, so a filter must be set before showing.
 */
#include "platform/win32/units_win32.h"

#include <commctrl.h>
#include <commdlg.h>
#include <shellapi.h>

#include <algorithm>
#include <vector>

#include "platform/text/text.h"

namespace velquora::win32 {

using text::narrow;
using text::wide;

void Win32MainWindow::close() { PostMessageW(window_, WM_CLOSE, 0, 0); }

void Win32ListBox::addRow(const platform::Text& row) {
    const std::wstring w = wide(row);
    SendMessageW(list_, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(w.c_str()));
    fitHorizontalExtent(list_);
}

int Win32ListBox::currentSelection() const {
    // LB_GETCURSEL answers LB_ERR when no row is selected.
    const LRESULT sel = SendMessageW(list_, LB_GETCURSEL, 0, 0);
    return sel == LB_ERR ? kNoSelection : static_cast<int>(sel);
}

void Win32ListBox::deleteRow(int index) {
    const auto count = static_cast<int>(SendMessageW(list_, LB_GETCOUNT, 0, 0));
    // With three rows, 0 to 2 delete; 3 or a negative index deletes nothing but still clears the
    // selection below.
    if (index >= 0 && index < count) SendMessageW(list_, LB_DELETESTRING, static_cast<WPARAM>(index), 0);
    SendMessageW(list_, LB_SETCURSEL, static_cast<WPARAM>(-1), 0);
    fitHorizontalExtent(list_);
}

void Win32ListBox::clear() {
    SendMessageW(list_, LB_RESETCONTENT, 0, 0);
    fitHorizontalExtent(list_);
}

void fitHorizontalExtent(HWND list) {
    const auto count = static_cast<int>(SendMessageW(list, LB_GETCOUNT, 0, 0));
    HDC dc = GetDC(list);
    // A fresh DC carries the system font, so the list's own font must be selected for the widths
    // to match what it draws.
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(list, WM_GETFONT, 0, 0)));
    int widest = 0;
    std::wstring row;
    for (int i = 0; i < count; ++i) {
        const LRESULT length = SendMessageW(list, LB_GETTEXTLEN, static_cast<WPARAM>(i), 0);
        if (length == LB_ERR) continue;
        // The length excludes the terminating NUL that LB_GETTEXT also writes: a 5-character row
        // needs 6.
        row.assign(static_cast<std::size_t>(length) + 1, L'\0');
        SendMessageW(list, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(row.data()));
        SIZE size{};
        GetTextExtentPoint32W(dc, row.c_str(), static_cast<int>(length), &size);
        widest = std::max(widest, static_cast<int>(size.cx));
    }
    SelectObject(dc, old);
    ReleaseDC(list, dc);
    // The 8 adds a small margin: a widest row of 300 gives 308, and an empty list falls back to 8.
    SendMessageW(list, LB_SETHORIZONTALEXTENT, static_cast<WPARAM>(widest + 8), 0);
}

int Win32Slider::position() const { return static_cast<int>(SendMessageW(slider_, TBM_GETPOS, 0, 0)); }

void Win32TransparentLabel::setCaption(const platform::Text& caption) {
    SetWindowTextW(label_, wide(caption).c_str());
    // The label draws no background: have what lies beneath it (the window,
    // the toolbar) repaint first, or the old text would remain.
    HWND parent = GetParent(label_);
    RECT rc;
    GetWindowRect(label_, &rc);
    // Screen to parent coordinates; the RECT is passed as its two corner points.
    MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&rc), 2);
    RedrawWindow(parent, &rc, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
}

void Win32FileDialog::setFilter(const platform::Text& filter) {
    // Copied by iterators because the list contains NULs, at which a C-string copy would stop.
    const std::u16string list = text::dialogFilter(filter);
    filter_.assign(list.begin(), list.end());
}

bool Win32FileDialog::showOpen() {
    // Zero-filled, so the dialog starts with no file name proposed.
    std::vector<wchar_t> file(32768, L'\0');
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = owner_;
    ofn.lpstrFilter = filter_.empty() ? nullptr : filter_.c_str();
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = file.data();
    ofn.nMaxFile = static_cast<DWORD>(file.size());
    ofn.Flags = OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_NOCHANGEDIR;
    if (!GetOpenFileNameW(&ofn)) return false;  // cancelled: the file name stays as it was
    fileName_ = narrow(file.data());
    return true;
}

void Win32AddressOpener::open(const platform::Text& address) {
    ShellExecuteW(owner_, L"open", wide(address).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

}  // namespace velquora::win32
