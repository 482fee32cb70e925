#pragma once

#include "manifest_check.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

// What one publication put into the content folder.
struct PublishResult {
    std::string url;
    std::uintmax_t size = 0;
    std::string sha256;
    bool replaced = false; // the entry was there before and was replaced in place
    ManifestReport report; // the manifest as written: consistent, maybe not yet complete
};

struct UpdateRequest {
    std::string id;
    std::filesystem::path archive;
    std::optional<std::string> name;        // kept from the previous entry when not given
    std::optional<std::string> released_at; // now when not given
};

// Each call copies its input into `dir`, adds or replaces its manifest entry and writes the manifest,
// or throws LauncherError and leaves the manifest and the files it names as they were.
PublishResult publish_client(const std::filesystem::path& dir, const std::filesystem::path& archive);
PublishResult publish_update(const std::filesystem::path& dir, const UpdateRequest& request);
PublishResult publish_addons(const std::filesystem::path& dir, const std::string& profile,
                             const std::filesystem::path& archive);
PublishResult publish_realmlist(const std::filesystem::path& dir, const std::string& mode, std::string text);
PublishResult publish_motd(const std::filesystem::path& dir, const std::string& text);
// Stops offering a message of the day; motd.txt stays.
ManifestReport clear_motd(const std::filesystem::path& dir);

// Text the launcher reads as UTF-8: valid UTF-8 without NUL characters.
bool is_clean_utf8(const std::string& text);
