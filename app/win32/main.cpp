// The Windows program's entry: no console, the command line is not read.
#include <windows.h>

#include "app/win32/application.h"

// Once the program has torn itself down, the process ends here rather than
// through ExitProcess: that ends every other thread, the exit watchdog's
// too, and then runs the DLLs' detach notifications, where a DLL waiting for
// a thread just ended (an audio driver's, a codec's) would hold the process
// with nothing left to end it. What those notifications would free, the
// system takes back with the process.
int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
    const int status = velquora::app::run(instance);
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
    return status;
}
