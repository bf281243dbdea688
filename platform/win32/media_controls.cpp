/*
 * Turns window messages into calls of the connected slots. A subclass procedure sees each message
 * of the window first; handle() picks out media commands and thumbnail clicks and passes their
 * event to command(), which asks for the player's state and then runs the slots connected to that
 * event. The taskbar's announcement takes another path, to addThumbButtons(), so the object must
 * exist before the announcement arrives or the buttons wait for the next one. Messages not handled
 * go on down the subclass chain.
 */
#include "platform/win32/media_controls.h"

// windows.h first: the other Windows headers build on its types.
// clang-format off
#include <commctrl.h>
#include <objbase.h>
#include <shobjidl.h>
// clang-format on

#include <cwchar>
#include <string>

#include "platform/text/text.h"
#include "platform/win32/picture.h"
#include "platform/win32/resource_ids.h"

namespace velquora::win32 {
namespace {

// Together with subclassProc this identifies the subclass, so setting and removing it must use the
// same value.
constexpr UINT_PTR kSubclassId = 1;

// The media command WM_APPCOMMAND carries, as the event it raises; false for
// the commands the player does not answer.
bool eventOf(int command, form::Event& event) {
    switch (command) {
        case APPCOMMAND_MEDIA_PLAY:
            event = form::Event::Play;
            return true;
        case APPCOMMAND_MEDIA_PLAY_PAUSE:
            event = form::Event::PlayPause;
            return true;
        case APPCOMMAND_MEDIA_PAUSE:
            event = form::Event::Pause;
            return true;
        case APPCOMMAND_MEDIA_STOP:
            event = form::Event::Stop;
            return true;
        default:
            return false;
    }
}

struct ThumbButton {
    int id;
    form::Event event;
    int picture;
    std::string_view unit;  // whose caption is the button's tip
};
// A button's position here is also its index in thumbIcons_, so the two arrays must keep the same
// length.
constexpr std::array<ThumbButton, 3> kThumbButtons{{
    {kThumbPlay, form::Event::Play, VELQUORA_IDI_PLAY, "播放按钮"},
    {kThumbPause, form::Event::PlayPause, VELQUORA_IDI_PAUSE, "暂停按钮"},
    {kThumbStop, form::Event::Stop, VELQUORA_IDI_STOP, "停止按钮"},
}};

}  // namespace

MediaControls::MediaControls(HWND window, HINSTANCE instance, std::function<int()> playerState)
    : window_(window),
      instance_(instance),
      playerState_(std::move(playerState)),
      taskbarButtonCreated_(RegisterWindowMessageW(L"TaskbarButtonCreated")) {
    if (!window_) return;
    // The window holds a raw pointer to this object until the subclass is removed, by the
    // destructor or at WM_NCDESTROY, whichever comes first.
    SetWindowSubclass(window_, subclassProc, kSubclassId, reinterpret_cast<DWORD_PTR>(this));
    // The taskbar's messages reach the window even when it runs with more
    // rights than the taskbar.
    if (taskbarButtonCreated_)
        ChangeWindowMessageFilterEx(window_, taskbarButtonCreated_, MSGFLT_ALLOW, nullptr);
    ChangeWindowMessageFilterEx(window_, WM_COMMAND, MSGFLT_ALLOW, nullptr);
}

MediaControls::~MediaControls() {
    if (window_ && IsWindow(window_)) RemoveWindowSubclass(window_, subclassProc, kSubclassId);
    // The interface has to be released before CoUninitialize() below closes COM on the thread.
    if (taskbar_) taskbar_->Release();
    for (HICON icon : thumbIcons_)
        if (icon) DestroyIcon(icon);
    if (comStarted_) CoUninitialize();
}

// Several slots may be connected to one event; command() runs them in the order they were
// connected.
bool MediaControls::connectEvent(std::string_view source, form::Event event, std::function<void()> slot) {
    if (source != form::kMediaControls) return false;
    switch (event) {
        case form::Event::Play:
        case form::Event::PlayPause:
        case form::Event::Pause:
        case form::Event::Stop:
            slots_.emplace_back(event, std::move(slot));
            return true;
        default:
            return false;
    }
}

void MediaControls::command(form::Event event) {
    // The state is read once, before any slot runs, so a slot that changes it does not stop the
    // ones after it.
    if (!form::mediaControlApplies(event, playerState_())) return;
    for (const auto& [wired, slot] : slots_)
        if (wired == event) slot();
}

LRESULT CALLBACK MediaControls::subclassProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR id,
                                             DWORD_PTR self) {
    // The last message a window gets: clearing window_ here keeps a destructor that runs later
    // from touching a dead handle.
    if (msg == WM_NCDESTROY) {
        RemovePropW(hwnd, kThumbBarAsked);
        RemovePropW(hwnd, kThumbBarResult);
        RemoveWindowSubclass(hwnd, subclassProc, id);
        reinterpret_cast<MediaControls*>(self)->window_ = nullptr;
    } else if (reinterpret_cast<MediaControls*>(self)->handle(msg, wp, lp)) {
        // A handled WM_APPCOMMAND must answer TRUE; the other handled messages answer 0.
        return msg == WM_APPCOMMAND ? TRUE : 0;
    }
    return DefSubclassProc(hwnd, msg, wp, lp);
}

