/*
 * Builds and removes the launcher's desktop shortcut on Windows. shortcut_target turns the given
 * paths into Windows form and fills an empty working folder or icon from the target;
 * create_windows_desktop_shortcut passes that record, with the desktop path from
 * desktop_link_path, to the shell-link helper and turns any error text into LauncherError. Removal
 * logs its outcome and catches every exception. On other platforms creation throws and removal
 * does nothing.
 */
#include "desktop_shortcut.h"

#include "launcher_error.h"
#include "path_text.h"
#include "setup_log.h"

#ifdef Q_OS_WIN
#include "shell_link.h"
#endif

namespace {

QString windows_form(const QString& path)
{
    // Copies first, because QString::replace changes the string it is called on; only forward
    // slashes are turned, so C:/Games/x.exe becomes C:\Games\x.exe.
    return QString(path).replace(QLatin1Char('/'), QLatin1Char('\\'));
}

#ifdef Q_OS_WIN
// The shortcut's full path on the desktop; throws when the desktop folder is unknown.
std::wstring desktop_link_path(const QString& shortcut_name)
{
    std::wstring path;
    const std::wstring error = desktop_file_path(shortcut_file_name(shortcut_name).toStdWString(), path);
    // The helper reports failure as error text rather than by return code, and any non-empty text
    // becomes LauncherError.
    if (!error.empty())
        throw LauncherError(QString::fromStdWString(error).toStdString());
    return path;
}
#endif

} // namespace

QString shortcut_file_name(const QString& shortcut_name)
{
    return shortcut_name + QStringLiteral(".lnk");
}

QString windows_parent_folder(const QString& path)
{
    return folder_of_path_text(windows_form(path));
}

ShortcutTarget shortcut_target(const QString& target_path, const QString& arguments, const QString& working_dir,
                               const QString& icon_path)
{
    const QString target = windows_form(target_path);
    // e.g. target C:/Games/x.exe with an empty working folder and icon gives working folder
    // C:\Games and icon C:\Games\x.exe.
    return {target, arguments, working_dir.isEmpty() ? windows_parent_folder(target) : windows_form(working_dir),
            icon_path.isEmpty() ? target : windows_form(icon_path)};
}

void create_windows_desktop_shortcut(const QString& shortcut_name, const QString& target_path, const QString& arguments,
                                     const QString& working_dir, const QString& icon_path)
{
#ifdef Q_OS_WIN
    const ShortcutTarget link = shortcut_target(target_path, arguments, working_dir, icon_path);
    const std::wstring path = desktop_link_path(shortcut_name);
    const std::wstring error = save_shell_link(path, {link.target.toStdWString(), link.arguments.toStdWString(),
                                                      link.working_dir.toStdWString(), link.icon.toStdWString(), 0});
    if (!error.empty())
        throw LauncherError(QString::fromStdWString(error).toStdString());
    qCInfo(lcSetup).noquote() << "Desktop shortcut written:" << QString::fromStdWString(path);
#else
    Q_UNUSED(shortcut_name);
    Q_UNUSED(target_path);
    Q_UNUSED(arguments);
    Q_UNUSED(working_dir);
    Q_UNUSED(icon_path);
    throw LauncherError("Desktop shortcut creation is only supported on Windows.");
#endif
}

void remove_windows_desktop_shortcut(const QString& shortcut_name)
{
#ifdef Q_OS_WIN
    try {
        const std::wstring path = desktop_link_path(shortcut_name);
        const std::wstring error = delete_shell_link(path);
        // A deletion error is only logged; the outcome line is written either way.
        qCInfo(lcSetup).noquote() << "Desktop shortcut removal:" << QString::fromStdWString(path)
                                  << (error.empty() ? QStringLiteral("done") : QString::fromStdWString(error));
    } catch (const std::exception& e) {
        // A desktop folder that cannot be found throws in desktop_link_path; that is caught here
        // and logged as a warning.
        qCWarning(lcSetup) << "Desktop shortcut not removed:" << e.what();
    }
#else
    Q_UNUSED(shortcut_name);
#endif
}
