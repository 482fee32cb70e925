/*
 * Path checks used before the uninstall deletes anything. resolved_path_text brings paths to one
 * absolute form. dangerous_paths gathers the protected folders from the environment, with
 * fallbacks. matching_dangerous_path first rejects any file-system root, judged by text alone
 * through is_root_path_text, and then compares the target with each protected entry.
 * looks_like_wow_install checks that a folder has the marks of a game install.
 */
#include "uninstall_guard.h"

#include "locations.h"
#include "path_text.h"

#include <QDir>

namespace fs = std::filesystem;

namespace {

QString env_or(const char* name, const QString& fallback)
{
    const QString value = qEnvironmentVariable(name);
    // An unset and an empty variable both give the fallback.
    return value.isEmpty() ? fallback : value;
}

} // namespace

QString resolved_path_text(const fs::path& path)
{
    std::error_code ec;
    fs::path absolute = fs::absolute(path, ec);
    // If the path cannot be made absolute, the text given is used as it is.
    if (ec)
        return normal_path_text(path);
    fs::path resolved = fs::weakly_canonical(absolute, ec);
    // weakly_canonical resolves the part that exists; on error the absolute path is kept.
    return normal_path_text(ec ? absolute : resolved);
}

QStringList dangerous_paths()
{
    const QString system_drive = env_or("SystemDrive", QStringLiteral("C:"));
    // "C:\" stays protected even when SystemDrive names another drive. The first two entries are
    // plain text and are not resolved.
    QStringList paths = {
        QStringLiteral("C:\\"),
        system_drive + QStringLiteral("\\"),
        resolved_path_text(to_path(env_or("USERPROFILE", QStringLiteral("C:\\Users")))),
        resolved_path_text(to_path(env_or("ProgramFiles", QStringLiteral("C:\\Program Files")))),
        resolved_path_text(to_path(env_or("ProgramFiles(x86)", QStringLiteral("C:\\Program Files (x86)")))),
        resolved_path_text(to_path(QDir::homePath())),
    };
#ifndef Q_OS_WIN
    paths << QStringLiteral("/");
#endif
    return paths;
}

bool is_root_path_text(const QString& text)
{
    QString t = text;
    t.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // Extended-length and device forms name the same roots: \\?\D:\ and \\?\UNC\server\share.
    if (t.startsWith(QLatin1String("//?/")) || t.startsWith(QLatin1String("//./"))) {
        t = t.mid(4);
        if (t.startsWith(QLatin1String("UNC/"), Qt::CaseInsensitive))
            t = QStringLiteral("//") + t.mid(4);
    }
    qsizetype root_parts = 0;
    // Only an ASCII letter followed by ":" counts as a drive.
    const bool drive = t.size() >= 2 && t.at(1) == QLatin1Char(':') && t.at(0).unicode() < 128 && t.at(0).isLetter();
    if (drive)
        t = t.mid(2);
    else if (t.startsWith(QLatin1String("//")))
        root_parts = 2; // the server and the share
    else if (!t.startsWith(QLatin1Char('/')))
        return false;
    QStringList parts;
    for (const QString& part : t.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String("."))
            continue;
        if (part == QLatin1String("..")) {
            // ".." never climbs above a root.
            if (parts.size() > root_parts)
                parts.removeLast();
            continue;
        }
        parts << part;
    }
    // "D:\games\.." leaves no parts, so it is a root. "\\srv\share\x" leaves three parts, which is
    // more than two, so it is not.
    return parts.size() <= root_parts;
}

QString matching_dangerous_path(const QString& target, const QStringList& dangerous)
{
    if (is_root_path_text(target))
        return target;
    for (const QString& entry : dangerous) {
        try {
            // Path equality catches equal paths spelled differently, and the text comparison
            // catches case differences. to_path may throw, which the catch absorbs.
            if (to_path(target) == to_path(entry) || target.compare(entry, Qt::CaseInsensitive) == 0)
                return entry;
        } catch (...) {
            // An entry that cannot be compared protects nothing; the others still do.
        }
    }
    return QString();
}

bool looks_like_wow_install(const fs::path& folder)
{
    std::error_code ec;
    // With an error_code, is_directory does not throw; an error counts as no Data folder.
    return has_wow_exe(folder) || fs::is_directory(folder / "Data", ec);
}
