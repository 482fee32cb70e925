/*
 * Parses a ZIP central directory from bytes at the archive's end. find_end scans backward for the
 * end record, and read_zip64_end takes the 64-bit counts when a locator points inside the bytes.
 * read_zip_directory walks each entry, filling sizes and offsets from zip64 extra fields when the
 * 32-bit ones are full. locate_zip_directory gives, from a shorter tail, the offset where reading
 * must start. why_not_streamable refuses archives that cannot be unpacked front to back.
 */
#include "zip_directory.h"

#include "checked_size.h"
#include "launcher_error.h"
#include "path_text.h"
#include "zip_format.h"

#include <algorithm>
#include <optional>

using namespace zip_format;

namespace {

constexpr std::uint32_t END_SIGNATURE = 0x06054b50;
constexpr std::uint32_t ZIP64_LOCATOR_SIGNATURE = 0x07064b50;
constexpr std::uint32_t ZIP64_END_SIGNATURE = 0x06064b50;
constexpr std::uint32_t ENTRY_SIGNATURE = 0x02014b50;
constexpr std::size_t END_SIZE = 22;
constexpr std::size_t ZIP64_LOCATOR_SIZE = 20;
constexpr std::size_t ZIP64_END_SIZE = 56;
constexpr std::size_t ENTRY_SIZE = 46;
constexpr std::uint8_t OPSYS_UNIX = 3;
constexpr std::uint32_t UNIX_TYPE_MASK = 0170000;
constexpr std::uint32_t UNIX_SYMLINK = 0120000;

[[noreturn]] void malformed(const std::string& what)
{
    throw LauncherError("The archive's directory is damaged: " + what + ".");
}

struct End {
    std::uint64_t at = 0; // offset of the end record in the archive
    std::uint64_t entries = 0;
    std::uint64_t cd_size = 0;
    std::uint64_t cd_offset = 0;
    std::optional<std::uint64_t> zip64_at;
    // Set when any disk number is not zero or the entry counts on this disk and in total differ,
    // in the end record, the locator or the zip64 end record.
    bool multi_disk = false;
};

// The last end record whose comment reaches exactly to the end of the bytes.
End find_end(std::string_view bytes, std::uint64_t bytes_offset)
{
    if (bytes.size() < END_SIZE)
        malformed("no end record");
    // at starts at the last position where a whole record fits and counts down, returning the
    // first match from the back. A record is taken only when its comment length makes it end
    // exactly at bytes.size(): 100 bytes with a 10-byte comment put it at 68.
    for (std::size_t at = bytes.size() - END_SIZE + 1; at-- > 0;) {
        if (le(bytes, at, 4) != END_SIGNATURE || at + END_SIZE + le(bytes, at + 20, 2) != bytes.size())
            continue;
        End end;
        end.at = bytes_offset + at;
        end.multi_disk =
            le(bytes, at + 4, 2) != 0 || le(bytes, at + 6, 2) != 0 || le(bytes, at + 8, 2) != le(bytes, at + 10, 2);
        end.entries = le(bytes, at + 10, 2);
        end.cd_size = le(bytes, at + 12, 4);
        end.cd_offset = le(bytes, at + 16, 4);
        if (at >= ZIP64_LOCATOR_SIZE && le(bytes, at - ZIP64_LOCATOR_SIZE, 4) == ZIP64_LOCATOR_SIGNATURE) {
            const std::size_t locator = at - ZIP64_LOCATOR_SIZE;
            end.zip64_at = le(bytes, locator + 8, 8);
            end.multi_disk = end.multi_disk || le(bytes, locator + 4, 4) != 0 || le(bytes, locator + 16, 4) > 1;
            // The zip64 end record must begin no later than its locator, which lies
            // ZIP64_LOCATOR_SIZE bytes before the end record; at is at least that size here, so
            // the subtraction cannot wrap.
            if (*end.zip64_at > end.at - ZIP64_LOCATOR_SIZE)
                malformed("the zip64 end record lies beyond its locator");
        }
        return end;
    }
    malformed("no end record");
}

// Reads the zip64 end record when the locator points to one inside `bytes`; false when it lies before them.
bool read_zip64_end(std::string_view bytes, std::uint64_t bytes_offset, End& end)
{
    if (*end.zip64_at < bytes_offset)
        return false;
    const std::uint64_t at = *end.zip64_at - bytes_offset;
    // The record needs its full ZIP64_END_SIZE before the locator: with the locator at 1000 in the
    // bytes, a record at 944 fits (944 + 56 = 1000) while 950 fails.
    if (at + ZIP64_END_SIZE > end.at - ZIP64_LOCATOR_SIZE - bytes_offset || le(bytes, at, 4) != ZIP64_END_SIGNATURE)
        malformed("no zip64 end record where its locator points");
    end.multi_disk = end.multi_disk || le(bytes, at + 16, 4) != 0 || le(bytes, at + 20, 4) != 0 ||
                     le(bytes, at + 24, 8) != le(bytes, at + 32, 8);
    end.entries = le(bytes, at + 32, 8);
    end.cd_size = le(bytes, at + 40, 8);
    end.cd_offset = le(bytes, at + 48, 8);
    return true;
}

void check_tail(std::uint64_t offset, std::size_t size, std::uint64_t archive_size)
{
    // The bytes must be the archive's last ones: with archive_size 1000 and 200 bytes, offset must
    // be exactly 800; the first test keeps the subtraction from wrapping.
    if (offset > archive_size || archive_size - offset != size)
        malformed("the bytes read do not reach to the archive's end");
}

// Replaces the 32-bit fields that are full by the zip64 extra field's values, in the field's order.
void apply_zip64_extra(std::string_view extra, ZipDirectoryEntry& entry, bool want_size, bool want_compressed,
                       bool want_offset)
{
    // Walks the extra field's id-and-length records; one whose length runs past the field stops
    // the walk, which then counts as having no zip64 field.
    for (std::size_t at = 0; at + 4 <= extra.size();) {
        const std::size_t id = le(extra, at, 2);
        const std::size_t length = le(extra, at + 2, 2);
        if (at + 4 + length > extra.size())
            break;
        if (id == ZIP64_EXTRA) {
            std::size_t field = at + 4;
            const std::size_t end = field + length;
            // Values follow one another, so only the fields marked full are present, in the order
            // size, compressed size, offset: with only the offset full, its value is the first 8
            // bytes.
            auto take = [&](std::uint64_t& value) {
                if (field + 8 > end)
                    malformed("a zip64 extra field is too short for " + entry.name);
                value = le(extra, field, 8);
                field += 8;
            };
            if (want_size)
                take(entry.size);
            if (want_compressed)
                take(entry.compressed_size);
            if (want_offset)
                take(entry.local_offset);
            return;
        }
        at += 4 + length;
    }
    if (want_size || want_compressed || want_offset)
        malformed("no zip64 extra field for " + entry.name);
}

} // namespace

