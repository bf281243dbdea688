// Font requests of the form on a Linux desktop.
//
// The form names two Chinese faces that Linux systems do not have. Each is
// requested by its own name and mapped, once at start-up, onto installed faces
// through Qt's family substitution table: a Song (serif) CJK face for the
// title face where one is installed, otherwise a sans CJK face; a sans CJK face
// for the cartoon face. Both fall back to any installed face that covers
// Simplified Chinese.
//
// The GB2312 request: Qt fonts carry no character set. It is honoured by
// substituting only faces whose writing systems include Simplified Chinese
// (which covers every GB2312 character), and by a style hint that keeps
// fontconfig's own fallback on the right kind of face.
#pragma once

#include <QFont>
#include <QStringList>
#include <string_view>

#include "form/form.h"

namespace velquora::qt {

// Registers the substitutions for the faces the form names. Call once, after
// the application object exists and before any window is built.
void installFontSubstitutions();

// The installed faces, best first, that stand in for `family` (empty when the
// family is not one the form names or nothing suitable is installed).
QStringList substitutesFor(std::string_view family);

// The font a unit asks for: the named family at a pixel size equal to the
// character height, the given weight, never italic, underlined or struck out.
QFont requestFont(const form::Font& font);

}  // namespace velquora::qt
