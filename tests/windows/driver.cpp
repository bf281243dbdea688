// Looks into the running Windows program from outside, the way a user's eye
// would, for the end-to-end script (run under Wine beside the program):
//
//   driver wait                   wait for the main window (exit 1 if it never comes)
//   driver layout                 every shown unit: its control, class, place and text,
//                                 checked against the form table compiled in
//   driver window                 title, client area (screen origin and size)
//   driver units                  every child window: control id, class, client rectangle,
//                                 text (tab-separated), for the suite to check on its own
//   driver menu                   the menu bar's tree, one path of captions per line
//   driver state                  key=value lines: playlist rows, selection, captions, slider
//   driver selection              the playlist's selected row (-1: none)
//   driver where UNIT             screen point at the centre of a unit (for a real click)
//   driver where-row N            screen point at the centre of playlist row N
//   driver dialogs                the program's other shown top-level windows
//   driver menu-shown             whether a menu is open ("yes" or "no")
//   driver dpi N                  tells the window its monitor's density is now N, as
//                                 Windows does when it moves to another monitor
//   driver dialog-filter          the open dialog's file types, as the user sees them
//   driver dialog-type N          chooses file type N in the open dialog
//   driver dialog-open PATH       types PATH into the open dialog and confirms it
//   driver dialog-cancel          cancels the open dialog
//   driver appcommand NAME        posts WM_APPCOMMAND (play, pause, play-pause, stop) to the
//                                 window, as a media key does
//   driver taskbar-created        posts "TaskbarButtonCreated" as the taskbar does once the
//                                 window's button is there; prints whether the program had
//                                 been told before (asked-before=yes/no) and the result of its
//                                 thumbnail buttons (thumbbar=HRESULT)
//   driver thumb NAME             a click on the thumbnail toolbar's play, pause or stop
//   driver focus                  the control with the keyboard focus (focus=UNIT) and whether
//                                 the menu bar has the keyboard (menumode=yes/no)
//   driver names                  what a screen reader reads for each shown unit through the
//                                 controls' standard accessibility (MSAA): unit, role, name
//                                 (tab-separated)
//   driver hang-on-destroy        sets a hook (destroy_hang_hook.dll, beside the driver) on the
//                                 program's UI thread that never returns once the main window
//                                 is being destroyed; it stays while the driver runs
//   driver serve                  reads commands (an id, the command, its arguments, all
//                                 tab-separated) line by line from standard input; after
//                                 each command's output "=ID 0" or "=ID 1" gives its
//                                 status; "ready" comes first. Starting a Windows
//                                 program under Wine takes a good part of a second;
//                                 this starts one for the whole run.
//
// Output is UTF-8. Exit status 0 when the command succeeded, 1 otherwise.

// windows.h first: the other Windows headers build on its types.
// clang-format off
#include <windows.h>
#include <commctrl.h>
#include <oleacc.h>
#include <shellapi.h>
#include <shobjidl.h>
// clang-format on

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "form/form.h"
#include "platform/text/text.h"
#include "platform/win32/form_window.h"
#include "platform/win32/media_controls.h"

