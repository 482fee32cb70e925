/*
 * Decides whether a folder lies under a Windows Program Files folder, and builds the warning or
 * refusal for it. Names are compared through windows_key, which folds case and separators.
 * install_folder_refusal reads the roots from the environment, resolves the folder and asks
 * whether the process is elevated. An elevated process gets no text. Outside Windows the root list
 * is empty, so nothing is ever refused.
 */
#include "program_files.h"

#include "path_text.h"

#include <QtGlobal>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace {

QString windows_key(const QString& text)
{
    // "c:/program files/" and "C:\Program Files" give the same key. Trailing separators are
    // stripped down to one character, so "C:\" becomes "c:" and "\" stays.
    QString key = QString(text).replace(QLatin1Char('/'), QLatin1Char('\\')).toCaseFolded();
    while (key.size() > 1 && key.endsWith(QLatin1Char('\\')))
        key.chop(1);
    return key;
}

} // namespace

QStringList program_files_folders()
{
    QStringList roots;
#ifdef Q_OS_WIN
    for (const char* name : {"ProgramFiles", "ProgramFiles(x86)", "ProgramW6432"}) {
        const QString value = qEnvironmentVariable(name).trimmed();
        // The variables can name the same folder; a duplicate, ignoring case, is added once.
        if (!value.isEmpty() && !roots.contains(value, Qt::CaseInsensitive))
            roots << value;
    }
#endif
    return roots;
}

bool is_inside_any(const QString& folder, const QStringList& roots)
{
    const QString key = windows_key(folder.trimmed());
    if (key.isEmpty())
        return false;
    for (const QString& root : roots) {
        const QString root_key = windows_key(root.trimmed());
        if (root_key.isEmpty())
            continue;
        // Requiring the separator after the root keeps "C:\Program Files Extra" from counting as
        // inside "C:\Program Files".
        if (key == root_key || key.startsWith(root_key + QLatin1Char('\\')))
            return true;
    }
    return false;
}

QString program_files_warning(const QString& folder, const QStringList& roots, bool elevated)
{
    if (elevated || !is_inside_any(folder, roots))
        return {};
    return QStringLiteral("This folder is under Program Files, where only administrators can change files. "
                          "Choose a folder outside it, for example C:\\Games\\WoW.");
}

QString program_files_refusal(const QString& folder, const QStringList& roots, bool elevated)
{
    if (elevated || !is_inside_any(folder, roots))
        return {};
    return QStringLiteral("The WoW folder is under Program Files:\n%1\n\n"
                          "Windows lets only administrators change files there, and keeps what the game itself "
                          "writes there in a hidden copy that would hide the launcher's updates.\n\n"
                          "Click INSTALL/SETUP and choose a folder outside Program Files, for example "
                          "C:\\Games\\WoW, or start the launcher as administrator.")
        .arg(folder);
}

bool process_is_elevated()
{
#ifdef Q_OS_WIN
    HANDLE token = nullptr;
    // If the token cannot be opened, the process counts as not elevated, so the refusal still
    // applies.
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return false;
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    const bool elevated = GetTokenInformation(token, TokenElevation, &elevation, sizeof(elevation), &size) &&
                          elevation.TokenIsElevated != 0;
    CloseHandle(token);
    return elevated;
#else
    return false;
#endif
}

QString install_folder_refusal(const std::filesystem::path& folder)
{
    const QStringList roots = program_files_folders();
    if (roots.isEmpty() || folder.empty())
        return {};
    std::error_code ec;
    // A junction or a short name (PROGRA~1) must not lead past the check.
    const std::filesystem::path resolved = std::filesystem::weakly_canonical(folder, ec);
    const QString shown = normal_path_text(folder);
    const bool inside = is_inside_any(shown, roots) || (!ec && is_inside_any(normal_path_text(resolved), roots));
    return inside ? program_files_refusal(shown, roots, process_is_elevated()) : QString();
}
