#pragma once

#include "archive_index.h"
#include "config_store.h"
#include "same_file_groups.h"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// One published archive the install folder's files came from.
struct RepairSource {
    std::string url;
    ArchiveIndex index;
    std::vector<std::string> deletions; // names an update removes from the layers below it
};

// A file the install folder must hold: the member that was unpacked last onto `target`.
struct ExpectedFile {
    std::filesystem::path target;
    std::size_t source = 0; // into RepairPlan::sources
    IndexedMember member;
};

struct RepairPlan {
    std::vector<RepairSource> sources; // the client, the applied updates in manifest order, then the pack
    std::vector<ExpectedFile> files;
};

// The expected content of `install_dir`: the client's members (flattened as the install flattens a single
// top folder holding the client executable), overlaid by each update's, overlaid by the pack's. Later layers
// take over a target that an earlier one named, as the platform compares names; an update's deletions drop it.
// Folder entries and binary patches are not files.
// An unsafe member name throws "Blocked unsafe zip path: {name}", as extraction does.
RepairPlan plan_repair(const std::filesystem::path& install_dir, RepairSource client, std::vector<RepairSource> updates,
                       std::optional<RepairSource> pack, bool names_ignore_case = file_names_ignore_case());

// The manifest's update entries, in its order, that `settings` records as applied and that have not been
// released again since: the updates whose files lie in the install folder.
std::vector<Settings> applied_update_entries(const Settings& manifest, const Settings& settings);
