// The button pictures at the window's density. Each picture's icon resource
// holds every size app/assets/make_assets.py draws it at (24, 36 and 48
// pixels: 1x, 1.5x and 2x); a size between them is made from the smallest
// drawn one that is at least as big, averaged down, and a size past the
// largest from the largest, as the Linux build's icons pick theirs.
//
// UI thread only.
#pragma once

#include <windows.h>

#include <array>

namespace velquora::win32::picture {

// The sizes each picture is drawn at, smallest first.
inline constexpr std::array<int, 3> kDrawn{24, 36, 48};

// The drawn size that a picture shown `size` pixels big is made from.
int sourceSize(int size);

// The icon resource `id` of `instance` as a `size`-pixel picture; nullptr if
// the system refuses it. The caller destroys it (DestroyIcon).
HICON load(HINSTANCE instance, int id, int size);

}  // namespace velquora::win32::picture
