/*
 * Plans how to bring an install folder to a target list, and builds the lists it plans from.
 * plan_target walks every listed file. It skips folder entries and files InstalledFiles finds
 * already holding the listed size and hash. For each other file it picks a patch chain from a base
 * the file holds or the whole member, whichever fetches fewer bytes. It then marks for removal the
 * previously held files the target no longer names. with_pack lays an add-on pack's index over a
 * list, and held_files turns a list into the next plan's held_before.
 */
#include "target_plan.h"

#include "binary_patch.h"
#include "member_targets.h"
#include "path_text.h"

#include <QString>

#include <algorithm>
#include <map>
#include <optional>
#include <set>

namespace fs = std::filesystem;

namespace {

// Names compared as the platform compares them.
QString key_of(const std::string& path, bool names_ignore_case)
{
    const QString text = QString::fromStdString(path);
    // Case folding makes "Data/A.txt" and "data/a.txt" one key where the platform ignores name
    // case.
    return names_ignore_case ? text.toCaseFolded() : text;
}

// The patches from the first step whose base the file holds, when they cost less than `best`.
std::optional<std::size_t> cheapest_chain_start(const fs::path& target, const TargetFile& file,
                                                InstalledFiles& installed, std::uint64_t& best)
{
    std::optional<std::size_t> start;
    std::uint64_t cost = 0;
    // From the newest step back, so each start's cost is the sum of the steps after it.
    for (std::size_t k = file.patches.size(); k-- > 0;) {
        const TargetPatch& step = file.patches[k];
        cost += step.member.length;
        // Cost only grows going back, so once it reaches `best` no earlier start can be cheaper.
        if (cost >= best)
            break;
        if (installed.holds(target, step.base_size, step.base_sha256)) {
            start = k;
            // `best` is the caller's, so the caller learns the chosen chain's cost.
            best = cost;
        }
    }
    return start;
}

} // namespace

TargetPlan plan_target(const fs::path& folder, const TargetList& target, const std::vector<HeldFile>& held_before,
                       InstalledFiles& installed, bool names_ignore_case,
                       const std::function<void(std::size_t, std::size_t)>& checked)
{
    MemberTargets planner(folder);
    TargetPlan plan;
    std::set<QString> listed;
    std::optional<FileFromMember> executable;
    std::size_t looked_at = 0;
    for (const TargetFile& file : target.files) {
        // The callback fires before each file, with 0..n-1 of n.
        if (checked)
            checked(looked_at++, target.files.size());
        // Every listed name is recorded, including folders and files already right, so none of
        // them is ever planned for removal.
        listed.insert(key_of(file.path, names_ignore_case));
        const MemberTarget planned = planner.plan(file.path, false);
        if (planned.is_folder)
            continue;
        if (installed.holds(planned.target, file.size, file.sha256))
            continue;
        // The file's full size counts as written whether it comes by patches or by member, since
        // either way a new file is staged.
        plan.written += file.size;
        // Starting from the member's length means a chain wins only when strictly cheaper; at
        // equal cost the member is used.
        std::uint64_t best = file.member.length;
        if (const std::optional<std::size_t> start = cheapest_chain_start(planned.target, file, installed, best)) {
            FileFromPatches patched{planned.target,
                                    {file.patches.begin() + static_cast<std::ptrdiff_t>(*start), file.patches.end()}};
            // Each step's output but the last is a scratch file of its own.
            for (std::size_t k = 0; k + 1 < patched.steps.size(); ++k)
                plan.written += patched.steps[k].size;
            plan.bytes += best;
            plan.patched.push_back(std::move(patched));
            continue;
        }
        plan.bytes += file.member.length;
        FileFromMember member{planned.target, file.archive, file.member};
        // The client executable is held back and appended after the loop, so it comes last in
        // `members`.
        if (planned.is_client_executable)
            executable = std::move(member);
        else
            plan.members.push_back(std::move(member));
    }
    if (executable)
        plan.members.push_back(std::move(*executable));

    std::set<QString> removed;
    for (const HeldFile& held : held_before) {
        const QString key = key_of(held.path, names_ignore_case);
        // A held path that is listed again, or that repeats an earlier held entry under the same
        // key, is skipped.
        if (listed.count(key) || !removed.insert(key).second)
            continue;
        const MemberTarget planned = planner.plan(held.path, false);
        std::error_code error;
        // A held entry published without a size is checked at the file's current size; a file
        // whose size cannot be read is not removed.
        const std::uint64_t size = held.size.value_or(fs::file_size(planned.target, error));
        // Only a file still holding exactly the recorded bytes is removed, so a file changed in
        // the folder since then stays.
        if (!planned.is_folder && !error && installed.holds(planned.target, size, held.sha256))
            plan.removals.push_back(planned.target);
    }
    return plan;
}

std::uint64_t TargetPlan::copied() const
{
    std::uint64_t bytes = 0;
    // Unpacked sizes are summed here, not the fetched lengths that `bytes` counts.
    for (const FileFromMember& file : members)
        bytes += file.member.size;
    return bytes;
}

TargetList with_pack(TargetList list, const TargetArchive& pack, const ArchiveIndex& index, bool names_ignore_case)
{
    // The pack becomes the list's last archive, and its files point at this index.
    const std::size_t archive = list.archives.size();
    list.archives.push_back(pack);
    std::map<QString, std::size_t> at;
    for (std::size_t i = 0; i < list.files.size(); ++i)
        at[key_of(list.files[i].path, names_ignore_case)] = i;
    for (const IndexedMember& member : index.members) {
        std::string path = member.name;
        // Backslash separators become forward slashes, so pack names key the same as listed paths.
        std::replace(path.begin(), path.end(), '\\', '/');
        // Empty names, names ending in '/' (folder entries) and patch members are not files of the
        // pack.
        if (path.empty() || path.back() == '/' || is_patch_member(path))
            continue;
        TargetFile file{path, member.size, member.sha256, archive, member, {}};
        // The first pack file of a key adds it; a listed file of the same key, or a repeat in the
        // pack, is overwritten at its old position.
        const auto [it, added] = at.emplace(key_of(path, names_ignore_case), list.files.size());
        if (added)
            list.files.push_back(std::move(file));
        else
            list.files[it->second] = std::move(file); // the pack's name wins as the unpack would write it
    }
    return list;
}

std::vector<HeldFile> held_files(const TargetList& target)
{
    std::vector<HeldFile> held;
    held.reserve(target.files.size());
    // Every entry carries its size, so removal later needs the exact listed size.
    for (const TargetFile& file : target.files)
        held.push_back({file.path, file.size, file.sha256});
    return held;
}
