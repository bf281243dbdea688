#include "platform/win32/form_window.h"

#include <commctrl.h>

#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include "platform/text/text.h"
#include "platform/win32/dpi.h"
#include "platform/win32/picture.h"
#include "platform/win32/resource_ids.h"
#include "platform/win32/units_win32.h"

namespace velquora::win32 {
namespace {

constexpr int kFirstMenuId = 1000;  // command id of a menu item: this + its index in menuItems_
constexpr int kPictureSize = 24;

using text::wide;

// Whether a unit of `kind` raises `event`.
bool raises(form::Kind kind, form::Event event) {
    switch (event) {
        case form::Event::Clicked:
            return kind == form::Kind::Button || kind == form::Kind::PictureButton;
        case form::Event::PositionChanged:
            return kind == form::Kind::Slider;
        default:
            return false;  // raised by menu items, or by no unit at all
    }
}

int pictureId(form::Picture picture) {
    switch (picture) {
        case form::Picture::Play:
            return VELQUORA_IDI_PLAY;
        case form::Picture::Pause:
            return VELQUORA_IDI_PAUSE;
        case form::Picture::Stop:
            return VELQUORA_IDI_STOP;
        case form::Picture::None:
            break;
    }
    return 0;
}

// The Z order of the controls: the form's reading order with each heading
// just before the unit it heads (where a screen reader looks for a control's
// label), the toolbar strip last. It is the Tab order among the ones that
// take the focus, and the order a screen reader walks them in.
std::vector<std::size_t> stackingOrder() {
    const auto units = form::units();
    std::vector<std::size_t> order;
    for (const form::Unit* u : form::readingOrder())
        if (u->kind != form::Kind::Toolbar) order.push_back(static_cast<std::size_t>(u - units.data()));
    auto indexOf = [&](std::string_view name) {
        return std::find_if(order.begin(), order.end(), [&](std::size_t i) { return units[i].name == name; });
    };
    for (const form::AccessibleName& n : form::accessibleNames()) {
        if (n.heading.empty() || indexOf(n.heading) == order.end() || indexOf(n.unit) == order.end())
            continue;
        const std::size_t heading = *indexOf(n.heading);
        order.erase(indexOf(n.heading));
        order.insert(indexOf(n.unit), heading);
    }
    for (std::size_t i = 0; i < units.size(); ++i)
        if (units[i].shown && units[i].kind == form::Kind::Toolbar) order.push_back(i);
    return order;
}

}  // namespace

FormWindow::FormWindow(HINSTANCE instance) : instance_(instance), dpi_(dpi::kDesign) {
    INITCOMMONCONTROLSEX icc{sizeof icc, ICC_STANDARD_CLASSES | ICC_BAR_CLASSES | ICC_PROGRESS_CLASS};
    InitCommonControlsEx(&icc);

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
    if (!RegisterClassExW(&wc)) return;

    const form::Window& w = form::window();
    // A fixed frame: no unit moves when the window's size would change.
    constexpr DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
    HMENU menu = buildMenu(form::menuBar(), true);
    menuSlots_.resize(menuItems_.size());
    hwnd_ = CreateWindowExW(WS_EX_CONTROLPARENT, kMainWindowClass, wide(w.title).c_str(), style, w.left,
                            w.top, w.outerWidth, w.outerHeight, nullptr, menu, instance_, this);
    if (!hwnd_) return;
    dpi_ = dpi::of(hwnd_);
    createUnits();
    layout();
}

FormWindow::~FormWindow() {
    if (hwnd_) DestroyWindow(hwnd_);
    releaseFonts();
}

void FormWindow::show() {
    ShowWindow(hwnd_, form::window().shownAtStart ? SW_SHOW : SW_HIDE);
    UpdateWindow(hwnd_);
}

HWND FormWindow::unit(std::string_view name) const {
    const auto units = form::units();
    for (std::size_t i = 0; i < controls_.size(); ++i)
        if (units[i].name == name) return controls_[i];
    return nullptr;
}

int FormWindow::unitIndex(HWND control) const {
    if (!control) return -1;
    const auto at = std::find(controls_.begin(), controls_.end(), control);
    return at == controls_.end() ? -1 : static_cast<int>(at - controls_.begin());
}

bool FormWindow::connectEvent(std::string_view source, form::Event event, std::function<void()> slot) {
    if (event == form::Event::Chosen) {
        // Every item of the menu tree with this text.
        bool found = false;
        for (std::size_t i = 0; i < menuItems_.size(); ++i) {
            if (menuItems_[i] != source) continue;
            menuSlots_[i].push_back(slot);
            found = true;
        }
        return found;
    }
    const int index = unitIndex(unit(source));
    if (index < 0) return false;
    if (!raises(form::units()[static_cast<std::size_t>(index)].kind, event)) return false;
    unitSlots_[static_cast<std::size_t>(index)].push_back(std::move(slot));
    return true;
}

void FormWindow::fire(const std::vector<std::function<void()>>& slots) {
    for (const auto& slot : slots) slot();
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

void FormWindow::createUnits() {
    const auto units = form::units();
    controls_.assign(units.size(), nullptr);
    sliderPositions_.assign(units.size(), 0);
    unitSlots_.resize(units.size());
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
        if (u.kind == form::Kind::Slider) {
            // Range and position are set before any event is connected, so
            // start-up dispatches nothing.
            const form::SliderRange& r = form::sliderRange();
            SendMessageW(c, TBM_SETRANGEMIN, FALSE, r.minimum);
            SendMessageW(c, TBM_SETRANGEMAX, FALSE, r.maximum);
            SendMessageW(c, TBM_SETTICFREQ, 10, 0);
            SendMessageW(c, TBM_SETPAGESIZE, 0, 10);
            SendMessageW(c, TBM_SETPOS, TRUE, r.initial);
            sliderPositions_[i] = r.initial;
        }
        if (u.kind == form::Kind::Toolbar) SendMessageW(c, TB_BUTTONSTRUCTSIZE, sizeof(TBBUTTON), 0);
    }
    // Names for the units without a text of their own: their window text,
    // which none of these controls draws, is what assistive technology reads.
    for (const form::AccessibleName& n : form::accessibleNames()) {
        if (HWND c = unit(n.unit)) SetWindowTextW(c, wide(form::accessibleName(n.unit)).c_str());
    }
    // Stacking in reading order. The toolbar strip is at the bottom, so the
    // welcome title shows over the strip it overlaps.
    HWND previous = HWND_TOP;
    for (const std::size_t i : stackingOrder()) {
        if (!controls_[i]) continue;
        if (!focus_ && units[i].focus) focus_ = controls_[i];  // the first to have the focus
        SetWindowPos(controls_[i], previous, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        previous = controls_[i];
    }
}

void FormWindow::layout() {
    releaseFonts();
    // The system's message font, asked for with the Chinese character set:
    // every caption here is Chinese, and where the font itself lacks the
    // glyphs the font mapper then picks one that has them.
    NONCLIENTMETRICSW metrics = dpi::nonClientMetrics(dpi_);
    metrics.lfMessageFont.lfCharSet = GB2312_CHARSET;
    defaultFont_ = CreateFontIndirectW(&metrics.lfMessageFont);

    const auto units = form::units();
    for (std::size_t i = 0; i < units.size(); ++i) {
        HWND c = controls_[i];
        if (!c) continue;
        const form::Unit& u = units[i];
        MoveWindow(c, dpi::scale(u.left, dpi_), dpi::scale(u.top, dpi_), dpi::scale(u.width, dpi_),
                   dpi::scale(u.height, dpi_), FALSE);
        HFONT font = defaultFont_;
        if (u.font) {
            // A negative height asks for the character height, not the cell height.
            font = CreateFontW(-dpi::scale(u.font->characterHeight, dpi_), 0, 0, 0, u.font->weight, FALSE,
                               FALSE, FALSE, u.font->gb2312 ? GB2312_CHARSET : DEFAULT_CHARSET,
                               OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                               DEFAULT_PITCH | FF_DONTCARE, wide(u.font->family).c_str());
            fonts_.push_back(font);
        }
        SendMessageW(c, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
        if (u.picture != form::Picture::None) {
            // The picture drawn for this density, or made from the nearest one.
            HICON icon = picture::load(instance_, pictureId(u.picture), dpi::scale(kPictureSize, dpi_));
            if (icon) {
                pictures_.push_back(icon);
                // Without BS_ICON the button shows the picture beside its caption.
                SendMessageW(c, BM_SETIMAGE, IMAGE_ICON, reinterpret_cast<LPARAM>(icon));
            }
        }
        if (u.kind == form::Kind::ListBox) fitHorizontalExtent(c);
    }

    // The outer size of the form, grown if this system's frame and menu bar
    // would leave the client area too small for the units.
    const form::Window& w = form::window();
    const form::Size need = form::clientSize();
    RECT rc{0, 0, dpi::scale(need.width, dpi_), dpi::scale(need.height, dpi_)};
    dpi::adjustForFrame(rc, static_cast<DWORD>(GetWindowLongPtrW(hwnd_, GWL_STYLE)),
                        static_cast<DWORD>(GetWindowLongPtrW(hwnd_, GWL_EXSTYLE)), dpi_);
    const int width = std::max(dpi::scale(w.outerWidth, dpi_), static_cast<int>(rc.right - rc.left));
    const int height = std::max(dpi::scale(w.outerHeight, dpi_), static_cast<int>(rc.bottom - rc.top));
    SetWindowPos(hwnd_, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    InvalidateRect(hwnd_, nullptr, TRUE);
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
        case WM_ACTIVATE:
            // Where the focus was is where it comes back to.
            if (LOWORD(wp) == WA_INACTIVE && unitIndex(GetFocus()) >= 0) focus_ = GetFocus();
            break;
        case WM_SETFOCUS:
            if (focus_ && IsWindow(focus_)) SetFocus(focus_);
            return 0;
        case WM_COMMAND: {
            const int id = LOWORD(wp);
            if (id == IDOK && lp == 0 && HIWORD(wp) == 0) {
                // Enter, which the dialog keys turn into IDOK: it presses the
                // focused button, as Space does.
                const int index = unitIndex(GetFocus());
                if (index >= 0 &&
                    raises(form::units()[static_cast<std::size_t>(index)].kind, form::Event::Clicked))
                    fire(unitSlots_[static_cast<std::size_t>(index)]);
                return 0;
            }
            if (lp == 0 && HIWORD(wp) == 0 && id >= kFirstMenuId &&
                id < kFirstMenuId + static_cast<int>(menuSlots_.size())) {
                fire(menuSlots_[static_cast<std::size_t>(id - kFirstMenuId)]);
                return 0;
            }
            if (lp != 0 && HIWORD(wp) == BN_CLICKED) {
                const int index = unitIndex(reinterpret_cast<HWND>(lp));
                if (index >= 0) fire(unitSlots_[static_cast<std::size_t>(index)]);
                return 0;
            }
            break;
        }
        case WM_HSCROLL: {
            // Every code the trackbar sends (drag, keys, wheel, clicks on the
            // channel) ends here; the slot runs once per actual change.
            const int index = unitIndex(reinterpret_cast<HWND>(lp));
            if (index < 0 || form::units()[static_cast<std::size_t>(index)].kind != form::Kind::Slider) break;
            const auto i = static_cast<std::size_t>(index);
            const auto position = static_cast<int>(SendMessageW(controls_[i], TBM_GETPOS, 0, 0));
            if (position != sliderPositions_[i]) {
                sliderPositions_[i] = position;
                fire(unitSlots_[i]);
            }
            return 0;
        }
        case WM_CTLCOLORSTATIC: {
            const int index = unitIndex(reinterpret_cast<HWND>(lp));
            if (index < 0) break;
            const form::Unit& u = form::units()[static_cast<std::size_t>(index)];
            if (u.kind != form::Kind::TransparentLabel && u.kind != form::Kind::Label) break;
            HDC dc = reinterpret_cast<HDC>(wp);
            SetBkMode(dc, TRANSPARENT);
            SetTextColor(
                dc, u.colour ? RGB(u.colour->r, u.colour->g, u.colour->b) : GetSysColor(COLOR_WINDOWTEXT));
            return reinterpret_cast<LRESULT>(GetStockObject(NULL_BRUSH));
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
        case WM_NCDESTROY: {
            HWND gone = hwnd_;
            SetWindowLongPtrW(gone, GWLP_USERDATA, 0);
            hwnd_ = nullptr;
            return DefWindowProcW(gone, msg, wp, lp);
        }
        default:
            break;
    }
    return DefWindowProcW(hwnd_, msg, wp, lp);
}

}  // namespace velquora::win32
