/*
 * Converts text between UTF-8, UTF-16 and Latin-1, and picks the encoding a tag was most likely
 * written in. next() is the one UTF-8 decoder: toUtf16, isUtf8 and tagText step through their
 * input with it, so they agree on what is malformed. tagText tries UTF-8 first, then GB18030 if
 * readsAsChinese accepts the bytes and the system decoder succeeds, and ends at Latin-1, which
 * takes every byte. No state is kept between calls.
 */
#include "platform/text/text.h"

#include <optional>
#include <vector>

#include "platform/text/gb18030.h"

namespace velquora::text {
namespace {

constexpr char16_t kReplacement = 0xFFFD;

// Expects `cp` up to U+10FFFF, which next() guarantees. U+1F600 less 0x10000 is 0xF600, giving the
// pair D83D DE00; a surrogate code point takes the first branch and stays a single unit.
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
    const auto* s = reinterpret_cast<const unsigned char*>(utf8.data());
    const std::size_t n = utf8.size();
    // Unchecked read: the caller must make sure that `i` is below the size, as the loops in this
    // file do.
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
    if (c >= 0xC2 && c <= 0xDF) {
        length = 2;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        cp = c & 0x0F;
        // E0 followed by less than A0 would encode a value below 0x800, which belongs in two
        // bytes. The F0 and F4 limits likewise keep four-byte forms within U+10000 to U+10FFFF.
        if (c == 0xE0) low = 0xA0;
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        cp = c & 0x07;
        if (c == 0xF0) low = 0x90;
        if (c == 0xF4) high = 0x8F;
    } else {
        ++i;
        return std::nullopt;
    }
    std::size_t j = i + 1;
    for (int k = 1; k < length; ++k, ++j) {
        if (j >= n || !isContinuation(s[j]) || (k == 1 && (s[j] < low || s[j] > high))) {
            // `j` is at least one past the lead, so a caller's loop always advances. In E4 BD 41
            // it stops on 41, which is then read as "A" instead of being swallowed.
            i = j;
            return std::nullopt;
        }
        // For E4 BD A0, `cp` goes from 4 to 0x13D to 0x4F60.
        cp = (cp << 6) | (s[j] & 0x3F);
    }
    i = j;
    return cp;
}

bool isAsciiLetter(unsigned char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }

// Rule 2 of tagText (text.h) on the bytes' structure: whether they are
// well-formed GB18030 holding a run of GB2312 characters that decides for
// Chinese. Which code points they are is the system decoder's business.
bool readsAsChinese(std::string_view bytes) {
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    enum class Kind { kNone, kAsciiLetter, kOther, kGb2312 };
    Kind before = Kind::kNone;  // the character before the current run
    std::size_t run = 0;        // GB2312 characters in the current run
    bool runHasHanzi = false, decides = false;
    // Judges the run that just ended. `decides` is never cleared, yet the scan goes on, because a
    // malformed byte further along must still reject the whole string.
    auto endRun = [&](Kind after) {
        if (run > 0 && runHasHanzi &&
            (run >= 2 || (before != Kind::kAsciiLetter && after != Kind::kAsciiLetter)))
            decides = true;
        run = 0;
        runHasHanzi = false;
    };
    for (std::size_t i = 0; i < n;) {
        const unsigned char lead = s[i];
        Kind kind;
        if (lead < 0x80) {
            kind = isAsciiLetter(lead) ? Kind::kAsciiLetter : Kind::kOther;
            i += 1;
        } else if (lead == 0x80 || lead == 0xFF || i + 1 >= n) {
            return false;
        } else if (const unsigned char trail = s[i + 1]; trail >= 0x30 && trail <= 0x39) {
            if (i + 3 >= n || s[i + 2] < 0x81 || s[i + 2] > 0xFE || s[i + 3] < 0x30 || s[i + 3] > 0x39)
                return false;
            kind = Kind::kOther;
            i += 4;
        } else if (trail >= 0x40 && trail <= 0xFE && trail != 0x7F) {
            kind = lead >= 0xA1 && trail >= 0xA1 ? Kind::kGb2312 : Kind::kOther;
            // GB2312 marks with a lead below B0 lengthen a run, but cannot decide without a hanzi
            // in it.
            if (kind == Kind::kGb2312 && lead >= 0xB0 && lead <= 0xF7) runHasHanzi = true;
            i += 2;
        } else {
            return false;
        }
        if (kind == Kind::kGb2312) {
            ++run;
        } else {
            // Must come before `before` is updated: endRun needs the character ahead of the run,
            // not the one that ended it.
            endRun(kind);
            before = kind;
        }
    }
    // Without this a run reaching the end of the string would never be judged. The end counts as
    // no letter.
    endRun(Kind::kNone);
    return decides;
}

}  // namespace

std::u16string toUtf16(std::string_view utf8) {
    std::u16string out;
    // Enough for any input: a byte yields at most one unit, and four-byte sequences yield two.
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
        // Only a high surrogate directly followed by a low one is joined: D83D DE00 becomes
        // 0x10000 + 0xF400 + 0x200 = U+1F600.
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
    // "A|*.a|B" splits into three parts; the pair gives "A", NUL, "*.a", NUL, and the unpaired "B"
    // is left out.
    for (std::size_t i = 0; i + 1 < parts.size(); i += 2) {
        const std::string_view pattern = parts[i + 1];
        if (pattern.empty()) continue;  // an empty pattern would end the list
        out += toUtf16(parts[i].empty() ? pattern : parts[i]);
        out.push_back(u'\0');
        out += toUtf16(pattern);
        out.push_back(u'\0');
    }
    // The closing NUL is added only after at least one pair, so that no filter stays an empty
    // string.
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
    // Each element must hold one UTF-16 unit, as wide() produces them; the cast keeps only the low
    // 16 bits.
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
    // The unsigned type matters: as a signed char, E9 would be negative and pass for ASCII. Here
    // it becomes C3 A9.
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

std::string tagText(std::string_view text, TagText how) {
    if (how == TagText::kFromLibrary && isUtf8(text)) {
        std::string bytes;
        bytes.reserve(text.size());
        for (std::size_t i = 0; i < text.size();) {
            // Dereferencing is sound because isUtf8 has just accepted the whole text.
            const char32_t cp = *next(text, i);
            if (cp > 0xFF) return std::string(text);
            bytes.push_back(static_cast<char>(cp));
        }
        // Recurses once at most, since kBytes skips this block. C3 84 C3 A3 from a library shrinks
        // to C4 E3, which is not UTF-8 but a lone hanzi, and decodes to U+4F60.
        return tagText(bytes, TagText::kBytes);
    }
    if (isUtf8(text)) return std::string(text);
    if (readsAsChinese(text)) {
        // readsAsChinese checks structure only, so the decoder may still refuse; the text then
        // falls through to Latin-1.
        if (std::optional<std::string> chinese = detail::gb18030ToUtf8(text)) return *std::move(chinese);
    }
    return latin1ToUtf8(text);
}

}  // namespace velquora::text
