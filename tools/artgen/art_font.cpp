/*
 * Picks the serif family used for engraved labels once per process and builds bold, unhinted,
 * antialiased fonts from it at a given pixel size.
 */
#include "art_font.h"

#include <QFile>
#include <QFontDatabase>
#include <QStringList>

namespace artgen {

namespace {

// EB Garamond Bold comes from the Debian package fonts-ebgaramond; fonts-urw-base35's P052
// (a Palatino design) and DejaVu Serif are the fallbacks.
const char* const FONT_FILES[] = {
    "/usr/share/fonts/opentype/ebgaramond/EBGaramond12-Bold.otf",
    "/usr/share/fonts/opentype/urw-base35/P052-Bold.otf",
    "/usr/share/fonts/truetype/dejavu/DejaVuSerif-Bold.ttf",
};
const char* const FALLBACK_FAMILIES[] = {"EB Garamond", "P052", "DejaVu Serif"};

// Files are tried in order and the first one that registers a family wins; a failed registration
// returns -1, which yields an empty list and moves on. Installed family names are matched next,
// and the generic serif name is the last resort.
QString resolve_family()
{
    for (const char* file : FONT_FILES) {
        if (!QFile::exists(QString::fromUtf8(file)))
            continue;
        const int id = QFontDatabase::addApplicationFont(QString::fromUtf8(file));
        const QStringList families = QFontDatabase::applicationFontFamilies(id);
        if (!families.isEmpty())
            return families.first();
    }
    const QStringList installed = QFontDatabase::families();
    for (const char* family : FALLBACK_FAMILIES)
        if (installed.contains(QString::fromUtf8(family)))
            return QString::fromUtf8(family);
    return QStringLiteral("serif");
}

} // namespace

QString label_font_family()
{
    // A function-local static, so the font files are registered and searched on the first call
    // only.
    static const QString family = resolve_family();
    return family;
}

QFont label_font(int pixel_size)
{
    QFont font(label_font_family());
    font.setPixelSize(pixel_size);
    font.setBold(true);
    font.setHintingPreference(QFont::PreferNoHinting);
    font.setStyleStrategy(QFont::PreferAntialias);
    return font;
}

} // namespace artgen
