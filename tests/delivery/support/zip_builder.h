#pragma once

#include "zip_directory.h"
#include <cstdint>

#include <filesystem>
#include <map>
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

// One member of an archive written byte by byte, for the forms libzip does not write on request.
struct RawMember {
    std::string name;
    std::string bytes;
    bool deflate = true;
    bool descriptor = false;          // CRC and sizes after the data (flag bit 3), zero in the local header
    bool descriptor_signature = true; // the descriptor's optional signature
    bool utf8_flag = false;
    std::uint32_t unix_mode = 0; // 0: no Unix attributes
};

struct RawZipOptions {
    bool zip64 = false;  // zip64 extra fields in every header and the zip64 end records
    std::string stub;    // bytes before the first member; offsets count them
    std::string comment; // the end record's comment
};

std::string raw_zip(const std::vector<RawMember>& members, const RawZipOptions& options = {});

// Every entry below `root` by its relative path with "/" separators: a file's bytes, "<dir>" for a folder,
// "<link TARGET>" for a symbolic link (not followed). Empty when `root` is missing.
std::map<std::string, std::string> snapshot(const std::filesystem::path& root);
// The same without the members a job kept for the next one (".emberhollow-kept"): the files the game sees.
std::map<std::string, std::string> game_files(const std::filesystem::path& root);

// The central directory of an archive held in memory, read as the install job reads it: from its end.
ZipDirectory directory_of(const std::string& archive);

// Bytes that deflate hardly shrinks, the same for the same seed: archives of them are as large as they are.
std::string noise(std::size_t size, unsigned seed = 0);
