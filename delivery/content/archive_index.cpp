/*
 * Builds, writes and reads the JSON index of a zip archive, reading and hashing each member
 * through the same ZipMemberReader used for transfers. index_archive reads the central directory
 * from the file's tail and gives each member the room up to the next local header or the
 * directory. It feeds each member's bytes into a hashing reader, then adds any data descriptor's
 * length to get the member's extent. archive_index_text writes members and optional patches.
 * parse_archive_index reads them back through FIELDS, refusing overlapping members and patches
 * that name no fitting member.
 */
#include "archive_index.h"

#include "json_fields.h"
#include "launcher_error.h"
#include "path_text.h"
#include "sha256.h"
#include "transfer_sink.h"
#include "zip_format.h"
#include "zip_member_reader.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <set>

using namespace zip_format;
using Json = JsonFields::Json;

namespace {

constexpr int INDEX_FORMAT = 1;
constexpr std::size_t HASH_BLOCK_SIZE = 65536;
// No member's entry in the text is shorter than this, so a text cannot announce more members than it holds.
constexpr std::size_t MIN_MEMBER_TEXT = 100;
constexpr std::size_t MAX_INDEX_TEXT = 256u << 20;
constexpr std::size_t MAX_NESTING = 8;

std::string where(const std::filesystem::path& archive)
{
    return to_qstring(archive).toStdString();
}

class ArchiveFile {
public:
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
        if (at > size_)
            return {};
        std::string bytes(static_cast<std::size_t>(std::min(count, size_ - at)), '\0');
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

// Each member's bytes up to the next member's local header or the directory.
std::vector<std::uint64_t> member_rooms(const ZipDirectory& directory)
{
    // With all local offsets sorted, each entry's limit is the first start strictly above its own.
    std::vector<std::uint64_t> starts;
    for (const ZipDirectoryEntry& entry : directory.entries)
        starts.push_back(entry.local_offset);
    std::sort(starts.begin(), starts.end());
    std::vector<std::uint64_t> rooms;
    for (const ZipDirectoryEntry& entry : directory.entries) {
        // upper_bound passes over equal offsets, so duplicates each reach the next distinct start.
        // Starts 0, 500 and 1200 with the directory at 2000 give rooms 500, 700 and 800.
        const auto next = std::upper_bound(starts.begin(), starts.end(), entry.local_offset);
        const std::uint64_t limit = next == starts.end() ? directory.offset : *next;
        // A limit at or below the entry's offset gives 0 rather than a wrapped difference.
        rooms.push_back(limit > entry.local_offset ? limit - entry.local_offset : 0);
    }
    return rooms;
}

ZipDirectory read_directory(ArchiveFile& file)
{
    const std::uint64_t tail_size = std::min<std::uint64_t>(file.size(), ZIP_TAIL_READ);
    const std::uint64_t tail_offset = file.size() - tail_size;
    const std::string tail = file.read(tail_offset, tail_size);
    const std::uint64_t offset = locate_zip_directory(tail, tail_offset, file.size());
    if (offset >= tail_offset)
        return read_zip_directory(tail.substr(offset - tail_offset), offset, file.size());
    return read_zip_directory(file.read(offset, file.size() - offset), offset, file.size());
}

// Reads the member from its local header through the one member reader, hashing it, and finds where its data
// descriptor ends; the member must end before `limit` (the next member or the directory).
void read_member(ArchiveFile& file, const ZipDirectoryEntry& entry, std::uint64_t limit, IndexedMember& member)
{
    // With no output, the reader only checks and hashes.
    ZipMemberReader reader(expected_member(entry), "its directory", {}, true);
    std::uint64_t at = entry.local_offset;
    while (!reader.complete()) {
        // Blocks never cross limit, so the reader is never given the next member's bytes.
        const std::string block = file.read(at, std::min<std::uint64_t>(HASH_BLOCK_SIZE, limit - at));
        // An empty block means the room, or the file, ran out before the reader completed.
        if (block.empty())
            throw LauncherError("The archive's member " + entry.name + " runs into its directory.");
        // The reader may take fewer bytes than it was given, so `at` advances only by what it
        // took.
        at += reader.feed(block.data(), block.size());
    }
    std::uint64_t end = at;
    // The reader stops before the descriptor, so its length is matched here from up to 24 bytes
    // after the data, with wide forms first after ZIP64 sizes.
    if (reader.local_descriptor())
        end += zip_descriptor_length(file.read(end, std::min<std::uint64_t>(24, limit - end)), expected_member(entry),
                                     reader.zip64());
    member.sha256 = reader.sha256();
    member.length = end - entry.local_offset;
}

// This names the text in the refusals its field readers raise.
const JsonFields FIELDS("archive index");

[[noreturn]] void refuse(const std::string& what)
{
    FIELDS.refuse(what);
}

// Patches name members of their own index: the produced file and the patch's bytes, which a player checks as any
// member's. Text the signature covers, so nothing here can point outside the archive.
std::vector<IndexedPatch> parse_patches(const Json& json, const std::vector<IndexedMember>& members)
{
    std::vector<IndexedPatch> patches;
    const auto listed = json.find("patches");
    if (listed == json.end())
        return patches;
    // Each patch must patch a distinct member, so more patches than members cannot be valid.
    if (!listed->is_array() || listed->size() > members.size())
        refuse("its patches are not a list of members");
    // With duplicate names, emplace keeps the first.
    std::map<std::string, const IndexedMember*> by_name;
    for (const IndexedMember& member : members)
        by_name.emplace(member.name, &member);
    const auto member_named = [&](const std::string& name) -> const IndexedMember* {
        const auto it = by_name.find(name);
        return it == by_name.end() ? nullptr : it->second;
    };
    std::set<std::string> patched;
    for (std::size_t i = 0; i < listed->size(); ++i) {
        const Json& entry = (*listed)[i];
        const std::string where = "patch " + std::to_string(i);
        if (!entry.is_object())
            refuse(where + " is not an object");
        IndexedPatch patch;
        patch.path = FIELDS.text(entry, "path", where);
        patch.member = FIELDS.text(entry, "member", where);
        patch.base_sha256 = FIELDS.sha256(entry, "base_sha256", where);
        patch.base_size = FIELDS.number(entry, "base_size", where);
        patch.sha256 = FIELDS.sha256(entry, "sha256", where);
        const IndexedMember* produced = member_named(patch.path);
        // The produced path must be an ordinary member whose recorded hash equals the patch's
        // result hash.
        if (!produced || is_patch_member(patch.path) || produced->sha256 != patch.sha256)
            refuse(where + " produces no member of the archive");
        if (!is_patch_member(patch.member) || !member_named(patch.member))
            refuse(where + " has no patch member");
        // A second patch for the same path fails the set insert.
        if (!patched.insert(patch.path).second)
            refuse(where + " patches " + patch.path + " twice");
        patches.push_back(std::move(patch));
    }
    return patches;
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
    const std::vector<std::uint64_t> rooms = member_rooms(directory);
    for (std::size_t i = 0; i < directory.entries.size(); ++i) {
        const ZipDirectoryEntry& entry = directory.entries[i];
        IndexedMember member = member_of(entry);
        try {
            read_member(file, entry, entry.local_offset + rooms[i], member);
        } catch (const TransferRefused& error) {
            throw LauncherError(where(archive) + ": " + error.what());
        }
        index.members.push_back(std::move(member));
    }
    index.archive_sha256 = sha256_file(archive);
    return index;
}

std::string archive_index_text(const ArchiveIndex& index)
{
    Json text = Json::object();
    text["format"] = INDEX_FORMAT;
    text["archive_size"] = index.archive_size;
    text["archive_sha256"] = index.archive_sha256;
    Json members = Json::array();
    for (const IndexedMember& member : index.members)
        members.push_back(member_json(member));
    text["members"] = std::move(members);
    // The "patches" key is written only when there are patches; parse_patches accepts its absence.
    if (!index.patches.empty()) {
        Json patches = Json::array();
        for (const IndexedPatch& patch : index.patches) {
            Json entry = Json::object();
            entry["path"] = patch.path;
            entry["member"] = patch.member;
            entry["base_sha256"] = patch.base_sha256;
            entry["base_size"] = patch.base_size;
            entry["sha256"] = patch.sha256;
            patches.push_back(std::move(entry));
        }
        text["patches"] = std::move(patches);
    }
    try {
        return text.dump(2) + "\n";
    } catch (const Json::type_error&) {
        throw LauncherError("The archive has a member name that is not UTF-8.");
    }
}

ArchiveIndex parse_archive_index(const std::string& text)
{
    const Json json = FIELDS.parse(text, MAX_INDEX_TEXT, MAX_NESTING);
    if (FIELDS.number(json, "format", "the index") != INDEX_FORMAT)
        refuse("its format is not " + std::to_string(INDEX_FORMAT));
    ArchiveIndex index;
    index.archive_size = FIELDS.number(json, "archive_size", "the index");
    index.archive_sha256 = FIELDS.sha256(json, "archive_sha256", "the index");
    const Json& members = FIELDS.field(json, "members", "the index");
    if (!members.is_array())
        refuse("its members are not a list");
    // For example, a 1,000-byte text may list at most 11 members.
    if (members.size() > text.size() / MIN_MEMBER_TEXT + 1)
        refuse("it lists more members than its text can hold");
    index.members.reserve(members.size());
    for (std::size_t i = 0; i < members.size(); ++i)
        index.members.push_back(FIELDS.member(members[i], "member " + std::to_string(i), index.archive_size));

    std::vector<const IndexedMember*> by_offset;
    for (const IndexedMember& member : index.members)
        by_offset.push_back(&member);
    std::sort(by_offset.begin(), by_offset.end(),
              [](const IndexedMember* a, const IndexedMember* b) { return a->offset < b->offset; });
    // Once sorted by offset, each member must start at or after the end of the one before it.
    for (std::size_t i = 1; i < by_offset.size(); ++i) {
        if (by_offset[i]->offset < by_offset[i - 1]->offset + by_offset[i - 1]->length)
            refuse("the members " + by_offset[i - 1]->name + " and " + by_offset[i]->name + " overlap");
    }
    // Patches are parsed last, so every member name and hash they refer to is already known.
    index.patches = parse_patches(json, index.members);
    return index;
}

ArchiveIndex index_from_directory(const ZipDirectory& directory)
{
    ArchiveIndex index;
    index.archive_size = directory.archive_size;
    const std::vector<std::uint64_t> rooms = member_rooms(directory);
    for (std::size_t i = 0; i < directory.entries.size(); ++i) {
        IndexedMember member = member_of(directory.entries[i]);
        // The room is only an upper bound here, so length_exact is false and the reader does not
        // require every byte to belong to the member.
        member.length = rooms[i];
        member.length_exact = false;
        index.members.push_back(std::move(member));
    }
    return index;
}

ExpectedMember expected_member(const IndexedMember& member)
{
    ExpectedMember expected;
    expected.name = member.name;
    expected.method = member.method;
    expected.crc32 = member.crc32;
    expected.compressed_size = member.compressed_size;
    expected.size = member.size;
    expected.sha256 = member.sha256;
    // room and exact carry over length and length_exact; descriptor is left unset.
    expected.room = member.length;
    expected.exact = member.length_exact;
    return expected;
}
