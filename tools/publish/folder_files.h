#pragma once

#include "player_files.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// A file of a client folder as a release publishes it.
struct FolderFile {
    std::string name;           // UTF-8, '/' between folders, relative to the client folder
    std::filesystem::path path; // the file itself (a link's target)
    std::uint64_t size = 0;
    std::string sha256;
};

// A client folder as a release reads it.
struct ClientFolder {
    std::vector<FolderFile> files;     // sorted by name, hashed
    std::vector<LeftOutFile> left_out; // players' own, sorted by name; neither read nor checked
};

// Every regular file below `folder` (links to files inside it followed) but those `player_files` leaves out, hashed
// once. Throws LauncherError, before hashing anything, for a folder without Wow.exe at its top, a link that leads
// out of the folder, to a folder or nowhere, a name that is not UTF-8 or that Windows would not take as that file,
// and two names Windows takes for one file.
ClientFolder client_folder_files(const std::filesystem::path& folder, const PlayerFiles& player_files);
