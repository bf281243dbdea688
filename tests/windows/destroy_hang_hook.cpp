// A window hook of someone else's that never returns, for the end-to-end
// scenario exit_while_a_hook_hangs: the driver (`driver hang-on-destroy`)
// sets it on the program's UI thread, where the system loads this DLL. When
// the main window is destroyed, which the program does only once it was
// told to close, the hook blocks that thread for good, as a stuck hook of an
// input method, a screen reader or a shell extension would. Only the exit
// watchdog can end the program then. On entering the hang it creates the
// file named by VELQUORA_HOOK_MARK, so the test knows the thread was stuck.
#include <windows.h>

#include <cwchar>

extern "C" __declspec(dllexport) LRESULT CALLBACK velquoraDestroyHangs(int code, WPARAM wp, LPARAM lp) {
    if (code == HC_ACTION) {
        const auto* sent = reinterpret_cast<const CWPSTRUCT*>(lp);
        wchar_t name[64] = {};
        if (sent->message == WM_DESTROY && GetClassNameW(sent->hwnd, name, 64) > 0 &&
            std::wcscmp(name, L"VelquoraMainWindow") == 0) {
            wchar_t mark[MAX_PATH];
            const DWORD n = GetEnvironmentVariableW(L"VELQUORA_HOOK_MARK", mark, MAX_PATH);
            if (n > 0 && n < MAX_PATH) {
                HANDLE file = CreateFileW(mark, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
                if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
            }
            for (;;) Sleep(INFINITE);
        }
    }
    return CallNextHookEx(nullptr, code, wp, lp);
}
