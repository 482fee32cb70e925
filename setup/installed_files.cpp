/*
 * Reads the packaging's list of installed files and turns it into relative paths fit for deletion
 * and the folders that hold them. read_installed_files caps the read size and hands the bytes to
 * parse_installed_files, which normalises each line and rejects the whole list on any unsafe name.
 * installed_folders then derives each parent folder once and orders them deepest first.
 */
#include "installed_files.h"

#include "path_text.h"
#include "windows_names.h"

#include <QFile>
#include <QSet>
#include <QStringDecoder>

#include <algorithm>

namespace {

// A list longer than this was not written by our packaging.
constexpr qint64 MAX_LIST_BYTES = 1 << 20;

} // namespace

std::optional<QStringList> parse_installed_files(const QByteArray& text)
{
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString decoded = decoder.decode(text);
    if (decoder.hasError())
        return std::nullopt;
    QStringList files;
    QSet<QString> seen;
    for (QString line : decoded.split(QLatin1Char('\n'))) {
        // Backslashes become slashes, so a\b.txt and a/b.txt are compared as one file.
        line = line.trimmed().replace(QLatin1Char('\\'), QLatin1Char('/'));
        if (line.isEmpty())
            continue;
        if (line.startsWith(QLatin1Char('/')))
            return std::nullopt;
        QStringList names;
        // Empty names are dropped, so a//b reads as a/b, and "." is skipped; ".." or any name
        // Windows refuses rejects the whole list, not just the line.
        for (const QString& name : line.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
            if (name == QLatin1String("."))
                continue;
            if (name == QLatin1String("..") || !windows_accepts_name(name))
                return std::nullopt;
            names << name;
        }
        // A line made only of "." names, such as ./., names no file.
        if (names.isEmpty())
            return std::nullopt;
        const QString file = names.join(QLatin1Char('/'));
        // Duplicates are found by case-folded text, and the first spelling is kept.
        if (!seen.contains(file.toCaseFolded())) {
            seen.insert(file.toCaseFolded());
            files << file;
        }
    }
    if (files.isEmpty())
        return std::nullopt;
    return files;
}

std::optional<QStringList> read_installed_files(const std::filesystem::path& launcher_dir)
{
    QFile file(to_qstring(launcher_dir / INSTALLED_FILES_LIST));
    if (!file.open(QIODevice::ReadOnly) || file.size() > MAX_LIST_BYTES)
        return std::nullopt;
    // Reads one byte past the cap, so a file that grew after the size check is still caught.
    const QByteArray text = file.read(MAX_LIST_BYTES + 1);
    if (file.error() != QFileDevice::NoError || text.size() > MAX_LIST_BYTES)
        return std::nullopt;
    return parse_installed_files(text);
}

QStringList installed_folders(const QStringList& files)
{
    QStringList folders;
    QSet<QString> seen;
    for (const QString& file : files) {
        QString folder = file.section(QLatin1Char('/'), 0, -2);
        // Stops climbing at a folder already seen, since its parents were added along with it.
        while (!folder.isEmpty() && !seen.contains(folder.toCaseFolded())) {
            seen.insert(folder.toCaseFolded());
            folders << folder;
            folder = folder.section(QLatin1Char('/'), 0, -2);
        }
    }
    // Counting slashes puts each folder before its parent, so a folder can be removed once it is
    // empty; the stable sort keeps first-seen order among equal depths.
    std::stable_sort(folders.begin(), folders.end(), [](const QString& a, const QString& b) {
        return a.count(QLatin1Char('/')) > b.count(QLatin1Char('/'));
    });
    return folders;
}
