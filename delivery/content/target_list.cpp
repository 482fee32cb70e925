/*
 * Parses, writes and compresses the target list: the archives a client's files come from, and each
 * file's path, size, hash, archive member and optional chain of patches. parse_target_list
 * inflates gzip input within a limit and parses the JSON. It checks archives, files and patches
 * against a count budget taken from the text's size, then sort order, case-folded duplicates and
 * file/folder clashes. target_list_text writes the same shape sorted by path, and
 * packed_target_list gzips it with a fixed header so the same list gives the same bytes.
 */
#include "target_list.h"

#include "binary_patch.h"
#include "json_fields.h"
#include "launcher_error.h"

#include <zlib.h>

#include <algorithm>
#include <set>

using Json = JsonFields::Json;

namespace {

constexpr int TARGET_FORMAT = 1;
// 256 MiB: the cap on inflated text and on the JSON that is parsed.
constexpr std::size_t MAX_TARGET_TEXT = 256u << 20;
constexpr std::size_t MAX_NESTING = 8;
// No archive, file or patch takes less text than this, so a text cannot announce more of them than it holds.
constexpr std::size_t MIN_ENTRY_TEXT = 90;
constexpr std::size_t MAX_ID = 256;

const JsonFields FIELDS("target list");

// The key Windows compares names by: ASCII letters folded.
std::string name_key(std::string name)
{
    // Only ASCII letters are folded, so names that differ only in the case of non-ASCII letters
    // keep different keys.
    for (char& c : name) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return name;
}

// A file below the install folder, as the launcher writes it: '/' between names, no name empty, "." or "..", no
// drive, and nothing in the folder the launcher keeps its patches in.
bool is_plain_path(const std::string& path)
{
    if (path.empty() || path.find('\0') != std::string::npos || path.find('\\') != std::string::npos)
        return false;
    // Refuses a drive prefix such as "C:/x"; backslashes were refused above, so "C:\x" never gets
    // here.
    if (path.size() >= 2 && path[1] == ':')
        return false;
    // rfind(x, 0) == 0 is a starts-with test, and it runs on the folded path.
    if (name_key(path).rfind(PATCH_FOLDER, 0) == 0)
        return false;
    std::size_t start = 0;
    // Checks each '/'-separated part. "Data/enUS/x.txt" passes, while "Data//x", "/x" (empty first
    // part) and "x/" (empty last part) fail.
    while (true) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string part = path.substr(start, end - start);
        if (part.empty() || part == "." || part == "..")
            return false;
        if (end == path.size())
            return true;
        start = end + 1;
    }
}

std::size_t archive_position(const Json& entry, const std::string& where, const std::vector<TargetArchive>& archives)
{
    const std::uint64_t position = FIELDS.number(entry, "archive", where);
    // Positions count from 0: with 3 archives, 0 to 2 pass and 3 is refused.
    if (position >= archives.size())
        FIELDS.refuse(where + " names archive " + std::to_string(position) + " of " + std::to_string(archives.size()));
    return static_cast<std::size_t>(position);
}

std::vector<TargetArchive> parse_archives(const Json& json, std::size_t most)
{
    const Json& listed = FIELDS.field(json, "archives", "the list");
    if (!listed.is_array())
        FIELDS.refuse("its archives are not a list");
    if (listed.size() > most)
        FIELDS.refuse("it lists more archives than its text can hold");
    std::vector<TargetArchive> archives;
    std::set<std::string> urls;
    for (std::size_t i = 0; i < listed.size(); ++i) {
        const std::string where = "archive " + std::to_string(i);
        if (!listed[i].is_object())
            FIELDS.refuse(where + " is not an object");
        TargetArchive archive;
        archive.url = FIELDS.text(listed[i], "url", where);
        if (archive.url.front() != '/' || archive.url.find('\0') != std::string::npos)
            FIELDS.refuse(where + " url is not a path on the server");
        // Only exact duplicates of a url are refused here.
        if (!urls.insert(archive.url).second)
            FIELDS.refuse(where + " is listed twice");
        archive.size = FIELDS.number(listed[i], "size", where);
        archive.sha256 = FIELDS.sha256(listed[i], "sha256", where);
        archives.push_back(std::move(archive));
    }
    return archives;
}

