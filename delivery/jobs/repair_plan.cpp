/*
 * Works out what the install folder should hold and which archive each file comes from.
 * plan_repair stacks the sources as the client, then the applied updates, then the pack. It walks
 * them in that order, recording each file target a source deletes or supplies, then keeps the last
 * placement of each group of targets naming one file. applied_update_entries picks the update
 * entries whose files lie in the folder.
 */
#include "repair_plan.h"

#include "install_record.h"
#include "launcher_error.h"
#include "locations.h"
#include "manifest.h"
#include "member_targets.h"
#include "path_text.h"

#include <QString>

#include <iterator>
#include <utility>

namespace fs = std::filesystem;

namespace {

// One placement, in walk order; its position in placed matches its position in targets.
struct Placed {
    fs::path target;
    std::size_t source = 0;
    const IndexedMember* member = nullptr; // none: deleted by the source
};

} // namespace

RepairPlan plan_repair(const fs::path& install_dir, RepairSource client, std::vector<RepairSource> updates,
                       std::optional<RepairSource> pack, bool names_ignore_case)
{
    RepairPlan plan;
    plan.sources.push_back(std::move(client));
    for (RepairSource& update : updates)
        plan.sources.push_back(std::move(update));
    if (pack)
        plan.sources.push_back(std::move(*pack));

    MemberTargets planner(install_dir);
    std::vector<std::string> client_names;
    for (const IndexedMember& member : plan.sources.front().index.members)
        client_names.push_back(member.name);
    // Decided from the client's names alone and used only for source 0, so updates and the pack
    // are placed as named.
    const bool flatten = flattens_top_folder(client_names, names_ignore_case);
    std::vector<Placed> placed;
    for (std::size_t source = 0; source < plan.sources.size(); ++source) {
        // A source's deletions are placed before its members, so a name it both deletes and
        // supplies ends up with its member.
        for (const std::string& name : plan.sources[source].deletions) {
            MemberTarget planned = planner.plan(name, false);
            // Only file deletions count; a deleted folder entry places nothing.
            if (!planned.is_folder)
                placed.push_back({std::move(planned.target), source, nullptr});
        }
        for (const IndexedMember& member : plan.sources[source].index.members) {
            if (is_patch_member(member.name))
                continue;
            MemberTarget planned =
                source == 0 && flatten ? plan_flattened(planner, member.name) : planner.plan(member.name, false);
            if (planned.is_folder)
                continue;
            placed.push_back({std::move(planned.target), source, &member});
        }
    }

    std::vector<fs::path> targets;
    targets.reserve(placed.size());
    for (const Placed& entry : placed)
        targets.push_back(entry.target);
    // The file keeps the name it was first written under; its bytes are the last member's.
    for (const std::vector<std::size_t>& group : same_file_groups(targets, names_ignore_case)) {
        const Placed& last = placed[group.back()];
        // A group that ends in a deletion expects no file. Example: the client supplies a.dll,
        // update 1 deletes it, and update 2 supplies A.DLL where names ignore case. The group ends
        // with update 2, so a.dll is expected with update 2's bytes.
        if (!last.member)
            continue;
        plan.files.push_back({targets[group.front()], last.source, *last.member});
    }
    return plan;
}

std::vector<Settings> applied_update_entries(const Settings& manifest, const Settings& settings)
{
    std::vector<Settings> entries;
    const auto updates = manifest.find("updates");
    // A missing or non-list updates entry gives no entries instead of throwing; entries that are
    // not objects are skipped.
    if (updates == manifest.end() || !updates->is_array())
        return entries;
    const Settings applied = recorded_applied_updates(settings);
    for (const Settings& entry : *updates) {
        if (entry.is_object() && pending_state(entry, applied) == PendingState::not_pending)
            entries.push_back(entry);
    }
    return entries;
}
