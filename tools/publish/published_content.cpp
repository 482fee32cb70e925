#include "published_content.h"

#include "content_paths.h"
#include "index_check.h"
#include "launcher_error.h"
#include "member_targets.h"
#include "path_text.h"
#include "sha256.h"
#include "worker_manifest_fields.h"

#include <vector>

namespace fs = std::filesystem;

namespace {

std::string text_of(const Manifest& entry, const char* key)
{
    const auto it = entry.find(key);
    return it != entry.end() && it->is_string() ? it->get<std::string>() : std::string();
}

fs::path file_named(const fs::path& dir, const std::string& url, const std::string& where)
{
    const std::optional<fs::path> file = file_for_url(dir, url);
    std::error_code ec;
    if (!file || !fs::is_regular_file(*file, ec))
        throw LauncherError(where + " names no file in the content folder ('" + url + "'); run check.");
    return *file;
}

// An archive's published index, checked against its entry: a stale index would misname what players have.
struct IndexedArchive {
    fs::path archive;
    ArchiveIndex index;
};

IndexedArchive indexed_archive(const fs::path& dir, const Manifest& entry, const std::string& where)
{
    const std::string index = text_of(entry, "index_url");
    if (index.empty())
        throw LauncherError(where + " was published without an index of its members; publish it again first.");
    IndexedArchive published;
    published.archive = file_named(dir, text_of(entry, "url"), where);
    const fs::path index_file = file_named(dir, index, where + " index");
    if (!same_sha256_text(sha256_file(index_file), text_of(entry, "index_sha256")))
        throw LauncherError(where + " index does not match its index_sha256; run check.");
    published.index = read_index_file(index_file);
    if (!same_sha256_text(published.index.archive_sha256, text_of(entry, "sha256")))
        throw LauncherError(where + " index does not describe its archive; run check.");
    return published;
}

// Puts the archive's files over `content`. Members naming one file keep the first one's name and take the last
// one's bytes, as the install writes them.
void overlay(PublishedContent& content, const IndexedArchive& published, bool flatten)
{
    for (const IndexedMember& member : published.index.members) {
        if (is_patch_member(member.name))
            continue;
        std::string name = game_file_name(member.name);
        if (name.empty())
            continue;
        if (flatten) {
            if (const auto slash = name.find('/'); slash != std::string::npos)
                name = name.substr(slash + 1);
        }
        PublishedFile file{name, member.sha256, member.size, published.archive, member};
        const auto [it, added] = content.try_emplace(game_name_key(name), file);
        if (!added) {
            file.name = it->second.name;
            it->second = std::move(file);
        }
    }
}

} // namespace

std::string game_name_key(const std::string& name)
{
    std::string key = name;
    for (char& c : key) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return key;
}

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

PublishedContent published_content(const fs::path& dir, const Manifest& manifest, const std::string& except_id)
{
    const Manifest client = manifest.value("client", Manifest());
    if (!client.is_object() || text_of(client, "url").empty())
        throw LauncherError("The content folder has no client yet; publish one with 'client' first.");
    PublishedContent content;
    const IndexedArchive published_client = indexed_archive(dir, client, "The client");
    std::vector<std::string> names;
    for (const IndexedMember& member : published_client.index.members)
        names.push_back(member.name);
    overlay(content, published_client, flattens_top_folder(names, true));

    const Manifest updates = manifest.value("updates", Manifest());
    if (!updates.is_array())
        return content;
    for (const Manifest& entry : updates) {
        const std::string id = entry.is_object() ? text_of(entry, "id") : std::string();
        if (trimmed_text(id) == except_id)
            continue;
        for (const PublishedDeletion& deletion : update_deletions(entry, id)) {
            const auto it = content.find(game_name_key(game_file_name(deletion.path)));
            if (it != content.end() && same_sha256_text(it->second.sha256, deletion.sha256))
                content.erase(it);
        }
        overlay(content, indexed_archive(dir, entry, "Update '" + id + "'"), false);
    }
    return content;
}
