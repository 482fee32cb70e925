#pragma once

#include "archive_index.h"
#include "manifest_check.h"
#include "target_list.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

// An archive the published content draws from, as its published index describes it.
struct PublishedSource {
    std::string url;
    std::filesystem::path archive; // in the content folder, or its staged copy
    std::uint64_t size = 0;
    std::string sha256;
};

// A file a player whose folder is up to date has, and where its published bytes lie.
struct PublishedFile {
    std::string name; // as the archives name it, '/' between folders, the client's top folder dropped
    std::string sha256;
    std::uint64_t size = 0;
    std::filesystem::path archive; // the archive in the content folder that holds its bytes
    IndexedMember member;
    std::size_t source = 0; // the archive among the content's sources
    // The updates' patches that lead to these bytes, oldest first, each step's `archive` a source: step k's base is
    // what an earlier update's step k-1 produced for this file, and no version comes twice.
    std::vector<TargetPatch> patches;
};

// The game runs on Windows, whose file system takes names that differ only in the case of ASCII letters for one
// file: the key such names share.
std::string game_name_key(const std::string& name);

// A member's name as a file below the game folder: "\" read as "/", empty and "." parts dropped, ".." taken back;
// "" for a folder entry.
std::string game_file_name(const std::string& member);

// The file behind a url of the content folder, its staged copy first; nothing when there is none.
std::optional<std::filesystem::path> served_file(const std::filesystem::path& dir, const std::string& url,
                                                 const StagedFiles& staged = {});

// The published files by game_name_key: the client archive (its single top folder dropped as the install drops it)
// overlaid by every update in order but the one of `except_id`: first its deletions of files that still hold what
// they name, then its members. Folder entries and patch members are no files. Read from the published indexes alone;
// throws LauncherError when there is no client, or an archive has no index or one that does not match its entry.
using PublishedContent = std::map<std::string, PublishedFile>;
PublishedContent published_content(const std::filesystem::path& dir, const Manifest& manifest,
                                   const std::string& except_id);

// The content as it stands after each entry, client first (id "client"), then every update in order, handed to
// `visit` with the entry (in `manifest`) and the sources its files name. From the first entry that cannot be read on
// (no client, an archive without a published index or with one that does not match), `content` is null and `why`
// says what stops it.
using ContentVisit = std::function<void(const Manifest& entry, const std::string& id, const PublishedContent* content,
                                        const std::vector<PublishedSource>& sources, const std::string& why)>;
void visit_published_content(const std::filesystem::path& dir, const Manifest& manifest, const StagedFiles& staged,
                             const ContentVisit& visit);
