#pragma once

#include "archive_index.h"
#include "fetch_request.h"
#include "file_hash_cache.h"
#include "stop_request.h"
#include "worker_manifest_fields.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

// One pending update as the planner sees it: its index (null when it has none, so it is unpacked whole) and the
// files it deletes.
struct PendingDelta {
    const ArchiveIndex* index = nullptr;
    std::vector<PublishedDeletion> deletions;
};

// A patch to fetch and apply to the installed `target`, which then holds the member `produced`.
struct PatchToApply {
    IndexedMember patch;
    IndexedMember produced;
    std::filesystem::path target;
    std::string base_sha256;
};

// What one update changes in the install folder, and what that costs.
struct UpdateDelta {
    std::vector<MemberToFetch> members; // fetched whole
    std::vector<PatchToApply> patches;
    std::vector<std::filesystem::path> removals;
    std::vector<std::filesystem::path> folders; // the archive's folder entries
    std::uint64_t bytes = 0;                    // of the archive, to fetch

    std::size_t files() const { return members.size() + patches.size() + removals.size(); }
};

// The SHA-256 of install folder files, each hashed at most once and only when its size is the one asked about.
class InstalledFiles {
public:
    // With `presume_bases` a file of a patch base's size is taken for the base without hashing it: applying the
    // patch checks the result anyway, and a large base is the slowest file to hash (PatchBaseDiffers then asks for
    // a plan that hashes bases).
    // With a `cache`, a file unchanged since it was last hashed is not hashed again, and each hash is recorded there.
    explicit InstalledFiles(const StopFlag* stop = nullptr, bool presume_bases = false, FileHashCache* cache = nullptr);
    // Whether `file` is a regular file of `size` bytes hashing to `sha256`.
    bool holds(const std::filesystem::path& file, std::uint64_t size, const std::string& sha256);
    // The same for a patch's base, presumed from its size alone when so constructed.
    bool holds_base(const std::filesystem::path& file, std::uint64_t size, const std::string& sha256);

private:
    const StopFlag* stop_;
    bool presume_bases_;
    FileHashCache* cache_;
    std::map<std::filesystem::path, std::string> hashes_;
};

// Plans pending update `k` against the folder as it is now (only its deletions when it has no index). A file that
// already holds its member costs nothing; a file holding a patch's base gets the patch; any other gets the member. A
// deletion removes only a file that holds what was published. The later pending updates decide two things: a file they
// change again, whose patches in between would cost more than their newest member, is left for them to fetch once; a
// file they publish again is not deleted first. Unsafe names throw "Blocked unsafe zip path: {name}".
UpdateDelta plan_update_delta(const std::filesystem::path& folder, const std::vector<PendingDelta>& pending,
                              std::size_t k, InstalledFiles& installed, bool names_ignore_case);

// "Update ready: 3 files, 1.2 MB", or "Update ready: 3 files, nothing to download".
std::string update_ready_text(std::size_t files, std::uint64_t bytes);
