/*
 * Converts between Qt strings and std::filesystem paths, and tidies path text. Paths are wide
 * strings on Windows and byte strings elsewhere. normal_path_text works on forward slashes and
 * gives back native separators.
 */
#include "path_text.h"

#include <algorithm>

#include <QDir>
#include <QStringList>

QString normal_path_text(const QString& text)
{
    if (text.isEmpty())
        return text;
    QString t = QDir::fromNativeSeparators(text);
    QString prefix;
    // A leading "//" is kept whole, so a share such as "//server/share/x" does not shrink to
    // "/server/share/x".
    if (t.startsWith(QLatin1String("//"))) {
        prefix = QStringLiteral("//");
    } else if (t.size() >= 2 && t.at(1) == QLatin1Char(':') && t.at(0).isLetter()) {
        prefix = t.left(2);
        t = t.mid(2);
        if (t.startsWith(QLatin1Char('/')))
            prefix += QLatin1Char('/');
    } else if (t.startsWith(QLatin1Char('/'))) {
        prefix = QStringLiteral("/");
    }
    QStringList parts;
    for (const QString& part : t.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part != QLatin1String("."))
            parts << part;
    }
    QString joined = prefix + parts.join(QLatin1Char('/'));
    // Text with nothing left, such as "./.", becomes ".".
    if (joined.isEmpty())
        joined = QStringLiteral(".");
    return QDir::toNativeSeparators(joined);
}

QString normal_path_text(const std::filesystem::path& path)
{
    return normal_path_text(to_qstring(path));
}

QString to_qstring(const std::filesystem::path& path)
{
#ifdef Q_OS_WIN
    return QString::fromStdWString(path.native());
#else
    return QString::fromStdString(path.native());
#endif
}

std::filesystem::path to_path(const QString& text)
{
#ifdef Q_OS_WIN
    return std::filesystem::path(text.toStdWString());
#else
    return std::filesystem::path(text.toStdString());
#endif
}

std::filesystem::path path_from_utf8(std::string_view text)
{
#ifdef Q_OS_WIN
    return to_path(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
#else
    return std::filesystem::path(std::string(text));
#endif
}

bool is_utf8(std::string_view text)
{
    const QByteArray bytes(text.data(), static_cast<qsizetype>(text.size()));
    // Decoding turns each bad sequence into U+FFFD, so encoding again gives other bytes and the
    // comparison fails. For example, a lone 0xFF byte comes back as three bytes.
    return QString::fromUtf8(bytes).toUtf8() == bytes;
}

std::string utf8_file_name(const std::filesystem::path& path)
{
#ifdef Q_OS_WIN
    return to_qstring(path).toStdString();
#else
    return path.native();
#endif
}

std::filesystem::path path_from_user_text(const QString& text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return {};
    return to_path(trimmed);
}

QString folder_of_path_text(const QString& text)
{
    // Either separator counts, so Windows text can be split on another system too.
    const qsizetype cut = std::max(text.lastIndexOf(QLatin1Char('/')), text.lastIndexOf(QLatin1Char('\\')));
    if (cut < 0)
        return {};
    // A root keeps its separator: "C:\\" and "/" name folders, "C:" and "" do not.
    const bool root = cut == 0 || (cut == 2 && text.at(1) == QLatin1Char(':'));
    return text.left(root ? cut + 1 : cut);
}
