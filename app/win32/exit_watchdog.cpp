#include "app/win32/exit_watchdog.h"

#include <commctrl.h>

#include <atomic>

namespace velquora::app {
namespace {

HANDLE armed = nullptr;  // manual-reset event, set by the first arming
std::atomic<bool> wasArmed{false};
std::atomic<ULONGLONG> armedAtMs{0};
std::atomic<UINT> endStatus{0};

DWORD WINAPI watch(void*) {
    WaitForSingleObject(armed, INFINITE);
    const ULONGLONG due = armedAtMs.load() + static_cast<ULONGLONG>(kExitWatchdogBudget.count());
    for (ULONGLONG now = GetTickCount64(); now < due; now = GetTickCount64()) {
        Sleep(static_cast<DWORD>(due - now));
    }
    TerminateProcess(GetCurrentProcess(), endStatus.load());
    return 0;
}

constexpr UINT_PTR kSubclassId = 0x45584954;  // "EXIT"

LRESULT CALLBACK armOnClose(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR, DWORD_PTR) {
    if (msg == WM_CLOSE || (msg == WM_ENDSESSION && wp)) armExitWatchdog(0);
    if (msg == WM_NCDESTROY) RemoveWindowSubclass(hwnd, armOnClose, kSubclassId);
    return DefSubclassProc(hwnd, msg, wp, lp);
}

}  // namespace

void startExitWatchdog() {
    if (armed) return;
    armed = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!armed) return;
    // A small stack: the thread only waits, reads the clock and ends the process.
    HANDLE thread =
        CreateThread(nullptr, 64 * 1024, watch, nullptr, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (!thread) {
        CloseHandle(armed);
        armed = nullptr;
        return;
    }
    // It must run when the UI thread is busy or stuck: above it.
    SetThreadPriority(thread, THREAD_PRIORITY_ABOVE_NORMAL);
    CloseHandle(thread);
}

void armExitWatchdog(UINT status) noexcept {
    if (!armed || wasArmed.exchange(true)) return;
    endStatus.store(status);
    armedAtMs.store(GetTickCount64());
    SetEvent(armed);
}

void armExitWatchdogOnClose(HWND window) {
    if (window) SetWindowSubclass(window, armOnClose, kSubclassId, 0);
}

}  // namespace velquora::app
