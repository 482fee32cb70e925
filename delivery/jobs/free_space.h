#pragma once

#include "launcher_error.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// Room kept free beyond what an archive needs, for the files the game and the system write meanwhile.
inline constexpr long long FREE_SPACE_MARGIN = 64LL * 1024 * 1024;

struct DiskSpace {
    std::string id;          // tells two disks apart
    std::string name;        // the drive or mount as the player knows it: "C:\", "/home"
    long long available = 0; // bytes this user may still write
};

// Answers for the disk that holds a folder; nothing when that can't be told. Tests put a smaller disk here.
using FreeSpaceQuery = std::function<std::optional<DiskSpace>(const std::filesystem::path&)>;

// The disk holding `path`, or holding the nearest folder above it that exists (an install folder is made
// only when the install starts).
std::optional<DiskSpace> disk_space_of(const std::filesystem::path& path);

struct SpaceNeed {
    std::filesystem::path folder;
    long long bytes = 0;
};

// Throws LauncherError "Not enough free space on {disk}: {needed} needed, {free} free." for the first disk
// without room for its needs plus the margin; needs on one disk add up. A disk that can't be told is not
// checked: an unknown answer never stops an install. A negative need (a size that did not fit) or needs whose
// sum does not fit throw LauncherError "Cannot check the free space for {folder}: ...".
void check_free_space(const std::vector<SpaceNeed>& needs, const FreeSpaceQuery& query);

// `bytes` added up as one need; -1, which check_free_space refuses as uncountable, when the sum does not fit.
long long space_need_of(const std::vector<std::uint64_t>& bytes);

// For a job that checked `need` and then found the disk full as it wrote (another program wrote meanwhile, or the
// disk answered for more room than it had): the same "Not enough free space on {disk}: ..." with what the disk has
// free now, or "Not enough free space for {folder}: {needed} needed." when the disk can't be told.
LauncherError disk_full_error(const SpaceNeed& need, const FreeSpaceQuery& query);
