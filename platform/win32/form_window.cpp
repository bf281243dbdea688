#include "platform/win32/form_window.h"

#include <commctrl.h>
#include <commdlg.h>
#include <shellapi.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "form/events.h"
#include "form/form.h"
#include "platform/win32/resource_ids.h"
#include "platform/text/text.h"

namespace velquora::win32 {
namespace {

constexpr int kFirstMenuId = 1000;  // command id of a menu item: this + its index in menuItems_
constexpr int kDesignDpi = 96;      // the form's pixels are pixels at this density
constexpr int kPictureSize = 24;

using text::narrow;
using text::wide;

int scale(int value, UINT dpi) { return MulDiv(value, static_cast<int>(dpi), kDesignDpi); }

// Functions of Windows 10 and later, looked up so that older systems still
// run the program (at the system density).
struct DpiApi {
    UINT(WINAPI* dpiForWindow)(HWND) = nullptr;
    BOOL(WINAPI* adjustForDpi)(LPRECT, DWORD, BOOL, DWORD, UINT) = nullptr;
    BOOL(WINAPI* parametersForDpi)(UINT, UINT, PVOID, UINT, UINT) = nullptr;

    DpiApi() {
        if (HMODULE user = GetModuleHandleW(L"user32.dll")) {
            dpiForWindow = reinterpret_cast<decltype(dpiForWindow)>(
                reinterpret_cast<void*>(GetProcAddress(user, "GetDpiForWindow")));
            adjustForDpi = reinterpret_cast<decltype(adjustForDpi)>(
                reinterpret_cast<void*>(GetProcAddress(user, "AdjustWindowRectExForDpi")));
            parametersForDpi = reinterpret_cast<decltype(parametersForDpi)>(
                reinterpret_cast<void*>(GetProcAddress(user, "SystemParametersInfoForDpi")));
        }
    }

    UINT dpiOf(HWND hwnd) const {
        if (dpiForWindow) return dpiForWindow(hwnd);
        HDC dc = GetDC(nullptr);
        const int dpi = GetDeviceCaps(dc, LOGPIXELSY);
        ReleaseDC(nullptr, dc);
        return dpi > 0 ? static_cast<UINT>(dpi) : kDesignDpi;
    }
};

// ---- The units the handlers use -------------------------------------------

class WindowUnit final : public platform::MainWindow {
public:
    HWND hwnd = nullptr;
    // Posted, not sent: the handler returns first, then the window closes
    // exactly as through its frame.
    void close() override { PostMessageW(hwnd, WM_CLOSE, 0, 0); }
};

class ListBoxUnit final : public platform::ListBox {
public:
    HWND hwnd = nullptr;

    void addRow(const platform::Text& row) override {
        const std::wstring w = wide(row);
        SendMessageW(hwnd, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(w.c_str()));
        fitExtent();
    }
    int currentSelection() const override {
        const LRESULT sel = SendMessageW(hwnd, LB_GETCURSEL, 0, 0);
        return sel == LB_ERR ? kNoSelection : static_cast<int>(sel);
    }
    void deleteRow(int index) override {
        const auto count = static_cast<int>(SendMessageW(hwnd, LB_GETCOUNT, 0, 0));
        if (index >= 0 && index < count) SendMessageW(hwnd, LB_DELETESTRING, static_cast<WPARAM>(index), 0);
        SendMessageW(hwnd, LB_SETCURSEL, static_cast<WPARAM>(-1), 0);
        fitExtent();
    }
    void clear() override {
        SendMessageW(hwnd, LB_RESETCONTENT, 0, 0);
        fitExtent();
    }

    // Lets the box scroll sideways far enough for its widest row (paths are long).
    void fitExtent() const {
        const auto count = static_cast<int>(SendMessageW(hwnd, LB_GETCOUNT, 0, 0));
        HDC dc = GetDC(hwnd);
        HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(hwnd, WM_GETFONT, 0, 0)));
        int widest = 0;
        std::wstring row;
        for (int i = 0; i < count; ++i) {
            const LRESULT length = SendMessageW(hwnd, LB_GETTEXTLEN, static_cast<WPARAM>(i), 0);
            if (length == LB_ERR) continue;
            row.assign(static_cast<std::size_t>(length) + 1, L'\0');
            SendMessageW(hwnd, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(row.data()));
            SIZE size{};
            GetTextExtentPoint32W(dc, row.c_str(), static_cast<int>(length), &size);
            widest = std::max(widest, static_cast<int>(size.cx));
        }
        SelectObject(dc, old);
        ReleaseDC(hwnd, dc);
        SendMessageW(hwnd, LB_SETHORIZONTALEXTENT, static_cast<WPARAM>(widest + 8), 0);
    }
};

