/*
 * Decides whether Windows would keep a path component as its own file name by rejecting empty
 * names, trailing dots or spaces, control and reserved characters, and device names. A relative
 * path passes when each of its components other than "." and ".." passes.
 */
#include "windows_names.h"

#include <QStringList>

namespace {

bool is_device_name(const QString& name)
{
    static const QStringList devices = {QStringLiteral("CON"), QStringLiteral("PRN"),    QStringLiteral("AUX"),
                                        QStringLiteral("NUL"), QStringLiteral("CONIN$"), QStringLiteral("CONOUT$")};
    // The stem is the text before the first dot, trimmed and upper-cased, so "con.txt", " Nul "
    // and "aux.tar.gz" all match a device.
    const QString stem = name.section(QLatin1Char('.'), 0, 0).trimmed().toUpper();
    if (devices.contains(stem))
        return true;
    // COM0-9 and LPT0-9, and the superscript digits Windows also takes for them.
    static const QString digits = QStringLiteral("0123456789\u00B9\u00B2\u00B3");
    // Exactly four characters: "COM1" and "lpt²" match, while "COM10" and "COMX" do not.
    return stem.size() == 4 && (stem.startsWith(QLatin1String("COM")) || stem.startsWith(QLatin1String("LPT"))) &&
           digits.contains(stem.at(3));
}

} // namespace

bool windows_accepts_name(const QString& name)
{
    if (name.isEmpty() || name.endsWith(QLatin1Char('.')) || name.endsWith(QLatin1Char(' ')))
        return false;
    for (const QChar c : name) {
        if (c.unicode() < 0x20 || QStringLiteral("<>:\"/\\|?*").contains(c))
            return false;
    }
    return !is_device_name(name);
}

bool windows_accepts_relative_path(const QString& relative)
{
    for (const QString& name : relative.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (name != QLatin1String(".") && name != QLatin1String("..") && !windows_accepts_name(name))
            return false;
    }
    return true;
}