bool MediaControls::handle(UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_APPCOMMAND) {
        form::Event event{};
        if (!eventOf(GET_APPCOMMAND_LPARAM(lp), event)) return false;  // on to the system
        command(event);
        return true;
    }
    // A control's notification carries its window handle in lp, so the zero test keeps those out.
    if (msg == WM_COMMAND && HIWORD(wp) == THBN_CLICKED && lp == 0) {
        for (const ThumbButton& b : kThumbButtons) {
            if (b.id != LOWORD(wp)) continue;
            command(b.event);
            return true;
        }
        return false;
    }
    // The id is 0 if registering the message failed, and without the first test WM_NULL, also 0,
    // would match.
    if (taskbarButtonCreated_ && msg == taskbarButtonCreated_) {
        addThumbButtons();
        return true;
    }
    return false;
}

void MediaControls::addThumbButtons() {
    // Each time the taskbar announces the button (Explorer restarted, say)
    // the buttons are added anew; the first failing call is what is kept.
    HRESULT hr = S_OK;
    if (!taskbar_) {
        if (!comStarted_) {
            hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
            // S_FALSE, COM already started in this mode, counts as success too and needs its own
            // CoUninitialize(). RPC_E_CHANGED_MODE does not, so comStarted_ stays false for it.
            comStarted_ = SUCCEEDED(hr);
            if (hr == RPC_E_CHANGED_MODE) hr = S_OK;  // COM is up on this thread already
        }
        if (SUCCEEDED(hr))
            hr = CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskbarList3,
                                  reinterpret_cast<void**>(&taskbar_));
        if (SUCCEEDED(hr)) hr = taskbar_->HrInit();
        // Dropping a half-initialised interface makes the next announcement create a new one; COM,
        // once started, is not started again.
        if (FAILED(hr) && taskbar_) {
            taskbar_->Release();
            taskbar_ = nullptr;
        }
    }
    if (SUCCEEDED(hr)) {
        const int size = GetSystemMetrics(SM_CXSMICON);
        std::array<THUMBBUTTON, kThumbButtons.size()> buttons{};
        for (std::size_t i = 0; i < kThumbButtons.size(); ++i) {
            const ThumbButton& b = kThumbButtons[i];
            // Icons are kept from one announcement to the next, and only those that failed to load
            // are tried again.
            if (!thumbIcons_[i]) thumbIcons_[i] = picture::load(instance_, b.picture, size);
            THUMBBUTTON& t = buttons[i];
            t.dwMask = static_cast<THUMBBUTTONMASK>(THB_ICON | THB_TOOLTIP | THB_FLAGS);
            t.iId = static_cast<UINT>(b.id);
            t.hIcon = thumbIcons_[i];
            t.dwFlags = THBF_ENABLED;
            const form::Unit* unit = form::findUnit(b.unit);
            const std::wstring tip = text::wide(unit ? unit->text : std::string_view{});
            // The array was zeroed and the last element is never written, so a tip too long for
            // szTip is cut but still terminated.
            wcsncpy(t.szTip, tip.c_str(), std::size(t.szTip) - 1);
        }
        hr = taskbar_->ThumbBarAddButtons(window_, static_cast<UINT>(buttons.size()), buttons.data());
    }
    SetPropW(window_, kThumbBarAsked, reinterpret_cast<HANDLE>(static_cast<UINT_PTR>(1)));
    // Going through unsigned long stops sign extension in 64-bit builds: 0x80004005 is stored as
    // 0x0000000080004005. A stored 0 reads back like a missing property, so kThumbBarAsked is what
    // tells success from not yet tried.
    SetPropW(window_, kThumbBarResult,
             reinterpret_cast<HANDLE>(static_cast<UINT_PTR>(static_cast<unsigned long>(hr))));
}

}  // namespace velquora::win32
