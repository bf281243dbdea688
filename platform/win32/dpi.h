// Pixel density on the Win32 API. The form's pixels are pixels at 96 dots
// per inch; the window scales them to the density of the monitor it is on.
// The per-monitor functions of Windows 10 and later are looked up at run
// time, so that older systems still run the program (at the system density).
//
// UI thread only.
#pragma once

#include <windows.h>

namespace velquora::win32::dpi {

// The density the form's pixels are measured at.
inline constexpr UINT kDesign = 96;

// `value` form pixels at density `dpi`.
int scale(int value, UINT dpi);

// The density of the monitor `window` is on (the system's where Windows
// cannot tell per monitor).
UINT of(HWND window);

// The system's non-client metrics (its message font among them) at `dpi`.
NONCLIENTMETRICSW nonClientMetrics(UINT dpi);

// Grows `rect` from a client area to the outer rectangle of a window with
// these styles and a menu bar, at `dpi`.
void adjustForFrame(RECT& rect, DWORD style, DWORD exStyle, UINT dpi);

}  // namespace velquora::win32::dpi
