/*
 * Builds, compares and checks the per-entry file lists that tell players what an up-to-date folder
 * holds after the client or an update. visit_published_content walks the manifest's entries in
 * order and hands each one's content and sources to a callback. target_list_of turns that content
 * into a TargetList, and target_mismatch compares it with a published list file by file.
 * target_list_changes and target_list_errors use both: the first to decide which list a publish
 * writes and which older lists go stale, the second to report what is wrong. Both read list files
 * through served_file, so a staged copy wins over the content folder's file.
 */
#include "published_targets.h"

#include "index_check.h"
#include "launcher_error.h"
#include "player_files.h"
#include "sha256.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// As large as a list parses; keeps a stray large file from being read whole.
constexpr std::uintmax_t MAX_LIST_FILE = 256u << 20;

// Gives an empty string when the entry is not an object, when the key is missing, or when its
// value is not a string, so callers cannot tell an absent url from one that is not text.
std::string text_of(const Manifest& entry, const char* key)
{
    const auto it = entry.is_object() ? entry.find(key) : entry.end();
    return it != entry.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// An entry counts as naming a list when it has either key, even with the other missing;
// target_list_errors then reports the half that is absent.
bool names_list(const Manifest& entry)
{
    return entry.is_object() && (entry.contains(FILES_URL_KEY) || entry.contains(FILES_SHA256_KEY));
}

// Gives nothing when the size cannot be read, when it is above 256 MiB (256 << 20 bytes), or when
// the stream fails; the size is checked first so a large file is never loaded.
std::optional<std::string> read_list_file(const fs::path& file)
{
    std::error_code ec;
    // On error file_size returns (uintmax_t)-1, which already exceeds the limit; testing ec as
    // well covers that case explicitly.
    if (fs::file_size(file, ec) > MAX_LIST_FILE || ec)
        return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    // Catches a file that could not be opened; an empty file still gives "", since only the string
    // stream, not `in`, marks the empty copy.
    if (!in)
        return std::nullopt;
    return bytes.str();
}

// Hex digest of the text as it was read, so it can be compared with files_sha256 without hashing
// the file a second time.
std::string text_sha256(const std::string& text)
{
    Sha256 hash;
    hash.update(text.data(), text.size());
    return hash.hex_digest();
}

// The url is compared first, so a file that points to another archive is reported as lying
// elsewhere even when its size and hash differ too; gives "" when all three agree.
std::string archive_mismatch(const TargetArchive& published, const TargetArchive& expected)
{
    if (published.url != expected.url)
        return "lies in " + published.url + ", not in " + expected.url;
    if (published.size != expected.size || published.sha256 != expected.sha256)
        return "names " + published.url + " with another size or sha256";
    return "";
}

// `step.archive` indexes `published.archives` and `expected_step.archive` indexes
// `expected.archives`; each side resolves its own index, so two lists whose archives are numbered
// differently still compare by url.
std::string patch_mismatch(const TargetList& published, const TargetPatch& step, const TargetList& expected,
                           const TargetPatch& expected_step)
{
    if (std::string why = archive_mismatch(published.archives[step.archive], expected.archives[expected_step.archive]);
        !why.empty())
        return why;
    if (step.base_sha256 != expected_step.base_sha256 || step.base_size != expected_step.base_size ||
        step.sha256 != expected_step.sha256 || step.size != expected_step.size)
        return "leads from or to other bytes";
    // Last comes the member inside the archive, reported in member_mismatch's own words.
    return member_mismatch(step.member, expected_step.member);
}

// Checks bytes, archive, member, patch count and then each patch, in that order, and returns the
// first difference; a patch reason carries its position, e.g. "patch 1 leads from or to other
// bytes".
std::string file_mismatch(const TargetList& published, const TargetFile& file, const TargetList& expected,
                          const TargetFile& expected_file)
{
    if (file.size != expected_file.size || file.sha256 != expected_file.sha256)
        return "holds other bytes";
    if (std::string why = archive_mismatch(published.archives[file.archive], expected.archives[expected_file.archive]);
        !why.empty())
        return why;
    if (std::string why = member_mismatch(file.member, expected_file.member); !why.empty())
        return why;
    if (file.patches.size() != expected_file.patches.size())
        return "has " + std::to_string(file.patches.size()) + " patches, the published ones are " +
               std::to_string(expected_file.patches.size());
    for (std::size_t k = 0; k < file.patches.size(); ++k) {
        if (std::string why = patch_mismatch(published, file.patches[k], expected, expected_file.patches[k]);
            !why.empty())
            return "patch " + std::to_string(k) + " " + why;
    }
    return "";
}

} // namespace