class SliderUnit final : public platform::Slider {
public:
    HWND hwnd = nullptr;
    int position() const override { return static_cast<int>(SendMessageW(hwnd, TBM_GETPOS, 0, 0)); }
};

class LabelUnit final : public platform::TransparentLabel {
public:
    HWND hwnd = nullptr;
    void setCaption(const platform::Text& caption) override {
        SetWindowTextW(hwnd, wide(caption).c_str());
        // The label draws no background: have what lies beneath it (the
        // window, the toolbar) repaint first, or the old text would remain.
        HWND parent = GetParent(hwnd);
        RECT rc;
        GetWindowRect(hwnd, &rc);
        MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&rc), 2);
        RedrawWindow(parent, &rc, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
    }
};

class FileDialogUnit final : public platform::FileDialog {
public:
    HWND owner = nullptr;

    void setFilter(const platform::Text& filter) override { filter_ = text::dialogFilter(filter); }

    bool showOpen() override {
        std::vector<wchar_t> file(32768, L'\0');
        OPENFILENAMEW ofn{};
        ofn.lStructSize = sizeof ofn;
        ofn.hwndOwner = owner;
        const std::wstring filter(filter_.begin(), filter_.end());
        ofn.lpstrFilter = filter.empty() ? nullptr : filter.c_str();
        ofn.nFilterIndex = 1;
        ofn.lpstrFile = file.data();
        ofn.nMaxFile = static_cast<DWORD>(file.size());
        ofn.Flags = OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_NOCHANGEDIR;
        if (!GetOpenFileNameW(&ofn)) return false;  // cancelled: the file name stays as it was
        fileName_ = narrow(file.data());
        return true;
    }

    platform::MaybeText fileName() const override { return fileName_; }

private:
    std::u16string filter_;
    platform::MaybeText fileName_;
};

class AddressUnit final : public platform::AddressOpener {
public:
    HWND owner = nullptr;
    void open(const platform::Text& address) override {
        ShellExecuteW(owner, L"open", wide(address).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    }
};

// ---- The window ----------------------------------------------------------

class FormWindow {
public:
    FormWindow(HINSTANCE instance, platform::MediaPlayer& player) : instance_(instance), player_(player) {}
    ~FormWindow();

    bool create();
    HWND hwnd() const { return hwnd_; }

private:
    static LRESULT CALLBACK windowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
    LRESULT handle(UINT msg, WPARAM wp, LPARAM lp);

    HMENU buildMenu(std::span<const form::MenuItem> items, bool bar);
    void createUnits();
    void layout();  // positions, fonts and pictures at the current density
    void releaseFonts();
    void fire(std::string_view source, form::Event event);
    const form::Unit* unitOf(HWND control) const;
    std::optional<form::Rgb> labelColour(HWND control) const;

    HINSTANCE instance_;
    platform::MediaPlayer& player_;
    DpiApi dpiApi_;
    UINT dpi_ = kDesignDpi;
    HWND hwnd_ = nullptr;
    std::vector<HWND> controls_;  // by unit index; nullptr for the non-visual units
    std::vector<std::string_view> menuItems_;
    std::vector<HFONT> fonts_;
    std::vector<HICON> pictures_;
    HFONT defaultFont_ = nullptr;
    HWND slider_ = nullptr;
    int sliderPosition_ = 0;