namespace {

using namespace velquora;

std::string utf8(const std::wstring& w) { return text::narrow(w); }
using text::wide;

void say(const std::string& line) {
    const std::string out = line + "\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), out.data(), static_cast<DWORD>(out.size()), &written, nullptr);
}

int fail(const std::string& why) {
    say("FAIL: " + why);
    return 1;
}

// SendMessageW, but it gives up on a program that does not answer in time
// (its answer is 0 then), so the driver itself never hangs.
LRESULT ask(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    DWORD_PTR result = 0;
    if (!SendMessageTimeoutW(hwnd, msg, wp, lp, SMTO_ABORTIFHUNG, 5000, &result)) return 0;
    return static_cast<LRESULT>(result);
}

std::wstring textOf(HWND hwnd) {
    const LRESULT length = ask(hwnd, WM_GETTEXTLENGTH, 0, 0);
    std::wstring s(static_cast<std::size_t>(length) + 1, L'\0');
    ask(hwnd, WM_GETTEXT, s.size(), reinterpret_cast<LPARAM>(s.data()));
    s.resize(wcslen(s.c_str()));
    return s;
}

std::wstring classOf(HWND hwnd) {
    wchar_t name[256] = {};
    GetClassNameW(hwnd, name, 256);
    return name;
}

// The rows of a list box, or of a combo box's list: the same questions under
// other message names.
struct RowMessages {
    UINT count, length, text;
};
constexpr RowMessages kListBoxRows{LB_GETCOUNT, LB_GETTEXTLEN, LB_GETTEXT};
constexpr RowMessages kComboBoxRows{CB_GETCOUNT, CB_GETLBTEXTLEN, CB_GETLBTEXT};

std::vector<std::string> rowsOf(HWND box, const RowMessages& m) {
    const auto count = static_cast<int>(ask(box, m.count, 0, 0));
    std::vector<std::string> rows;
    for (int i = 0; i < count; ++i) {
        const LRESULT length = ask(box, m.length, static_cast<WPARAM>(i), 0);
        std::wstring row(static_cast<std::size_t>(std::max<LRESULT>(length, 0)) + 1, L'\0');
        if (length >= 0) ask(box, m.text, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(row.data()));
        row.resize(wcslen(row.c_str()));
        rows.push_back(utf8(row));
    }
    return rows;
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
            check(ask(c, TBM_GETRANGEMIN, 0, 0) == r.minimum && ask(c, TBM_GETRANGEMAX, 0, 0) == r.maximum,
                  name + " range");
        }
        if (u.kind == form::Kind::Toolbar) check(ask(c, TB_BUTTONCOUNT, 0, 0) == 0, name + " has buttons");
        if (u.kind == form::Kind::PictureButton)
            check(ask(c, BM_GETIMAGE, IMAGE_ICON, 0) != 0, name + " picture");
    }
    return faults == 0 ? 0 : 1;
}

int state(HWND main) {
    HWND list = control(main, "列表框1");
    const std::vector<std::string> rows = rowsOf(list, kListBoxRows);
    say("rows=" + std::to_string(rows.size()));
    say("selection=" + std::to_string(static_cast<int>(ask(list, LB_GETCURSEL, 0, 0))));
    for (std::size_t i = 0; i < rows.size(); ++i) say("row" + std::to_string(i) + "=" + rows[i]);
    say("nowplaying=" + utf8(textOf(control(main, "透明标签1"))));
    HWND slider = control(main, "滑块条1");
    HWND progress = control(main, "进度条1");
    say("slider=" + std::to_string(ask(slider, TBM_GETPOS, 0, 0)));
    say("progress=" + std::to_string(ask(progress, PBM_GETPOS, 0, 0)));
    say("slider-range=" + std::to_string(ask(slider, TBM_GETRANGEMIN, 0, 0)) + " " +
        std::to_string(ask(slider, TBM_GETRANGEMAX, 0, 0)));
    say("progress-range=" + std::to_string(ask(progress, PBM_GETRANGE, TRUE, 0)) + " " +
        std::to_string(ask(progress, PBM_GETRANGE, FALSE, 0)));
    return 0;
}

int window(HWND main) {
    RECT client;
    GetClientRect(main, &client);
    POINT origin{0, 0};
    ClientToScreen(main, &origin);
    say("title=" + utf8(textOf(main)));
    say("client=" + std::to_string(origin.x) + " " + std::to_string(origin.y) + " " +
        std::to_string(client.right) + " " + std::to_string(client.bottom));
    say(std::string("menu=") + (GetMenu(main) ? "yes" : "no"));
    return 0;
}