// The list lies at the archive's url plus TARGET_FILES_SUFFIX, so each archive url gives exactly
// one list url.
std::string files_url(const std::string& archive_url)
{
    return archive_url + TARGET_FILES_SUFFIX;
}

// Two passes. The first keeps the files that are not players' own and marks the sources they or
// their patches draw from. The second numbers those sources in `sources` order, merging sources
// that share a url, and rewrites each file's and each patch's source index into that numbering.
TargetList target_list_of(const std::string& id, const PublishedContent& content,
                          const std::vector<PublishedSource>& sources)
{
    const PlayerFiles player_files;
    std::vector<const PublishedFile*> files;
    std::vector<bool> used(sources.size(), false);
    for (const auto& [key, file] : content) {
        if (player_files.leaves_out(file.name))
            continue;
        files.push_back(&file);
        // Patch steps' `archive` fields index `sources` here as well, so they mark their sources
        // the same way.
        used[file.source] = true;
        for (const TargetPatch& step : file.patches)
            used[step.archive] = true;
    }
    TargetList list;
    list.id = id;
    std::map<std::string, std::size_t> by_url;
    // position[i] is the index in list.archives that source i maps to; it stays 0 for unused
    // sources, which no kept file reads.
    std::vector<std::size_t> position(sources.size(), 0);
    for (std::size_t i = 0; i < sources.size(); ++i) {
        if (!used[i])
            continue;
        // Example: sources [a, b, a], all used, give archives [a, b] and position [0, 1, 0].
        const auto [it, added] = by_url.try_emplace(sources[i].url, list.archives.size());
        if (added)
            list.archives.push_back({sources[i].url, sources[i].size, sources[i].sha256});
        position[i] = it->second;
    }
    for (const PublishedFile* file : files) {
        TargetFile target{file->name, file->size, file->sha256, position[file->source], file->member, {}};
        // Each step is copied, since only its archive index changes for the list.
        for (TargetPatch step : file->patches) {
            step.archive = position[step.archive];
            target.patches.push_back(std::move(step));
        }
        list.files.push_back(std::move(target));
    }
    // Sorted by path so target_mismatch can walk two lists in a single merge pass; content is
    // keyed by game_name_key, whose order can differ from the order of the names.
    std::sort(list.files.begin(), list.files.end(),
              [](const TargetFile& a, const TargetFile& b) { return a.path < b.path; });
    return list;
}

// Both lists are walked as sorted by path, as target_list_of leaves them. The merge reports the
// first path that only one side has, or the first shared path whose details differ.
std::string target_mismatch(const TargetList& published, const TargetList& expected)
{
    if (published.id != expected.id)
        return "it is the list of '" + published.id + "'";
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < published.files.size() || j < expected.files.size()) {
        // A published path that sorts before the next expected one, or any left over once the
        // expected list is used up, is one the content does not hold.
        if (j == expected.files.size() ||
            (i < published.files.size() && published.files[i].path < expected.files[j].path))
            return "it lists " + published.files[i].path + ", which the published content does not hold";
        // The reverse case: an expected path that the published list skipped.
        if (i == published.files.size() || expected.files[j].path < published.files[i].path)
            return "it does not list " + expected.files[j].path;
        // The path prefixes the reason, e.g. "Data/a.txt: holds other bytes".
        if (std::string why = file_mismatch(published, published.files[i], expected, expected.files[j]); !why.empty())
            return published.files[i].path + ": " + why;
        ++i;
        ++j;
    }
    return "";
}

