// The Windows program's entry: no console, the command line is not read.
#include <windows.h>

#include "app/win32/application.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) { return velquora::app::run(instance); }
