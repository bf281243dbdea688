#include "platform/win32/message_loop.h"

namespace velquora::win32 {

int runMessageLoop(HWND window) {
    MSG msg{};
    BOOL got = 0;
    while ((got = GetMessageW(&msg, nullptr, 0, 0)) > 0) {
        if (IsWindow(window) && IsDialogMessageW(window, &msg)) continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return got == 0 ? static_cast<int>(msg.wParam) : 0;  // a broken loop ends the program as closing does
}

}  // namespace velquora::win32
