/*
 * Builds a release update: publish_release hands publish_built_update a callback that, with the
 * manifest it reads while the folder is locked, compares the client folder with the published
 * content by game name key and SHA-256. Added and changed files become full archive members, and
 * published files missing from the folder become deletions. Large changed files may also get a
 * binary patch made from their published bytes, which are read back out of the published archive.
 * ReleaseBuilder gathers members, changes and the built update in _compare and then _patch, in
 * that order within one build call, and fills the caller's ReleaseResult as it goes.
 */
#include "release.h"

#include "binary_patch.h"
#include "folder_files.h"
#include "launcher_error.h"
#include "path_text.h"
#include "published_content.h"
#include "release_archive.h"
#include "worker_manifest_fields.h"
#include "zip_member_reader.h"

#include <QTemporaryDir>

#include <algorithm>
#include <fstream>
#include <map>

namespace fs = std::filesystem;

namespace {

// A release is made against everything published before it; an update after the one it replaces would then
// undo part of it for players.
bool replaces_update(const Manifest& manifest, const std::string& id)
{
    // A manifest without an updates array has nothing to replace. Example: with updates a, b, c,
    // id c returns true, id d returns false, and id b throws because c follows it.
    const Manifest updates = manifest.value("updates", Manifest());
    if (!updates.is_array())
        return false;
    for (std::size_t i = 0; i < updates.size(); ++i) {
        if (trimmed_text(entry_text(updates[i], "id")) != id)
            continue;
        if (i + 1 < updates.size())
            throw LauncherError("Update '" + id +
                                "' has later updates after it; a release can replace only the last update, so give "
                                "it a new id.");
        return true;
    }
    return false;
}

// Writes the bytes players have of `file` to `target`, read out of its archive by the one member reader and
// checked against the archive's index.
void read_published(const PublishedFile& file, const fs::path& target)
{
    const std::string where = to_qstring(file.archive).toStdString();
    std::ifstream in(file.archive, std::ios::binary);
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    if (!in || !out)
        throw LauncherError("Cannot read " + file.name + " out of " + where + ".");
    // The reader takes the member's stored bytes as they are fed and hands what it yields to `out`
    // through the callback, checked against what the archive's index expects of this member.
    ZipMemberReader reader(expected_member(file.member), "its index", [&](const char* data, std::size_t size) {
        if (!out.write(data, static_cast<std::streamsize>(size)))
            throw LauncherError("Cannot write " + to_qstring(target).toStdString() + ".");
    });
    in.seekg(static_cast<std::streamoff>(file.member.offset));
    std::string block(std::size_t{1} << 20, '\0');
    // Only member.length bytes from the member's offset are read, in 1 MiB blocks; a read that
    // yields nothing before then means the archive is shorter than its index says, and without the
    // throw the loop would never end.
    for (std::uint64_t left = file.member.length; left > 0;) {
        in.read(block.data(), static_cast<std::streamsize>(std::min<std::uint64_t>(left, block.size())));
        const auto got = static_cast<std::size_t>(in.gcount());
        if (got == 0)
            throw LauncherError("The archive " + where + " ends inside " + file.member.name + ".");
        reader.feed(block.data(), got);
        left -= got;
    }
    reader.finish();
    // Closing before the check makes a failed final flush show as a write error rather than
    // leaving a short base file.
    out.close();
    if (!out)
        throw LauncherError("Cannot write " + to_qstring(target).toStdString() + ".");
}

// A changed file and what players have of it now.
struct Change {
    // Both pointers point into build's local folder list and the published content map, so a
    // Change is valid only inside the build call that made it.
    const FolderFile* file = nullptr;
    const PublishedFile* published = nullptr;
};

// members_, changes_ and built_ only grow and are never cleared, so each builder serves one build
// call.
class ReleaseBuilder {
public:
    ReleaseBuilder(const ReleaseRequest& request, ReleaseResult& result)
        : request_(request)
        , result_(result)
        , player_files_(request.exclude)
    {
    }

