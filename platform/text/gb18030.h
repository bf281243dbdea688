// GB18030 to UTF-8 through the system's own tables: iconv on Linux,
// MultiByteToWideChar on Windows. Used by tagText (text.h).
//
// Threading: any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velquora::text::detail {

// `gb` decoded, or nothing when it is not valid GB18030 or the system cannot
// decode it.
std::optional<std::string> gb18030ToUtf8(std::string_view gb);

}  // namespace velquora::text::detail
