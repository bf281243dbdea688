// The exit's last resort on Windows: once an exit has been asked for (the
// window told to close, the session ending, the message loop over), the
// process ends within kExitWatchdogBudget whatever the orderly way out is
// stuck in (a window procedure or hook of someone else's, a Media Foundation
// or COM call, the teardown).
//
// startExitWatchdog() starts, with the program, a thread that does nothing
// but wait on an event. armExitWatchdog() sets it; if the process still runs
// kExitWatchdogBudget after the first arming, that thread ends it with
// TerminateProcess(status of that first arming). The orderly way ends the
// process long before (within 300 ms), so it never shortens an exit that
// works. Nothing is lost when it fires: the program keeps no state, and the
// system takes back what a process leaves.
//
// ExitProcess ends every other thread, this one too, before the DLLs'
// detach notifications run; the program therefore ends with
// TerminateProcess itself once its own teardown is done (app/win32/main.cpp).
#pragma once

#include <windows.h>

#include <chrono>

namespace velquora::app {

// From the first armExitWatchdog() to the process's end, at most (the
// exit's own target is 1 s).
inline constexpr std::chrono::milliseconds kExitWatchdogBudget{900};

// Starts the watchdog's thread (once). Call before anything can ask for the
// exit.
void startExitWatchdog();

// Any thread: an exit has begun; if the process still runs
// kExitWatchdogBudget from the first call, it ends with `status`. Later
// calls change nothing. Without startExitWatchdog() nothing happens.
void armExitWatchdog(UINT status) noexcept;

// Arms the watchdog (status 0) when `window` is told to close (WM_CLOSE,
// whoever sends it) or the session ends (WM_ENDSESSION), before the window
// itself sees the message.
void armExitWatchdogOnClose(HWND window);

}  // namespace velquora::app
