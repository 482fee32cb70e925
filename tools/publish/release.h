#pragma once

#include "player_files.h"
#include "publisher.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// A release: the client as it should be now, published as an update that holds only what changed against the
// content already published (the client archive overlaid by every update, in order).
struct ReleaseRequest {
    std::string id;
    std::filesystem::path folder; // a complete client: Wow.exe at its top
    std::optional<std::string> name;
    // Changed files at least this large get a binary patch from their published version, kept when it is at most
    // a quarter of the full member.
    std::uint64_t patch_threshold = std::uint64_t{4} << 20;
    // The operator's own patterns of files to leave out, besides players' own (PlayerFiles).
    std::vector<std::string> exclude;
};

struct ReleaseResult {
    PublishResult published; // the update archive; url empty when nothing changed and nothing was published
    std::vector<std::string> added, changed, deleted, patched; // archive names, sorted
    // What the folder holds that is players' own or excluded: neither published nor deleted from players.
    std::vector<LeftOutFile> left_out;
    std::string left_out_rules; // left_out_summary
    // What a player whose folder matches the published content downloads: the patched files' patches, the other
    // added and changed files' members.
    std::uint64_t up_to_date_bytes = 0;
};

// Publishes nothing when nothing changed. The id of the last update replaces it, compared with what came before
// it. Files players keep as their own are left out of the comparison both ways. Throws LauncherError and leaves the
// folder as it was when FOLDER is not a complete client, the content folder holds no client yet, or the id is that of
// an update with others after it.
ReleaseResult publish_release(const std::filesystem::path& dir, const ReleaseRequest& request,
                              const SigningKeys& keys = {});
