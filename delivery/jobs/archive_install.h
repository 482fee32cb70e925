#pragma once

#include "config_store.h"
#include "downloader.h"

#include <filesystem>
#include <optional>
#include <string>

class JobContext;
struct ArchiveIndex;
struct PublishedArchive;
struct ZipDirectory;

// What the player reads while one archive is fetched and unpacked, and where its download goes when it
// can't be unpacked as it arrives.
struct ArchiveSteps {
    std::string downloading;
    std::string verifying;
    std::string extracting;
    std::string temp_prefix;
    std::string archive_name;
    bool announced = false; // `downloading` is on show already
};

// Fetches, checks and unpacks the archives a manifest names into one install folder. An archive with a published
// index, on a server that reads ranges, comes member by member: what the folder already holds and what a job before
// kept is not fetched again, so a cut install resumes. Any other archive is unpacked while it arrives when the server
// reads ranges and the archive allows it (a signed launcher's never: only an index pins its members), else downloaded
// first.
class ArchiveInstall {
public:
    ArchiveInstall(const JobContext& context, std::filesystem::path folder);

    // Unpacks the archive of `entry` at `path` (relative to the server); returns its SHA-256, lower-cased. The
    // client's archive has its single top folder dropped (`flatten_client`).
    std::string install(const Settings& entry, const std::string& path, const ArchiveSteps& steps,
                        bool flatten_client = false);

private:
    std::string _by_members(const PublishedArchive& archive, const ArchiveIndex& index, const ArchiveSteps& steps,
                            bool flatten_client);
    // `path` from the job's sources.
    std::string _stream(const std::string& path, ZipDirectory directory, const std::optional<long long>& size,
                        const std::string& sha256, const ArchiveSteps& steps, bool flatten_client);

    const JobContext& context_;
    std::filesystem::path folder_;
    Downloader downloader_;
};
