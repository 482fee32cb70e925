/*
 * Plans one pending update against the install folder. plan_index turns an archive index into
 * target paths plus lookups by member name and by patched member. InstalledFiles answers whether a
 * path already holds given bytes, hashing lazily and remembering each answer. plan_update_delta
 * first gathers what the later pending updates do to each target, then chooses for every file of
 * update `k` to skip it, patch it or fetch it whole, and filters its deletions. update_ready_text
 * turns the resulting counts into the status line.
 */
#include "update_delta.h"

#include "member_targets.h"
#include "path_text.h"
#include "repair_step.h"
#include "sha256.h"
#include "transfer_progress.h"

#include <QString>

#include <optional>

namespace fs = std::filesystem;

namespace {

// A later pending update's word on one file: a member (with its patch, if any), or a deletion.
struct LaterChange {
    // A default-constructed change, with all three pointers null, is a later deletion; `patch` and
    // `patch_member` are also null when no patch yields the member or the patch's member is not in
    // the index.
    const IndexedMember* member = nullptr; // null: deleted
    const IndexedPatch* patch = nullptr;
    const IndexedMember* patch_member = nullptr;
};

// Targets compared across archives as the platform compares names.
QString key_of(const fs::path& target, bool names_ignore_case)
{
    // With `names_ignore_case`, "Data/A.MPQ" and "data/a.mpq" fold to one key, so changes to
    // either land in the same chain.
    const QString text = to_qstring(target);
    return names_ignore_case ? text.toCaseFolded() : text;
}

struct PlannedIndex {
    ArchivePlan plan;
    std::map<std::string, const IndexedPatch*> patches;  // by the member they produce
    std::map<std::string, const IndexedMember*> by_name; // every member
};

// The maps hold pointers into `index`, so the index must outlive the returned PlannedIndex; on a
// duplicate name, emplace keeps the first entry.
PlannedIndex plan_index(const fs::path& folder, const ArchiveIndex& index, bool names_ignore_case)
{
    std::vector<std::string> names;
    for (const IndexedMember& member : index.members)
        names.push_back(member.name);
    PlannedIndex planned{
        plan_archive(folder, names, std::vector<bool>(names.size(), false), names_ignore_case, false), {}, {}};
    for (const IndexedMember& member : index.members)
        planned.by_name.emplace(member.name, &member);
    for (const IndexedPatch& patch : index.patches)
        planned.patches.emplace(patch.path, &patch);
    return planned;
}

// A null result makes the change count as unpatched, so its member is fetched whole.
const IndexedMember* patch_member_of(const PlannedIndex& planned, const IndexedPatch* patch)
{
    if (!patch)
        return nullptr;
    const auto it = planned.by_name.find(patch->member);
    return it == planned.by_name.end() ? nullptr : it->second;
}

std::optional<fs::path> deletion_target(MemberTargets& planner, const PublishedDeletion& deletion)
{
    // A deletion that plans to a folder yields nothing, so folders are never removed here.
    const MemberTarget planned = planner.plan(deletion.path, false);
    if (planned.is_folder)
        return std::nullopt;
    return planned.target;
}

// What the file's changes cost, starting from whatever it holds now.
std::uint64_t chain_cost(const fs::path& target, const std::vector<LaterChange>& changes, InstalledFiles& installed)
{
    // `holds` stays empty for the first change, which is checked against the folder; each later
    // change is checked against the sha256 the previous one leaves.
    std::uint64_t cost = 0;
    std::optional<std::string> holds;
    for (const LaterChange& change : changes) {
        // `member` is never null here: a deletion clears the chain before chain_cost is called.
        const IndexedMember& member = *change.member;
        const bool has_member = holds ? *holds == member.sha256 : installed.holds(target, member.size, member.sha256);
        const bool has_base = change.patch_member && (holds ? *holds == change.patch->base_sha256
                                                            : installed.holds_base(target, change.patch->base_size,
                                                                                   change.patch->base_sha256));
        // Example: the first member is held by base, so its patch costs 10; the next patch's base
        // is that member, so it costs 20; the total of 30 beats a newest member of 200, and the
        // file is planned step by step.
        if (!has_member)
            cost += has_base ? change.patch_member->length : member.length;
        holds = member.sha256;
    }
    return cost;
}

} // namespace

InstalledFiles::InstalledFiles(const StopFlag* stop, bool presume_bases, FileHashCache* cache)
    : stop_(stop)
    , presume_bases_(presume_bases)
    , cache_(cache)
{
}

bool InstalledFiles::holds_base(const fs::path& file, std::uint64_t size, const std::string& sha256)
{
    // With `presume_bases`, any regular file of the right size counts as the base; an error from
    // file_size also yields false.
    if (!presume_bases_)
        return holds(file, size, sha256);
    std::error_code error;
    return fs::is_regular_file(fs::symlink_status(file, error)) && fs::file_size(file, error) == size && !error;
}

