/*
 * Finds which target list a manifest points at and fetches that list, pinned to its hash.
 * newest_target takes the last update entry that has an id, or falls back to the manifest's client
 * entry. target_of turns the chosen entry into a PublishedTarget. fetch_target_list downloads the
 * list, checks it against that hash and stamps it with the target's id.
 */
#include "published_target.h"

#include "launcher_error.h"
#include "manifest.h"
#include "remote_directory.h"
#include "sha256.h"
#include "worker_manifest_fields.h"

namespace {

// A list names every file of the client: a few hundred bytes each, room for hundreds of thousands.
constexpr std::size_t MAX_LIST_BYTES = 128 * 1024 * 1024;

std::optional<PublishedTarget> target_of(const Settings& entry, std::string id)
{
    const std::string url = trimmed_text(entry_text(entry, "files_url"));
    // The hash is trimmed and lower-cased before the check, so an upper-case digest with spaces
    // around it is accepted in its lower-case form.
    const std::string sha256 = lower_text(trimmed_text(entry_text(entry, "files_sha256")));
    if (url.empty() || !is_sha256_hex(sha256))
        return std::nullopt;
    std::string name = entry_text(entry, "name");
    return PublishedTarget{std::move(id), name.empty() ? std::string() : std::move(name), url, sha256};
}

} // namespace

std::optional<PublishedTarget> newest_target(const Settings& manifest)
{
    if (!manifest_lacks(manifest, "updates")) {
        const Settings& updates = manifest.at("updates");
        if (!updates.is_array())
            throw LauncherError("Manifest 'updates' is not a list.");
        // Walks from the end, so the last update with a non-empty id wins. If that entry names no
        // list, the result is nothing; no earlier update is tried.
        for (auto it = updates.rbegin(); it != updates.rend(); ++it) {
            if (!it->is_object())
                throw LauncherError("Manifest holds an update entry that is not an object.");
            const std::string id = update_id(*it);
            if (!id.empty())
                return target_of(*it, id);
        }
    }
    if (manifest_lacks(manifest, "client") || !manifest.at("client").is_object())
        return std::nullopt;
    return target_of(manifest.at("client"), "client");
}

TargetList fetch_target_list(const std::string& base_url, const PublishedTarget& target, const HttpTimeouts& timeouts)
{
    TargetList list = parse_target_list(
        fetch_pinned_document(base_url + target.url, target.sha256, MAX_LIST_BYTES, "The list of files", timeouts));
    // The id comes from the manifest's entry, replacing whatever id the fetched list itself
    // carries.
    list.id = target.id;
    return list;
}