std::uint64_t ZipDirectory::unpacked_size() const
{
    std::uint64_t sum = 0;
    for (const ZipDirectoryEntry& entry : entries)
        sum = add_sizes(sum, entry.size, "the archive's directory");
    return sum;
}

std::string ZipDirectory::why_not_streamable() const
{
    if (multi_disk)
        return "it spans several disks";
    std::vector<const ZipDirectoryEntry*> by_offset;
    for (const ZipDirectoryEntry& entry : entries) {
        if (entry.multi_disk)
            return "it spans several disks";
        // The first reason found, in directory order, is returned before any offsets are compared;
        // an empty string means the archive can stream.
        if (entry.flags & (FLAG_ENCRYPTED | FLAG_STRONG_ENCRYPTION))
            return entry.name + " is encrypted";
        if (entry.method != METHOD_STORE && entry.method != METHOD_DEFLATE)
            return entry.name + " uses compression method " + std::to_string(entry.method);
        // A name without the UTF-8 flag still passes when its bytes are valid UTF-8, since the
        // names are planned as UTF-8.
        if (!(entry.flags & FLAG_UTF8) && !is_utf8(entry.name))
            return "the name " + entry.name + " is not UTF-8";
        by_offset.push_back(&entry);
    }
    std::stable_sort(by_offset.begin(), by_offset.end(),
                     [](const auto* a, const auto* b) { return a->local_offset < b->local_offset; });
    for (std::size_t i = 0; i < by_offset.size(); ++i) {
        const ZipDirectoryEntry& entry = *by_offset[i];
        // Each member's header, name and data must fit before the next member's offset, or before
        // the directory for the last one. With a member at 100, a 10-byte name and the next at
        // 200, 100 - LOCAL_HEADER_SIZE - 10 bytes remain. The tests are ordered so no subtraction
        // wraps.
        const std::uint64_t limit = i + 1 < by_offset.size() ? by_offset[i + 1]->local_offset : offset;
        const std::uint64_t fixed = LOCAL_HEADER_SIZE + entry.name.size();
        if (entry.local_offset > limit || limit - entry.local_offset < fixed ||
            limit - entry.local_offset - fixed < entry.compressed_size)
            return "the data of " + entry.name + " overlaps another part of the archive";
    }
    return {};
}

