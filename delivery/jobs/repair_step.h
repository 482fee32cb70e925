#pragma once

#include "archive_index.h"
#include "config_store.h"
#include "fetch_request.h"
#include "file_check.h"
#include "install_temp_dir.h"
#include "repair_plan.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class JobContext;

// "2,057": digits grouped by commas whatever the locale.
std::string thousands_text(std::uint64_t number);

// The repair step: checks every file of the install folder that came from the server's archives (the client, the
// updates the record names, the recorded pack while the manifest still offers it) and fetches only the damaged
// members' bytes, committed together. Returns what the player reads at the end.
class RepairStep {
public:
    RepairStep(const JobContext& context, std::filesystem::path folder);
    ~RepairStep();

    std::string run(const Settings& settings);

private:
    // Against the target the folder reached, while the server still offers it; nothing when it can't be.
    std::optional<std::string> _repair_target(const Settings& settings);
    // The archive a manifest entry names, with its index: the published one, else its central directory read
    // by ranges, else the index of the whole archive downloaded now and kept for unpacking.
    RepairSource _source(const Settings& entry, const std::string& what);
    ArchiveIndex _downloaded_index(const std::string& url, std::optional<long long> size, const std::string& sha256);
    DamagedFiles _check_files(const RepairPlan& plan);
    void _repair_files(const RepairPlan& plan, const DamagedFiles& damaged);
    // Fetches each archive's damaged members and swaps them in, archive by archive.
    void _repair_sources(const RepairPlan& plan, const DamagedFiles& damaged,
                         const std::vector<std::vector<MemberToFetch>>& by_source,
                         const std::filesystem::path& install_root);

    const JobContext& context_;
    std::filesystem::path folder_;
    // Archives downloaded whole while indexing (the server ignores Range and published no index), by URL.
    struct Downloaded {
        std::string url;
        std::unique_ptr<InstallTempDir> folder;
        std::filesystem::path file;
    };
    std::vector<Downloaded> downloaded_;
    long long downloaded_bytes_ = 0;
};
