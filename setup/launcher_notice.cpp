/*
 * Sorts the running launcher into a player-owned folder or a package-managed one, and builds the
 * status-line texts about a newer launcher from that answer. On Windows the choice rests only on
 * the Program Files roots passed in; elsewhere it rests on fixed system prefixes.
 * launcher_updates_itself allows a self-update only when all four of its conditions hold, and a
 * package-managed install never qualifies.
 */
#include "launcher_notice.h"

#include "program_files.h"

LauncherInstall launcher_install_of(const QString& program_dir, bool windows, bool macos,
                                    const QStringList& program_files)
{
    if (windows)
        return is_inside_any(program_dir, program_files) ? LauncherInstall::package_managed : LauncherInstall::per_user;
    // A trailing slash is added so that a prefix matches whole folder names only: "/usr" becomes
    // "/usr/" and matches, while "/optional/x/" does not match "/opt/".
    const QString dir = program_dir.endsWith(QLatin1Char('/')) ? program_dir : program_dir + QLatin1Char('/');
    const QStringList system = macos ? QStringList{QStringLiteral("/Applications/"), QStringLiteral("/System/")}
                                     : QStringList{QStringLiteral("/usr/"), QStringLiteral("/opt/")};
    for (const QString& root : system) {
        if (dir.startsWith(root))
            return LauncherInstall::package_managed;
    }
    return LauncherInstall::per_user;
}

QString launcher_notice_text(const QString& version, const QString& url, LauncherInstall install)
{
    const QString notice = QStringLiteral("A new launcher (%1) is available.").arg(version);
    // A package-managed launcher gets no download link; the notice sends the player to the way it
    // was installed.
    if (install == LauncherInstall::package_managed)
        return notice + QStringLiteral(" Update it the way it was installed (your package manager or installer).");
    return notice + QStringLiteral(" Download it from %1").arg(url);
}

bool launcher_updates_itself(bool checks_signature, bool in_versions_folder, LauncherInstall install, bool writable)
{
    return checks_signature && in_versions_folder && install == LauncherInstall::per_user && writable;
}

QString launcher_ready_text(const QString& version)
{
    return QStringLiteral("A new launcher (%1) is ready.").arg(version);
}

QString launcher_rolled_back_text(const QString& abandoned, const QString& running)
{
    return QStringLiteral("The new launcher (%1) did not start, so this one (%2) runs again.").arg(abandoned, running);
}
