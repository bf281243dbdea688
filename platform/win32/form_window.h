// The main window on the Win32 API: renders the form table (app/form.h) with
// native controls, implements the unit interfaces of platform/units.h on
// them and hands each wired event to the handlers.
//
// UI thread only.
#pragma once

#include <windows.h>

#include "platform/units.h"

namespace velquora::win32 {

// The control id of the unit at index i of form::units() is kFirstUnitId + i
// (GetDlgItem on the main window finds it).
inline constexpr int kFirstUnitId = 100;
// The window class of the main window.
inline constexpr wchar_t kMainWindowClass[] = L"VelquoraMainWindow";

// Creates and shows the main window with `player` as 媒体播放1, runs the
// event loop until the window has been closed, and returns the process exit
// status: 0, or 1 when the window could not be created at all.
int runMainWindow(HINSTANCE instance, platform::MediaPlayer& player);

}  // namespace velquora::win32
