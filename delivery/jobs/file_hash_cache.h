#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

// The SHA-256 of the install folder's files as last hashed, by name, size and modification time, kept in the
// folder's ".emberhollow-hashes.json": the check every minute and each job's plan hash only files that changed
// since. A file whose size or time differs is hashed again; a damaged cache is an empty one.
class FileHashCache {
public:
    static constexpr const char* FILE_NAME = ".emberhollow-hashes.json";

    explicit FileHashCache(std::filesystem::path root);

    // The hash recorded for `file` (below the root) when its size and modification time are still those recorded.
    std::optional<std::string> find(const std::filesystem::path& file, std::uint64_t size) const;
    // Records what `file` hashes to now.
    void store(const std::filesystem::path& file, std::uint64_t size, const std::string& sha256);
    // Forgets every hash, so each file is hashed again (a repair trusts no time stamp).
    void clear();
    // Writes the cache back when it changed; failing to costs only hashing again.
    void save() noexcept;

private:
    struct Entry {
        std::uint64_t size = 0;
        long long modified = 0;
        std::string sha256;
    };
    std::optional<std::string> _key(const std::filesystem::path& file) const;

    std::filesystem::path root_;
    std::map<std::string, Entry> entries_;
    bool changed_ = false;
};
