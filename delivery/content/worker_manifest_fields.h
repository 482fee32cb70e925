#pragma once

#include "config_store.h"
#include "remote_directory.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Reading the manifest's entries the way both jobs need them.

// A string member's text; "" when the key is absent or holds another type.
std::string entry_text(const Settings& entry, const char* key);
std::string trimmed_text(const std::string& text);
std::string lower_text(std::string text);

// Absent, null or empty: the manifest offers nothing under `key`.
bool manifest_lacks(const Settings& manifest, const char* key);

// The entry's `url`, unchanged; throws LauncherError naming the key when it is missing or empty.
std::string required_url(const Settings& entry, const std::string& entry_name);

// The pack entry's `sha256` for `profile`, lower-cased; "" when missing at any level.
std::string remote_pack_hash(const Settings& manifest, const std::string& profile);

// An update id as a file name that always lies directly in its folder.
std::string archive_name_for_id(const std::string& id);

// The archive at `base_url` + `path` as `entry` describes it, with its published index when it names one.
PublishedArchive published_archive(const std::string& base_url, const Settings& entry, const std::string& path);

// A file an update removes: its name as archives give it (UTF-8, '/' between folders), and what the file held when
// it was published. A player's file that holds anything else stays.
struct PublishedDeletion {
    std::string path;
    std::string sha256; // lower-case hex
    std::optional<std::uint64_t> size;
};

// The update entry's `deletions`; none when absent. Throws LauncherError for anything malformed.
std::vector<PublishedDeletion> update_deletions(const Settings& entry, const std::string& id);
