#pragma once

#include "config_store.h"
#include "published_target.h"
#include "target_list.h"
#include "target_plan.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

class JobContext;

// The list of files the manifest's newest entry states, when the job can follow it: the entry names one and the
// server reads ranges. Nothing sends the job the update-by-update way.
struct FollowedTarget {
    PublishedTarget published;
    TargetList list;
};
std::optional<FollowedTarget> followed_target(const JobContext& context);
// The same for a check of its own: `wait` for the list, `transfer` for the probe of ranges.
std::optional<FollowedTarget> followed_target(const Settings& manifest, const std::string& base_url,
                                              const HttpTimeouts& document, const HttpTimeouts& transfer);

// What a folder is to hold: the target with the profile's pack over it when the pack has an index, and what the folder
// held before (its last target's files, else the pending updates' published deletions).
struct FolderGoal {
    TargetList whole;
    std::vector<HeldFile> held_before;
    bool pack_in_target = false;
    std::string pack_hash; // then: its SHA-256, lower-case
};
FolderGoal folder_goal(const Settings& manifest, const std::string& base_url, const TargetList& target,
                       const std::string& profile, const std::vector<const Settings*>& pending,
                       const std::filesystem::path& root, const HttpTimeouts& document);

struct TargetReached {
    bool installed_client = false; // the folder held no client before
    bool applied_updates = false;  // some update was pending, or the newest target changed
    bool pack_in_target = false;   // the pack has an index: its files came with the target
    std::string pack_hash;         // then: its SHA-256
};

// Makes `folder` equal to `target` and the add-on pack of `profile`, in one plan and one swap (target_swap.h), then
// records every update id with its release time, the target reached and the pack in the settings and keeps the
// whole reached content in the folder, so the next plan removes only what this one put there. `settings` is the
// job's copy, `record_here` whether its record describes this folder. Files unchanged since they were last hashed
// are taken at their recorded hash.
TargetReached reach_followed_target(const JobContext& context, const std::filesystem::path& folder,
                                    const FollowedTarget& target, const std::string& profile, Settings& settings,
                                    bool record_here);

// The install folder's record of the content it reached, ".emberhollow-target.json"; nothing when absent or damaged.
inline constexpr const char* REACHED_TARGET_FILE = ".emberhollow-target.json";
std::optional<TargetList> reached_target(const std::filesystem::path& folder);
