#pragma once

#include "binary_patch.h"
#include "zip_directory.h"
#include "zip_member_reader.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// One member of a published archive: what its file must hold, and where its bytes lie in the archive.
struct IndexedMember {
    std::string name;       // as stored in the archive (UTF-8)
    std::uint64_t size = 0; // uncompressed
    std::string sha256;     // of the uncompressed bytes, lower-case hex; "" when only the CRC-32 is known
    std::uint32_t crc32 = 0;
    std::uint16_t method = 0; // 0 stored, 8 deflate
    std::uint64_t compressed_size = 0;
    std::uint64_t offset = 0; // of its local header in the archive
    // From its local header to the end of its data and descriptor. Read from a directory alone it is only the room
    // up to the next member: an upper bound.
    std::uint64_t length = 0;
    bool length_exact = true;
};

// A binary patch (zstd's patch-from mode) in an update archive: applied to the file whose bytes hash to
// base_sha256, it gives the bytes of the member `path`, whose SHA-256 is `sha256`.
struct IndexedPatch {
    std::string path;   // the member it produces; a file member of the same archive
    std::string member; // the patch's own member, below PATCH_FOLDER
    std::string base_sha256;
    std::uint64_t base_size = 0;
    std::string sha256; // the produced file's, equal to the member `path`'s
};

// The index the publishing tool writes beside an archive ("NAME.zip.index.json"), or what the archive's
// central directory alone tells.
struct ArchiveIndex {
    std::uint64_t archive_size = 0;
    std::string archive_sha256;         // "" when built from a directory alone
    std::vector<IndexedMember> members; // the archive's directory order; folder entries included
    std::vector<IndexedPatch> patches;  // only in a published index; at most one per path
};

// The central directory of a zip file on disk. Throws LauncherError when it has none that reads.
ZipDirectory read_file_directory(const std::filesystem::path& archive);
// The index of a zip file on disk. Throws LauncherError when it is not a readable zip.
ArchiveIndex index_archive(const std::filesystem::path& archive);
// As JSON text, and back. Parsing refuses (LauncherError) anything malformed or out of range.
std::string archive_index_text(const ArchiveIndex& index);
ArchiveIndex parse_archive_index(const std::string& text);
// What the member reader checks a member against: the index's member, read within its length.
ExpectedMember expected_member(const IndexedMember& member);

// What a central directory read from the server tells: no SHA-256, and each member's room for its length.
ArchiveIndex index_from_directory(const ZipDirectory& directory);
