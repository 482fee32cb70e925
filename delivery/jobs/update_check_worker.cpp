#include "update_check_worker.h"

#include "app_log.h"
#include "archive_index.h"
#include "launcher_error.h"
#include "locations.h"
#include "manifest.h"
#include "pool_handoff.h"
#include "published_launcher.h"
#include "remote_directory.h"
#include "same_file_groups.h"
#include "signed_manifest.h"
#include "update_delta.h"
#include "update_servers.h"
#include "worker_manifest_fields.h"

#include <memory>
#include <optional>

#include <utility>

UpdateCheckWorker::UpdateCheckWorker(QString profile_text, QString local_pack_hash, Settings applied,
                                     UpdateCheckSignals* signals_object, DeliveryConfig config, quint64 check_number)
    : profile(profile_text.toLower().toStdString())
    , local_addons_sha(local_pack_hash.toLower().toStdString())
    , applied_updates(applied_updates_from(applied))
    , check_signals(signals_object)
    , check(check_number)
    , config_(std::move(config))
{
    if (profile.empty())
        profile = "minimal";
    pool_handoff_release(this);
}

void UpdateCheckWorker::run()
{
    // A check every minute; the window logs its answer when it changes.
    const QuietLogScope quiet;
    pool_handoff_acquire(this);
    bool available = false;
    try {
        available = _update_available();
    } catch (...) {
        emit check_signals->result(false, QString(), check);
        return;
    }
    emit check_signals->result(
        available,
        available ? (answer_.empty() ? QStringLiteral("Update available.") : QString::fromStdString(answer_))
                  : QStringLiteral("Up to date."),
        check);
    // After the answer, so that the notice is what the status line keeps.
    if (!launcher_version_.empty())
        emit check_signals->launcher_available(QString::fromStdString(launcher_version_),
                                               QString::fromStdString(launcher_url_));
}

bool UpdateCheckWorker::_update_available()
{
    const StopFlag* stop = config_.stop.get();
    const std::string base_url = pick_update_base_url(config_.base_urls, config_.server_timeout, stop);
    const std::chrono::seconds wait(6);
    const AcceptedManifest accepted = read_trusted_manifest(
        base_url, HttpTimeouts::document(wait, config_.fetch_deadline, stop), config_.manifest_key);
    // Remembered at once, so that no older manifest is taken from now on even before an install runs.
    if (accepted.news)
        accepted.record();
    const Settings& manifest = accepted.manifest;
    if (!manifest.is_object())
        throw LauncherError("Manifest is not an object.");
    if (!config_.launcher_version.empty()) {
        const std::optional<PublishedLauncher> launcher = published_launcher(manifest, this_launcher_platform());
        if (launcher && is_newer_version(launcher->version, config_.launcher_version)) {
            launcher_version_ = launcher->version;
            launcher_url_ = base_url + launcher->url;
        }
    }

    bool available = false;
    if (!manifest_lacks(manifest, "updates")) {
        const Settings& updates = manifest.at("updates");
        if (!updates.is_array())
            throw LauncherError("Manifest 'updates' is not a list.");
        for (const Settings& entry : updates) {
            if (!entry.is_object())
                throw LauncherError("Manifest holds an update entry that is not an object.");
            if (pending_state(entry, applied_updates) == PendingState::pending) {
                available = true;
                break;
            }
        }
        if (available && !install_dir.empty() && has_wow_exe(install_dir)) {
            // What the update will cost is a bonus: anything unreadable only leaves it out.
            try {
                std::vector<const Settings*> pending;
                for (const Settings& entry : updates) {
                    if (pending_state(entry, applied_updates) == PendingState::pending)
                        pending.push_back(&entry);
                }
                answer_ = _ready_text(base_url, pending);
            } catch (const std::exception&) {
            }
        }
    }

    try {
        const std::string remote = remote_pack_hash(manifest, profile);
        if (!remote.empty() && !local_addons_sha.empty() && remote != local_addons_sha)
            available = true;
    } catch (...) {
        // A malformed pack entry leaves the answer to the updates.
    }
    return available;
}

// What the pending updates will fetch and change, each planned against the folder as it is now; empty unless every
// one has an index.
std::string UpdateCheckWorker::_ready_text(const std::string& base_url,
                                           const std::vector<const Settings*>& pending) const
{
    std::vector<std::unique_ptr<ArchiveIndex>> indexes;
    std::vector<PendingDelta> deltas;
    const HttpTimeouts timeouts =
        HttpTimeouts::document(std::chrono::seconds(6), config_.fetch_deadline, config_.stop.get());
    for (const Settings* entry : pending) {
        const std::string id = update_id(*entry);
        const PublishedArchive archive = published_archive(base_url, *entry, trimmed_text(entry_text(*entry, "url")));
        if (archive.index_url.empty() || archive.index_sha256.empty())
            return {};
        indexes.push_back(std::make_unique<ArchiveIndex>(fetch_published_index(archive, timeouts)));
        deltas.push_back({indexes.back().get(), update_deletions(*entry, id)});
    }
    const std::filesystem::path root = std::filesystem::weakly_canonical(std::filesystem::absolute(install_dir));
    InstalledFiles installed(config_.stop.get(), true);
    std::size_t files = 0;
    std::uint64_t bytes = 0;
    for (std::size_t k = 0; k < deltas.size(); ++k) {
        const UpdateDelta delta = plan_update_delta(root, deltas, k, installed, file_names_ignore_case());
        files += delta.files();
        bytes += delta.bytes;
    }
    return update_ready_text(files, bytes);
}
