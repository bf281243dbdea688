#include "platform/qt/fonts.h"

#include <QFontDatabase>

namespace velquora::qt {
namespace {

constexpr std::string_view kSongFace = "汉仪报宋简";
constexpr std::string_view kCartoonFace = "方正卡通简体";

// Known CJK faces shipped by Debian packages, in order of preference.
const QStringList kSerifFaces{"Noto Serif CJK SC", "Source Han Serif SC", "Source Han Serif CN",
                              "AR PL UMing CN", "AR PL SungtiL GB"};
const QStringList kSansFaces{"Noto Sans CJK SC",  "Source Han Sans SC",  "Source Han Sans CN",
                             "WenQuanYi Zen Hei", "WenQuanYi Micro Hei", "Droid Sans Fallback"};

bool coversSimplifiedChinese(const QString& family) {
    return QFontDatabase::writingSystems(family).contains(QFontDatabase::SimplifiedChinese);
}

QStringList installed(const QStringList& wanted) {
    const QStringList families = QFontDatabase::families();
    QStringList found;
    for (const QString& face : wanted) {
        // A name match alone is not enough, since a face may be installed under that name without
        // declaring Chinese support. The order of wanted is kept, so the best face stays first.
        if (families.contains(face, Qt::CaseInsensitive) && coversSimplifiedChinese(face)) found << face;
    }
    return found;
}

QString toQString(std::string_view s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

}  // namespace

QStringList substitutesFor(std::string_view family) {
    QStringList faces;
    if (family == kSongFace) {
        faces = installed(kSerifFaces) + installed(kSansFaces);
    } else if (family == kCartoonFace) {
        faces = installed(kSansFaces);
    } else {
        return {};
    }
    if (faces.isEmpty()) {
        // Nothing we know of: take any face that covers Simplified Chinese.
        const QStringList any = QFontDatabase::families(QFontDatabase::SimplifiedChinese);
        if (!any.isEmpty()) faces << any.first();
    }
    return faces;
}

void installFontSubstitutions() {
    for (std::string_view family : {kSongFace, kCartoonFace}) {
        const QStringList faces = substitutesFor(family);
        // With no faces to offer, the family is left to Qt's own fallback.
        if (!faces.isEmpty()) QFont::insertSubstitutions(toQString(family), faces);
    }
}

QFont requestFont(const form::Font& f) {
    QFont font(toQString(f.family));
    // A size in pixels, unlike one in points, does not change with the screen's logical DPI.
    font.setPixelSize(f.characterHeight);
    font.setWeight(static_cast<QFont::Weight>(f.weight));
    font.setItalic(false);
    font.setUnderline(false);
    font.setStrikeOut(false);
    font.setStyleHint(f.family == kSongFace ? QFont::Serif : QFont::SansSerif);
    return font;
}

}  // namespace velquora::qt
