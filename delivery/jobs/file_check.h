#pragma once

#include "repair_plan.h"
#include "stop_request.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

struct DamagedFiles {
    std::vector<std::size_t> files;     // indexes into the plan's files, in the plan's order
    std::uint64_t compressed_bytes = 0; // what fetching their members takes, headers aside
};

// Files checked so far, of all; called on the thread that called find_damaged_files.
using CheckProgress = std::function<void(std::size_t checked, std::size_t total)>;

// The expected files that are missing, not regular files, of another size, or whose content differs: by
// SHA-256 where the member has one, else by CRC-32. A file that can't be read counts as damaged, so the
// repair replaces it. Contents are hashed on two threads; throws JobStopped when `stop` is set, and
// LauncherError when a thread cannot be started.
DamagedFiles find_damaged_files(const RepairPlan& plan, const CheckProgress& progress = {},
                                const StopFlag* stop = nullptr);

// `sizes` split into `count` shares of about equal bytes, largest first: indexes into `sizes`.
std::vector<std::vector<std::size_t>> hash_shares(const std::vector<std::uint64_t>& sizes, std::size_t count);
