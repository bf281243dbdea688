// Looks into the running Windows program from outside, the way a user's eye
// would, for the end-to-end script (run under Wine beside the program):
//
//   driver wait                   wait for the main window (exit 1 if it never comes)
//   driver layout                 every shown unit: its control, class, place and text
//   driver state                  key=value lines: playlist rows, selection, captions, slider
//   driver where UNIT             screen point at the centre of a unit (for a real click)
//   driver where-row N            screen point at the centre of playlist row N
//   driver dialog-filter          the open dialog's file types, as the user sees them
//   driver dialog-open PATH       types PATH into the open dialog and confirms it
//   driver dialog-cancel          cancels the open dialog
//
// Output is UTF-8. Exit status 0 when the command succeeded, 1 otherwise.

// windows.h first: the other Windows headers build on its types.
// clang-format off
#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>
// clang-format on

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "app/form.h"
#include "platform/win32/form_window.h"
#include "platform/win32/text.h"

namespace {

using namespace velquora;

std::string utf8(const std::wstring& w) { return win32::text::toUtf8(std::u16string(w.begin(), w.end())); }
std::wstring wide(std::string_view s) {
    const std::u16string u = win32::text::toUtf16(s);
    return std::wstring(u.begin(), u.end());
}

void say(const std::string& line) {
    const std::string out = line + "\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), out.data(), static_cast<DWORD>(out.size()), &written, nullptr);
}

int fail(const std::string& why) {
    say("FAIL: " + why);
    return 1;
}

std::wstring textOf(HWND hwnd) {
    const LRESULT length = SendMessageW(hwnd, WM_GETTEXTLENGTH, 0, 0);
    std::wstring s(static_cast<std::size_t>(length) + 1, L'\0');
    SendMessageW(hwnd, WM_GETTEXT, s.size(), reinterpret_cast<LPARAM>(s.data()));
    s.resize(wcslen(s.c_str()));
    return s;
}

std::wstring classOf(HWND hwnd) {
    wchar_t name[256] = {};
    GetClassNameW(hwnd, name, 256);
    return name;
}

HWND mainWindow() { return FindWindowW(win32::kMainWindowClass, L"Velquora Music Player"); }

HWND control(HWND main, std::string_view unitName) {
    const auto units = form::units();
    for (std::size_t i = 0; i < units.size(); ++i)
        if (units[i].name == unitName) return GetDlgItem(main, win32::kFirstUnitId + static_cast<int>(i));
    return nullptr;
}

RECT clientRectOf(HWND child, HWND parent) {
    RECT rc;
    GetWindowRect(child, &rc);
    MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&rc), 2);
    return rc;
}

const wchar_t* expectedClass(form::Kind kind) {
    switch (kind) {
        case form::Kind::Button:
        case form::Kind::PictureButton:
            return L"Button";
        case form::Kind::TransparentLabel:
        case form::Kind::Label:
            return L"Static";
        case form::Kind::ProgressBar:
            return PROGRESS_CLASSW;
        case form::Kind::ListBox:
            return L"ListBox";
        case form::Kind::Slider:
            return TRACKBAR_CLASSW;
        case form::Kind::Toolbar:
            return TOOLBARCLASSNAMEW;
        default:
            return L"";
    }
}

