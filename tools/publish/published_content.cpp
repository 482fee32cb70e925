/*
 * Rebuilds what players hold after the client and each update in manifest order. Each entry's
 * archive and index are located, the index is checked against the entry's hashes, and Overlay lays
 * the members over a map keyed by lower-cased game file names. For each file the map records its
 * archive, its member and a chain of binary patches from earlier bytes. visit_published_content
 * reports the overlay after every entry and stops adding at the first failure. published_content
 * builds the whole overlay, optionally without one update, and throws on any failure.
 */
#include "published_content.h"

#include "binary_patch.h"
#include "content_paths.h"
#include "index_check.h"
#include "launcher_error.h"
#include "member_targets.h"
#include "path_text.h"
#include "sha256.h"
#include "worker_manifest_fields.h"

#include <set>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Gives "" when the key is absent or its value is not a string, so callers test emptiness instead
// of type.
std::string text_of(const Manifest& entry, const char* key)
{
    const auto it = entry.find(key);
    return it != entry.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// served_file prefers a staged file over the folder, so a file about to be published counts before
// it is moved in.
fs::path file_named(const fs::path& dir, const StagedFiles& staged, const std::string& url, const std::string& where)
{
    const std::optional<fs::path> file = served_file(dir, url, staged);
    if (!file)
        throw LauncherError(where + " names no file in the content folder ('" + url + "'); run check.");
    return *file;
}

// An archive's published index, checked against its entry: a stale index would misname what players have.
struct IndexedArchive {
    PublishedSource source;
    ArchiveIndex index;
};

// Two checks: the index file must hash to index_sha256, and the index's own archive_sha256 must
// equal the entry's sha256. Size and hash are then taken from the index, which has just been
// matched to the entry.
IndexedArchive indexed_archive(const fs::path& dir, const StagedFiles& staged, const Manifest& entry,
                               const std::string& where)
{
    const std::string index = text_of(entry, "index_url");
    if (index.empty())
        throw LauncherError(where + " was published without an index of its members; publish it again first.");
    IndexedArchive published;
    published.source.url = text_of(entry, "url");
    published.source.archive = file_named(dir, staged, published.source.url, where);
    const fs::path index_file = file_named(dir, staged, index, where + " index");
    if (!same_sha256_text(sha256_file(index_file), text_of(entry, "index_sha256")))
        throw LauncherError(where + " index does not match its index_sha256; run check.");
    published.index = read_index_file(index_file);
    if (!same_sha256_text(published.index.archive_sha256, text_of(entry, "sha256")))
        throw LauncherError(where + " index does not describe its archive; run check.");
    published.source.size = published.index.archive_size;
    published.source.sha256 = published.index.archive_sha256;
    return published;
}

// A chain passes each version once: a launcher holding a version takes the steps after it, so the steps up to a
// version the chain comes back to are dropped.
void drop_returns(std::vector<TargetPatch>& chain, const std::string& sha256)
{
    std::set<std::string> seen = {sha256};
    for (std::size_t k = chain.size(); k-- > 0;) {
        if (!seen.insert(chain[k].base_sha256).second) {
            chain.erase(chain.begin(), chain.begin() + static_cast<std::ptrdiff_t>(k) + 1);
            return;
        }
    }
}

// The client overlaid by updates, with the archives their files come from.
class Overlay {
public:
    const PublishedContent& content() const { return content_; }
    const std::vector<PublishedSource>& sources() const { return sources_; }

    // Whether the top folder is dropped is decided from the member names by flattens_top_folder,
    // with the client flag set.
    void add_client(const IndexedArchive& client)
    {
        std::vector<std::string> names;
        for (const IndexedMember& member : client.index.members)
            names.push_back(member.name);
        _overlay(client, flattens_top_folder(names, true));
    }

    void add_update(const IndexedArchive& update, const std::vector<PublishedDeletion>& deletions)
    {
        // A deletion removes a file only when the current bytes still have the recorded sha256.
        // The deletions are applied before the update's own members, so a file the update deletes
        // and ships again keeps the new copy.
        for (const PublishedDeletion& deletion : deletions) {
            const auto it = content_.find(game_name_key(game_file_name(deletion.path)));
            if (it != content_.end() && same_sha256_text(it->second.sha256, deletion.sha256))
                content_.erase(it);
        }
        _overlay(update, false);
    }

private:
    // Puts the archive's files over the content. Members naming one file keep the first one's name and take the
    // last one's bytes, as the install writes them; a patch from the bytes there before extends their chain.
    void _overlay(const IndexedArchive& published, bool flatten)
    {
        // The index the new source will have in sources_, which PublishedFile entries record.
        const std::size_t source = sources_.size();
        sources_.push_back(published.source);
        // emplace keeps the first member of any duplicate name.
        std::map<std::string, const IndexedMember*> by_name;
        for (const IndexedMember& member : published.index.members)
            by_name.emplace(member.name, &member);
        std::map<std::string, const IndexedPatch*> patches;
        for (const IndexedPatch& patch : published.index.patches)
            patches.emplace(patch.path, &patch);

        for (const IndexedMember& member : published.index.members) {
            if (is_patch_member(member.name))
                continue;
            std::string name = game_file_name(member.name);
            // Folder entries and paths that collapse to nothing give an empty name and are
            // skipped.
            if (name.empty())
                continue;
            if (flatten) {
                if (const auto slash = name.find('/'); slash != std::string::npos)
                    name = name.substr(slash + 1);
            }
            PublishedFile file{name, member.sha256, member.size, published.source.archive, member, source, {}};
            const auto [it, added] = content_.try_emplace(game_name_key(name), file);
            if (const auto patch = patches.find(member.name); patch != patches.end()) {
                const IndexedPatch& p = *patch->second;
                // The chain continues only when the file already there has exactly the patch's
                // base hash and size; otherwise it starts afresh with this patch.
                if (!added && it->second.sha256 == p.base_sha256 && it->second.size == p.base_size)
                    file.patches = it->second.patches;
                file.patches.push_back(
                    {source, *by_name.at(p.member), p.base_sha256, p.base_size, p.sha256, member.size});
                drop_returns(file.patches, file.sha256);
            }
            if (!added) {
                file.name = it->second.name;
                it->second = std::move(file);
            } else {
                // A newly added entry already holds a copy of `file` with no patches, so only the
                // chain is moved in.
                it->second.patches = std::move(file.patches);
            }
        }
    }

    PublishedContent content_;
    std::vector<PublishedSource> sources_;
};

} // namespace

