#include <windows.h>

#include "platform/text/gb18030.h"
#include "platform/text/text.h"

namespace velquora::text::detail {
namespace {

constexpr UINT kGb18030 = 54936;
constexpr UINT kGbk = 936;

std::optional<std::wstring> decode(UINT codePage, std::string_view gb) {
    const int size = static_cast<int>(gb.size());
    const int n = MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, gb.data(), size, nullptr, 0);
    if (n <= 0) return std::nullopt;
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    if (MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, gb.data(), size, wide.data(), n) != n)
        return std::nullopt;
    return wide;
}

// GB18030's four-byte form: a lead byte, a digit, a lead byte, a digit.
bool hasFourByteCharacters(std::string_view gb) {
    const auto* s = reinterpret_cast<const unsigned char*>(gb.data());
    for (std::size_t i = 0; i < gb.size(); ++i) {
        if (s[i] < 0x81) continue;
        if (i + 1 < gb.size() && s[i + 1] >= 0x30 && s[i + 1] <= 0x39) return true;
        ++i;  // a two-byte character
    }
    return false;
}

}  // namespace

std::optional<std::string> gb18030ToUtf8(std::string_view gb) {
    if (gb.empty()) return std::string();
    std::optional<std::wstring> wide = decode(kGb18030, gb);
    // Windows has the GB18030 code page; Wine (8.0) has not, but has GBK, its
    // two-byte part, which is all but a few tags are written in.
    if (!wide && GetLastError() == ERROR_INVALID_PARAMETER && !hasFourByteCharacters(gb))
        wide = decode(kGbk, gb);
    if (!wide) return std::nullopt;
    return narrow(*wide);
}

}  // namespace velquora::text::detail