// Walks every entry once. The first entry with id `id` gets the freshly packed list, or none with
// the reason. Every other entry that names a list is stale unless its list file, read from staging
// or the folder, is byte-equal to what its content packs now and matches its files_sha256.
TargetListChanges target_list_changes(const fs::path& dir, const Manifest& manifest, const StagedFiles& staged,
                                      const std::string& id)
{
    TargetListChanges changes;
    bool found = false;
    visit_published_content(dir, manifest, staged,
                            [&](const Manifest& entry, const std::string& entry_id, const PublishedContent* content,
                                const std::vector<PublishedSource>& sources, const std::string& why) {
                                // `found` makes only the first entry with that id the one being
                                // published; a later entry with the same id is handled like any
                                // other.
                                const bool published = !found && entry_id == id;
                                if (!published && !names_list(entry))
                                    return;
                                std::optional<std::string> text;
                                // Null content means the walk could not read up to this entry, so
                                // there is no list to write or compare; any other entry here that
                                // names a list is marked stale.
                                if (content)
                                    text = packed_target_list(target_list_of(entry_id, *content, sources));
                                if (published) {
                                    found = true;
                                    changes.text = text;
                                    changes.why = why;
                                    return;
                                }
                                const std::optional<fs::path> file =
                                    served_file(dir, text_of(entry, FILES_URL_KEY), staged);
                                const std::optional<std::string> listed = file ? read_list_file(*file) : std::nullopt;
                                if (!text || !listed || *listed != *text ||
                                    !same_sha256_text(text_sha256(*listed), text_of(entry, FILES_SHA256_KEY)))
                                    changes.stale.push_back(entry_id);
                            });
    return changes;
}

// Checks only entries that name a list, and each stops at its first problem, in this order: url
// present, file served, hash well formed, file readable, hash matching, text parsing, content
// readable, and list equal to the content's.
std::vector<std::string> target_list_errors(const fs::path& dir, const Manifest& manifest, const StagedFiles& staged)
{
    std::vector<std::string> errors;
    visit_published_content(
        dir, manifest, staged,
        [&](const Manifest& entry, const std::string& id, const PublishedContent* content,
            const std::vector<PublishedSource>& sources, const std::string& why) {
            if (!names_list(entry))
                return;
            const std::string where = id == "client" ? "The client" : "Update '" + id + "'";
            const std::string url = text_of(entry, FILES_URL_KEY);
            const std::string sha = text_of(entry, FILES_SHA256_KEY);
            if (url.empty()) {
                errors.push_back(where + " has files_sha256 but no files_url.");
                return;
            }
            const std::optional<fs::path> file = served_file(dir, url, staged);
            if (!file) {
                errors.push_back(where + " files url '" + url + "' names no file in the content folder.");
                return;
            }
            if (!is_sha256_hex(sha)) {
                errors.push_back(where + " has no files_sha256 of 64 lower-case hexadecimal digits.");
                return;
            }
            const std::optional<std::string> text = read_list_file(*file);
            if (!text) {
                errors.push_back(where + " file list cannot be read.");
                return;
            }
            if (text_sha256(*text) != sha) {
                errors.push_back(where + " files_sha256 does not match its file list.");
                return;
            }
            TargetList published;
            try {
                published = parse_target_list(*text);
            } catch (const LauncherError& e) {
                errors.push_back(where + " file list: " + e.what());
                return;
            }
            // Parsing comes first, so a broken list is reported even when the content up to this
            // entry cannot be read.
            if (!content) {
                errors.push_back(where + " file list cannot be checked: " + why);
                return;
            }
            const std::string mismatch = target_mismatch(published, target_list_of(id, *content, sources));
            if (!mismatch.empty())
                errors.push_back(where + " file list does not match the published archives: " + mismatch +
                                 "; publish it again.");
        });
    return errors;
}