// Each step leads from its base to the next step's base, the last one to the file, and no version comes twice: a
// launcher holding any version in the chain reaches the file by the steps after it.
void check_chain(const TargetFile& file, const std::string& where)
{
    // Seeded with the file's own hash, so a chain that passes through the final version again is
    // refused.
    std::set<std::string> versions = {file.sha256};
    // Walks from the last step back. For patches [A→B, B→C] on file C, step 1 must produce C at
    // the file's size and step 0 must produce B, step 1's base. The set collects C, B, A in turn,
    // and any base that repeats is refused.
    for (std::size_t k = file.patches.size(); k-- > 0;) {
        const TargetPatch& step = file.patches[k];
        const std::string& next_sha = k + 1 < file.patches.size() ? file.patches[k + 1].base_sha256 : file.sha256;
        const std::uint64_t next_size = k + 1 < file.patches.size() ? file.patches[k + 1].base_size : file.size;
        if (step.sha256 != next_sha || step.size != next_size)
            FIELDS.refuse(where + " patch " + std::to_string(k) + " does not lead to the " +
                          (k + 1 < file.patches.size() ? "next patch's base" : "file"));
        if (!versions.insert(step.base_sha256).second)
            FIELDS.refuse(where + " patch " + std::to_string(k) + " starts from a version the chain passes again");
    }
}

std::vector<TargetPatch> parse_patches(const Json& entry, const std::string& where,
                                       const std::vector<TargetArchive>& archives, std::size_t& budget)
{
    std::vector<TargetPatch> patches;
    const auto listed = entry.find("patches");
    if (listed == entry.end())
        return patches;
    // The count must fit the budget left over from archives and files. Subtracting it makes the
    // patches of all files together share one bound.
    if (!listed->is_array() || listed->size() > budget)
        FIELDS.refuse(where + " patches are not a list its text can hold");
    budget -= listed->size();
    for (std::size_t k = 0; k < listed->size(); ++k) {
        const Json& item = (*listed)[k];
        const std::string step_where = where + " patch " + std::to_string(k);
        if (!item.is_object())
            FIELDS.refuse(step_where + " is not an object");
        TargetPatch patch;
        // archive_position is checked first, so indexing archives with it below stays in range.
        patch.archive = archive_position(item, step_where, archives);
        patch.member = FIELDS.member(FIELDS.field(item, "member", step_where), step_where + " member",
                                     archives[patch.archive].size);
        // Steps must name patch members, while the file itself must not (see the check on the
        // file's member).
        if (!is_patch_member(patch.member.name))
            FIELDS.refuse(step_where + " member is not a patch");
        patch.base_sha256 = FIELDS.sha256(item, "base_sha256", step_where);
        patch.base_size = FIELDS.number(item, "base_size", step_where);
        patch.sha256 = FIELDS.sha256(item, "sha256", step_where);
        patch.size = FIELDS.number(item, "size", step_where);
        patches.push_back(std::move(patch));
    }
    return patches;
}

TargetFile parse_file(const Json& entry, std::size_t position, const std::vector<TargetArchive>& archives,
                      std::size_t& budget)
{
    const std::string where = "file " + std::to_string(position);
    if (!entry.is_object())
        FIELDS.refuse(where + " is not an object");
    TargetFile file;
    file.path = FIELDS.text(entry, "path", where);
    if (!is_plain_path(file.path))
        FIELDS.refuse(where + " path is not a file below the install folder");
    file.size = FIELDS.number(entry, "size", where);
    file.sha256 = FIELDS.sha256(entry, "sha256", where);
    file.archive = archive_position(entry, where, archives);
    file.member = FIELDS.member(FIELDS.field(entry, "member", where), where + " member", archives[file.archive].size);
    if (is_patch_member(file.member.name))
        FIELDS.refuse(where + " member is a patch");
    // The member must hold exactly the bytes the file's hash and size record.
    if (file.member.sha256 != file.sha256 || file.member.size != file.size)
        FIELDS.refuse(where + " member holds other bytes than the file");
    // Patches are read after the file's hash and size, because check_chain compares the last step
    // against them.
    file.patches = parse_patches(entry, where, archives, budget);
    check_chain(file, where);
    return file;
}