bool InstalledFiles::holds(const fs::path& file, std::uint64_t size, const std::string& sha256)
{
    std::error_code error;
    // symlink_status means a symlink is never taken for the file it points to.
    const fs::file_status status = fs::symlink_status(file, error);
    if (error || !fs::is_regular_file(status) || fs::file_size(file, error) != size || error)
        return false;
    auto it = hashes_.find(file);
    // The hash is kept per path, even an empty one for an unreadable file, so each file is hashed
    // at most once; an empty hash never matches.
    if (it == hashes_.end()) {
        std::string hash;
        if (const std::optional<std::string> known = cache_ ? cache_->find(file, size) : std::nullopt) {
            hash = *known;
        } else {
            try {
                hash = sha256_file(file, stop_);
                if (cache_)
                    cache_->store(file, size, hash);
            } catch (const JobStopped&) {
                // A stop must end the planning rather than leave the file counted as unknown.
                throw;
            } catch (const LauncherError&) {
                // A file that can't be read holds nothing we know: it is fetched whole, as the repair does.
            }
        }
        it = hashes_.emplace(file, std::move(hash)).first;
    }
    return !it->second.empty() && it->second == sha256;
}

UpdateDelta plan_update_delta(const fs::path& folder, const std::vector<PendingDelta>& pending, std::size_t k,
                              InstalledFiles& installed, bool names_ignore_case)
{
    const PendingDelta& update = pending.at(k);
    MemberTargets planner(folder);
    // Without an index only the deletions are planned: the archive is unpacked whole.
    const ArchiveIndex none;
    // Without an index, the empty `none` index gives a plan with no members.
    const PlannedIndex planned = plan_index(folder, update.index ? *update.index : none, names_ignore_case);

    // Later updates' indexes stay alive in `later_plans` while `later` points into them.
    std::vector<PlannedIndex> later_plans;
    std::map<QString, std::vector<LaterChange>> later;
    for (std::size_t j = k + 1; j < pending.size(); ++j) {
        for (const PublishedDeletion& deletion : pending[j].deletions) {
            if (const std::optional<fs::path> target = deletion_target(planner, deletion))
                later[key_of(*target, names_ignore_case)].push_back({});
        }
        if (!pending[j].index)
            continue;
        later_plans.push_back(plan_index(folder, *pending[j].index, names_ignore_case));
    }
    // `plan_at` walks `later_plans` in the order the loop above filled it, skipping index-less
    // updates the same way.
    std::size_t plan_at = 0;
    for (std::size_t j = k + 1; j < pending.size(); ++j) {
        if (!pending[j].index)
            continue;
        const PlannedIndex& next = later_plans[plan_at++];
        for (const PlannedFile& file : next.plan.files) {
            const IndexedMember& member = pending[j].index->members[file.member];
            const auto patch = next.patches.find(member.name);
            const IndexedPatch* found = patch == next.patches.end() ? nullptr : patch->second;
            later[key_of(file.target, names_ignore_case)].push_back({&member, found, patch_member_of(next, found)});
        }
    }

    UpdateDelta delta;
    delta.folders = planned.plan.folders;
    for (const PlannedFile& file : planned.plan.files) {
        const IndexedMember& member = update.index->members[file.member];
        const auto patch_it = planned.patches.find(member.name);
        const IndexedPatch* patch = patch_it == planned.patches.end() ? nullptr : patch_it->second;
        const LaterChange change{&member, patch, patch_member_of(planned, patch)};

        // Changed again later, with no deletion in between: fetched once by the newest when that costs less.
        const auto again = later.find(key_of(file.target, names_ignore_case));
        // Any later deletion empties the chain, so the file is planned on its own.
        if (again != later.end()) {
            std::vector<LaterChange> chain = {change};
            for (const LaterChange& next : again->second) {
                if (!next.member) {
                    chain.clear();
                    break;
                }
                chain.push_back(next);
            }
            // Example: a chain that costs 300 against a newest member of length 200 is skipped
            // here, and the later update fetches the file once.
            if (chain.size() > 1 && chain_cost(file.target, chain, installed) > chain.back().member->length)
                continue;
        }

        if (installed.holds(file.target, member.size, member.sha256))
            continue;
        // The patch is chosen only when its member is indexed and the folder holds its base;
        // `bytes` then grows by the patch's length, not the member's.
        if (change.patch_member && installed.holds_base(file.target, patch->base_size, patch->base_sha256)) {
            delta.patches.push_back({*change.patch_member, member, file.target, patch->base_sha256});
            delta.bytes += change.patch_member->length;
        } else {
            delta.members.push_back({member, file.target});
            delta.bytes += member.length;
        }
    }

    for (const PublishedDeletion& deletion : update.deletions) {
        const std::optional<fs::path> target = deletion_target(planner, deletion);
        if (!target)
            continue;
        const auto again = later.find(key_of(*target, names_ignore_case));
        const bool published_again =
            again != later.end() && std::any_of(again->second.begin(), again->second.end(),
                                                [](const LaterChange& next) { return next.member != nullptr; });
        // The file would be written again later, so deleting it first would waste a step.
        if (published_again)
            continue;
        std::error_code error;
        // value_or evaluates file_size even when a size was published; on error it returns -1, and
        // holds then refuses.
        const std::uint64_t size = deletion.size.value_or(fs::file_size(*target, error));
        if (installed.holds(*target, size, deletion.sha256))
            delta.removals.push_back(*target);
    }
    return delta;
}

std::string update_ready_text(std::size_t files, std::uint64_t bytes)
{
    // Example: files = 1 and bytes = 0 give "Update ready: 1 file, nothing to download".
    return "Update ready: " + thousands_text(files) + (files == 1 ? " file, " : " files, ") +
           (bytes == 0 ? std::string("nothing to download") : byte_size_text(static_cast<double>(bytes)).toStdString());
}
