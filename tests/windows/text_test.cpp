// The UTF-8 / UTF-16 boundary of the Windows layer and the open dialog's
// filter list. Plain C++: runs on the build machine.
#include "platform/text/text.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/windows/tag_text_cases.h"

namespace velquora::text {
namespace {

TEST(Win32Text, RoundTripsPathsWithChineseAndAstralCharacters) {
    const std::string paths[] = {
        "",
        "C:\\音乐\\歌曲 01.mp3",
        "D:\\Music\\Velquora播放器支持的文件（*.mp3）",
        "C:\\emoji\\\xF0\x9F\x8E\xB5.mid",  // U+1F3B5: a surrogate pair in UTF-16
        "\\\\server\\share\\a&b.mp3",
    };
    for (const std::string& p : paths) EXPECT_EQ(toUtf8(toUtf16(p)), p) << p;

    EXPECT_EQ(toUtf16("音乐"), u"音乐");
    EXPECT_EQ(toUtf16("\xF0\x9F\x8E\xB5"), std::u16string({char16_t(0xD83C), char16_t(0xDFB5)}));
    EXPECT_EQ(toUtf8(u"（）"), "（）");
}

TEST(Win32Text, KeepsLoneSurrogatesOfWindowsFileNamesThroughTheRoundTrip) {
    // NTFS names may hold unpaired surrogates; a path read from the dialog
    // must reach the player unchanged.
    const std::u16string names[] = {
        std::u16string({u'a', char16_t(0xD800), u'b'}), std::u16string({char16_t(0xDC00)}),
        std::u16string({char16_t(0xDBFF), char16_t(0xDBFF), char16_t(0xDFFF)}),  // lone high, then a pair
    };
    for (const std::u16string& n : names) EXPECT_EQ(toUtf16(toUtf8(n)), n);
}

TEST(Win32Text, MalformedUtf8BecomesReplacementCharacters) {
    struct Case {
        const char* in;
        std::u16string out;
    };
    const Case cases[] = {
        {"a\xFF"
         "b",
         u"a\uFFFDb"},
        {"\xC0\xAF", u"\uFFFD\uFFFD"},            // overlong "/"
        {"\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},  // overlong, three bytes
        {"\xE6\x9F", u"\uFFFD"},                  // truncated at the end
        {"\xE6\x9F"
         "x",
         u"\uFFFDx"},                                       // truncated before ASCII
        {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
        {"\x80", u"\uFFFD"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(toUtf16(c.in), c.out) << c.in;
        EXPECT_FALSE(isUtf8(c.in)) << c.in;
    }
}

// Tag texts of unknown encoding: kept when they are UTF-8, else read as
// Latin-1 (every byte one character).
TEST(TagText, Utf8IsKeptAndLatin1IsConverted) {
    for (const char* utf8 : {"", "Caf\xC3\xA9", "\xE6\x92\xAD\xE6\x94\xBE\xE5\x99\xA8", "\xF0\x9F\x8E\xB5 x"})
        EXPECT_TRUE(isUtf8(utf8)) << utf8;
    EXPECT_EQ(latin1ToUtf8("Caf\xE9"), "Caf\xC3\xA9");
    EXPECT_EQ(latin1ToUtf8("\x80\xFF"), "\xC2\x80\xC3\xBF");
    EXPECT_EQ(latin1ToUtf8(std::string("a\0b", 3)), std::string("a\0b", 3));
}

// Each case four ways: its bytes as the file holds them; the same made UTF-8
// one character a byte, as libmpg123 and FFmpeg hand them over; and the text
// itself in UTF-8, from the file and from a library, which stays as it is.
void expectEveryWay(const cases::TagCase& c) {
    EXPECT_EQ(tagText(c.bytes), c.utf8) << c.utf8;
    EXPECT_EQ(tagText(latin1ToUtf8(c.bytes), TagText::kFromLibrary), c.utf8) << c.utf8;
    EXPECT_EQ(tagText(c.utf8), c.utf8) << c.utf8;
    EXPECT_EQ(tagText(c.utf8, TagText::kFromLibrary), c.utf8) << c.utf8;
}

TEST(TagText, GbkTitlesArtistsAndAlbumsReadAsChinese) {
    for (const cases::TagCase& c : cases::kGbk) expectEveryWay(c);
}

TEST(TagText, Latin1NamesStayLatin1) {
    for (const cases::TagCase& c : cases::kLatin1) expectEveryWay(c);
}

TEST(TagText, WhatIsNotWholeGb18030OrIsAlreadyUnicodeIsNotGuessed) {
    struct Case {
        const char* in;
        TagText how;
        const char* out;
    };
    const Case cases[] = {
        // GB18030's four-byte form (U+1F3B5 here) is GB18030 too.
        {"\xCD\xF5\xB7\xC6 \x94\x39\xC1\x39", TagText::kBytes, "王菲 \xF0\x9F\x8E\xB5"},
        // Cut inside a character, or a byte GB18030 has no character for:
        // not GB18030 as a whole, so Latin-1.
        {"\xCD\xF5\xB7", TagText::kBytes, "\xC3\x8D\xC3\xB5\xC2\xB7"},
        {"\xCD\xF5\xB7\xC6\x80", TagText::kBytes, "\xC3\x8D\xC3\xB5\xC2\xB7\xC3\x86\xC2\x80"},
        {"\xCD\xF5\xB7\xC6\xFF", TagText::kBytes, "\xC3\x8D\xC3\xB5\xC2\xB7\xC3\x86\xC3\xBF"},
        // A lone GB2312 character against an ASCII letter: Latin-1.
        {"A\xC3\xE6", TagText::kBytes, "A\xC3\x83\xC3\xA6"},
        // UTF-8 bytes in a field declared ISO-8859-1 come out of libmpg123
        // twice encoded: taken back.
        {"Caf\xC3\x83\xC2\xA9", TagText::kFromLibrary, "Caf\xC3\xA9"},
        // FFmpeg hands some tags (APE) over as the file's bytes.
        {"\xCD\xF5\xB7\xC6", TagText::kFromLibrary, "王菲"},
        // What a library decoded from UTF-16 or UTF-8 stays, mojibake or not.
        {"\xC3\x94\xC3\x82\xC3\x81\xC3\x81 \xE2\x82\xAC", TagText::kFromLibrary,
         "\xC3\x94\xC3\x82\xC3\x81\xC3\x81 \xE2\x82\xAC"},
        {"", TagText::kBytes, ""},
        {"", TagText::kFromLibrary, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(tagText(c.in, c.how), c.out) << c.in;
}

TEST(Win32Text, DialogFilterBecomesTheNulSeparatedList) {
    const std::string program =
        "Velquora播放器支持的文件（*.mp3）|*.mp3|Velquora播放器支持的文件（*.mid）|*.mid|所有文件|*.*";
    const std::u16string expected = std::u16string(u"Velquora播放器支持的文件（*.mp3）") + u'\0' + u"*.mp3" +
                                    u'\0' + u"Velquora播放器支持的文件（*.mid）" + u'\0' + u"*.mid" + u'\0' +
                                    u"所有文件" + u'\0' + u"*.*" + u'\0' + u'\0';
    EXPECT_EQ(dialogFilter(program), expected);

    struct Case {
        const char* in;
        std::u16string out;
    };
    const Case cases[] = {
        {"", u""},
        {"Text|*.txt", std::u16string(u"Text\0*.txt\0\0", 12)},
        {"Text|*.txt|dangling", std::u16string(u"Text\0*.txt\0\0", 12)},
        {"|*.mp3", std::u16string(u"*.mp3\0*.mp3\0\0", 13)},           // empty description: show the pattern
        {"None||Text|*.txt", std::u16string(u"Text\0*.txt\0\0", 12)},  // empty pattern: dropped
        {"MP3|*.mp3;*.MP3", std::u16string(u"MP3\0*.mp3;*.MP3\0\0", 17)},
    };
    for (const Case& c : cases) EXPECT_EQ(dialogFilter(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace velquora::text
