#include <iconv.h>

#include "platform/text/gb18030.h"

namespace velquora::text::detail {

std::optional<std::string> gb18030ToUtf8(std::string_view gb) {
    iconv_t cd = iconv_open("UTF-8", "GB18030");
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    // A character of GB18030 takes at most 4 bytes in UTF-8 and at least 1 here.
    std::string out(gb.size() * 4, '\0');
    char* in = const_cast<char*>(gb.data());
    std::size_t inLeft = gb.size();
    char* to = out.data();
    std::size_t outLeft = out.size();
    const bool done = iconv(cd, &in, &inLeft, &to, &outLeft) != static_cast<std::size_t>(-1) && inLeft == 0 &&
                      iconv(cd, nullptr, nullptr, &to, &outLeft) != static_cast<std::size_t>(-1);
    iconv_close(cd);
    if (!done) return std::nullopt;
    out.resize(out.size() - outLeft);
    return out;
}

}  // namespace velquora::text::detail