// Every child window as it stands, named by the unit its control id belongs to.
int unitsNow(HWND main) {
    const auto units = form::units();
    for (HWND c = GetWindow(main, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
        const int index = GetDlgCtrlID(c) - win32::kFirstUnitId;
        const std::string name = index >= 0 && index < static_cast<int>(units.size())
                                     ? std::string(units[static_cast<std::size_t>(index)].name)
                                     : "?" + std::to_string(GetDlgCtrlID(c));
        const RECT rc = clientRectOf(c, main);
        say(name + "\t" + utf8(classOf(c)) + "\t" + std::to_string(rc.left) + "\t" + std::to_string(rc.top) +
            "\t" + std::to_string(rc.right - rc.left) + "\t" + std::to_string(rc.bottom - rc.top) + "\t" +
            (IsWindowVisible(c) ? "shown" : "hidden") + "\t" + utf8(textOf(c)));
    }
    return 0;
}

std::string menuText(HMENU menu, int i) {
    wchar_t caption[256] = {};
    GetMenuStringW(menu, static_cast<UINT>(i), caption, 256, MF_BYPOSITION);
    return utf8(caption);
}

void menuTree(HMENU menu, const std::string& path) {
    const int count = GetMenuItemCount(menu);
    for (int i = 0; i < count; ++i) {
        const std::string here = path.empty() ? menuText(menu, i) : path + "\t" + menuText(menu, i);
        say(here);
        if (HMENU sub = GetSubMenu(menu, i)) menuTree(sub, here);
    }
}

struct OtherWindows {
    HWND main;
    DWORD pid;
};

BOOL CALLBACK sayOtherWindow(HWND w, LPARAM lp) {
    const auto* s = reinterpret_cast<const OtherWindows*>(lp);
    DWORD owner = 0;
    GetWindowThreadProcessId(w, &owner);
    if (w != s->main && owner == s->pid && IsWindowVisible(w)) say(utf8(classOf(w)) + "\t" + utf8(textOf(w)));
    return TRUE;
}

int dialogs(HWND main) {
    OtherWindows search{main, 0};
    GetWindowThreadProcessId(main, &search.pid);
    EnumWindows(sayOtherWindow, reinterpret_cast<LPARAM>(&search));
    return 0;
}

// Windows hands WM_DPICHANGED a rectangle in the receiver's memory. The
// rectangle goes to the same address in both processes, so it is found there
// whether or not the message is carried across as it stands.
int changeDpi(HWND main, int dpi) {
    if (dpi < 48 || dpi > 480) return fail("density out of range");
    DWORD pid = 0;
    GetWindowThreadProcessId(main, &pid);
    HANDLE process = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_WRITE, FALSE, pid);
    if (!process) return fail("cannot open the program's process");
    RECT outer;
    GetWindowRect(main, &outer);
    const form::Window& w = form::window();
    const RECT suggested{outer.left, outer.top, outer.left + MulDiv(w.outerWidth, dpi, 96),
                         outer.top + MulDiv(w.outerHeight, dpi, 96)};
    // An address taken here is kept there until the end, so the next try gets another.
    void* shared = nullptr;
    std::vector<void*> taken;
    for (int attempt = 0; attempt < 16 && !shared; ++attempt) {
        void* there =
            VirtualAllocEx(process, nullptr, sizeof suggested, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
        if (!there) break;
        if (VirtualAlloc(there, sizeof suggested, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE)) {
            shared = there;
        } else {
            taken.push_back(there);
        }
    }
    for (void* there : taken) VirtualFreeEx(process, there, 0, MEM_RELEASE);
    if (!shared) {
        CloseHandle(process);
        return fail("no address free in both processes");
    }
    *static_cast<RECT*>(shared) = suggested;
    WriteProcessMemory(process, shared, &suggested, sizeof suggested, nullptr);
    DWORD_PTR result = 0;
    const LRESULT sent =
        SendMessageTimeoutW(main, WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(shared),
                            SMTO_ABORTIFHUNG, 5000, &result);
    VirtualFreeEx(process, shared, 0, MEM_RELEASE);
    VirtualFree(shared, 0, MEM_RELEASE);
    CloseHandle(process);
    return sent ? 0 : fail("the window did not take the message");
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
    const std::vector<std::string> items = rowsOf(types, kComboBoxRows);
    say("types=" + std::to_string(items.size()));
    say("selected=" + std::to_string(static_cast<int>(ask(types, CB_GETCURSEL, 0, 0))));
    for (std::size_t i = 0; i < items.size(); ++i) say("type" + std::to_string(i) + "=" + items[i]);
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
    ask(name, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(w.c_str()));
    PostMessageW(d, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(d, IDOK)));
    return closed(d);
}

