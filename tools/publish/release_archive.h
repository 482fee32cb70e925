#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// A member of a release archive: the bytes of `file` under `name`.
struct ReleaseMember {
    std::string name;
    std::filesystem::path file;
    bool store = false; // stored as they are rather than deflated
};

// Whether a file is better stored: its first MiB does not shrink by a few percent under deflate. Game data archives
// are compressed already, and storing them is much faster. Depends on the file's bytes alone.
bool store_unpacked(const std::filesystem::path& file);

// The compressed size of the file deflated as a release archive deflates it.
std::uint64_t deflated_size(const std::filesystem::path& file);

// Writes the members to `archive` in the order of their names, each with a fixed time and fixed attributes and no
// extra field: the same members give the same bytes. Throws LauncherError.
void write_release_archive(const std::filesystem::path& archive, std::vector<ReleaseMember> members);