// Lower-cases ASCII letters only, so "Data/enUS/x" and "data/EnUs/X" map to one key; other bytes
// stay as they are.
std::string game_name_key(const std::string& name)
{
    std::string key = name;
    for (char& c : key) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return key;
}

// A trailing '/' or '\\' marks a folder and gives "". Both separators split, "." and empty parts
// vanish, and ".." drops the previous part. So "Client\\..\\Data//a.MPQ" becomes "Data/a.MPQ", and
// "../../a" becomes "a".
std::string game_file_name(const std::string& member)
{
    if (member.empty() || member.back() == '/' || member.back() == '\\')
        return "";
    std::vector<std::string> parts;
    std::string part;
    for (std::size_t i = 0; i <= member.size(); ++i) {
        if (i < member.size() && member[i] != '/' && member[i] != '\\') {
            part += member[i];
            continue;
        }
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        part.clear();
    }
    std::string name;
    for (const std::string& p : parts)
        name += (name.empty() ? "" : "/") + p;
    return name;
}

// Anything found through the url that is not a regular file, or an error while testing it, gives
// nullopt.
std::optional<fs::path> served_file(const fs::path& dir, const std::string& url, const StagedFiles& staged)
{
    if (const auto it = staged.find(url); it != staged.end())
        return it->second;
    const std::optional<fs::path> file = file_for_url(dir, url);
    std::error_code ec;
    if (!file || !fs::is_regular_file(*file, ec))
        return std::nullopt;
    return file;
}

// Once an entry fails, later entries are not added. `visit` is still called for each of them with
// null content and the first failure's message.
void visit_published_content(const fs::path& dir, const Manifest& manifest, const StagedFiles& staged,
                             const ContentVisit& visit)
{
    // Stands in for a manifest without a client entry, so `visit` always gets an entry to look at.
    static const Manifest none;
    Overlay overlay;
    std::string why;
    const auto step = [&](const Manifest& entry, const std::string& id, const std::function<void()>& add) {
        if (why.empty()) {
            try {
                add();
            } catch (const LauncherError& e) {
                why = e.what();
            }
        }
        visit(entry, id, why.empty() ? &overlay.content() : nullptr, overlay.sources(), why);
    };
    const auto client = manifest.find("client");
    step(client == manifest.end() ? none : *client, "client", [&] {
        if (client == manifest.end() || !client->is_object() || text_of(*client, "url").empty())
            throw LauncherError("The content folder has no client yet; publish one with 'client' first.");
        overlay.add_client(indexed_archive(dir, staged, *client, "The client"));
    });
    const auto updates = manifest.find("updates");
    if (updates == manifest.end() || !updates->is_array())
        return;
    for (const Manifest& entry : *updates) {
        const std::string id = trimmed_text(entry.is_object() ? text_of(entry, "id") : std::string());
        step(entry, id, [&] {
            overlay.add_update(indexed_archive(dir, staged, entry, "Update '" + id + "'"), update_deletions(entry, id));
        });
    }
}

// Ids are compared after trimming, so an entry whose id trims to `except_id` is left out. Nothing
// staged is consulted, and the first failing entry throws.
PublishedContent published_content(const fs::path& dir, const Manifest& manifest, const std::string& except_id)
{
    const Manifest client = manifest.value("client", Manifest());
    if (!client.is_object() || text_of(client, "url").empty())
        throw LauncherError("The content folder has no client yet; publish one with 'client' first.");
    Overlay overlay;
    overlay.add_client(indexed_archive(dir, {}, client, "The client"));
    const Manifest updates = manifest.value("updates", Manifest());
    if (updates.is_array()) {
        for (const Manifest& entry : updates) {
            const std::string id = entry.is_object() ? text_of(entry, "id") : std::string();
            if (trimmed_text(id) == except_id)
                continue;
            overlay.add_update(indexed_archive(dir, {}, entry, "Update '" + id + "'"), update_deletions(entry, id));
        }
    }
    return overlay.content();
}