// Chooses file type N in the open dialog, as picking it from the list does.
int dialogType(int index) {
    HWND d = openDialog();
    if (!d) return fail("no open dialog");
    HWND types = GetDlgItem(d, 0x470);
    if (!types || ask(types, CB_SETCURSEL, static_cast<WPARAM>(index), 0) == CB_ERR)
        return fail("no such file type");
    ask(d, WM_COMMAND, MAKEWPARAM(0x470, CBN_SELCHANGE), reinterpret_cast<LPARAM>(types));
    return 0;
}

std::string hex(unsigned long value) {
    char s[16];
    std::snprintf(s, sizeof s, "0x%08lX", value);
    return s;
}

int appCommand(HWND main, std::string_view name) {
    int command = 0;
    if (name == "play") command = APPCOMMAND_MEDIA_PLAY;
    if (name == "pause") command = APPCOMMAND_MEDIA_PAUSE;
    if (name == "play-pause") command = APPCOMMAND_MEDIA_PLAY_PAUSE;
    if (name == "stop") command = APPCOMMAND_MEDIA_STOP;
    if (command == 0) return fail("no such media command");
    // As a key sends it: the device in the high word's top bits, the command below.
    const LPARAM lp = MAKELPARAM(0, static_cast<WORD>(command | FAPPCOMMAND_KEY));
    return PostMessageW(main, WM_APPCOMMAND, reinterpret_cast<WPARAM>(main), lp) ? 0 : fail("not posted");
}

int thumb(HWND main, std::string_view name) {
    int id = 0;
    if (name == "play") id = win32::kThumbPlay;
    if (name == "pause") id = win32::kThumbPause;
    if (name == "stop") id = win32::kThumbStop;
    if (id == 0) return fail("no such thumbnail button");
    return PostMessageW(main, WM_COMMAND, MAKEWPARAM(id, THBN_CLICKED), 0) ? 0 : fail("not posted");
}

int taskbarCreated(HWND main) {
    say(std::string("asked-before=") + (GetPropW(main, win32::kThumbBarAsked) ? "yes" : "no"));
    const UINT message = RegisterWindowMessageW(L"TaskbarButtonCreated");
    RemovePropW(main, win32::kThumbBarAsked);
    if (!PostMessageW(main, message, 0, 0)) return fail("not posted");
    for (int i = 0; i < 100 && !GetPropW(main, win32::kThumbBarAsked); ++i) Sleep(100);
    if (!GetPropW(main, win32::kThumbBarAsked)) return fail("the program never tried its thumbnail buttons");
    const auto result = reinterpret_cast<UINT_PTR>(GetPropW(main, win32::kThumbBarResult));
    say("thumbbar=" + hex(static_cast<unsigned long>(result)));
    return 0;
}

std::string unitNameOf(HWND main, HWND c) {
    const auto units = form::units();
    if (!c || GetParent(c) != main) return c == main ? "(window)" : "(none)";
    const int index = GetDlgCtrlID(c) - win32::kFirstUnitId;
    return index >= 0 && index < static_cast<int>(units.size())
               ? std::string(units[static_cast<std::size_t>(index)].name)
               : "?" + std::to_string(GetDlgCtrlID(c));
}