    WindowUnit window_;
    ListBoxUnit list_;
    SliderUnit sliderUnit_;
    LabelUnit nowPlaying_;
    FileDialogUnit dialog_;
    AddressUnit address_;
    std::unique_ptr<Events> events_;  // made once every control exists
};

FormWindow::~FormWindow() {
    if (hwnd_) DestroyWindow(hwnd_);
    releaseFonts();
}

void FormWindow::releaseFonts() {
    for (HFONT f : fonts_) DeleteObject(f);
    fonts_.clear();
    if (defaultFont_) DeleteObject(defaultFont_);
    defaultFont_ = nullptr;
    for (HICON i : pictures_) DestroyIcon(i);
    pictures_.clear();
}

HMENU FormWindow::buildMenu(std::span<const form::MenuItem> items, bool bar) {
    HMENU menu = bar ? CreateMenu() : CreatePopupMenu();
    for (const form::MenuItem& item : items) {
        const std::wstring caption = wide(item.text);
        if (!item.children.empty()) {
            AppendMenuW(menu, MF_POPUP | MF_STRING,
                        reinterpret_cast<UINT_PTR>(buildMenu(item.children, false)), caption.c_str());
        } else {
            const auto id = static_cast<UINT_PTR>(kFirstMenuId + menuItems_.size());
            menuItems_.push_back(item.text);
            AppendMenuW(menu, MF_STRING, id, caption.c_str());
        }
    }
    return menu;
}

bool FormWindow::create() {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = windowProc;
    wc.hInstance = instance_;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = kMainWindowClass;
    wc.hIcon = static_cast<HICON>(LoadImageW(instance_, MAKEINTRESOURCEW(VELQUORA_IDI_APP), IMAGE_ICON,
                                             GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON), 0));
    wc.hIconSm =
        static_cast<HICON>(LoadImageW(instance_, MAKEINTRESOURCEW(VELQUORA_IDI_APP), IMAGE_ICON,
                                      GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0));
    if (!RegisterClassExW(&wc)) return false;

    const form::Window& w = form::window();
    // A fixed frame: no unit moves when the window's size would change.
    constexpr DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
    HMENU menu = buildMenu(form::menuBar(), true);
    hwnd_ = CreateWindowExW(WS_EX_CONTROLPARENT, kMainWindowClass, wide(w.title).c_str(), style, w.left,
                            w.top, w.outerWidth, w.outerHeight, nullptr, menu, instance_, this);
    if (!hwnd_) return false;
    dpi_ = dpiApi_.dpiOf(hwnd_);

    window_.hwnd = hwnd_;
    dialog_.owner = hwnd_;
    address_.owner = hwnd_;
    createUnits();
    layout();

    events_ = std::make_unique<Events>(
        platform::Units{window_, dialog_, player_, list_, nowPlaying_, sliderUnit_, address_});
    ShowWindow(hwnd_, w.shownAtStart ? SW_SHOW : SW_HIDE);
    UpdateWindow(hwnd_);
    return true;
}

