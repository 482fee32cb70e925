/*
 * Selects the manifest's updates still to be applied and reads what each one publishes.
 * pending_update_entries returns pointers into the manifest's own list, so the manifest must
 * outlive them and any PendingUpdates built from them. read_pending_updates fills entries,
 * archives, indexes and deltas in step, one slot per entry in the same order, so a given position
 * names the same update in all four.
 */
#include "pending_updates.h"

#include "launcher_error.h"
#include "manifest.h"
#include "remote_directory.h"

#include <algorithm>

std::vector<const Settings*> pending_update_entries(const Settings& manifest, const Settings& applied)
{
    std::vector<const Settings*> pending;
    // A manifest with no updates list gives an empty result, not an error.
    if (manifest_lacks(manifest, "updates"))
        return pending;
    const Settings& updates = manifest.at("updates");
    if (!updates.is_array())
        throw LauncherError("Manifest 'updates' is not a list.");
    for (const Settings& entry : updates) {
        if (!entry.is_object())
            throw LauncherError("Manifest holds an update entry that is not an object.");
        if (pending_state(entry, applied) == PendingState::pending)
            pending.push_back(&entry);
    }
    return pending;
}

bool PendingUpdates::all_indexed() const
{
    // True when there are no updates at all.
    return std::all_of(indexes.begin(), indexes.end(), [](const auto& index) { return index != nullptr; });
}

PendingUpdates read_pending_updates(const std::string& base_url, std::vector<const Settings*> entries,
                                    const HttpTimeouts& timeouts)
{
    PendingUpdates pending;
    pending.entries = std::move(entries);
    for (const Settings* entry : pending.entries) {
        const std::string id = update_id(*entry);
        const std::string path = trimmed_text(entry_text(*entry, "url"));
        if (path.empty())
            throw LauncherError("Update '" + id + "' missing url in manifest.");
        pending.archives.push_back(published_archive(base_url, *entry, path));
        const PublishedArchive& archive = pending.archives.back();
        // A null slot, when the entry names no index or no index hash, keeps the four vectors
        // aligned.
        pending.indexes.push_back(archive.index_url.empty() || archive.index_sha256.empty()
                                      ? nullptr
                                      : std::make_unique<ArchiveIndex>(fetch_published_index(archive, timeouts)));
        // The delta keeps a raw pointer. The ArchiveIndex itself stays put when indexes grows,
        // because only its unique_ptr moves.
        pending.deltas.push_back({pending.indexes.back().get(), update_deletions(*entry, id)});
    }
    return pending;
}
