#pragma once

#include <QString>
#include <QStringList>

// Where the running launcher was installed from, as far as replacing it goes.
enum class LauncherInstall {
    per_user,        // a folder the player owns: the launcher may be replaced there
    package_managed, // a system package (/usr, /opt), a bundle in /Applications, or Program Files
};

// `program_dir` is the launcher's own folder as normal path text; `program_files` the Windows roots that need an
// administrator (empty elsewhere).
LauncherInstall launcher_install_of(const QString& program_dir, bool windows, bool macos,
                                    const QStringList& program_files);

// "A new launcher (1.5.0) is available." and where to get it.
QString launcher_notice_text(const QString& version, const QString& url, LauncherInstall install);

// Whether the running launcher makes a newer one ready by itself rather than saying where to get it: only one that
// checks the manifest's signature, runs from a folder of versions below its stub, was not installed by a package
// manager and may write there.
bool launcher_updates_itself(bool checks_signature, bool in_versions_folder, LauncherInstall install, bool writable);

// The status line's words around a launcher update.
QString launcher_ready_text(const QString& version);
QString launcher_rolled_back_text(const QString& abandoned, const QString& running);
