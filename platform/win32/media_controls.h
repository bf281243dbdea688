// The desktop's media controls on Windows: the keyboard's media keys and the
// remote controls that reach the player as WM_APPCOMMAND, and the three
// buttons (play, pause, stop) of the taskbar's thumbnail toolbar.
//
// An event source like the window: it raises the events of
// form::kMediaControls, which the wiring table binds to the handlers of the
// buttons, each only when it means something in the player's state
// (form::mediaControlApplies), as the media controls do on every platform:
//   APPCOMMAND_MEDIA_PLAY        Play
//   APPCOMMAND_MEDIA_PLAY_PAUSE  PlayPause
//   APPCOMMAND_MEDIA_PAUSE       Pause
//   APPCOMMAND_MEDIA_STOP        Stop
//   thumbnail 播放 / 暂停 / 停止   Play / PlayPause / Stop: the three pictures
//                                act as their buttons do, 暂停 pausing and
//                                resuming alike, except that with nothing
//                                loaded they do nothing.
// Windows has nothing that asks a program to quit in the media controls'
// sense (APPCOMMAND_CLOSE closes a window, which the frame already does), so
// Quit is never raised here, and its media keys have no seeking: nor is Seek
// (its seek target stays 0).
//
// It watches the main window's messages through a subclass of it. The
// thumbnail buttons are added when the taskbar announces the window's button
// ("TaskbarButtonCreated"), as the taskbar asks; how that went is kept on the
// window as two properties (kThumbBarAsked: 1 once tried; kThumbBarResult:
// the HRESULT of the first call that failed, 0 when all succeeded), for
// whoever looks at the window from outside.
//
// UI thread only.
#pragma once

#include <windows.h>

#include <array>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

#include "form/form.h"
#include "platform/units.h"

struct ITaskbarList3;

namespace velquora::win32 {

inline constexpr wchar_t kThumbBarAsked[] = L"Velquora.ThumbBarAsked";
inline constexpr wchar_t kThumbBarResult[] = L"Velquora.ThumbBarResult";
// The thumbnail buttons' ids (THBN_CLICKED carries them in WM_COMMAND).
inline constexpr int kThumbPlay = 1;
inline constexpr int kThumbPause = 2;
inline constexpr int kThumbStop = 3;

class MediaControls final : public platform::MediaControls {
public:
    // `window` is the main window, alive for as long as this object is;
    // `playerState` reads platform::MediaPlayer::State.
    MediaControls(HWND window, HINSTANCE instance, std::function<int()> playerState);
    ~MediaControls() override;
    MediaControls(const MediaControls&) = delete;
    MediaControls& operator=(const MediaControls&) = delete;

    // Calls `slot` when the media controls raise `event`; false for any other
    // source, or an event they never raise (Quit, Seek).
    bool connectEvent(std::string_view source, form::Event event, std::function<void()> slot);

    // Raises `event` if it means something in the player's state now.
    void command(form::Event event);

    int seekTarget() const override { return 0; }

private:
    static LRESULT CALLBACK subclassProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR id,
                                         DWORD_PTR self);
    bool handle(UINT msg, WPARAM wp, LPARAM lp);
    void addThumbButtons();

    HWND window_;
    HINSTANCE instance_;
    std::function<int()> playerState_;
    UINT taskbarButtonCreated_;
    bool comStarted_ = false;
    ITaskbarList3* taskbar_ = nullptr;
    std::array<HICON, 3> thumbIcons_{};
    std::vector<std::pair<form::Event, std::function<void()>>> slots_;
};

}  // namespace velquora::win32
