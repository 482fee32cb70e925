#pragma once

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

// Every regular file below `folder` (links to files inside it followed), sorted by name and hashed once. Throws
// LauncherError, before hashing anything, for a folder without Wow.exe at its top, a link that leads out of the
// folder, to a folder or nowhere, a name that is not UTF-8 or that Windows would not take as that file, two names
// Windows takes for one file, and files below the folder the launcher keeps its patches in.
std::vector<FolderFile> client_folder_files(const std::filesystem::path& folder);
