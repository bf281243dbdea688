/*
 * Converts between UTF-8, UTF-16, wide strings and Latin-1, and builds the dialog's filter list.
 * Decoding from UTF-8 rests on one routine that consumes a sequence per call; toUtf16 turns its
 * failures into replacement characters, while isUtf8 stops at the first. The wide-string functions
 * go through the UTF-16 ones, so they treat malformed input and lone surrogates the same way. No
 * state is kept between calls.
 */
#include "platform/text/text.h"

#include <optional>
#include <vector>

namespace velquora::text {
namespace {

constexpr char16_t kReplacement = 0xFFFD;

// Values below 0x10000 go out as one unit, surrogates included, which is what brings a lone
// surrogate back unchanged. Larger ones are split: U+1F600 less 0x10000 is 0xF600, giving 0xD83D
// and 0xDE00.
void appendCodePoint(std::u16string& out, char32_t cp) {
    if (cp < 0x10000) {
        out.push_back(static_cast<char16_t>(cp));
    } else {
        cp -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    }
}

bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The code point of the sequence at `i`, moving `i` past it; nothing for a
// malformed sequence, with `i` past its maximal malformed subpart (resync on
// the byte that broke it).
std::optional<char32_t> next(std::string_view utf8, std::size_t& i) {
    // The caller must ensure that `i` is below the size, as the first byte is read unchecked. Each
    // path moves `i` by at least one, so the callers' loops end.
    const auto* s = reinterpret_cast<const unsigned char*>(utf8.data());
    const std::size_t n = utf8.size();
    const unsigned char c = s[i];
    if (c < 0x80) {
        ++i;
        return c;
    }
    int length = 0;
    char32_t cp = 0;
    // The allowed range of the second byte narrows the overlong and
    // out-of-range forms (surrogates are let through on purpose).
    unsigned char low = 0x80, high = 0xBF;
    // 0xC0 and 0xC1 could only start overlong forms, so they fall to the last branch with stray
    // continuation bytes and everything above 0xF4.
    if (c >= 0xC2 && c <= 0xDF) {
        length = 2;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        cp = c & 0x0F;
        if (c == 0xE0) low = 0xA0;
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        cp = c & 0x07;
        if (c == 0xF0) low = 0x90;
        // 0xF4 0x90 would already begin 0x110000, past the last code point.
        if (c == 0xF4) high = 0x8F;
    } else {
        ++i;
        return std::nullopt;
    }
    std::size_t j = i + 1;
    for (int k = 1; k < length; ++k, ++j) {
        if (j >= n || !isContinuation(s[j]) || (k == 1 && (s[j] < low || s[j] > high))) {
            // The breaking byte is not consumed: E2 82 41 yields one failure for the first two
            // bytes, then decodes 41 as "A".
            i = j;
            return std::nullopt;
        }
        cp = (cp << 6) | (s[j] & 0x3F);
    }
    i = j;
    return cp;
}

}  // namespace

std::u16string toUtf16(std::string_view utf8) {
    std::u16string out;
    // Enough without regrowth, as a sequence never gives more units than it has bytes.
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) appendCodePoint(out, next(utf8, i).value_or(kReplacement));
    return out;
}

std::string toUtf8(std::u16string_view utf16) {
    std::string out;
    out.reserve(utf16.size() * 3);
    const std::size_t n = utf16.size();
    for (std::size_t i = 0; i < n; ++i) {
        char32_t cp = utf16[i];
        // A high surrogate pairs only with a low one right after it; the bound check leaves one at
        // the end of the text alone.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < n && utf16[i + 1] >= 0xDC00 && utf16[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
            ++i;
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {  // lone surrogates land here too
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

std::u16string dialogFilter(std::string_view filter) {
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
        const std::size_t bar = filter.find('|', start);
        parts.push_back(
            filter.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start));
        if (bar == std::string_view::npos) break;
        start = bar + 1;
    }
    std::u16string out;
    // "A|*.a|B" gives three parts, and only the first two form a pair, so "B" is dropped. The
    // result is A, NUL, *.a, NUL and the closing NUL.
    for (std::size_t i = 0; i + 1 < parts.size(); i += 2) {
        const std::string_view pattern = parts[i + 1];
        if (pattern.empty()) continue;  // an empty pattern would end the list
        out += toUtf16(parts[i].empty() ? pattern : parts[i]);
        out.push_back(u'\0');
        out += toUtf16(pattern);
        out.push_back(u'\0');
    }
    // Added only after at least one pair, so a filter with no usable pair stays empty instead of
    // becoming a lone NUL.
    if (!out.empty()) out.push_back(u'\0');
    return out;
}

std::wstring wide(std::string_view utf8) {
    const std::u16string u = toUtf16(utf8);
    return std::wstring(u.begin(), u.end());
}

std::string narrow(std::wstring_view utf16) {
    std::u16string u;
    u.reserve(utf16.size());
    // Expects one UTF-16 unit per element, as wide() produces; the cast keeps only the low 16
    // bits.
    for (const wchar_t c : utf16) u.push_back(static_cast<char16_t>(c));
    return toUtf8(u);
}

bool isUtf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();)
        if (!next(s, i)) return false;
    return true;
}

std::string latin1ToUtf8(std::string_view latin1) {
    std::string out;
    out.reserve(latin1.size());
    // The unsigned type matters: as a negative char, a byte from 0x80 up would pass the ASCII
    // test. 0xE9 becomes C3 A9.
    for (const unsigned char c : latin1) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

}  // namespace velquora::text
