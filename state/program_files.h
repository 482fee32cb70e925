#pragma once

#include <QString>
#include <QStringList>
#include <filesystem>

// Program Files on Windows: only administrators may write there, and an old client that writes there anyway is
// redirected into the VirtualStore, whose copies then hide what the launcher writes.

// The Program Files folders named by the environment (ProgramFiles, ProgramFiles(x86), ProgramW6432); none
// outside Windows.
QStringList program_files_folders();

// Whether `folder` is one of `roots` or inside one, as Windows compares names: either separator, case ignored.
bool is_inside_any(const QString& folder, const QStringList& roots);

// The options dialog's warning for a folder under Program Files, or "" when it is elsewhere or the launcher
// runs as administrator.
QString program_files_warning(const QString& folder, const QStringList& roots, bool elevated);

// Why a job must not write into `folder`, or "" when it may.
QString program_files_refusal(const QString& folder, const QStringList& roots, bool elevated);

// Whether this process runs with administrator rights (an elevated token on Windows; never elsewhere).
bool process_is_elevated();

// program_files_refusal for this machine and process, with the folder's links and short names resolved.
QString install_folder_refusal(const std::filesystem::path& folder);
