#pragma once

#include <QByteArray>
#include <QString>
#include <filesystem>

// "ehl_uninstall_{seconds}.bat", seconds since 1970-01-01 UTC.
QString self_removal_script_name(qint64 seconds_since_epoch);

// The batch file that deletes the launcher two seconds after it closed: UTF-8 without a byte-order mark,
// CR LF after every line. Percent signs in the paths are doubled so cmd takes them literally.
QByteArray self_removal_script_text(const QString& exe, const QString& marker, const QString& dir);

// Writes the script for the running launcher into the temporary folder; returns its path.
// Throws LauncherError when it cannot be written.
std::filesystem::path write_self_removal_script();
