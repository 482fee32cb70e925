#pragma once

#include "target_list.h"
#include "update_delta.h"
#include "worker_manifest_fields.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// A file brought to its target bytes by its full member.
struct FileFromMember {
    std::filesystem::path target;
    std::size_t archive = 0; // into the target's archives
    IndexedMember member;
};

// A file brought to its target bytes by patches applied in turn to what it holds now.
struct FileFromPatches {
    std::filesystem::path target;
    std::vector<TargetPatch> steps;
};

// What makes an install folder equal to a target: every file not yet right, by its cheapest way, and the files the
// target no longer lists that still hold exactly what the folder last reached.
struct TargetPlan {
    std::vector<FileFromMember> members; // the client executable last
    std::vector<FileFromPatches> patched;
    std::vector<std::filesystem::path> removals;
    std::uint64_t bytes = 0;   // of archives, to fetch
    std::uint64_t written = 0; // of new files and patch outputs, to write on the folder's disk
    std::size_t files() const { return members.size() + patched.size() + removals.size(); }
    // Of the new files, those placed from kept members: a second copy each where the disk has no hard links.
    std::uint64_t copied() const;
};

// A file the folder held by its last target (or an update's published deletion when it has none): removed when the
// new target no longer lists it and it still holds exactly these bytes.
struct HeldFile {
    std::string path;
    std::optional<std::uint64_t> size; // a deletion published without it: whatever size the file has
    std::string sha256;
};

// Plans `folder` toward `target`. A file already right costs nothing; one that holds a patch chain's base gets the
// chain from there when that costs less than its member; any other gets its member. Unsafe names throw
// "Blocked unsafe zip path: {name}".
// `checked` hears of each file of the target looked at.
TargetPlan plan_target(const std::filesystem::path& folder, const TargetList& target,
                       const std::vector<HeldFile>& held_before, InstalledFiles& installed, bool names_ignore_case,
                       const std::function<void(std::size_t checked, std::size_t all)>& checked = {});

// `list` with the add-on pack's files over it (the pack is unpacked onto the folder's top): a pack file takes over a
// listed file of its name. Folder entries and patches are no files.
TargetList with_pack(TargetList list, const TargetArchive& pack, const ArchiveIndex& index, bool names_ignore_case);

// The files a target leaves, as the next plan's `held_before`.
std::vector<HeldFile> held_files(const TargetList& target);
