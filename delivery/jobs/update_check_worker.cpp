#include "update_check_worker.h"

#include "app_log.h"
#include "archive_index.h"
#include "delivery_log.h"
#include "folder_lock.h"
#include "free_space.h"
#include "kept_members.h"
#include "launcher_error.h"
#include "locations.h"
#include "manifest.h"
#include "member_fetch.h"
#include "path_text.h"
#include "pending_updates.h"
#include "pool_handoff.h"
#include "published_launcher.h"
#include "remote_directory.h"
#include "same_file_groups.h"
#include "signed_manifest.h"
#include "target_swap.h"
#include "transfer_throttle.h"
#include "update_delta.h"
#include "update_servers.h"
#include "worker_manifest_fields.h"

#include <atomic>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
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
    if (available && prefetch_stop && (pending_ || goal_))
        _fetch_ahead();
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
    }
    std::optional<FollowedTarget> target;
    try {
        const std::optional<PublishedTarget> newest = newest_target(manifest);
        // A replaced or withdrawn release moves the target without a newer release time.
        if (newest && !installed_target.id.empty() && RecordedTarget{newest->id, newest->sha256} != installed_target)
            available = true;
        if (available && newest)
            target = followed_target(manifest, base_url, HttpTimeouts::document(wait, config_.fetch_deadline, stop),
                                     HttpTimeouts::transfer(config_.tuning.connect_timeout, config_.tuning.read_timeout,
                                                            stop, TransferLane::background));
    } catch (const std::exception&) {
        // The answer stands on the update ids.
    }
    if (available && !install_dir.empty() && has_wow_exe(install_dir)) {
        // What the update will cost is a bonus: anything unreadable only leaves it out.
        try {
            const std::vector<const Settings*> pending = pending_update_entries(manifest, applied_updates);
            answer_ = target ? _plan_target(manifest, base_url, *target, pending) : _plan(base_url, pending);
        } catch (const std::exception&) {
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
// one has an index. The plans are kept for a download ahead of time.
std::string UpdateCheckWorker::_plan(const std::string& base_url, std::vector<const Settings*> pending)
{
    const HttpTimeouts timeouts =
        HttpTimeouts::document(std::chrono::seconds(6), config_.fetch_deadline, config_.stop.get());
    auto updates = std::make_unique<PendingUpdates>(read_pending_updates(base_url, std::move(pending), timeouts));
    if (!updates->all_indexed())
        return {};
    root_ = std::filesystem::weakly_canonical(std::filesystem::absolute(install_dir));
    const KeptMembers kept(root_);
    InstalledFiles installed(config_.stop.get(), true);
    std::size_t files = 0;
    std::uint64_t to_fetch = 0;
    for (std::size_t k = 0; k < updates->deltas.size(); ++k) {
        UpdateDelta delta = plan_update_delta(root_, updates->deltas, k, installed, file_names_ignore_case());
        files += delta.files();
        for (const MemberToFetch& member : delta.members)
            to_fetch += kept.holds(member.member.size, member.member.sha256) ? 0 : member.member.length;
        for (const PatchToApply& patch : delta.patches)
            to_fetch += kept.holds(patch.patch.size, patch.patch.sha256) ? 0 : patch.patch.length;
        deltas_.push_back(std::move(delta));
    }
    pending_ = std::move(updates);
    return update_ready_text(files, to_fetch);
}

std::string UpdateCheckWorker::_plan_target(const Settings& manifest, const std::string& base_url,
                                            const FollowedTarget& target, const std::vector<const Settings*>& pending)
{
    root_ = std::filesystem::weakly_canonical(std::filesystem::absolute(install_dir));
    goal_ = std::make_unique<FolderGoal>(
        folder_goal(manifest, base_url, target.list, profile, pending, root_,
                    HttpTimeouts::document(std::chrono::seconds(6), config_.fetch_deadline, config_.stop.get())));
    FileHashCache cache(root_);
    InstalledFiles installed(config_.stop.get(), false, &cache);
    target_plan_ = plan_target(root_, goal_->whole, goal_->held_before, installed, file_names_ignore_case());
    // A kept member counts as fetched only once its bytes checked out (hashed once, then by the cache).
    const KeptMembers kept(root_);
    const auto cost = [&](const IndexedMember& member) {
        return installed.holds(kept.file(member.sha256), member.size, member.sha256) ? 0 : member.length;
    };
    std::uint64_t to_fetch = 0;
    for (const FileFromMember& file : target_plan_.members)
        to_fetch += cost(file.member);
    for (const FileFromPatches& file : target_plan_.patched) {
        for (const TargetPatch& step : file.steps)
            to_fetch += cost(step.member);
    }
    cache.save();
    base_url_ = base_url;
    return update_ready_text(target_plan_.files(), to_fetch);
}

void UpdateCheckWorker::_fetch_ahead()
{
    // One download ahead of time at once: the next check finds what this one kept.
    static std::atomic<bool> running{false};
    // While the game runs with background downloads held, no thread waits here for the session's end.
    if (transfer_throttle().paused(TransferLane::background))
        return;
    if (running.exchange(true))
        return;
    // A job, or another launcher, works in the folder: nothing is fetched ahead this minute.
    FolderLock lock(root_);
    if (!lock.try_lock()) {
        qCInfo(lcJobs).noquote() << "No download ahead of time: another job holds" << normal_path_text(root_);
        running = false;
        return;
    }
    if (goal_) {
        try {
            _fetch_target_ahead();
        } catch (const std::exception& error) {
            qCInfo(lcJobs) << "The download ahead of time ended:" << error.what();
        }
        running = false;
        return;
    }
    const StopFlag* stop = prefetch_stop.get();
    try {
        // The disk's free space less the margin a job's check keeps: what is kept then spares the update as much
        // room as it takes, so the update fits whenever it would have fitted without the download ahead.
        std::optional<long long> budget;
        if (const std::optional<DiskSpace> space = config_.free_space ? config_.free_space(root_) : std::nullopt)
            budget = space->available - FREE_SPACE_MARGIN;
        long long spent = 0;
        const KeptMembers kept(root_);
        const bool links = disk_makes_hard_links(root_);
        bool full = false;
        for (std::size_t k = 0; k < deltas_.size() && !full && !stop_requested(stop); ++k) {
            const UpdateDelta& delta = deltas_[k];
            std::vector<MemberToFetch> members = delta.members;
            for (const PatchToApply& patch : delta.patches)
                members.push_back({patch.patch, patch.target, true});
            std::erase_if(members, [&](const MemberToFetch& m) { return kept.holds(m.member.size, m.member.sha256); });
            const std::vector<std::uint64_t> room = staging_room(members, kept, links);
            std::size_t fit = 0;
            for (; budget && fit < members.size(); ++fit) {
                const long long left = *budget - spent;
                if (left < 0 || room[fit] > static_cast<std::uint64_t>(left))
                    break;
                spent += static_cast<long long>(room[fit]);
            }
            if (budget && fit < members.size()) {
                qCInfo(lcJobs).noquote() << "The download ahead of time stops: the next member would leave less than"
                                         << FREE_SPACE_MARGIN << "bytes free beside" << normal_path_text(root_);
                members.resize(fit);
                full = true;
            }
            if (members.empty())
                continue;
            MemberFetchOptions options;
            options.timeouts = HttpTimeouts::transfer(config_.tuning.connect_timeout, config_.tuning.read_timeout, stop,
                                                      TransferLane::background);
            options.archive_size = pending_->indexes[k]->archive_size;
            options.archive_sha256 = pending_->indexes[k]->archive_sha256;
            options.root = root_;
            options.keep_only = true;
            const FetchReport report = fetch_members(pending_->archives[k].url, members, options);
            qCInfo(lcJobs).noquote() << "Fetched ahead of time for update" << k + 1 << ":" << report.bytes_downloaded
                                     << "bytes," << report.bytes_kept << "kept before";
        }
    } catch (const std::exception& error) {
        // The update fetches whatever is missing when the player starts it.
        qCInfo(lcJobs) << "The download ahead of time ended:" << error.what();
    }
    running = false;
}

namespace {

// Archives whose members failed their check ahead of time rest, each a while longer after every failure, so a
// broken or lying archive is not fetched every minute.
class AheadBackOff {
public:
    bool resting(const std::string& server, const TargetArchive& archive)
    {
        std::lock_guard lock(mutex_);
        const auto it = failures_.find(_key(server, archive));
        return it != failures_.end() && std::chrono::steady_clock::now() < it->second.until;
    }
    void failed(const std::string& server, const TargetArchive& archive)
    {
        std::lock_guard lock(mutex_);
        Failure& failure = failures_[_key(server, archive)];
        failure.count = std::min(failure.count + 1, 6);
        failure.until = std::chrono::steady_clock::now() + std::chrono::minutes(1 << failure.count);
    }

private:
    struct Failure {
        int count = 0;
        std::chrono::steady_clock::time_point until;
    };
    static std::string _key(const std::string& server, const TargetArchive& archive)
    {
        return server + archive.url + " " + archive.sha256;
    }
    std::mutex mutex_;
    std::map<std::string, Failure> failures_;
};

AheadBackOff& ahead_back_off()
{
    static AheadBackOff back_off;
    return back_off;
}

// The plan's first files that fit in `budget` bytes of the disk: the rest waits for the job.
TargetPlan within_budget(const TargetPlan& plan, long long budget)
{
    TargetPlan fitting;
    long long used = 0;
    const auto fits = [&](std::uint64_t bytes) {
        if (used + static_cast<long long>(bytes) > budget)
            return false;
        used += static_cast<long long>(bytes);
        return true;
    };
    for (const FileFromPatches& file : plan.patched) {
        std::uint64_t bytes = 0;
        for (const TargetPatch& step : file.steps)
            bytes += step.member.size;
        if (fits(bytes))
            fitting.patched.push_back(file);
    }
    for (const FileFromMember& file : plan.members) {
        if (fits(file.member.size))
            fitting.members.push_back(file);
    }
    return fitting;
}

} // namespace

void UpdateCheckWorker::_fetch_target_ahead()
{
    const StopFlag* stop = prefetch_stop.get();
    // The free space less the margin a job's check keeps: what is kept spares the update as much room as it takes.
    long long budget = std::numeric_limits<long long>::max();
    if (const std::optional<DiskSpace> space = config_.free_space ? config_.free_space(root_) : std::nullopt)
        budget = space->available - FREE_SPACE_MARGIN;
    const TargetPlan fitting = within_budget(target_plan_, budget);
    if (fitting.files() < target_plan_.files())
        qCInfo(lcJobs) << "Ahead of time: only" << fitting.files() << "of" << target_plan_.files()
                       << "files fit in the free space";
    KeptFetch fetch{base_url_,
                    HttpTimeouts::transfer(config_.tuning.connect_timeout, config_.tuning.read_timeout, stop,
                                           TransferLane::background),
                    {},
                    config_.temp_root,
                    {},
                    [this](const TargetArchive& archive) { return ahead_back_off().resting(base_url_, archive); },
                    [this](const TargetArchive& archive) { ahead_back_off().failed(base_url_, archive); }};
    const long long fetched = fetch_into_kept(goal_->whole, fitting, root_, fetch);
    qCInfo(lcJobs).noquote() << "Fetched ahead of time:" << fetched << "bytes";
}