std::uint64_t locate_zip_directory(std::string_view tail, std::uint64_t tail_offset, std::uint64_t archive_size)
{
    check_tail(tail_offset, tail.size(), archive_size);
    End end = find_end(tail, tail_offset);
    if (end.zip64_at && !read_zip64_end(tail, tail_offset, end))
        return *end.zip64_at;
    if (end.cd_offset > end.at)
        malformed("the directory starts beyond its end record");
    return end.cd_offset;
}

ZipDirectory read_zip_directory(std::string end_bytes, std::uint64_t offset, std::uint64_t archive_size)
{
    check_tail(offset, end_bytes.size(), archive_size);
    const std::string_view bytes = end_bytes;
    End end = find_end(bytes, offset);
    if (end.zip64_at && !read_zip64_end(bytes, offset, end))
        malformed("the zip64 end record lies before the bytes read");
    // The directory must end exactly where the zip64 end record, or else the end record, begins.
    const std::uint64_t directory_end = end.zip64_at ? *end.zip64_at : end.at;
    if (end.cd_offset < offset || end.cd_offset > directory_end || directory_end - end.cd_offset != end.cd_size)
        malformed("the directory's size and offset do not meet its end record");
    ZipDirectory out;
    out.offset = end.cd_offset;
    out.archive_size = archive_size;
    out.multi_disk = end.multi_disk;
    const std::size_t first = static_cast<std::size_t>(end.cd_offset - offset);
    const std::size_t last = first + static_cast<std::size_t>(end.cd_size);
    // Each entry takes at least ENTRY_SIZE bytes, so 460 bytes hold at most 10 entries; the test
    // also bounds the reserve below.
    if (end.entries > end.cd_size / ENTRY_SIZE)
        malformed("more entries than the directory holds");
    out.entries.reserve(static_cast<std::size_t>(end.entries));
    std::size_t at = first;
    for (std::uint64_t i = 0; i < end.entries; ++i) {
        if (last - at < ENTRY_SIZE || le(bytes, at, 4) != ENTRY_SIGNATURE)
            malformed("entry " + std::to_string(i) + " is not where the directory says");
        const std::size_t name_length = le(bytes, at + 28, 2);
        const std::size_t extra_length = le(bytes, at + 30, 2);
        const std::size_t comment_length = le(bytes, at + 32, 2);
        const std::size_t length = ENTRY_SIZE + name_length + extra_length + comment_length;
        if (last - at < length)
            malformed("entry " + std::to_string(i) + " runs past the directory");
        ZipDirectoryEntry entry;
        entry.flags = static_cast<std::uint16_t>(le(bytes, at + 8, 2));
        entry.method = static_cast<std::uint16_t>(le(bytes, at + 10, 2));
        entry.crc32 = static_cast<std::uint32_t>(le(bytes, at + 16, 4));
        entry.compressed_size = le(bytes, at + 20, 4);
        entry.size = le(bytes, at + 24, 4);
        const std::uint64_t disk = le(bytes, at + 34, 2);
        entry.local_offset = le(bytes, at + 42, 4);
        entry.name.assign(bytes.substr(at + ENTRY_SIZE, name_length));
        // The creator's system is the high byte of version made by; for unix-made entries, a link
        // type in the mode bits (the high 16 bits of the external attributes) marks a symbolic
        // link.
        const auto made_by = static_cast<std::uint8_t>(le(bytes, at + 5, 1));
        const auto attributes = static_cast<std::uint32_t>(le(bytes, at + 38, 4));
        entry.symlink = made_by == OPSYS_UNIX && ((attributes >> 16) & UNIX_TYPE_MASK) == UNIX_SYMLINK;
        apply_zip64_extra(bytes.substr(at + ENTRY_SIZE + name_length, extra_length), entry, entry.size == FULL32,
                          entry.compressed_size == FULL32, entry.local_offset == FULL32);
        entry.multi_disk = disk != 0 && disk != FULL16;
        out.entries.push_back(std::move(entry));
        at += length;
    }
    if (at != last)
        malformed("the directory holds more than its entries");
    // end_bytes keeps only the directory's first byte to the archive's end, matching out.offset as
    // its offset in the archive.
    end_bytes.erase(0, first);
    out.end_bytes = std::move(end_bytes);
    return out;
}