void FormWindow::createUnits() {
    const auto units = form::units();
    controls_.assign(units.size(), nullptr);
    for (std::size_t i = 0; i < units.size(); ++i) {
        const form::Unit& u = units[i];
        if (!u.shown) continue;  // the dialog and the player have no window
        const wchar_t* cls = nullptr;
        DWORD style = WS_CHILD | WS_VISIBLE | (u.focus ? WS_TABSTOP : 0);
        DWORD exStyle = 0;
        switch (u.kind) {
            case form::Kind::Button:
            case form::Kind::PictureButton:
                cls = WC_BUTTONW;
                style |= BS_PUSHBUTTON;
                break;
            case form::Kind::TransparentLabel:
                // No background of its own (WM_CTLCOLORSTATIC): the window's
                // shows through. Long paths break onto the second line.
                cls = WC_STATICW;
                style |= SS_LEFT | SS_NOPREFIX | SS_EDITCONTROL;
                break;
            case form::Kind::Label:
                cls = WC_STATICW;
                style |= SS_LEFT | SS_NOPREFIX;
                break;
            case form::Kind::ProgressBar:
                cls = PROGRESS_CLASSW;
                break;
            case form::Kind::ListBox:
                cls = WC_LISTBOXW;
                style |= WS_VSCROLL | WS_HSCROLL | LBS_NOINTEGRALHEIGHT | LBS_HASSTRINGS;
                exStyle |= WS_EX_CLIENTEDGE;
                break;
            case form::Kind::Slider:
                cls = TRACKBAR_CLASSW;
                style |= TBS_HORZ | TBS_BOTTOM | TBS_AUTOTICKS;
                break;
            case form::Kind::Toolbar:
                cls = TOOLBARCLASSNAMEW;
                // Clipped by its siblings: the welcome title that overlaps it
                // is never painted over.
                style |= WS_CLIPSIBLINGS | CCS_NORESIZE | CCS_NOPARENTALIGN | CCS_NODIVIDER | TBSTYLE_FLAT;
                break;
            case form::Kind::FileDialog:
            case form::Kind::MediaPlayer:
                continue;
        }
        HWND c = CreateWindowExW(exStyle, cls, wide(u.text).c_str(), style, 0, 0, 0, 0, hwnd_,
                                 reinterpret_cast<HMENU>(static_cast<INT_PTR>(kFirstUnitId + i)), instance_,
                                 nullptr);
        controls_[i] = c;
        switch (u.kind) {
            case form::Kind::ListBox:
                if (u.name == "列表框1") list_.hwnd = c;
                break;
            case form::Kind::TransparentLabel:
                if (u.name == "透明标签1") nowPlaying_.hwnd = c;
                break;
            case form::Kind::Slider: {
                // Range and position are set before any handler is wired, so
                // start-up dispatches nothing.
                const form::SliderRange& r = form::sliderRange();
                SendMessageW(c, TBM_SETRANGEMIN, FALSE, r.minimum);
                SendMessageW(c, TBM_SETRANGEMAX, FALSE, r.maximum);
                SendMessageW(c, TBM_SETTICFREQ, 10, 0);
                SendMessageW(c, TBM_SETPAGESIZE, 0, 10);
                SendMessageW(c, TBM_SETPOS, TRUE, r.initial);
                sliderPosition_ = r.initial;
                if (u.name == "滑块条1") {
                    slider_ = c;
                    sliderUnit_.hwnd = c;
                }
                break;
            }
            case form::Kind::Toolbar:
                SendMessageW(c, TB_BUTTONSTRUCTSIZE, sizeof(TBBUTTON), 0);
                break;
            default:
                break;
        }
    }
    // Stacking: the toolbar strip at the bottom, the transparent labels on
    // top, so the welcome title shows over the strip it overlaps.
    for (std::size_t i = 0; i < units.size(); ++i) {
        if (!controls_[i]) continue;
        if (units[i].kind == form::Kind::Toolbar)
            SetWindowPos(controls_[i], HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        if (units[i].kind == form::Kind::TransparentLabel)
            SetWindowPos(controls_[i], HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    }
}

void FormWindow::layout() {
    releaseFonts();
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    if (dpiApi_.parametersForDpi) {
        dpiApi_.parametersForDpi(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0, dpi_);
    } else {
        SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0);
    }
    // The system's message font, asked for with the Chinese character set:
    // every caption here is Chinese, and where the font itself lacks the
    // glyphs the font mapper then picks one that has them.
    metrics.lfMessageFont.lfCharSet = GB2312_CHARSET;
    defaultFont_ = CreateFontIndirectW(&metrics.lfMessageFont);

    const auto units = form::units();
    for (std::size_t i = 0; i < units.size(); ++i) {
        HWND c = controls_[i];
        if (!c) continue;
        const form::Unit& u = units[i];
        MoveWindow(c, scale(u.left, dpi_), scale(u.top, dpi_), scale(u.width, dpi_), scale(u.height, dpi_),
                   FALSE);
        HFONT font = defaultFont_;
        if (u.font) {
            // A negative height asks for the character height, not the cell height.
            font = CreateFontW(-scale(u.font->characterHeight, dpi_), 0, 0, 0, u.font->weight, FALSE, FALSE,
                               FALSE, u.font->gb2312 ? GB2312_CHARSET : DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                               CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE,
                               wide(u.font->family).c_str());
            fonts_.push_back(font);
        }
        SendMessageW(c, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
        if (u.picture != form::Picture::None) {
            const int id = u.picture == form::Picture::Play    ? VELQUORA_IDI_PLAY
                           : u.picture == form::Picture::Pause ? VELQUORA_IDI_PAUSE
                                                               : VELQUORA_IDI_STOP;
            const int size = scale(kPictureSize, dpi_);
            auto icon =
                static_cast<HICON>(LoadImageW(instance_, MAKEINTRESOURCEW(id), IMAGE_ICON, size, size, 0));
            if (icon) {
                pictures_.push_back(icon);
                // Without BS_ICON the button shows the picture beside its caption.
                SendMessageW(c, BM_SETIMAGE, IMAGE_ICON, reinterpret_cast<LPARAM>(icon));
            }
        }
    }
    list_.fitExtent();

    // The outer size of the form, grown if this system's frame and menu bar
    // would leave the client area too small for the units.
    const form::Window& w = form::window();
    const form::Size need = form::clientSize();
    RECT rc{0, 0, scale(need.width, dpi_), scale(need.height, dpi_)};
    const auto style = static_cast<DWORD>(GetWindowLongPtrW(hwnd_, GWL_STYLE));
    const auto exStyle = static_cast<DWORD>(GetWindowLongPtrW(hwnd_, GWL_EXSTYLE));
    if (dpiApi_.adjustForDpi) {
        dpiApi_.adjustForDpi(&rc, style, TRUE, exStyle, dpi_);
    } else {
        AdjustWindowRectEx(&rc, style, TRUE, exStyle);
    }
    const int width = std::max(scale(w.outerWidth, dpi_), static_cast<int>(rc.right - rc.left));
    const int height = std::max(scale(w.outerHeight, dpi_), static_cast<int>(rc.bottom - rc.top));
    SetWindowPos(hwnd_, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    InvalidateRect(hwnd_, nullptr, TRUE);
}

const form::Unit* FormWindow::unitOf(HWND control) const {
    const auto units = form::units();
    for (std::size_t i = 0; i < controls_.size(); ++i)
        if (controls_[i] && controls_[i] == control) return &units[i];
    return nullptr;
}

std::optional<form::Rgb> FormWindow::labelColour(HWND control) const {
    const form::Unit* u = unitOf(control);
    return u ? u->colour : std::nullopt;
}

void FormWindow::fire(std::string_view source, form::Event event) {
    if (!events_) return;
    if (const auto handler = form::handlerFor(source, event)) events_->dispatch(*handler);
}

LRESULT CALLBACK FormWindow::windowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_NCCREATE) {
        auto* self = static_cast<FormWindow*>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
        self->hwnd_ = hwnd;
    }
    auto* self = reinterpret_cast<FormWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!self) return DefWindowProcW(hwnd, msg, wp, lp);
    return self->handle(msg, wp, lp);
}

