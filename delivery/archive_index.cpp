/*
 * Builds, writes and reads a JSON index that records where each zip member lies in an archive file
 * and the SHA-256 of its unpacked bytes. index_archive reads the central directory from the file's
 * tail and checks that libzip sees the same count and raw names in the same order. For each entry
 * it then parses the local header to find the extent of header, data and any data descriptor, and
 * hashes the unpacked bytes through libzip. archive_index_text writes the index as indented JSON.
 * parse_archive_index reads it back, bounds size, nesting and member count, and refuses
 * overlapping members.
 */
#include "archive_index.h"

#include "launcher_error.h"
#include "path_text.h"
#include "sha256.h"
#include "zip_file_source.h"
#include "zip_format.h"

#include <nlohmann/json.hpp>
#include <zip.h>

#include <algorithm>
#include <fstream>
#include <limits>
#include <memory>

using namespace zip_format;
using Json = nlohmann::ordered_json;

namespace {

// This is the only "format" value parse_archive_index accepts, and the one archive_index_text
// writes.
constexpr int INDEX_FORMAT = 1;
constexpr std::uint32_t DESCRIPTOR_SIGNATURE = 0x08074b50;
constexpr std::size_t HASH_BLOCK_SIZE = 65536;
// No member's entry in the text is shorter than this, so a text cannot announce more members than it holds.
constexpr std::size_t MIN_MEMBER_TEXT = 100;
// 256 MiB; any longer text is refused before parsing.
constexpr std::size_t MAX_INDEX_TEXT = 256u << 20;
constexpr std::size_t MAX_NESTING = 8;
// Ranges are handed to HTTP code that counts in signed 64-bit numbers.
constexpr std::uint64_t MAX_NUMBER = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

// zip_discard closes the archive without writing anything back to it.
struct ZipCloser {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct ZipFileCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};

std::string where(const std::filesystem::path& archive)
{
    return to_qstring(archive).toStdString();
}

class ArchiveFile {
public:
    // Throws at once when the file cannot be opened or sized, so later reads can rely on size_.
    explicit ArchiveFile(const std::filesystem::path& archive)
        : archive_(archive)
        , in_(archive, std::ios::binary)
    {
        std::error_code ec;
        size_ = std::filesystem::file_size(archive, ec);
        if (!in_ || ec)
            throw LauncherError("Cannot read " + where(archive) + ".");
    }

    std::uint64_t size() const { return size_; }