int layout(HWND main) {
    int faults = 0;
    auto check = [&](bool ok, const std::string& what) {
        if (!ok) {
            say("FAIL: " + what);
            ++faults;
        }
    };
    const form::Window& w = form::window();
    RECT outer, client;
    GetWindowRect(main, &outer);
    GetClientRect(main, &client);
    say("outer=" + std::to_string(outer.right - outer.left) + "x" + std::to_string(outer.bottom - outer.top));
    say("client=" + std::to_string(client.right) + "x" + std::to_string(client.bottom));
    check(outer.right - outer.left >= w.outerWidth && outer.bottom - outer.top >= w.outerHeight,
          "outer size");
    check(client.right >= form::clientSize().width && client.bottom >= form::clientSize().height,
          "client area too small for the units");
    check(GetMenu(main) != nullptr, "no menu bar");

    const auto units = form::units();
    for (std::size_t i = 0; i < units.size(); ++i) {
        const form::Unit& u = units[i];
        HWND c = GetDlgItem(main, win32::kFirstUnitId + static_cast<int>(i));
        const std::string name(u.name);
        if (!u.shown) {
            check(c == nullptr, name + " is non-visual but has a window");
            continue;
        }
        if (!c) {
            check(false, name + " has no window");
            continue;
        }
        const RECT rc = clientRectOf(c, main);
        say(name + " " + utf8(classOf(c)) + " " + std::to_string(rc.left) + "," + std::to_string(rc.top) +
            " " + std::to_string(rc.right - rc.left) + "x" + std::to_string(rc.bottom - rc.top) + " \"" +
            utf8(textOf(c)) + "\"");
        check(_wcsicmp(classOf(c).c_str(), expectedClass(u.kind)) == 0, name + " class");
        check(rc.left == u.left && rc.top == u.top && rc.right - rc.left == u.width &&
                  rc.bottom - rc.top == u.height,
              name + " geometry");
        check(IsWindowVisible(c) != FALSE, name + " hidden");
        check(((GetWindowLongW(c, GWL_STYLE) & WS_TABSTOP) != 0) == u.focus, name + " focus");
        if (!u.text.empty()) check(utf8(textOf(c)) == u.text, name + " text");
        if (u.kind == form::Kind::Slider) {
            const form::SliderRange& r = form::sliderRange();
            check(SendMessageW(c, TBM_GETRANGEMIN, 0, 0) == r.minimum &&
                      SendMessageW(c, TBM_GETRANGEMAX, 0, 0) == r.maximum,
                  name + " range");
        }
        if (u.kind == form::Kind::Toolbar)
            check(SendMessageW(c, TB_BUTTONCOUNT, 0, 0) == 0, name + " has buttons");
        if (u.kind == form::Kind::PictureButton)
            check(SendMessageW(c, BM_GETIMAGE, IMAGE_ICON, 0) != 0, name + " picture");
    }
    return faults == 0 ? 0 : 1;
}

int state(HWND main) {
    HWND list = control(main, "列表框1");
    const auto count = static_cast<int>(SendMessageW(list, LB_GETCOUNT, 0, 0));
    say("rows=" + std::to_string(count));
    say("selection=" + std::to_string(static_cast<int>(SendMessageW(list, LB_GETCURSEL, 0, 0))));
    for (int i = 0; i < count; ++i) {
        const LRESULT length = SendMessageW(list, LB_GETTEXTLEN, i, 0);
        std::wstring row(static_cast<std::size_t>(length) + 1, L'\0');
        SendMessageW(list, LB_GETTEXT, i, reinterpret_cast<LPARAM>(row.data()));
        row.resize(wcslen(row.c_str()));
        say("row" + std::to_string(i) + "=" + utf8(row));
    }
    say("nowplaying=" + utf8(textOf(control(main, "透明标签1"))));
    say("slider=" + std::to_string(SendMessageW(control(main, "滑块条1"), TBM_GETPOS, 0, 0)));
    say("progress=" + std::to_string(SendMessageW(control(main, "进度条1"), PBM_GETPOS, 0, 0)));
    return 0;
}

int printPoint(POINT p) {
    say(std::to_string(p.x) + " " + std::to_string(p.y));
    return 0;
}

// Waits until the dialog has closed and the main window takes input again.
int closed(HWND dialog) {
    for (int i = 0; i < 100 && IsWindow(dialog); ++i) Sleep(100);
    return IsWindow(dialog) ? fail("the dialog stays open") : 0;
}

