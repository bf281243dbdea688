/*
 * Scales form pixels from 96 dots per inch and asks Windows for densities, metrics and frame
 * sizes. The three per-monitor functions are looked up together on the first use of api(). Each
 * caller tests its own pointer and otherwise takes the older system-wide call, which has no use
 * for the `dpi` argument.
 */
#include "platform/win32/dpi.h"

namespace velquora::win32::dpi {
namespace {

// The functions of Windows 10 and later, or nullptr where user32 lacks them.
struct Api {
    UINT(WINAPI* dpiForWindow)(HWND) = nullptr;
    BOOL(WINAPI* adjustForDpi)(LPRECT, DWORD, BOOL, DWORD, UINT) = nullptr;
    BOOL(WINAPI* parametersForDpi)(UINT, UINT, PVOID, UINT, UINT) = nullptr;

    Api() {
        if (HMODULE user = GetModuleHandleW(L"user32.dll")) {
            dpiForWindow = reinterpret_cast<decltype(dpiForWindow)>(
                reinterpret_cast<void*>(GetProcAddress(user, "GetDpiForWindow")));
            adjustForDpi = reinterpret_cast<decltype(adjustForDpi)>(
                reinterpret_cast<void*>(GetProcAddress(user, "AdjustWindowRectExForDpi")));
            parametersForDpi = reinterpret_cast<decltype(parametersForDpi)>(
                reinterpret_cast<void*>(GetProcAddress(user, "SystemParametersInfoForDpi")));
        }
    }
};

const Api& api() {
    static const Api instance;
    return instance;
}

}  // namespace

// MulDiv keeps a 64-bit product and rounds to the nearest: 24 at 144 is 24 * 144 / 96 = 36, and 5
// at 120 is 6.25, giving 6.
int scale(int value, UINT dpi) { return MulDiv(value, static_cast<int>(dpi), static_cast<int>(kDesign)); }

UINT of(HWND window) {
    if (api().dpiForWindow) return api().dpiForWindow(window);
    HDC dc = GetDC(nullptr);
    const int dpi = GetDeviceCaps(dc, LOGPIXELSY);
    ReleaseDC(nullptr, dc);
    return dpi > 0 ? static_cast<UINT>(dpi) : kDesign;
}

NONCLIENTMETRICSW nonClientMetrics(UINT dpi) {
    NONCLIENTMETRICSW metrics{};
    // Windows tells the structure's layout by its size, so this comes before either call.
    metrics.cbSize = sizeof metrics;
    if (api().parametersForDpi) {
        api().parametersForDpi(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0, dpi);
    } else {
        SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0);
    }
    return metrics;
}

void adjustForFrame(RECT& rect, DWORD style, DWORD exStyle, UINT dpi) {
    if (api().adjustForDpi) {
        api().adjustForDpi(&rect, style, TRUE, exStyle, dpi);
    } else {
        // TRUE counts a menu bar of one row; a wrapped one needs more height.
        AdjustWindowRectEx(&rect, style, TRUE, exStyle);
    }
}

}  // namespace velquora::win32::dpi