    // Up to `count` bytes at `at`, fewer only at the file's end.
    std::string read(std::uint64_t at, std::uint64_t count)
    {
        // An offset past the end gives an empty string rather than an error, and callers see it as
        // a short result.
        if (at > size_)
            return {};
        // For example, asking for 30 bytes at 90 in a 100-byte file gives 10.
        std::string bytes(static_cast<std::size_t>(std::min(count, size_ - at)), '\0');
        // This clears any end-of-file or fail state from an earlier read, which would otherwise
        // make this seek and read fail.
        in_.clear();
        in_.seekg(static_cast<std::streamoff>(at));
        in_.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (in_.gcount() != static_cast<std::streamsize>(bytes.size()))
            throw LauncherError("Cannot read " + where(archive_) + ".");
        return bytes;
    }

private:
    std::filesystem::path archive_;
    std::ifstream in_;
    std::uint64_t size_ = 0;
};

// What the directory alone tells of a member; its length needs the local header.
IndexedMember member_of(const ZipDirectoryEntry& entry)
{
    IndexedMember member;
    member.name = entry.name;
    member.size = entry.size;
    member.crc32 = entry.crc32;
    member.method = entry.method;
    member.compressed_size = entry.compressed_size;
    member.offset = entry.local_offset;
    return member;
}

ZipDirectory read_directory(ArchiveFile& file)
{
    // Only the last ZIP_TAIL_READ bytes (or the whole file, if it is smaller) are read to find the
    // end record.
    const std::uint64_t tail_size = std::min<std::uint64_t>(file.size(), ZIP_TAIL_READ);
    const std::uint64_t tail_offset = file.size() - tail_size;
    const std::string tail = file.read(tail_offset, tail_size);
    const std::uint64_t offset = locate_zip_directory(tail, tail_offset, file.size());
    if (offset >= tail_offset)
        return read_zip_directory(tail.substr(offset - tail_offset), offset, file.size());
    return read_zip_directory(file.read(offset, file.size() - offset), offset, file.size());
}

// The data descriptor's length: with or without its signature, with 4- or 8-byte sizes; the form whose
// numbers agree with the directory.
std::uint64_t descriptor_length(std::string_view after, const ZipDirectoryEntry& entry, bool zip64_first)
{
    struct Form {
        bool signature;
        bool wide;
    };
    // The lengths are 4 for the CRC plus two sizes, plus 4 for a signature: 12, 16, 20 or 24
    // bytes. A ZIP64 extra field puts the 8-byte forms first.
    const Form narrow_forms[] = {{true, false}, {false, false}, {true, true}, {false, true}};
    const Form wide_forms[] = {{true, true}, {false, true}, {true, false}, {false, false}};
    for (const Form& form : zip64_first ? wide_forms : narrow_forms) {
        const std::size_t width = form.wide ? 8 : 4;
        const std::size_t start = form.signature ? 4 : 0;
        const std::size_t length = start + 4 + 2 * width;
        if (after.size() < length)
            continue;
        if (form.signature && le(after, 0, 4) != DESCRIPTOR_SIGNATURE)
            continue;
        // A 4-byte size cannot equal a directory size of 2^32 or more, so such a member can only
        // match a wide form.
        if (le(after, start, 4) == entry.crc32 && le(after, start + 4, width) == entry.compressed_size &&
            le(after, start + 4 + width, width) == entry.size)
            return length;
    }
    throw LauncherError("The archive's data descriptor for " + entry.name + " does not match its directory.");
}

bool has_zip64_extra(std::string_view extra)
{
    // Each record is a 2-byte id and a 2-byte length followed by its body. Records of lengths 8
    // and 16 start at 0 and 12, and the walk stops when fewer than four bytes remain.
    for (std::size_t at = 0; at + 4 <= extra.size(); at += 4 + le(extra, at + 2, 2)) {
        if (le(extra, at, 2) == ZIP64_EXTRA)
            return true;
    }
    return false;
}

// Where the member's local header, data and descriptor lie; the local header's name and extra field
// lengths can differ from the directory's.
void locate_member(ArchiveFile& file, const ZipDirectory& directory, const ZipDirectoryEntry& entry,
                   IndexedMember& member)
{
    const std::string header = file.read(entry.local_offset, LOCAL_HEADER_SIZE);
    if (header.size() < LOCAL_HEADER_SIZE || le(header, 0, 4) != LOCAL_SIGNATURE)
        throw LauncherError("The archive has no local header for " + entry.name + ".");
    // The name and extra lengths are taken from the local header rather than the directory,
    // because the local values decide where the data starts.
    const std::uint64_t name_length = le(header, 26, 2);
    const std::uint64_t extra_length = le(header, 28, 2);
    const std::uint64_t data_start = entry.local_offset + LOCAL_HEADER_SIZE + name_length + extra_length;
    std::uint64_t end = data_start + entry.compressed_size;
    // Two comparisons keep data_start + compressed_size from overflowing. Passing both leaves end
    // at or before the directory, so later subtractions from directory.offset cannot wrap.
    if (data_start > directory.offset || entry.compressed_size > directory.offset - data_start)
        throw LauncherError("The archive's member " + entry.name + " runs into its directory.");
    // The descriptor flag counts when either the local header (flags at byte 6) or the directory
    // sets it.
    if ((le(header, 6, 2) | entry.flags) & FLAG_DESCRIPTOR) {
        const std::string extra = file.read(entry.local_offset + LOCAL_HEADER_SIZE + name_length, extra_length);
        // At most 24 bytes, the longest descriptor form, and never past the directory's start.
        const std::string after = file.read(end, std::min<std::uint64_t>(24, directory.offset - end));
        end += descriptor_length(after, entry, has_zip64_extra(extra));
    }
    member.offset = entry.local_offset;
    member.length = end - entry.local_offset;
}

std::string member_sha256(zip_t* zip, zip_uint64_t index, const std::string& name, std::uint64_t size)
{
    // With flags 0, libzip unpacks the member, so the hash covers the unpacked bytes.
    std::unique_ptr<zip_file_t, ZipFileCloser> member(zip_fopen_index(zip, index, 0));
    if (!member)
        throw LauncherError("Cannot read the archive's member " + name + ": " + zip_strerror(zip));
    Sha256 sha;
    std::string block(HASH_BLOCK_SIZE, '\0');
    std::uint64_t total = 0;
    for (;;) {
        const zip_int64_t got = zip_fread(member.get(), block.data(), block.size());
        if (got < 0)
            throw LauncherError("Cannot read the archive's member " + name + ": " +
                                zip_error_strerror(zip_file_get_error(member.get())));
        if (got == 0)
            break;
        sha.update(block.data(), static_cast<std::size_t>(got));
        total += static_cast<std::uint64_t>(got);
    }
    // The digest is returned only when the bytes libzip produced add up to the directory's size.
    if (total != size)
        throw LauncherError("The archive's member " + name + " does not hold the size its directory gives.");
    return sha.hex_digest();
}

bool is_sha256_text(const std::string& text)
{
    return text.size() == 64 && std::all_of(text.begin(), text.end(),
                                            [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Brackets nested deeper than any index needs; counted before parsing so a hostile text cannot exhaust the stack.
bool too_deep(const std::string& text)
{
    // Inside a string, a backslash skips the next character so an escaped quote does not end the
    // string, and brackets there are not counted. Closers at depth 0 are ignored, and unbalanced
    // text is left for the parser to reject. Nine '[' in a row return true at the ninth.
    std::size_t depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > MAX_NESTING)
                return true;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return false;
}

[[noreturn]] void refuse(const std::string& what)
{
    throw LauncherError("The archive index is damaged: " + what + ".");
}

const Json& field(const Json& object, const char* key, const std::string& where)
{
    const auto it = object.find(key);
    if (it == object.end())
        refuse(where + " has no " + key);
    return *it;
}

std::uint64_t number(const Json& object, const char* key, const std::string& where, std::uint64_t most = MAX_NUMBER)
{
    const Json& value = field(object, key, where);
    // is_number_unsigned rejects negative numbers and fractions; `most` caps the value.
    if (!value.is_number_unsigned() || value.get<std::uint64_t>() > most)
        refuse(where + " " + key + " is not a whole number from 0 to " + std::to_string(most));
    return value.get<std::uint64_t>();
}

std::string sha256_field(const Json& object, const char* key, const std::string& where)
{
    const Json& value = field(object, key, where);
    if (!value.is_string() || !is_sha256_text(value.get<std::string>()))
        refuse(where + " " + key + " is not 64 lower-case hexadecimal digits");
    return value.get<std::string>();
}

IndexedMember parse_member(const Json& entry, std::size_t position, std::uint64_t archive_size)
{
    const std::string where = "member " + std::to_string(position);
    if (!entry.is_object())
        refuse(where + " is not an object");
    IndexedMember member;
    const Json& name = field(entry, "name", where);
    if (!name.is_string() || name.get<std::string>().empty() || name.get<std::string>().find('\0') != std::string::npos)
        refuse(where + " has no name");
    member.name = name.get<std::string>();
    member.size = number(entry, "size", where);
    member.sha256 = sha256_field(entry, "sha256", where);
    // Capping at FULL32 and FULL16 makes the narrowing casts lossless.
    member.crc32 = static_cast<std::uint32_t>(number(entry, "crc32", where, FULL32));
    member.method = static_cast<std::uint16_t>(number(entry, "method", where, FULL16));
    // Capping each of these at archive_size also keeps offset + length within 64 bits for the
    // overlap test.
    member.compressed_size = number(entry, "compressed_size", where, archive_size);
    member.offset = number(entry, "offset", where, archive_size);
    member.length = number(entry, "length", where, archive_size);
    // offset <= archive_size is already known here, so this subtraction cannot wrap.
    if (member.length > archive_size - member.offset)
        refuse(where + " reaches beyond the archive's end");
    // A member spans at least its fixed header and its packed data; the name, extra field and
    // descriptor only add to that.
    if (member.length < LOCAL_HEADER_SIZE + member.compressed_size)
        refuse(where + " is shorter than its header and data");
    if (member.method == METHOD_STORE && member.size != member.compressed_size)
        refuse(where + " is stored but its sizes differ");
    return member;
}

} // namespace

ZipDirectory read_file_directory(const std::filesystem::path& archive)
{
    ArchiveFile file(archive);
    return read_directory(file);
}

ArchiveIndex index_archive(const std::filesystem::path& archive)
{
    ArchiveFile file(archive);
    ArchiveIndex index;
    index.archive_size = file.size();
    const ZipDirectory directory = read_directory(file);
    std::unique_ptr<zip_t, ZipCloser> zip(open_zip_for_reading(archive));
    const zip_int64_t count = zip_get_num_entries(zip.get(), 0);
    // A negative count is libzip's own failure; any other mismatch means libzip and the directory
    // read here disagree.
    if (count < 0 || static_cast<std::uint64_t>(count) != directory.entries.size())
        throw LauncherError(where(archive) + " lists " + std::to_string(directory.entries.size()) +
                            " members in its directory but the zip reader finds " + std::to_string(count) + ".");
    for (std::size_t i = 0; i < directory.entries.size(); ++i) {
        const ZipDirectoryEntry& entry = directory.entries[i];
        // ZIP_FL_ENC_RAW returns the stored bytes unconverted, which is the form entry.name is
        // compared in.
        const char* name = zip_get_name(zip.get(), i, ZIP_FL_ENC_RAW);
        if (!name || entry.name != name)
            throw LauncherError(where(archive) + ": the zip reader's member " + std::to_string(i) +
                                " is not the directory's " + entry.name + ".");
        IndexedMember member = member_of(entry);
        locate_member(file, directory, entry, member);
        member.sha256 = member_sha256(zip.get(), i, entry.name, entry.size);
        index.members.push_back(std::move(member));
    }
    index.archive_sha256 = sha256_file(archive);
    return index;
}

std::string archive_index_text(const ArchiveIndex& index)
{
    // ordered_json keeps keys in insertion order, so the text lists them as they are assigned
    // here.
    Json text = Json::object();
    text["format"] = INDEX_FORMAT;
    text["archive_size"] = index.archive_size;
    text["archive_sha256"] = index.archive_sha256;
    Json members = Json::array();
    for (const IndexedMember& member : index.members) {
        Json entry = Json::object();
        entry["name"] = member.name;
        entry["size"] = member.size;
        entry["sha256"] = member.sha256;
        entry["crc32"] = member.crc32;
        entry["method"] = member.method;
        entry["compressed_size"] = member.compressed_size;
        entry["offset"] = member.offset;
        entry["length"] = member.length;
        members.push_back(std::move(entry));
    }
    text["members"] = std::move(members);
    try {
        // dump throws type_error on a string that is not valid UTF-8. The hashes are hex, so only
        // a member name can cause it.
        return text.dump(2) + "\n";
    } catch (const Json::type_error&) {
        throw LauncherError("The archive has a member name that is not UTF-8.");
    }
}

ArchiveIndex parse_archive_index(const std::string& text)
{
    if (text.size() > MAX_INDEX_TEXT)
        refuse("it is larger than any index");
    if (too_deep(text))
        refuse("it is nested too deeply");
    // With exceptions off, a parse failure gives a discarded value instead of throwing.
    const Json json = Json::parse(text, nullptr, false);
    if (json.is_discarded())
        refuse("it is not JSON");
    if (!json.is_object())
        refuse("it is not a JSON object");
    if (number(json, "format", "the index") != INDEX_FORMAT)
        refuse("its format is not " + std::to_string(INDEX_FORMAT));
    ArchiveIndex index;
    index.archive_size = number(json, "archive_size", "the index");
    index.archive_sha256 = sha256_field(json, "archive_sha256", "the index");
    const Json& members = field(json, "members", "the index");
    if (!members.is_array())
        refuse("its members are not a list");
    // Each member entry takes at least MIN_MEMBER_TEXT bytes, so a 1,000-byte text may list at
    // most 11. This also bounds the reserve below.
    if (members.size() > text.size() / MIN_MEMBER_TEXT + 1)
        refuse("it lists more members than its text can hold");
    index.members.reserve(members.size());
    for (std::size_t i = 0; i < members.size(); ++i)
        index.members.push_back(parse_member(members[i], i, index.archive_size));

    std::vector<const IndexedMember*> by_offset;
    for (const IndexedMember& member : index.members)
        by_offset.push_back(&member);
    // Once sorted, a member at 0 with length 100 and a member at 90 overlap, while one at 100 does
    // not.
    std::sort(by_offset.begin(), by_offset.end(),
              [](const IndexedMember* a, const IndexedMember* b) { return a->offset < b->offset; });
    for (std::size_t i = 1; i < by_offset.size(); ++i) {
        if (by_offset[i]->offset < by_offset[i - 1]->offset + by_offset[i - 1]->length)
            refuse("the members " + by_offset[i - 1]->name + " and " + by_offset[i]->name + " overlap");
    }
    return index;
}

ArchiveIndex index_from_directory(const ZipDirectory& directory)
{
    ArchiveIndex index;
    index.archive_size = directory.archive_size;
    for (const ZipDirectoryEntry& entry : directory.entries) {
        // Only directory fields are filled; no length or hash is set, because both need the
        // member's bytes.
        index.members.push_back(member_of(entry));
    }
    return index;
}