HWND openDialog() {
    // The dialog is the program's only other top-level window with the
    // dialog class, owned by the main window.
    HWND main = mainWindow();
    for (int i = 0; i < 200; ++i) {
        HWND d = nullptr;
        while ((d = FindWindowExW(nullptr, d, L"#32770", nullptr)) != nullptr)
            if (GetWindow(d, GW_OWNER) == main && IsWindowVisible(d)) return d;
        Sleep(100);
    }
    return nullptr;
}

int dialogFilter() {
    HWND d = openDialog();
    if (!d) return fail("no open dialog");
    HWND types = GetDlgItem(d, 0x470);  // the file type box of the common dialog
    if (!types) return fail("no file type box");
    const auto count = static_cast<int>(SendMessageW(types, CB_GETCOUNT, 0, 0));
    say("types=" + std::to_string(count));
    say("selected=" + std::to_string(static_cast<int>(SendMessageW(types, CB_GETCURSEL, 0, 0))));
    for (int i = 0; i < count; ++i) {
        const LRESULT length = SendMessageW(types, CB_GETLBTEXTLEN, i, 0);
        std::wstring item(static_cast<std::size_t>(length) + 1, L'\0');
        SendMessageW(types, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(item.data()));
        item.resize(wcslen(item.c_str()));
        say("type" + std::to_string(i) + "=" + utf8(item));
    }
    return 0;
}

int dialogCancel() {
    HWND d = openDialog();
    if (!d) return fail("no open dialog");
    PostMessageW(d, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(d, IDCANCEL)));
    return closed(d);
}

int dialogOpen(std::string_view path) {
    HWND d = openDialog();
    if (!d) return fail("no open dialog");
    // The file name box: an edit (0x480) or, in the explorer style, a combo box (0x47C).
    HWND name = GetDlgItem(d, 0x47C);
    if (!name) name = GetDlgItem(d, 0x480);
    if (!name) return fail("no file name box");
    const std::wstring w = wide(path);
    SendMessageW(name, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(w.c_str()));
    PostMessageW(d, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(d, IDOK)));
    return closed(d);
}

}  // namespace

int main() {
    // The arguments as Windows holds them (UTF-16), not through the ANSI code page.
    int argc = 0;
    wchar_t** wargv = CommandLineToArgvW(GetCommandLineW(), &argc);
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) args.push_back(utf8(wargv[i]));
    LocalFree(wargv);
    std::vector<const char*> argvv;
    for (const std::string& a : args) argvv.push_back(a.c_str());
    const char* const* argv = argvv.data();
    if (argc < 2) return fail("no command");
    const std::string_view command = argv[1];
    if (command == "dialog-filter") return dialogFilter();
    if (command == "dialog-open" && argc == 3) return dialogOpen(argv[2]);
    if (command == "dialog-cancel") return dialogCancel();

    HWND main = mainWindow();
    if (command == "wait") {
        for (int i = 0; !main && i < 600; ++i) {
            Sleep(100);
            main = mainWindow();
        }
        if (!main) return fail("the main window never appeared");
        // Shown, and with its units in place.
        for (int i = 0; (!IsWindowVisible(main) || !control(main, "退出按钮")) && i < 100; ++i) Sleep(100);
        say("ok");
        return 0;
    }
    if (!main) return fail("no main window");
    if (command == "layout") return layout(main);
    if (command == "state") return state(main);
    if (command == "where" && argc == 3) {
        HWND c = control(main, argv[2]);
        if (!c) return fail(std::string("no unit ") + argv[2]);
        RECT rc;
        GetWindowRect(c, &rc);
        return printPoint({(rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2});
    }
    if (command == "where-row" && argc == 3) {
        HWND list = control(main, "列表框1");
        const int row = std::atoi(argv[2]);
        const auto height = static_cast<int>(SendMessageW(list, LB_GETITEMHEIGHT, 0, 0));
        const auto top = static_cast<int>(SendMessageW(list, LB_GETTOPINDEX, 0, 0));
        POINT p{20, (row - top) * height + height / 2};
        ClientToScreen(list, &p);
        return printPoint(p);
    }
    return fail("unknown command");
}
