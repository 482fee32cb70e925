/*
 * Takes a job from the manifest's newest published target to an install folder that matches it.
 * followed_target fetches the target's list and probes that the server serves byte ranges; when no
 * target is named or ranges are not served, it yields nothing. folder_goal lays the profile's
 * add-on pack over the list and gathers what the folder held before. reach_followed_target plans,
 * checks free space and hands the plan to reach_target with the folder's own record going in the
 * same swap. It then records the applied updates, the target and the pack hash both in the job's
 * settings copy and in the stored config. reached_target reads that folder record back for the
 * next plan.
 */
#include "target_step.h"

#include "delivery_log.h"
#include "file_hash_cache.h"
#include "free_space.h"
#include "install_record.h"
#include "job_context.h"
#include "kept_members.h"
#include "launcher_error.h"
#include "locations.h"
#include "manifest.h"
#include "path_text.h"
#include "pending_updates.h"
#include "range_fetch.h"
#include "remote_directory.h"
#include "same_file_groups.h"
#include "target_plan.h"
#include "target_swap.h"
#include "worker_manifest_fields.h"

#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// The steps' words: those of the client's install, of the newest pending update, or of the pack's.
TargetSwapTexts texts_for(const std::vector<const Settings*>& pending, bool installs_client, const std::string& profile,
                          std::string& downloading)
{
    // A folder without a client gets the install wording whatever else is pending.
    if (installs_client) {
        downloading = "Downloading client...";
        return {"Verifying client...", "Extracting client..."};
    }
    if (!pending.empty()) {
        // Example: three pending updates, the newest named "X", give "Downloading update 3/3:
        // X..."; both numbers are the count, since the target covers all of them in one step.
        const std::string n = std::to_string(pending.size());
        std::string name = entry_text(*pending.back(), "name");
        if (name.empty())
            name = update_id(*pending.back());
        downloading = "Downloading update " + n + "/" + n + ": " + name + "...";
        return {"Verifying update " + n + "/" + n + "...", "Applying update " + n + "/" + n + "..."};
    }
    downloading = "Downloading addons (" + profile + ")...";
    return {"Verifying addons...", "Installing addons..."};
}

// What the folder held by its last target; without one, what the pending updates publish as deleted.
std::vector<HeldFile> held_before(const fs::path& folder, const std::vector<const Settings*>& pending)
{
    // A readable record of the last target takes precedence; published deletions are used only
    // when it is absent or damaged.
    if (const std::optional<TargetList> last = reached_target(folder))
        return held_files(*last);
    std::vector<HeldFile> held;
    for (const Settings* entry : pending) {
        for (const PublishedDeletion& deletion : update_deletions(*entry, update_id(*entry)))
            held.push_back({deletion.path, deletion.size, deletion.sha256});
    }
    return held;
}

} // namespace

std::optional<FollowedTarget> followed_target(const Settings& manifest, const std::string& base_url,
                                              const HttpTimeouts& document, const HttpTimeouts& transfer)
{
    // A manifest naming no target leaves the job without one here.
    const std::optional<PublishedTarget> published = newest_target(manifest);
    if (!published)
        return std::nullopt;
    FollowedTarget followed{*published, fetch_target_list(base_url, *published, document)};
    const TargetList& list = followed.list;
    // Only the first archive's URL is probed; a list without archives needs no probe.
    if (!list.archives.empty() && !serves_ranges(base_url + list.archives.front().url, transfer)) {
        qCInfo(lcJobs) << "The server reads no ranges: the updates are applied one by one";
        return std::nullopt;
    }
    return followed;
}

std::optional<FollowedTarget> followed_target(const JobContext& context)
{
    return followed_target(context.manifest(), context.base_url(), context.document_timeouts(std::chrono::seconds(10)),
                           context.transfer_timeouts());
}

FolderGoal folder_goal(const Settings& manifest, const std::string& base_url, const TargetList& target,
                       const std::string& profile, const std::vector<const Settings*>& pending, const fs::path& root,
                       const HttpTimeouts& document)
{
    // The goal starts as the bare target; each early return below keeps the pack out of it.
    FolderGoal goal{target, held_before(root, pending), false, {}};
    const auto profiles = manifest.find("addon_profiles");
    // A profile the manifest lacks fails the job once the target is reached, as it always has.
    if (profiles == manifest.end() || !profiles->is_object() || !profiles->contains(profile))
        return goal;
    const Settings& pack = profiles->at(profile);
    const std::string path = entry_text(pack, "url");
    const PublishedArchive archive = published_archive(base_url, pack, path);
    // A pack without a URL, an index URL or an index hash stays out of the target.
    if (path.empty() || archive.index_url.empty() || archive.index_sha256.empty())
        return goal;
    const ArchiveIndex index = fetch_published_index(archive, document);
    goal.whole = with_pack(std::move(goal.whole), {path, index.archive_size, index.archive_sha256}, index,
                           file_names_ignore_case());
    goal.pack_in_target = true;
    // The manifest's hash is preferred, else the index's, lower-cased either way.
    goal.pack_hash = lower_text(archive.sha256.empty() ? index.archive_sha256 : archive.sha256);
    return goal;
}