int focus(HWND main) {
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    if (!GetGUIThreadInfo(GetWindowThreadProcessId(main, nullptr), &info))
        return fail("no thread information");
    say("focus=" + unitNameOf(main, info.hwndFocus));
    say(std::string("menumode=") + ((info.flags & GUI_INMENUMODE) ? "yes" : "no"));
    say(std::string("popup=") + ((info.flags & GUI_POPUPMENUMODE) ? "yes" : "no"));
    return 0;
}

int names(HWND main) {
    const auto units = form::units();
    for (std::size_t i = 0; i < units.size(); ++i) {
        HWND c = GetDlgItem(main, win32::kFirstUnitId + static_cast<int>(i));
        if (!c) continue;
        IAccessible* object = nullptr;
        const HRESULT found = AccessibleObjectFromWindow(
            c, static_cast<DWORD>(OBJID_CLIENT), __uuidof(IAccessible), reinterpret_cast<void**>(&object));
        if (FAILED(found) || !object) {
            say(std::string(units[i].name) + "\t?\t? " + hex(static_cast<unsigned long>(found)));
            continue;
        }
        VARIANT self;
        VariantInit(&self);
        self.vt = VT_I4;
        self.lVal = CHILDID_SELF;
        std::string name = "?";
        BSTR text = nullptr;
        const HRESULT named = object->get_accName(self, &text);
        if (named == S_OK && text) name = utf8(text);
        if (named == S_FALSE) name = "";
        SysFreeString(text);
        std::string role = "?";
        VARIANT r;
        VariantInit(&r);
        if (SUCCEEDED(object->get_accRole(self, &r)) && r.vt == VT_I4) {
            wchar_t roleText[128] = {};
            GetRoleTextW(static_cast<DWORD>(r.lVal), roleText, 128);
            role = utf8(roleText);
        }
        VariantClear(&r);
        object->Release();
        say(std::string(units[i].name) + "\t" + role + "\t" + name);
    }
    return 0;
}

// The hook of destroy_hang_hook.cpp on the thread of `main`.
int hangOnDestroy(HWND main) {
    std::wstring path(MAX_PATH, L'\0');
    path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
    path = path.substr(0, path.find_last_of(L"\\/") + 1) + L"velquora_destroy_hang_hook.dll";
    HMODULE dll = LoadLibraryW(path.c_str());
    if (!dll) return fail("no velquora_destroy_hang_hook.dll beside the driver");
    auto* proc =
        reinterpret_cast<HOOKPROC>(reinterpret_cast<void*>(GetProcAddress(dll, "velquoraDestroyHangs")));
    if (!proc) return fail("the hook DLL has no velquoraDestroyHangs");
    if (!SetWindowsHookExW(WH_CALLWNDPROC, proc, dll, GetWindowThreadProcessId(main, nullptr)))
        return fail("SetWindowsHookExW failed (" + std::to_string(GetLastError()) + ")");
    say("ok");
    return 0;
}