LRESULT FormWindow::handle(UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
        case WM_COMMAND: {
            const int id = LOWORD(wp);
            if (lp == 0 && HIWORD(wp) == 0 && id >= kFirstMenuId &&
                id < kFirstMenuId + static_cast<int>(menuItems_.size())) {
                fire(menuItems_[static_cast<std::size_t>(id - kFirstMenuId)], form::Event::Chosen);
                return 0;
            }
            if (lp != 0 && HIWORD(wp) == BN_CLICKED) {
                if (const form::Unit* u = unitOf(reinterpret_cast<HWND>(lp)))
                    fire(u->name, form::Event::Clicked);
                return 0;
            }
            break;
        }
        case WM_HSCROLL:
            // Every code the trackbar sends (drag, keys, wheel, clicks on the
            // channel) ends here; a handler runs once per actual change.
            if (reinterpret_cast<HWND>(lp) == slider_ && slider_) {
                const int pos = sliderUnit_.position();
                if (pos != sliderPosition_) {
                    sliderPosition_ = pos;
                    if (const form::Unit* u = unitOf(slider_)) fire(u->name, form::Event::PositionChanged);
                }
                return 0;
            }
            break;
        case WM_CTLCOLORSTATIC: {
            HWND control = reinterpret_cast<HWND>(lp);
            const form::Unit* u = unitOf(control);
            if (u && (u->kind == form::Kind::TransparentLabel || u->kind == form::Kind::Label)) {
                HDC dc = reinterpret_cast<HDC>(wp);
                SetBkMode(dc, TRANSPARENT);
                const std::optional<form::Rgb> c = labelColour(control);
                SetTextColor(dc, c ? RGB(c->r, c->g, c->b) : GetSysColor(COLOR_WINDOWTEXT));
                return reinterpret_cast<LRESULT>(GetStockObject(NULL_BRUSH));
            }
            break;
        }
        case WM_DPICHANGED: {
            dpi_ = HIWORD(wp);
            const auto* suggested = reinterpret_cast<const RECT*>(lp);
            SetWindowPos(hwnd_, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                         suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
            layout();
            return 0;
        }
        case WM_DESTROY:
            PostQuitMessage(0);
            return 0;
        case WM_NCDESTROY:
            SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
            hwnd_ = nullptr;
            break;
        default:
            break;
    }
    return DefWindowProcW(hwnd_, msg, wp, lp);
}

}  // namespace

int runMainWindow(HINSTANCE instance, platform::MediaPlayer& player) {
    INITCOMMONCONTROLSEX icc{sizeof icc, ICC_STANDARD_CLASSES | ICC_BAR_CLASSES | ICC_PROGRESS_CLASS};
    InitCommonControlsEx(&icc);

    FormWindow window(instance, player);
    if (!window.create()) return 1;
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        // Tab and the arrow keys move the focus between the units.
        if (window.hwnd() && IsDialogMessageW(window.hwnd(), &msg)) continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return 0;
}

}  // namespace velquora::win32
