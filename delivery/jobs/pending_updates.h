#pragma once

#include "archive_index.h"
#include "config_store.h"
#include "http_client.h"
#include "update_delta.h"
#include "worker_manifest_fields.h"

#include <memory>
#include <string>
#include <vector>

// The manifest's updates not yet applied, in the manifest's order. Throws LauncherError for a malformed list.
std::vector<const Settings*> pending_update_entries(const Settings& manifest, const Settings& applied);

// What the pending updates publish: each one's archive, its index (null when it names none) and its deletions, read
// before any is applied, since a file a later one changes again may be left to it.
struct PendingUpdates {
    std::vector<const Settings*> entries;
    std::vector<PublishedArchive> archives;
    std::vector<std::unique_ptr<ArchiveIndex>> indexes;
    std::vector<PendingDelta> deltas;

    bool all_indexed() const;
};
PendingUpdates read_pending_updates(const std::string& base_url, std::vector<const Settings*> entries,
                                    const HttpTimeouts& timeouts);