int run(const std::vector<std::string>& args) {
    const std::size_t argc = args.size();
    if (argc < 1) return fail("no command");
    const std::string_view command = args[0];
    if (command == "dialog-filter") return dialogFilter();
    if (command == "dialog-open" && argc == 2) return dialogOpen(args[1]);
    if (command == "dialog-cancel") return dialogCancel();
    if (command == "dialog-type" && argc == 2) return dialogType(std::atoi(args[1].c_str()));

    HWND main = mainWindow();
    if (command == "wait") {
        for (int i = 0; !main && i < 600; ++i) {
            Sleep(100);
            main = mainWindow();
        }
        if (!main) return fail("the main window never appeared");
        // Shown, with its units in place, and waiting for input.
        for (int i = 0; (!IsWindowVisible(main) || !control(main, "退出按钮")) && i < 100; ++i) Sleep(100);
        DWORD pid = 0;
        GetWindowThreadProcessId(main, &pid);
        if (HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, pid)) {
            const DWORD idle = WaitForInputIdle(process, 60000);
            CloseHandle(process);
            if (idle != 0) return fail("the program never waits for input");
        }
        say("ok");
        return 0;
    }
    if (!main) return fail("no main window");
    if (command == "layout") return layout(main);
    if (command == "state") return state(main);
    if (command == "window") return window(main);
    if (command == "units") return unitsNow(main);
    if (command == "menu") {
        // Wine keeps a program's menus to that program (Windows shares them).
        HMENU bar = GetMenu(main);
        if (!bar || GetMenuItemCount(bar) < 0)
            return fail("the menu cannot be read from outside the program");
        menuTree(bar, "");
        return 0;
    }
    if (command == "dialogs") return dialogs(main);
    if (command == "selection") {
        say(std::to_string(static_cast<int>(ask(control(main, "列表框1"), LB_GETCURSEL, 0, 0))));
        return 0;
    }
    if (command == "menu-shown") {
        HWND popup = FindWindowW(L"#32768", nullptr);
        say(popup && IsWindowVisible(popup) ? "yes" : "no");
        return 0;
    }
    if (command == "dpi" && argc == 2) return changeDpi(main, std::atoi(args[1].c_str()));
    if (command == "appcommand" && argc == 2) return appCommand(main, args[1]);
    if (command == "thumb" && argc == 2) return thumb(main, args[1]);
    if (command == "taskbar-created") return taskbarCreated(main);
    if (command == "hang-on-destroy") return hangOnDestroy(main);
    if (command == "focus") return focus(main);
    if (command == "names") return names(main);
    if (command == "where" && argc == 2) {
        HWND c = control(main, args[1]);
        if (!c) return fail("no unit " + args[1]);
        RECT rc;
        GetWindowRect(c, &rc);
        return printPoint({(rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2});
    }
    if (command == "where-row" && argc == 2) {
        HWND list = control(main, "列表框1");
        const int row = std::atoi(args[1].c_str());
        const auto height = static_cast<int>(ask(list, LB_GETITEMHEIGHT, 0, 0));
        const auto top = static_cast<int>(ask(list, LB_GETTOPINDEX, 0, 0));
        POINT p{20, (row - top) * height + height / 2};
        ClientToScreen(list, &p);
        return printPoint(p);
    }
    return fail("unknown command");
}

// One command per line: an id, then the command and its arguments, all
// separated by tabs (paths hold spaces). "=ID STATUS" ends each answer, so
// an answer that comes after its asker stopped waiting is told apart.
int serve() {
    // Holding the desktop window keeps Wine's desktop process alive between
    // runs of the program, as a logged-in session holds it on Windows.
    GetDesktopWindow();
    say("ready");
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    std::string pending;
    char buffer[4096];
    for (;;) {
        const std::size_t end = pending.find('\n');
        if (end == std::string::npos) {
            DWORD got = 0;
            if (!ReadFile(in, buffer, sizeof buffer, &got, nullptr) || got == 0) return 0;
            pending.append(buffer, got);
            continue;
        }
        std::string line = pending.substr(0, end);
        pending.erase(0, end + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::vector<std::string> args;
        for (std::size_t start = 0;;) {
            const std::size_t tab = line.find('\t', start);
            args.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
            if (tab == std::string::npos) break;
            start = tab + 1;
        }
        const std::string id = args.front();
        args.erase(args.begin());
        say("=" + id + (run(args) == 0 ? " 0" : " 1"));
    }
}

}  // namespace

int main() {
    // The arguments as Windows holds them (UTF-16), not through the ANSI code page.
    int argc = 0;
    wchar_t** wargv = CommandLineToArgvW(GetCommandLineW(), &argc);
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.push_back(utf8(wargv[i]));
    LocalFree(wargv);
    // For the screen reader's view (names).
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (args.size() == 1 && args[0] == "serve") return serve();
    return run(args);
}
