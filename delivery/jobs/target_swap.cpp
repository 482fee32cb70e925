/*
 * Carries out a TargetPlan in two stages. fetch_into_kept groups every needed member and patch
 * piece by archive, one per content hash. It fetches each archive's ranges into the folder's kept
 * members, leaving the installed files untouched, with progress counted across all archives.
 * reach_target then builds every new file through one FileCommit. Patch chains run from the
 * current file through scratch outputs; members are placed from kept copies; removals and the
 * optional folder record are staged too. A single commit swaps them in, and only afterwards are
 * the kept members forgotten and the new hashes cached.
 */
#include "target_swap.h"

#include "binary_patch.h"
#include "config_store.h"
#include "delivery_log.h"
#include "file_commit.h"
#include "job_context.h"
#include "kept_members.h"
#include "launcher_error.h"
#include "member_fetch.h"

#include <algorithm>
#include <map>
#include <set>

namespace fs = std::filesystem;

namespace {

// The members to fetch, by archive.
std::map<std::size_t, std::vector<MemberToFetch>> members_by_archive(const TargetPlan& plan)
{
    std::map<std::size_t, std::vector<MemberToFetch>> by_archive;
    std::set<std::string> planned;
    // Patches are added before members, so a member whose hash a patch piece already has is
    // fetched once under that piece's entry.
    const auto add = [&](std::size_t archive, const IndexedMember& member, const fs::path& target, bool scratch) {
        // One fetch per content: two files of the same bytes share a kept member.
        if (planned.insert(member.sha256).second)
            by_archive[archive].push_back({member, target, scratch});
    };
    for (const FileFromPatches& file : plan.patched) {
        for (const TargetPatch& step : file.steps)
            add(step.archive, step.member, file.target, true);
    }
    for (const FileFromMember& file : plan.members)
        add(file.archive, file.member, file.target, false);
    return by_archive;
}

void place_kept(const KeptMembers& kept, const IndexedMember& member, const fs::path& dest, const StopFlag* stop,
                bool may_link)
{
    if (!kept.place(member.size, member.sha256, dest, stop, may_link))
        throw LauncherError("A downloaded file was removed before it could be put in place (" + member.name +
                            "). Try again.");
}

} // namespace

long long fetch_into_kept(const TargetList& target, const TargetPlan& plan, const fs::path& folder,
                          const KeptFetch& fetch)
{
    // `before` sums the planned lengths of the archives already handled, so each archive's
    // progress continues from where the last one ended.
    const auto total = static_cast<long long>(plan.bytes);
    long long before = 0;
    long long fetched = 0;
    for (const auto& [archive, members] : members_by_archive(plan)) {
        throw_if_stopped(fetch.timeouts.stop);
        const TargetArchive& published = target.archives.at(archive);
        // A skipped archive adds nothing to `before`.
        if (fetch.skip && fetch.skip(published))
            continue;
        const std::string url = fetch.base_url + published.url;
        MemberFetchOptions options;
        options.timeouts = fetch.timeouts;
        if (fetch.use_sources)
            fetch.use_sources(options, url);
        options.archive_size = published.size;
        options.archive_sha256 = published.sha256;
        options.temp_root = fetch.temp_root;
        options.root = folder;
        options.keep_only = true;
        // Example: 300 bytes before this archive and 250 received of a 500 total report 500,
        // clamped to the total.
        options.progress = [&](long long received, long long) {
            if (fetch.progress)
                fetch.progress(std::min(before + received, total), total);
        };
        try {
            fetched += fetch_members(url, members, options).bytes_downloaded;
        } catch (const TransferRefused& refusal) {
            // Without a `refused` handler the refusal ends the whole fetch; with one, the next
            // archives still come.
            if (!fetch.refused)
                throw;
            qCWarning(lcJobs).noquote() << "A member of" << QString::fromStdString(url)
                                        << "was refused:" << refusal.what();
            fetch.refused(published);
        }
        // `before` advances by the planned lengths even after a refusal, so progress does not
        // stall.
        for (const MemberToFetch& member : members)
            before += static_cast<long long>(member.member.length);
    }
    return fetched;
}

long long reach_target(const JobContext& context, const TargetList& target, const TargetPlan& plan,
                       const fs::path& folder, const TargetSwapTexts& texts, FileHashCache* cache,
                       const std::optional<SwappedRecord>& record)
{
    const StopFlag* stop = context.stop();
    KeptFetch fetch{
        context.base_url(),
        context.transfer_timeouts(),
        [&context](MemberFetchOptions& options, const std::string& url) { context.use_sources(options, url); },
        context.config().temp_root,
        [&context](long long so_far, long long total) {
            context.transfer(so_far, total);
            // Example: 250 of 1000 bytes shows 25%; a total of 0 shows 100%.
            context.progress(total > 0 ? static_cast<int>(so_far * 100 / total) : 100);
        },
        {},
        {}};
    const long long fetched = fetch_into_kept(target, plan, folder, fetch);
    // Checked once more before anything in the folder is staged.
    throw_if_stopped(stop);

    context.status(texts.verifying);
    const KeptMembers kept(folder);
    FileCommit commit(folder);
    std::set<std::string> linked;
    // A second file of the same bytes gets a copy: two installed files must never share one inode.
    const auto first_of = [&](const std::string& sha256) { return linked.insert(sha256).second; };
    for (const FileFromPatches& file : plan.patched) {
        // Each step reads the previous step's output, starting from the file the folder holds.
        fs::path current = file.target;
        for (std::size_t k = 0; k < file.steps.size(); ++k) {
            const TargetPatch& step = file.steps[k];
            const fs::path patch = commit.scratch();
            // Patch pieces are always copied out, never linked.
            place_kept(kept, step.member, patch, stop, false);
            // Only the last step writes the staged target; earlier outputs are scratch files of
            // the commit.
            const fs::path output = k + 1 == file.steps.size() ? commit.stage(file.target) : commit.scratch();
            apply_binary_patch(current, patch, output, step.size, step.sha256, stop);
            // The patch copy is removed right after use, so a long chain keeps at most one patch
            // copy at a time.
            fs::remove(patch);
            current = output;
        }
    }
    for (const FileFromMember& file : plan.members)
        place_kept(kept, file.member, commit.stage(file.target), stop, first_of(file.member.sha256));
    for (const fs::path& removal : plan.removals)
        commit.remove(removal);
    // The record is written into its staged path, so it goes in with the same commit as the files.
    if (record)
        write_file_atomically(commit.stage(record->file), record->text);
    // The last stop check: once the commit starts, the folder moves to the new files.
    throw_if_stopped(stop);
    context.status(texts.applying);
    context.progress(0);
    commit.commit();

    // Kept members are forgotten only after the commit, so a failed or stopped run leaves them for
    // the next attempt.
    for (const FileFromMember& file : plan.members) {
        kept.forget(file.member.sha256);
        if (cache)
            cache->store(file.target, file.member.size, file.member.sha256);
    }
    for (const FileFromPatches& file : plan.patched) {
        for (const TargetPatch& step : file.steps)
            kept.forget(step.member.sha256);
        if (cache)
            cache->store(file.target, file.steps.back().size, file.steps.back().sha256);
    }
    qCInfo(lcJobs).noquote() << "Reached target" << QString::fromStdString(target.id) << ":" << plan.members.size()
                             << "files from their members," << plan.patched.size() << "by patches, removed"
                             << plan.removals.size() << ";" << fetched << "bytes fetched";
    return fetched;
}
