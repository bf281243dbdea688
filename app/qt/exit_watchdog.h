// The exit's last resort: once an exit has been asked for, the process ends
// within kExitWatchdogBudget whatever the orderly way out is stuck in (a Qt
// or X call as the window goes, the accessibility or session bus, the sound
// server, a library's exit-time destructor, an event loop inside someone
// else's call).
//
// startExitWatchdog() starts, with the program, a thread that does nothing
// but wait. armExitWatchdog() wakes it; if the process still runs
// kExitWatchdogBudget after the first arming, the thread says so on stderr
// (when stderr can take the line at once) and ends the process with
// _Exit(status of that first arming). The orderly way ends the process long
// before (within 300 ms), so the watchdog never shortens an exit that works.
//
// Nothing is lost when it fires: the program keeps no state, and the X
// server, the buses and the sound server drop what a client leaves. What it
// cannot end is a thread in an uninterruptible wait in the kernel (a hung
// network file system): the process is gone when that wait ends.
#pragma once

#include <chrono>

namespace velquora::app {

// From the first armExitWatchdog() to the process's end, at most (the kernel
// then takes a few milliseconds to end it; the exit's own target is 1 s).
inline constexpr std::chrono::milliseconds kExitWatchdogBudget{900};

// Starts the watchdog's thread (once; later calls do nothing). Call before
// anything can ask for the exit.
void startExitWatchdog();

// Any thread, also from a signal handler or an atexit() handler (it only
// reads the clock, stores and posts a semaphore): an exit has begun; if the
// process still runs kExitWatchdogBudget from the first call, it ends with
// `status`. Later calls change nothing. Without startExitWatchdog() nothing
// happens.
void armExitWatchdog(int status) noexcept;

}  // namespace velquora::app
