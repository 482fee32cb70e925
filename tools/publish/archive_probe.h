#pragma once

#include <filesystem>
#include <string>
#include <vector>

// Member names of a zip archive as stored; throws LauncherError when it is not a readable zip.
std::vector<std::string> zip_member_names(const std::filesystem::path& archive);

// A member name that would land outside the folder it is extracted into (absolute, a drive, or
// climbing out with ".."), with "\" taken as a separator too because players unpack on Windows.
bool is_unsafe_member_name(const std::string& name);

// Where the game client sits in a client archive's member list: at the top, in its one top folder
// (the launcher moves that folder's content up), or nowhere the launcher would find it.
enum class ClientLayout { AtTop, InSingleTopFolder, NotFound };
ClientLayout client_layout(const std::vector<std::string>& names);

// Throws LauncherError naming `what` when the archive can't be read or holds an unsafe member.
void check_archive(const std::filesystem::path& archive, const std::string& what);
// As check_archive, and the game client must be where the launcher finds it.
void check_client_archive(const std::filesystem::path& archive);
