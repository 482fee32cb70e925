#pragma once

#include "manifest_check.h"
#include "published_content.h"
#include "target_list.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// The file lists the tool writes beside the client's and each update's archive (TARGET_FILES_SUFFIX), named in the
// entry by `files_url` and `files_sha256`: what players have after that entry, as the published indexes tell it.
// Players' own files (PlayerFiles) are never listed, so a launcher making a folder equal to a list leaves them be.
inline constexpr const char* FILES_URL_KEY = "files_url";
inline constexpr const char* FILES_SHA256_KEY = "files_sha256";

std::string files_url(const std::string& archive_url);

// The list of `content` (after entry `id`): its files but players' own, and each source they draw from once, in
// the order of `sources`.
TargetList target_list_of(const std::string& id, const PublishedContent& content,
                          const std::vector<PublishedSource>& sources);

// How a published list differs from the one the content gives: "" when it is the same.
std::string target_mismatch(const TargetList& published, const TargetList& expected);

// What publishing entry `id` ("client" or an update's id) into `manifest` (edited already, its new files staged)
// does to the file lists.
struct TargetListChanges {
    std::optional<std::string> text; // the entry's list; none when what comes up to it cannot be read (`why`)
    std::string why;
    // Other entries with a list that is no longer what comes up to them (a new client under later updates): they
    // lose it, and players go on with those updates as they did before lists.
    std::vector<std::string> stale;
};
TargetListChanges target_list_changes(const std::filesystem::path& dir, const Manifest& manifest,
                                      const StagedFiles& staged, const std::string& id);

// What is wrong with the file lists the manifest names: each must be the file its files_sha256 names, parse as a
// list of its entry, and list what the published content gives that entry.
std::vector<std::string> target_list_errors(const std::filesystem::path& dir, const Manifest& manifest,
                                            const StagedFiles& staged = {});
