#include "repair_plan.h"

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

struct Placed {
    fs::path target;
    std::size_t source = 0;
    const IndexedMember* member = nullptr;
};

// A member's place below the install folder as its name spells it, before links on disk are looked at.
fs::path name_below_root(const std::string& name)
{
    fs::path relative = path_from_utf8(name).lexically_normal();
    while (!relative.empty() && !relative.has_filename())
        relative = relative.parent_path();
    return relative == "." ? fs::path() : relative;
}

std::size_t component_count(const fs::path& relative)
{
    return static_cast<std::size_t>(std::distance(relative.begin(), relative.end()));
}

fs::path without_first_component(const fs::path& relative)
{
    fs::path rest;
    for (auto part = std::next(relative.begin()); part != relative.end(); ++part)
        rest /= *part;
    return rest;
}

// The same names the install's test for a client accepts, as the file system would compare them.
bool is_client_executable_name(const fs::path& name, bool ignore_case)
{
    for (const char* exe : {WOW_EXE_NAME, "WoW.exe"}) {
        if (name == exe)
            return true;
    }
    return ignore_case && to_qstring(name).compare(QString::fromLatin1(WOW_EXE_NAME), Qt::CaseInsensitive) == 0;
}

// The client archive's single top folder when the install would have flattened it: no client executable at
// the top and exactly one top folder, which holds it.
bool flattens_top_folder(const ArchiveIndex& client, bool ignore_case)
{
    std::vector<fs::path> tops;
    bool executable_in_top_folder = false;
    for (const IndexedMember& member : client.members) {
        const fs::path relative = name_below_root(member.name);
        const std::size_t depth = component_count(relative);
        if (depth == 0)
            continue;
        const bool is_folder_entry = !path_from_utf8(member.name).has_filename();
        if (depth == 1 && !is_folder_entry) {
            if (is_client_executable_name(relative, ignore_case))
                return false;
            continue;
        }
        tops.push_back(*relative.begin());
        if (depth == 2 && !is_folder_entry && is_client_executable_name(relative.filename(), ignore_case))
            executable_in_top_folder = true;
    }
    return executable_in_top_folder && same_file_groups(tops, ignore_case).size() == 1;
}

// Where a member of the top folder lies after flattening; refused under the name the archive gives it.
MemberTarget flattened_target(MemberTargets& planner, const fs::path& relative, const std::string& name)
{
    try {
        return planner.plan(utf8_file_name(without_first_component(relative)), false);
    } catch (const LauncherError&) {
        throw LauncherError("Blocked unsafe zip path: " + name);
    }
}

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
    const bool flatten = flattens_top_folder(plan.sources.front().index, names_ignore_case);
    std::vector<Placed> placed;
    for (std::size_t source = 0; source < plan.sources.size(); ++source) {
        for (const IndexedMember& member : plan.sources[source].index.members) {
            // Every name is checked as it stands in the archive, as extraction checks it.
            MemberTarget planned = planner.plan(member.name, false);
            if (planned.is_folder)
                continue;
            if (source == 0 && flatten) {
                const fs::path relative = name_below_root(member.name);
                if (component_count(relative) > 1)
                    planned = flattened_target(planner, relative, member.name);
            }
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
        plan.files.push_back({targets[group.front()], last.source, *last.member});
    }
    return plan;
}

std::vector<Settings> applied_update_entries(const Settings& manifest, const Settings& settings)
{
    std::vector<Settings> entries;
    const auto updates = manifest.find("updates");
    if (updates == manifest.end() || !updates->is_array())
        return entries;
    const auto recorded = settings.find("applied_updates");
    const Settings applied = applied_updates_from(recorded != settings.end() ? *recorded : Settings());
    for (const Settings& entry : *updates) {
        if (entry.is_object() && pending_state(entry, applied) == PendingState::not_pending)
            entries.push_back(entry);
    }
    return entries;
}
