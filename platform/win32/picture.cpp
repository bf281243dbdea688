#include "platform/win32/picture.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace velquora::win32::picture {
namespace {

// Which source pixels along one side cover each of `to` pixels made from
// `from`, and how much of it each covers (the shares of one pixel add up to 1).
using Coverage = std::vector<std::vector<std::pair<int, double>>>;

Coverage coverage(int from, int to) {
    Coverage out(static_cast<std::size_t>(to));
    const double step = static_cast<double>(from) / to;
    for (int i = 0; i < to; ++i) {
        const double begin = i * step, end = (i + 1) * step;
        for (int j = static_cast<int>(begin); j < from && j < end; ++j) {
            const double share = (std::min<double>(j + 1, end) - std::max<double>(j, begin)) / step;
            if (share > 0) out[static_cast<std::size_t>(i)].emplace_back(j, share);
        }
    }
    return out;
}

// 32-bit top-down BGRA, straight alpha: the form the pictures are stored in.
BITMAPINFO bgra(int size) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = size;
    info.bmiHeader.biHeight = -size;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    return info;
}

// The `from`-pixel icon made `to` pixels big: each new pixel is the average
// of the area of the old ones it covers, the colours weighted by their
// alpha, so that the picture's soft rims stay soft and no thin line drops
// out. nullptr where its pixels cannot be read.
HICON resized(HICON icon, int from, int to) {
    ICONINFO info{};
    if (!GetIconInfo(icon, &info)) return nullptr;
    std::vector<std::uint8_t> source(static_cast<std::size_t>(from) * from * 4);
    BITMAPINFO sourceInfo = bgra(from);
    HDC screen = GetDC(nullptr);
    const bool read = info.hbmColor && GetDIBits(screen, info.hbmColor, 0, static_cast<UINT>(from),
                                                 source.data(), &sourceInfo, DIB_RGB_COLORS) == from;
    if (info.hbmColor) DeleteObject(info.hbmColor);
    if (info.hbmMask) DeleteObject(info.hbmMask);

    void* bits = nullptr;
    BITMAPINFO targetInfo = bgra(to);
    HBITMAP colour =
        read ? CreateDIBSection(screen, &targetInfo, DIB_RGB_COLORS, &bits, nullptr, 0) : nullptr;
    ReleaseDC(nullptr, screen);
    if (!colour) return nullptr;

    // The mask: rows of whole 16-bit words, a set bit where nothing is drawn.
    const int maskStride = (to + 15) / 16 * 2;
    std::vector<std::uint8_t> mask(static_cast<std::size_t>(maskStride) * to, 0);
    auto* target = static_cast<std::uint8_t*>(bits);
    const Coverage along = coverage(from, to);
    for (int y = 0; y < to; ++y) {
        for (int x = 0; x < to; ++x) {
            double sum[4] = {0, 0, 0, 0};  // alpha-weighted blue, green, red; alpha
            for (const auto& [row, rowShare] : along[static_cast<std::size_t>(y)]) {
                for (const auto& [col, colShare] : along[static_cast<std::size_t>(x)]) {
                    const std::uint8_t* p = &source[(static_cast<std::size_t>(row) * from + col) * 4];
                    const double weight = rowShare * colShare * p[3];
                    for (int c = 0; c < 3; ++c) sum[c] += weight * p[c];
                    sum[3] += weight;
                }
            }
            std::uint8_t* q = &target[(static_cast<std::size_t>(y) * to + x) * 4];
            for (int c = 0; c < 3; ++c)
                q[c] =
                    sum[3] > 0 ? static_cast<std::uint8_t>(std::clamp(sum[c] / sum[3] + 0.5, 0.0, 255.0)) : 0;
            q[3] = static_cast<std::uint8_t>(std::clamp(sum[3] + 0.5, 0.0, 255.0));
            if (q[3] == 0) mask[static_cast<std::size_t>(y) * maskStride + x / 8] |= 0x80 >> (x % 8);
        }
    }
    HBITMAP maskBitmap = CreateBitmap(to, to, 1, 1, mask.data());
    ICONINFO made{TRUE, 0, 0, maskBitmap, colour};
    HICON result = maskBitmap ? CreateIconIndirect(&made) : nullptr;
    if (maskBitmap) DeleteObject(maskBitmap);
    DeleteObject(colour);
    return result;
}

}  // namespace

int sourceSize(int size) {
    for (const int drawn : kDrawn)
        if (drawn >= size) return drawn;
    return kDrawn.back();
}

HICON load(HINSTANCE instance, int id, int size) {
    if (size <= 0) return nullptr;
    const int from = sourceSize(size);
    // Asked for at a size the resource holds, the system hands that image
    // over as it is.
    auto icon = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(id), IMAGE_ICON, from, from, 0));
    if (!icon || from == size) return icon;
    // Should its pixels not be read, the drawn size is shown as it is.
    HICON made = resized(icon, from, size);
    if (!made) return icon;
    DestroyIcon(icon);
    return made;
}

}  // namespace velquora::win32::picture
