// Real tag texts as old tools wrote them into fields declared ISO-8859-1:
// GBK (mainland Chinese Windows) or Latin-1, with the text each one is.
// Shared by text_test.cpp (any host) and text_probe.cpp (under Wine).
#pragma once

namespace velquora::text::cases {

struct TagCase {
    const char* bytes;  // as the file holds them
    const char* utf8;   // what they read as
};

inline constexpr TagCase kGbk[] = {
    {"\xCD\xF5\xB7\xC6", "王菲"},            // two-character artist
    {"\xD6\xDC\xBD\xDC\xC2\xD7", "周杰伦"},  // three characters
    {"\xB5\xCB\xC0\xF6\xBE\xFD", "邓丽君"},
    {"\xCB\xEF\xD1\xE0\xD7\xCB", "孙燕姿"},
    {"\xCE\xE5\xD4\xC2\xCC\xEC", "五月天"},
    {"\xD4\xC2\xC1\xC1\xB4\xFA\xB1\xED\xCE\xD2\xB5\xC4\xD0\xC4", "月亮代表我的心"},
    {"\xBA\xF3\xC0\xB4", "后来"},
    {"\xB0\xAE", "爱"},  // one character alone
    {"\xCA\xAE\xD2\xBB\xD4\xC2\xB5\xC4\xCF\xF4\xB0\xEE", "十一月的萧邦"},
    {"Beyond - \xBA\xA3\xC0\xAB\xCC\xEC\xBF\xD5", "Beyond - 海阔天空"},
    {"Jay Chou \xD6\xDC\xBD\xDC\xC2\xD7", "Jay Chou 周杰伦"},
    {"G.E.M. \xB5\xCB\xD7\xCF\xC6\xE5", "G.E.M. 邓紫棋"},
    {"Track 03 - \xC7\xE0\xBB\xA8\xB4\xC9", "Track 03 - 青花瓷"},
    {"01. \xCD\xAF\xC4\xEA", "01. 童年"},
    {"\xD5\xC5\xD1\xA7\xD3\xD1\xA1\xB6\xCE\xC7\xB1\xF0\xA1\xB7", "张学友《吻别》"},  // full-width marks
    {"\xC1\xF5\xB5\xC2\xBB\xAA - \xCD\xFC\xC7\xE9\xCB\xAE", "刘德华 - 忘情水"},
    // Characters outside GB2312 (GBK's own): beside one GB2312 character,
    // and traditional ones, whose second byte may be an ASCII letter (華: C8 41).
    {"\xCC\xD5\x86\xB4", "陶喆"},
    {"\xD6\xEC\xE9"
     "F\xBB\xF9",
     "朱镕基"},
    {"\x84\xA2\xB5\xC2\xC8"
     "A",
     "劉德華"},
    {"\x8F\x88\x8CW\xD3\xD1", "張學友"},
};

inline constexpr TagCase kLatin1[] = {
    {"D\xE9j\xE0 Vu", "Déjà Vu"},
    {"Caf\xE9 Tacvba", "Café Tacvba"},
    // A letter and the ASCII letter after it are a GBK character (ño: F1 6F).
    {"Se\xF1or", "Señor"},
    {"Bj\xF6rk", "Björk"},
    {"Sigur R\xF3s", "Sigur Rós"},
    {"M\xF6tley Cr\xFC"
     "e",
     "Mötley Crüe"},
    {"Mot\xF6rhead", "Motörhead"},
    {"F\xFCr Elise", "Für Elise"},
    {"Fran\xE7oise Hardy", "Françoise Hardy"},
    {"\xC7"
     "a va",
     "Ça va"},
    {"\xD8lsen", "Ølsen"},
    {"H\xE6vn", "Hævn"},
    {"\xC6r\xF8", "Ærø"},
    {"J\xF3hann J\xF3hannsson", "Jóhann Jóhannsson"},
    {"Bj\xF6rk Gu\xF0mundsd\xF3ttir", "Björk Guðmundsdóttir"},
    {"Sin\xE9"
     "ad O'Connor",
     "Sinéad O'Connor"},
    {"S\xE3o Paulo", "São Paulo"},
    {"No\xEBl", "Noël"},
    {"\xD1"
     "and\xFA",
     "Ñandú"},
    {"Cr\xE8me br\xFBl\xE9"
     "e",
     "Crème brûlée"},
    // Two letters side by side are a GB2312 character (çã: E7 E3), alone
    // inside a word.
    {"Can\xE7\xE3o", "Canção"},
    {"Cora\xE7\xE3o Vagabundo", "Coração Vagabundo"},
    {"A\xE7\xF5"
     "es",
     "Ações"},
    {"cr\xE9\xE9"
     "e",
     "créée"},
    // Marks.
    {"\xA1"
     "Ay, Carmela!",
     "¡Ay, Carmela!"},
    {"\xAB\xC7"
     "a plane pour moi\xBB",
     "«Ça plane pour moi»"},
    {"Live \xA9 1999", "Live © 1999"},
};

}  // namespace velquora::text::cases
