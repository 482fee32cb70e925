#include "registered_uninstaller.h"

#include "launcher_root.h"
#include "path_text.h"

#include <QSettings>

namespace fs = std::filesystem;

QString command_program(const QString& command)
{
    const QString text = command.trimmed();
    if (text.startsWith(QLatin1Char('"'))) {
        const qsizetype end = text.indexOf(QLatin1Char('"'), 1);
        return (end < 0 ? text.mid(1) : text.mid(1, end - 1)).trimmed();
    }
    // Unquoted, a path with spaces still ends at its program's name.
    const QLatin1String exe(".exe");
    for (qsizetype at = text.indexOf(exe, 0, Qt::CaseInsensitive); at >= 0;
         at = text.indexOf(exe, at + 1, Qt::CaseInsensitive)) {
        const qsizetype end = at + exe.size();
        if (end == text.size() || text.at(end).isSpace())
            return text.left(end);
    }
    return text;
}

std::optional<fs::path> registered_uninstaller(const QString& uninstall_string, const fs::path& launcher_dir)
{
    const QString program = command_program(uninstall_string);
    if (program.isEmpty() || launcher_dir.empty())
        return std::nullopt;
    const fs::path path = to_path(program);
    if (to_qstring(path.filename()).compare(QLatin1String(UNINSTALLER_NAME), Qt::CaseInsensitive) != 0)
        return std::nullopt;
    // Windows ignores case in folder names; the registry's text may differ from ours in it.
    const auto is_folder = [&](const fs::path& folder) {
        return normal_path_text(path.parent_path()).compare(normal_path_text(folder), Qt::CaseInsensitive) == 0;
    };
    // A launcher that updates itself runs from a version's folder; the installer's uninstaller is above it.
    const std::optional<fs::path> root = versions_root_above(launcher_dir);
    if (!path.has_parent_path() || !(is_folder(launcher_dir) || (root && is_folder(*root))))
        return std::nullopt;
    std::error_code ec;
    if (!fs::is_regular_file(path, ec))
        return std::nullopt;
    return path;
}

QString registered_uninstall_string()
{
#ifdef Q_OS_WIN
    const QSettings key(QString::fromLatin1(UNINSTALL_KEY), QSettings::NativeFormat);
    return key.value(QStringLiteral("UninstallString")).toString();
#else
    return {};
#endif
}
