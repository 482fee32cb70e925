#pragma once

#include "archive_index.h"
#include "manifest_check.h"
#include "signing.h"
#include "worker_manifest_fields.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// What one publication put into the content folder.
struct PublishResult {
    std::string url;
    std::uintmax_t size = 0;
    std::string sha256;
    bool replaced = false; // the entry was there before and was replaced in place
    ManifestReport report; // the manifest as written: consistent, maybe not yet complete
    ArchiveIndex index;    // an archive's index as written beside it; empty for text
    // The client's or an update's file list (published_targets.h): where it was written, or why there is none.
    std::string files_url;
    std::string no_files_list;
    std::vector<std::string> dropped_lists; // ids of other entries whose list no longer held and was taken out
};

struct UpdateRequest {
    std::string id;
    std::filesystem::path archive;
    std::optional<std::string> name;        // kept from the previous entry when not given
    std::optional<std::string> released_at; // now when not given
};

// Each call copies its input into `dir`, adds or replaces its manifest entry and writes the manifest
// (signed with `keys` when they hold a key), or throws LauncherError and leaves the manifest and the
// files it names as they were. The client and each update also get their file list.
PublishResult publish_client(const std::filesystem::path& dir, const std::filesystem::path& archive,
                             const SigningKeys& keys = {});
PublishResult publish_update(const std::filesystem::path& dir, const UpdateRequest& request,
                             const SigningKeys& keys = {});
// What an update written in place (a release) puts beside its archive.
struct BuiltUpdate {
    std::vector<IndexedPatch> patches;        // into the archive's index
    std::vector<PublishedDeletion> deletions; // the entry's deletions; none drops the key
};
// Writes the update's archive to `archive`, reading the manifest as it stands while the folder is locked; nothing
// when there is nothing to publish.
using UpdateBuilder =
    std::function<std::optional<BuiltUpdate>(const Manifest& manifest, const std::filesystem::path& archive)>;
// publish_update with the archive `build` writes (released now). Returns nothing and changes nothing when `build`
// returns nothing.
std::optional<PublishResult> publish_built_update(const std::filesystem::path& dir, const std::string& id,
                                                  const std::optional<std::string>& name, const UpdateBuilder& build,
                                                  const SigningKeys& keys = {});
// The id as an update is published under; throws LauncherError for one that is not safe, or "client", which names
// the client's file list.
std::string checked_update_id(const std::string& id);

struct WithdrawResult {
    ManifestReport report;
    std::string newest;  // the entry players' folders now follow: the update before it, or "client"
    bool listed = false; // whether that entry has a file list
};
// Takes the last update out of the manifest; its files stay in the folder for launchers fetching them now. Throws
// LauncherError for an update with others after it, whose file lists still hold what it published.
WithdrawResult withdraw_update(const std::filesystem::path& dir, const std::string& id, const SigningKeys& keys = {});

PublishResult publish_addons(const std::filesystem::path& dir, const std::string& profile,
                             const std::filesystem::path& archive, const SigningKeys& keys = {});
PublishResult publish_realmlist(const std::filesystem::path& dir, const std::string& mode, std::string text,
                                const SigningKeys& keys = {});
PublishResult publish_motd(const std::filesystem::path& dir, const std::string& text, const SigningKeys& keys = {});
// The launcher's own archive for `platform` (one of launcher_platforms()) as version `version` of the manifest's
// `launcher` entry; a newer version starts the entry afresh. Only a folder signed already, with its key, may carry
// it: launchers run what it names.
PublishResult publish_launcher(const std::filesystem::path& dir, const std::string& version,
                               const std::string& platform, const std::filesystem::path& archive,
                               const SigningKeys& keys);
// Stops offering a message of the day; motd.txt stays.
ManifestReport clear_motd(const std::filesystem::path& dir, const SigningKeys& keys = {});

// Signs the manifest again with a higher sequence and a later expiry, changing nothing else; also signs
// a folder for the first time.
ManifestReport resign_content(const std::filesystem::path& dir, const SigningKeys& keys);
// Names the new key as next_key and signs with both keys, so launchers trusting the old key move to the
// new one. Returns the new key's public text.
std::string rotate_key(const std::filesystem::path& dir, const std::string& new_key_pem, const SigningKeys& keys);

// Text the launcher reads as UTF-8: valid UTF-8 without NUL characters.
bool is_clean_utf8(const std::string& text);
