#pragma once

#include <QStringList>
#include <filesystem>

// Deletes a file, a link or a folder tree as far as it can; never fails and reports nothing.
// Links (and Windows directory junctions) are removed as entries and never followed.
void safe_rmtree(const std::filesystem::path& path);
// The same for a folder, except its entry named `kept` and the folder itself while that entry exists.
void safe_rmtree_keeping(const std::filesystem::path& dir, const std::filesystem::path& kept);

// True for a symbolic link and, on Windows, for a directory junction or any other reparse point.
bool is_link_entry(const std::filesystem::path& path);

// Whether Windows file attributes (GetFileAttributesW) mark a reparse point; the error value marks nothing.
bool attributes_mark_reparse_point(quint32 attributes);

// attrib's arguments that clear the read-only mark below `folder`, in Windows form whatever separators the
// text has: "-R", "{folder}\*", "/S", "/D".
QStringList attrib_arguments(const QString& folder);
