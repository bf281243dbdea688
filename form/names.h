// The program's two names, each said the same way wherever it is shown.
// English: the window title, the desktop entry's and the AppStream metadata's
// Name, the installers' product name. Chinese: the menu entry's and the
// metadata's zh_CN name, the Start menu shortcut, the uninstall entry and the
// sound stream or audio session in the desktop's volume mixer.
// The packaging files repeat these words (they cannot include a header);
// tests/package/names.py checks that they agree with this file.
#pragma once

#include <string_view>

namespace velquora::form {

inline constexpr std::string_view kEnglishName = "Velquora Music Player";
inline constexpr std::string_view kChineseName = "Velquora播放器";

}  // namespace velquora::form
