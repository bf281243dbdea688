// Text at the program's boundaries: between the program (UTF-8) and the
// Win32 API (UTF-16), and the texts of files' tags. Plain C++ with no
// Windows header, so it is tested on any host; GB18030 is decoded by the
// system (gb18030_iconv.cpp, gb18030_win32.cpp).
//
// Threading: every function may be called from any thread.
//
// Windows file names are sequences of 16-bit units that need not be valid
// UTF-16: a lone surrogate is kept through the round trip by writing it as
// its own three-byte sequence (the generalised UTF-8 that Windows programs
// commonly use), so a path read from a dialog always opens again.
#pragma once

#include <string>
#include <string_view>

namespace velquora::text {

// Malformed UTF-8 becomes U+FFFD, one per maximal malformed subpart.
std::u16string toUtf16(std::string_view utf8);
std::string toUtf8(std::u16string_view utf16);

// The same for the wide strings of the Win32 API (wchar_t holds one UTF-16
// unit there; elsewhere each unit is simply widened).
std::wstring wide(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

// The open dialog's filter: "description|pattern|description|pattern|..."
// turned into the list of NUL-terminated strings that ends with an empty
// one. A description without a pattern at the end is dropped; an empty
// description shows the pattern instead, because an empty string would end
// the list early. An empty filter gives the empty string (no filter).
std::u16string dialogFilter(std::string_view filter);

// Whether `s` is well-formed UTF-8 (no overlong forms, nothing above
// U+10FFFF; surrogates are let through as toUtf16 does).
bool isUtf8(std::string_view s);

// Latin-1 (ISO 8859-1) as UTF-8, byte for byte.
std::string latin1ToUtf8(std::string_view latin1);

// How a tag's text reaches a decoder.
enum class TagText {
    // As the file holds it, declared ISO-8859-1 (ID3v1, ID3v2 encoding 0,
    // RIFF INFO, AIFF text chunks) or declared nothing.
    kBytes,
    // UTF-8 from a library that may have made it of such bytes, one character
    // a byte (libmpg123's ID3 texts, FFmpeg's metadata).
    kFromLibrary,
};

// A tag's text as UTF-8, read in the encoding it was most likely written in.
// Many Chinese tools wrote GBK into fields declared ISO-8859-1, so, for kBytes:
//  1. valid UTF-8 stays as it is;
//  2. else GB18030 (GBK and GB2312 are its subsets) when the whole string is
//     valid GB18030 and holds a GB2312 hanzi (both bytes >= 0xA1, the first
//     0xB0-0xF7) in a run of GB2312 characters (both bytes >= 0xA1) that
//     either is two or more characters long or touches no ASCII letter;
//  3. else Latin-1.
// Why rule 2 is that narrow: a Latin-1 letter and the ASCII letter after it
// make a GBK character too ("Señor": F1 6F, "Björk": F6 72), so those
// characters never decide; two Latin-1 letters side by side may make one
// GB2312 character ("Canção": E7 E3), which stands alone inside a word, while
// Chinese text is runs of hanzi or a hanzi beside spaces, digits or marks.
// For kFromLibrary, text whose characters are all U+00FF or below is taken
// back to its bytes and read as kBytes (Latin-1 text comes out as it went
// in); text with characters beyond is kept as the library decoded it, and
// text that is not UTF-8 is read as kBytes. Big5 is not guessed.
std::string tagText(std::string_view text, TagText how = TagText::kBytes);

}  // namespace velquora::text
