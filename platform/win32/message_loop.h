// The Win32 message loop of the program's UI thread.
#pragma once

#include <windows.h>

namespace velquora::win32 {

// Runs the thread's message loop until the window has been closed (WM_QUIT),
// with the dialog keys (Tab and the arrow keys move the focus between the
// controls) working in `window`. Returns the exit status WM_QUIT carries.
int runMessageLoop(HWND window);

}  // namespace velquora::win32