TargetReached reach_followed_target(const JobContext& context, const fs::path& folder, const FollowedTarget& target,
                                    const std::string& profile, Settings& settings, bool record_here)
{
    const Settings& manifest = context.manifest();
    TargetReached reached;
    // A folder without the client executable counts as a client install, which never counts as
    // applying updates.
    reached.installed_client = !has_wow_exe(folder);
    // Without a record of this folder, no update starts out as applied.
    Settings applied = record_here ? recorded_applied_updates(settings) : Settings::object();
    const std::vector<const Settings*> pending = pending_update_entries(manifest, applied);
    const RecordedTarget before = record_here ? recorded_target(settings) : RecordedTarget{};
    const RecordedTarget now{target.published.id, target.published.sha256};
    // Example: nothing pending but a recorded target id or hash different from now's gives true; a
    // first record (empty id) with nothing pending gives false.
    reached.applied_updates = !reached.installed_client && (!pending.empty() || (!before.id.empty() && before != now));

    std::string downloading;
    const TargetSwapTexts texts = texts_for(pending, reached.installed_client, profile, downloading);
    context.status(downloading);
    context.progress(0);
    // The folder is made before resolving it, so the root used for every path below exists.
    safe_mkdir(folder);
    const fs::path root = fs::weakly_canonical(fs::absolute(folder));
    const FolderGoal goal = folder_goal(manifest, context.base_url(), target.list, profile, pending, root,
                                        context.document_timeouts(std::chrono::seconds(10)));
    reached.pack_in_target = goal.pack_in_target;
    reached.pack_hash = goal.pack_hash;
    const TargetList& whole = goal.whole;
    FileHashCache cache(root);
    // InstalledFiles is given the job's stop flag and the hash cache, so files unchanged since
    // last hashed are taken at their cached hash.
    InstalledFiles installed(context.stop(), false, &cache);
    const TargetPlan plan = plan_target(root, whole, goal.held_before, installed, file_names_ignore_case());
    qCInfo(lcJobs).noquote() << "Target" << QString::fromStdString(target.published.id) << ":" << plan.members.size()
                             << "files from members," << plan.patched.size() << "by patches," << plan.removals.size()
                             << "to remove," << plan.bytes << "bytes to fetch";
    // Where the disk has no hard links, each kept member is a copy beside the file staged from it until the swap.
    const std::uint64_t need = plan.written + (disk_makes_hard_links(root) ? 0 : plan.copied());
    check_free_space({{root, static_cast<long long>(need)}}, context.config().free_space);
    // The folder's own record of its target changes with its files, in the same swap.
    const SwappedRecord record{root / REACHED_TARGET_FILE, target_list_text(whole)};
    // An empty plan swaps nothing, but the folder's record is still written, so it names the
    // target reached.
    if (plan.files() > 0) {
        try {
            reach_target(context, whole, plan, root, texts, &cache, record);
        } catch (const DiskFull& full) {
            // Another program took the room meanwhile: the player reads what is needed, as from the check.
            qCWarning(lcJobs).noquote() << full.what();
            // The error is rebuilt from the same figures the free-space check used.
            throw disk_full_error({root, static_cast<long long>(need)}, context.config().free_space);
        }
    } else {
        write_file_atomically(record.file, record.text);
    }
    // Saved after the swap, so the cache includes the hashes reach_target stored for the new
    // files.
    cache.save();

    for (const Settings* entry : pending)
        applied[update_id(*entry)] = applied_time_for(*entry);
    set_applied_updates(settings, applied);
    set_recorded_target(settings, now);
    if (reached.pack_in_target)
        set_recorded_pack_hash(settings, reached.pack_hash);
    // The stored config gets the same record as the job's copy; a job whose record was not this
    // folder's first starts a fresh install record there.
    update_config([&](Settings& current) {
        if (!record_here)
            start_install_record(current, folder);
        set_applied_updates(current, applied);
        set_recorded_folder(current, folder);
        set_recorded_target(current, now);
        if (reached.pack_in_target)
            set_recorded_pack_hash(current, reached.pack_hash);
    });
    qCInfo(lcJobs).noquote() << "Reached and recorded target" << QString::fromStdString(now.id);
    return reached;
}

std::optional<TargetList> reached_target(const fs::path& folder)
{
    // An absent file gives nothing, so held_before falls back to published deletions.
    std::ifstream in(folder / REACHED_TARGET_FILE, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    try {
        return parse_target_list(text.str());
    } catch (const LauncherError& error) {
        // A record that fails to parse is logged and treated as absent, not as an error of the
        // job.
        qCWarning(lcJobs) << "The record of the content the folder reached is damaged:" << error.what();
        return std::nullopt;
    }
}