// Writes the same keys parse_patches reads, so a written list parses back.
Json patch_json(const TargetPatch& patch)
{
    Json entry = Json::object();
    entry["archive"] = patch.archive;
    entry["member"] = member_json(patch.member);
    entry["base_sha256"] = patch.base_sha256;
    entry["base_size"] = patch.base_size;
    entry["sha256"] = patch.sha256;
    entry["size"] = patch.size;
    return entry;
}

} // namespace

std::string target_list_text(const TargetList& list)
{
    Json text = Json::object();
    text["format"] = TARGET_FORMAT;
    text["id"] = list.id;
    Json archives = Json::array();
    for (const TargetArchive& archive : list.archives)
        archives.push_back(Json{{"url", archive.url}, {"size", archive.size}, {"sha256", archive.sha256}});
    text["archives"] = std::move(archives);
    std::vector<const TargetFile*> sorted;
    for (const TargetFile& file : list.files)
        sorted.push_back(&file);
    // Sorted with the same byte-wise `<` that parse_target_list requires, through pointers so the
    // files are not copied.
    std::sort(sorted.begin(), sorted.end(), [](const TargetFile* a, const TargetFile* b) { return a->path < b->path; });
    Json files = Json::array();
    for (const TargetFile* file : sorted) {
        Json entry = Json::object();
        entry["path"] = file->path;
        entry["size"] = file->size;
        entry["sha256"] = file->sha256;
        entry["archive"] = file->archive;
        entry["member"] = member_json(file->member);
        // The patches key is left out when there are none; parse_patches treats a missing key as
        // no patches.
        if (!file->patches.empty()) {
            Json patches = Json::array();
            for (const TargetPatch& patch : file->patches)
                patches.push_back(patch_json(patch));
            entry["patches"] = std::move(patches);
        }
        files.push_back(std::move(entry));
    }
    text["files"] = std::move(files);
    try {
        // Two-space indent and a final newline, so equal lists give equal text, which
        // packed_target_list needs for equal bytes.
        return text.dump(2) + "\n";
    } catch (const Json::type_error&) {
        throw LauncherError("The target list has a name that is not UTF-8.");
    }
}

namespace {

bool is_gzip(const std::string& bytes)
{
    // 0x1f 0x8b is the gzip magic; any other input is taken as plain JSON text.
    return bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0x1f &&
           static_cast<unsigned char>(bytes[1]) == 0x8b;
}

// Inflated within the text's limit, so a small hostile file cannot fill memory.
std::string inflated(const std::string& packed)
{
    z_stream stream{};
    // 16 + MAX_WBITS makes zlib expect a gzip wrapper rather than a raw zlib stream.
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK)
        throw LauncherError("Cannot read the target list: out of memory.");
    std::string text;
    std::string block(std::size_t{1} << 16, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
    stream.avail_in = static_cast<uInt>(packed.size());
    int result = Z_OK;
    // Runs while inflate returns Z_OK and appends each round's output. Going past the 256 MiB cap
    // sets Z_MEM_ERROR, which ends the loop and refuses the list, so 1 MiB that inflates to 300
    // MiB stops just past the cap. A truncated stream ends without Z_STREAM_END and is refused as
    // well.
    while (result == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(block.data());
        stream.avail_out = static_cast<uInt>(block.size());
        result = inflate(&stream, Z_NO_FLUSH);
        text.append(block.data(), block.size() - stream.avail_out);
        if (text.size() > MAX_TARGET_TEXT)
            result = Z_MEM_ERROR;
    }
    // The stream must end and all input must be used, so bytes after the first gzip member are
    // refused.
    const bool whole = result == Z_STREAM_END && stream.avail_in == 0;
    // Called before the check, so the zlib state is freed on both paths.
    inflateEnd(&stream);
    if (!whole)
        FIELDS.refuse("its compressed text does not read");
    return text;
}

} // namespace

