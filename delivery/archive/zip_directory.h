#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// One member as the central directory describes it.
struct ZipDirectoryEntry {
    std::string name; // the stored bytes
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint32_t crc32 = 0;
    std::uint64_t compressed_size = 0;
    std::uint64_t size = 0;
    std::uint64_t local_offset = 0;
    bool symlink = false;
    bool multi_disk = false;
};

// An archive's central directory, read from its end before the archive itself arrives.
struct ZipDirectory {
    std::vector<ZipDirectoryEntry> entries; // directory order
    std::uint64_t offset = 0;               // where the central directory starts
    std::uint64_t archive_size = 0;
    std::string end_bytes; // the archive from `offset` to its end
    bool multi_disk = false;

    // Throws LauncherError when the sizes add up to more than 64 bits hold.
    std::uint64_t unpacked_size() const;
    // "" when the archive can be unpacked as it streams in; else a short reason for the log.
    std::string why_not_streamable() const;
};

// The end record with the longest comment, the zip64 locator and the zip64 end record.
inline constexpr std::size_t ZIP_TAIL_READ = 22 + 65535 + 20 + 56;

// From the archive's last bytes (`tail` starts at `tail_offset`): the offset from which every byte to the end is
// needed to read the directory. Throws LauncherError when there is no valid end record.
std::uint64_t locate_zip_directory(std::string_view tail, std::uint64_t tail_offset, std::uint64_t archive_size);

// `end_bytes` is the archive from `offset` to its end. Throws LauncherError on malformed input.
ZipDirectory read_zip_directory(std::string end_bytes, std::uint64_t offset, std::uint64_t archive_size);