    std::optional<BuiltUpdate> build(const fs::path& dir, const Manifest& manifest, const fs::path& archive,
                                     const std::string& id)
    {
        // Runs first, so an id with later updates fails before the folder is read.
        const bool replaces = replaces_update(manifest, id);
        const PublishedContent content = published_content(dir, manifest, id);
        ClientFolder folder = client_folder_files(request_.folder, player_files_);
        result_.left_out = std::move(folder.left_out);
        result_.left_out_rules = left_out_summary(player_files_, result_.left_out);
        _compare(folder.files, content);
        // An unchanged folder under the last update's id would publish an empty replacement that
        // takes that update back, so that case throws; under a new id nothing is returned and
        // publish_built_update changes nothing.
        if (result_.added.empty() && result_.changed.empty() && result_.deleted.empty()) {
            if (replaces)
                throw LauncherError("The folder holds what was published before update '" + id +
                                    "'; a release cannot take an update back. Publish the folder under a new id.");
            return std::nullopt;
        }
        // The work folder sits beside the archive and lives until build returns, after
        // write_release_archive has read the patch files out of it.
        QTemporaryDir work(to_qstring(archive.parent_path() / ".release-XXXXXX"));
        if (!work.isValid())
            throw LauncherError("Cannot create a temporary folder in " +
                                to_qstring(archive.parent_path()).toStdString() + ": " +
                                work.errorString().toStdString());
        const fs::path work_root = fs::weakly_canonical(to_path(work.path()));
        for (const Change& change : changes_)
            _patch(change, work_root);
        write_release_archive(archive, members_);
        return std::move(built_);
    }

private:
    void _compare(const std::vector<FolderFile>& files, const PublishedContent& content)
    {
        // Folder files are matched to published ones by game_name_key, and a changed file keeps
        // the published name as its member name, so its archive name stays the one players already
        // have.
        std::map<std::string, const FolderFile*> by_key;
        for (const FolderFile& file : files) {
            const std::string key = game_name_key(file.name);
            by_key.emplace(key, &file);
            const auto published = content.find(key);
            if (published == content.end()) {
                result_.added.push_back(file.name);
                members_.push_back({file.name, file.path, store_unpacked(file.path)});
            } else if (published->second.sha256 != file.sha256) {
                result_.changed.push_back(published->second.name);
                members_.push_back({published->second.name, file.path, store_unpacked(file.path)});
                changes_.push_back({&file, &published->second});
            }
        }
        for (const auto& [key, published] : content) {
            // Files players keep as their own are never deleted from them, even when this folder
            // lacks them.
            if (by_key.count(key) == 0 && !player_files_.leaves_out(published.name)) {
                result_.deleted.push_back(published.name);
                built_.deletions.push_back({published.name, published.sha256, published.size});
            }
        }
        // Sorted so the lists and the entry's deletions come out in a fixed order whatever order
        // the folder was listed in.
        std::sort(result_.added.begin(), result_.added.end());
        std::sort(result_.changed.begin(), result_.changed.end());
        std::sort(result_.deleted.begin(), result_.deleted.end());
        std::sort(built_.deletions.begin(), built_.deletions.end(),
                  [](const PublishedDeletion& a, const PublishedDeletion& b) { return a.path < b.path; });
    }

    // A patch from the published version of a large changed file, kept when it is at most a quarter of the member
    // it spares players.
    void _patch(const Change& change, const fs::path& work_root)
    {
        const FolderFile& file = *change.file;
        const PublishedFile& published = *change.published;
        // Example: with the default 4 MiB threshold, a changed 3 MiB file gets only its full
        // member; a file or published version above MAX_PATCH_BASE also gets no patch.
        if (file.size < request_.patch_threshold || file.size > MAX_PATCH_BASE || published.size > MAX_PATCH_BASE)
            return;
        // Always found: _compare pushed a member under this published name for every change.
        const auto member = std::find_if(members_.begin(), members_.end(),
                                         [&](const ReleaseMember& m) { return m.name == published.name; });
        // full is what players would fetch without a patch: the file's size when it is stored, its
        // deflated size otherwise. Example: a stored 40 MiB file allows a patch of at most 10 MiB,
        // and no patch is kept otherwise.
        const std::uint64_t full = member->store ? file.size : deflated_size(file.path);
        // One base file is reused for every change and removed before the next one.
        const fs::path base = work_root / "base";
        read_published(published, base);
        const std::optional<std::string> patch = make_binary_patch(base, file.path, full / 4);
        fs::remove(base);
        if (!patch)
            return;
        // Numbered by the patches kept so far, so each patch file in the work folder has its own
        // name.
        const fs::path patch_file = work_root / ("patch-" + std::to_string(built_.patches.size()));
        std::ofstream out(patch_file, std::ios::binary | std::ios::trunc);
        out.write(patch->data(), static_cast<std::streamsize>(patch->size()));
        out.close();
        if (!out)
            throw LauncherError("Cannot write " + to_qstring(patch_file).toStdString() + ".");
        const std::string name = std::string(PATCH_FOLDER) + published.name + ".zst";
        // The patch member is stored rather than deflated, and the file's full member stays in the
        // archive as well.
        members_.push_back({name, patch_file, true});
        built_.patches.push_back({published.name, name, published.sha256, published.size, file.sha256});
        result_.patched.push_back(published.name);
    }

    const ReleaseRequest& request_;
    ReleaseResult& result_;
    const PlayerFiles player_files_;
    std::vector<ReleaseMember> members_;
    std::vector<Change> changes_;
    BuiltUpdate built_;
};

// What a player who is up to date fetches: each patched file's patch, each other file's full member.
std::uint64_t up_to_date_bytes(const ReleaseResult& result, const ArchiveIndex& index)
{
    // Each patch's path takes its patch member's length in place of the full member's, so a
    // changed file with a 3 MiB patch counts 3 MiB; a name missing from the index counts 0.
    std::map<std::string, std::uint64_t> lengths;
    for (const IndexedMember& member : index.members)
        lengths[member.name] = member.length;
    for (const IndexedPatch& patch : index.patches)
        lengths[patch.path] = lengths[patch.member];
    std::uint64_t total = 0;
    for (const auto* names : {&result.added, &result.changed}) {
        for (const std::string& name : *names)
            total += lengths[name];
    }
    return total;
}

} // namespace

ReleaseResult publish_release(const fs::path& dir, const ReleaseRequest& request, const SigningKeys& keys)
{
    const std::string id = checked_update_id(request.id);
    ReleaseResult result;
    ReleaseBuilder builder(request, result);
    const std::optional<PublishResult> published = publish_built_update(
        dir, id, request.name,
        [&](const Manifest& manifest, const fs::path& archive) { return builder.build(dir, manifest, archive, id); },
        keys);
    // With nothing published, result still holds the left-out files and the empty comparison, and
    // published keeps its empty url.
    if (published) {
        result.published = *published;
        // _patch appends in the order changes were found, so patched is sorted only here.
        std::sort(result.patched.begin(), result.patched.end());
        result.up_to_date_bytes = up_to_date_bytes(result, published->index);
    }
    return result;
}