std::string packed_target_list(const TargetList& list)
{
    const std::string text = target_list_text(list);
    z_stream stream{};
    // Compression level 9 with a gzip wrapper (16 + MAX_WBITS) and memLevel 9.
    if (deflateInit2(&stream, 9, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        throw LauncherError("Cannot compress the target list: out of memory.");
    // No time, no system in the header: the same list gives the same bytes anywhere.
    gz_header header{};
    // A zeroed header has no time and no name; 255 is gzip's "unknown" operating system.
    header.os = 255;
    deflateSetHeader(&stream, &header);
    // deflateBound plus 64 bytes of slack is sized for one deflate call with Z_FINISH; if that
    // call does not reach Z_STREAM_END, the function throws.
    std::string packed(deflateBound(&stream, static_cast<uLong>(text.size())) + 64, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = reinterpret_cast<Bytef*>(packed.data());
    stream.avail_out = static_cast<uInt>(packed.size());
    const int result = deflate(&stream, Z_FINISH);
    // Trims the buffer to the bytes actually written.
    packed.resize(packed.size() - stream.avail_out);
    deflateEnd(&stream);
    if (result != Z_STREAM_END)
        throw LauncherError("Cannot compress the target list.");
    return packed;
}

TargetList parse_target_list(const std::string& given)
{
    // unpacked stays empty for plain input, and `text` refers to whichever of the two holds the
    // JSON.
    const std::string unpacked = is_gzip(given) ? inflated(given) : std::string();
    const std::string& text = is_gzip(given) ? unpacked : given;
    const Json json = FIELDS.parse(text, MAX_TARGET_TEXT, MAX_NESTING);
    if (FIELDS.number(json, "format", "the list") != TARGET_FORMAT)
        FIELDS.refuse("its format is not " + std::to_string(TARGET_FORMAT));
    TargetList list;
    list.id = FIELDS.text(json, "id", "the list");
    if (list.id.size() > MAX_ID || list.id.find('\0') != std::string::npos)
        FIELDS.refuse("its id is not an entry's id");
    // Archives, files and patches together: each takes some text.
    std::size_t budget = text.size() / MIN_ENTRY_TEXT + 1;
    list.archives = parse_archives(json, budget);
    // parse_archives already refused more than the budget, so this subtraction cannot wrap; the
    // same holds for the files and the patches.
    budget -= list.archives.size();
    const Json& files = FIELDS.field(json, "files", "the list");
    if (!files.is_array())
        FIELDS.refuse("its files are not a list");
    if (files.size() > budget)
        FIELDS.refuse("it lists more files than its text can hold");
    budget -= files.size();
    list.files.reserve(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        list.files.push_back(parse_file(files[i], i, list.archives, budget));
        // Paths must strictly increase in byte order, so equal paths are refused and "B" sorts
        // before "a".
        if (i > 0 && !(list.files[i - 1].path < list.files[i].path))
            FIELDS.refuse("its files are not sorted by path");
    }
    std::set<std::string> keys;
    for (const TargetFile& file : list.files) {
        // "Data/A.txt" and "data/a.txt" pass the sort check but fold to the same key and are
        // refused here.
        if (!keys.insert(name_key(file.path)).second)
            FIELDS.refuse("it lists " + file.path + " twice, as Windows compares names");
    }
    // A name cannot be a file and a folder at once.
    for (const TargetFile& file : list.files) {
        const std::string key = name_key(file.path);
        // Tries each prefix that ends before a '/': "data/x/y" checks "data" and then "data/x"
        // against every file's folded path.
        for (std::size_t slash = key.find('/'); slash != std::string::npos; slash = key.find('/', slash + 1)) {
            if (keys.count(key.substr(0, slash)))
                FIELDS.refuse("it lists " + file.path.substr(0, slash) + " as a file and as a folder");
        }
    }
    return list;
}
