#pragma once

#include <filesystem>
#include <string>
#include <vector>

// One member of a test archive. A name ending in "/" is a folder entry.
struct ZipMember {
    std::string name;
    std::string bytes;
    enum class Kind { file, symlink } kind = Kind::file;
    bool store = false;   // stored uncompressed instead of deflated
    bool encrypt = false; // AES-256 with a password the extractor doesn't know
};

// Writes a real zip archive with libzip; names are stored exactly as given, duplicates included
// (libzip refuses those, so they are written under a placeholder of the same length and patched).
void build_zip(const std::filesystem::path& archive, const std::vector<ZipMember>& members);

// Replaces every occurrence of `from` in the file's bytes by `to` (same length); returns the count.
int patch_bytes(const std::filesystem::path& file, const std::string& from, const std::string& to);
