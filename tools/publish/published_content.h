#pragma once

#include "archive_index.h"
#include "manifest_check.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

// A file a player whose folder is up to date has, and where its published bytes lie.
struct PublishedFile {
    std::string name; // as the archives name it, '/' between folders, the client's top folder dropped
    std::string sha256;
    std::uint64_t size = 0;
    std::filesystem::path archive; // the archive in the content folder that holds its bytes
    IndexedMember member;
};

// The game runs on Windows, whose file system takes names that differ only in the case of ASCII letters for one
// file: the key such names share.
std::string game_name_key(const std::string& name);

// A member's name as a file below the game folder: "\" read as "/", empty and "." parts dropped, ".." taken back;
// "" for a folder entry.
std::string game_file_name(const std::string& member);

// The published files by game_name_key: the client archive (its single top folder dropped as the install drops it)
// overlaid by every update in order but the one of `except_id`: first its deletions of files that still hold what
// they name, then its members. Folder entries and patch members are no files. Read from the published indexes alone;
// throws LauncherError when there is no client, or an archive has no index or one that does not match its entry.
using PublishedContent = std::map<std::string, PublishedFile>;
PublishedContent published_content(const std::filesystem::path& dir, const Manifest& manifest,
                                   const std::string& except_id);
