// Text at the program's boundaries: between the program (UTF-8) and the
// Win32 API (UTF-16), and the texts of files' tags. Plain C++ with no
// Windows header, so it is tested on any host.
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

// Latin-1 (ISO 8859-1) as UTF-8, byte for byte: the encoding of ID3v1 fields
// and of most RIFF INFO and AIFF texts.
std::string latin1ToUtf8(std::string_view latin1);

}  // namespace velquora::text
