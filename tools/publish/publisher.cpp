/*
 * Publishes files into the content folder and rewrites its signed manifest so that no new file
 * reaches its final name until the whole edited manifest checks out. Each publish_* entry point
 * validates its arguments, then calls publish with a Fill that writes the new bytes into a hidden
 * StagedFile and an Edit that merges the file's url, sha256 and size into the right manifest
 * entry. publish holds the folder's PublishLock throughout, stages an index beside archives and,
 * for the client and updates, a file list. It then runs check_manifest against the staged files,
 * and only then commits them and writes the manifest. withdraw_update, clear_motd, resign_content
 * and rotate_key take the same lock and follow the same check-then-write path without staging
 * files.
 */
#include "publisher.h"

#include "archive_index.h"
#include "archive_probe.h"
#include "config_store.h"
#include "content_hashes.h"
#include "content_paths.h"
#include "launcher_error.h"
#include "locations.h"
#include "manifest_signature.h"
#include "path_text.h"
#include "published_launcher.h"
#include "published_targets.h"
#include "sha256.h"
#include "timestamps.h"

#include <QLockFile>

#include <algorithm>
#include <fstream>
#include <functional>
#include <optional>

namespace fs = std::filesystem;

namespace {

// Example: a target client.zip stages as .client.zip.publishing in the same folder, so commit's
// rename stays within that folder.
fs::path staged_path_for(const fs::path& target)
{
    fs::path name(".");
    name += target.filename();
    name += ".publishing";
    return target.parent_path() / name;
}

// The new file waits beside its final place, hidden, until the manifest that names it is known good.
class StagedFile {
public:
    // Creates the target's folder up front, so both the staged write and the later rename have
    // somewhere to go.
    explicit StagedFile(const fs::path& target)
        : target_(target)
        , path_(staged_path_for(target))
    {
        safe_mkdir(target.parent_path());
    }
    // An uncommitted file is removed on any exit, including a throw from the manifest check;
    // errors while removing it are ignored.
    ~StagedFile()
    {
        std::error_code ec;
        if (!committed_)
            fs::remove(path_, ec);
    }
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    // Overwrites a staged copy left by an earlier run, since the staged name is fixed for each
    // target.
    void copy_from(const fs::path& source)
    {
        std::error_code ec;
        if (!fs::is_regular_file(source, ec))
            throw LauncherError("Cannot read " + to_qstring(source).toStdString() + ": no such file.");
        fs::copy_file(source, path_, fs::copy_options::overwrite_existing, ec);
        if (ec)
            throw LauncherError("Cannot copy " + to_qstring(source).toStdString() + ": " + ec.message());
    }
    // The stream is closed before it is tested, so a failure while flushing the last bytes counts
    // as a write error.
    void write_text(const std::string& text)
    {
        std::ofstream out(path_, std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        out.close();
        if (!out)
            throw LauncherError("Cannot write " + to_qstring(path_).toStdString() + ".");
    }
    // std::filesystem::rename replaces an existing file at the target, so republishing a url swaps
    // the old bytes out. committed_ is set only after the move succeeds, so a failed move is still
    // cleaned up by the destructor.
    void commit()
    {
        std::error_code ec;
        fs::rename(path_, target_, ec);
        if (ec)
            throw LauncherError("Cannot move " + to_qstring(path_).toStdString() + " into place: " + ec.message());
        committed_ = true;
    }
    const fs::path& path() const { return path_; }

private:
    fs::path target_;
    fs::path path_;
    bool committed_ = false;
};

// One writer at a time per content folder, across processes; a lock left by a crashed run goes stale.
class PublishLock {
public:
    // The lock file lives in the manifest folder. tryLock waits up to 15000 ms for another holder
    // before this throws, and the QLockFile member releases the lock when the object is destroyed.
    explicit PublishLock(const fs::path& dir)
        : file_(to_qstring(dir / "manifest" / ".publish.lock"))
    {
        std::error_code ec;
        if (!fs::is_directory(dir / "manifest", ec))
            return; // reading the manifest reports the missing folder
        if (!file_.tryLock(15000))
            throw LauncherError("Another emberhollow-publish is changing " + to_qstring(dir).toStdString() +
                                "; try again.");
    }

private:
    QLockFile file_;
};

// Strips spaces, tabs, CR and LF at both ends; text that is all blank gives "".
std::string trimmed(const std::string& text)
{
    const auto begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos)
        return "";
    return text.substr(begin, text.find_last_not_of(" \t\r\n") - begin + 1);
}

// Reads errors.front(), so callers pass only reports that failed. Three errors give "first (2 more
// problem(s); run check)".
std::string first_errors(const ManifestReport& report)
{
    std::string text = report.errors.front();
    if (report.errors.size() > 1)
        text += " (" + std::to_string(report.errors.size() - 1) + " more problem(s); run check)";
    return text;
}

using Edit = std::function<bool(Manifest&, const Manifest& file_entry)>;
// Fills the staged file, given the manifest as it stands under the lock; false when there is nothing to publish.
using Fill = std::function<bool(StagedFile&, const Manifest&)>;
// Adds what the archive alone does not tell to its index before the text is written.
using AmendIndex = std::function<void(ArchiveIndex&)>;

// The Fill ignores the manifest and always reports something to publish; a missing source throws
// from copy_from instead.
Fill copying(const fs::path& source)
{
    return [source](StagedFile& staged, const Manifest&) {
        staged.copy_from(source);
        return true;
    };
}

// Captures the text by value, so the Fill outlives the caller's string.
Fill writing(const std::string& text)
{
    return [text](StagedFile& staged, const Manifest&) {
        staged.write_text(text);
        return true;
    };
}

// An archive is published with the index of its members beside it.
enum class Content { Text, Archive };

// The index of the staged archive and its text; nothing when the archive cannot be indexed, which the manifest
// check then reports in its own words (or `error` says why, for an archive the check accepts).
std::optional<std::pair<ArchiveIndex, std::string>> index_of(const StagedFile& archive, const AmendIndex& amend,
                                                             std::string& error)
{
    // Only LauncherError is turned into `error`. The amend step runs before the text is made, so
    // whatever it adds is part of the published index.
    try {
        ArchiveIndex index = index_archive(archive.path());
        if (amend)
            amend(index);
        std::string text = archive_index_text(index);
        return std::pair{std::move(index), std::move(text)};
    } catch (const LauncherError& e) {
        error = std::string("Cannot index the archive: ") + e.what();
        return std::nullopt;
    }
}

// The entry of the client ("client") or of an update.
Manifest* listed_entry(Manifest& manifest, const std::string& id)
{
    // operator[] creates the client entry when it is absent, so "client" never gives null. Updates
    // match on their trimmed id, and the first match wins.
    if (id == "client")
        return &manifest["client"];
    const auto updates = manifest.find("updates");
    if (updates == manifest.end() || !updates->is_array())
        return nullptr;
    for (Manifest& entry : *updates) {
        if (trimmed(entry_text(entry, "id")) == id)
            return &entry;
    }
    return nullptr;
}

// Null and non-object entries are left alone, so listed_entry's result can be passed straight in.
void drop_files_list(Manifest* entry)
{
    if (!entry || !entry->is_object())
        return;
    entry->erase(FILES_URL_KEY);
    entry->erase(FILES_SHA256_KEY);
}

// Stages the file list of the entry `id`, published at `url`, and takes out lists that no longer hold.
void stage_files_list(const fs::path& dir, Manifest& manifest, StagedFiles& staged_files, const std::string& id,
                      const std::string& url, std::optional<StagedFile>& staged_list, PublishResult& result)
{
    // Runs after `edit` has put the new entry into the manifest and with the new files staged, so
    // the lists reflect the manifest about to be written.
    const TargetListChanges lists = target_list_changes(dir, manifest, staged_files, id);
    Manifest* entry = listed_entry(manifest, id);
    // Without a list text (content unreadable up to this entry) or without an entry, any list the
    // entry had is removed and the reason goes into the result.
    if (lists.text && entry) {
        const std::string list_url = files_url(url);
        staged_list.emplace(*file_for_url(dir, list_url));
        staged_list->write_text(*lists.text);
        (*entry)[FILES_URL_KEY] = list_url;
        (*entry)[FILES_SHA256_KEY] = sha256_file(staged_list->path());
        // Registered as staged, so the manifest check and the hash step read the new list instead
        // of whatever lies at that url now.
        staged_files[list_url] = staged_list->path();
        result.files_url = list_url;
    } else {
        drop_files_list(entry);
        result.no_files_list = lists.why;
    }
    // Stale lists are removed from their entries only; their files stay in the folder.
    for (const std::string& stale : lists.stale)
        drop_files_list(listed_entry(manifest, stale));
    result.dropped_lists = lists.stale;
}

// Stages the file (and for an archive the index of its members), lets `edit` put its entry into the
// manifest, for the client or an update (`listed_id`) stages its file list, checks the whole manifest with the
// staged files in place, and only then moves the files and writes the manifest. A fill with nothing to publish
// gives a result without url and changes nothing.
PublishResult publish(const fs::path& dir, const std::string& url, const Fill& fill, const Edit& edit,
                      const SigningKeys& keys, Content content = Content::Text, const AmendIndex& amend = {},
                      const std::string& listed_id = {})
{
    // The lock is held until return, covering the read, the staging, the check, the commits and
    // the manifest write.
    PublishLock lock(dir);
    Manifest manifest = read_manifest(dir);
    require_fitting_keys(dir, manifest, keys);
    const std::optional<fs::path> target = file_for_url(dir, url);
    if (!target)
        throw LauncherError("'" + url + "' is not a plain path in the content folder.");
    StagedFile staged(*target);
    // A fill with nothing to publish returns a default result; its empty url is how
    // publish_built_update tells, and the StagedFile destructor removes anything that was staged.
    if (!fill(staged, manifest))
        return {};

    PublishResult result;
    result.url = url;
    std::error_code ec;
    result.size = fs::file_size(staged.path(), ec);
    if (ec)
        throw LauncherError("Cannot read " + to_qstring(staged.path()).toStdString() + ": " + ec.message());
    Manifest entry = Manifest::object();
    entry["url"] = url;
    // Maps urls to their staged paths; set_content_hashes and check_manifest read these instead of
    // the folder's files.
    StagedFiles staged_files = {{url, staged.path()}};
    std::optional<StagedFile> staged_index;
    std::string index_error;
    std::optional<std::pair<ArchiveIndex, std::string>> index;
    // A failed index is not thrown yet: the manifest check runs first so an archive it rejects is
    // reported in its words, and index_error is thrown only when the check passes.
    if (content == Content::Archive)
        index = index_of(staged, amend, index_error);
    // The index hashed the whole archive already.
    result.sha256 = index ? index->first.archive_sha256 : sha256_file(staged.path());
    entry["sha256"] = result.sha256;
    entry["size"] = result.size;
    // With an index, its url and hash join the entry before `edit` merges the entry into the
    // manifest.
    if (index) {
        const std::string url_of_index = index_url(url);
        staged_index.emplace(*file_for_url(dir, url_of_index));
        staged_index->write_text(index->second);
        entry["index_url"] = url_of_index;
        entry["index_sha256"] = sha256_file(staged_index->path());
        staged_files[url_of_index] = staged_index->path();
        result.index = std::move(index->first);
    }
    // `edit` reports whether the entry existed already, which becomes result.replaced.
    result.replaced = edit(manifest, entry);
    std::optional<StagedFile> staged_list;
    // Only the client and update publishes pass a listed_id, so only they get file lists.
    if (!listed_id.empty())
        stage_files_list(dir, manifest, staged_files, listed_id, url, staged_list, result);
    // Hashes are set after the list is staged, so they cover the staged archive, index and list.
    set_content_hashes(dir, manifest, staged_files);

    result.report = check_manifest(dir, manifest, staged_files);
    if (!result.report.consistent())
        throw LauncherError(first_errors(result.report));
    if (!index_error.empty())
        throw LauncherError(index_error);
    // Archive, index and list are moved into place first; the manifest that names them is written
    // last.
    staged.commit();
    if (staged_index)
        staged_index->commit();
    if (staged_list)
        staged_list->commit();
    write_manifest(dir, manifest, keys);
    return result;
}

// Sets url, sha256 and size in `entry`, keeping the places of keys it already has.
void merge_file_entry(Manifest& entry, const Manifest& file_entry)
{
    // Assigning through operator[] keeps existing keys where they stand and appends new ones; keys
    // not in file_entry stay untouched.
    for (const auto& [key, value] : file_entry.items())
        entry[key] = value;
}

// A missing or non-object member is replaced with an empty object, dropping any non-object value
// there.
Manifest& object_member(Manifest& manifest, const char* key)
{
    if (!manifest[key].is_object())
        manifest[key] = Manifest::object();
    return manifest[key];
}

} // namespace

// Rejects NUL bytes, stray continuation bytes, lead bytes beyond the four-byte form, cut-off
// sequences, overlong forms, code points above U+10FFFF and surrogates.
bool is_clean_utf8(const std::string& text)
{
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t extra = 0;
        std::uint32_t code = 0;
        if (c == 0)
            return false;
        if (c < 0x80) {
            ++i;
            continue;
        }
        if ((c & 0xE0) == 0xC0) {
            extra = 1;
            code = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            code = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            code = c & 0x07;
        } else {
            return false;
        }
        // The last continuation byte must still lie inside the text: a two-byte lead as the final
        // byte gives i + 1 == size and fails.
        if (i + extra >= text.size())
            return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (next & 0x3F);
        }
        // The smallest code point each length may encode; e.g. C0 80 decodes to 0, is below 0x80
        // and is rejected as overlong.
        const std::uint32_t smallest[] = {0, 0x80, 0x800, 0x10000};
        if (code < smallest[extra] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

// Publishes the archive at CLIENT_URL with an index and, through the listed id "client", the
// client's file list.
PublishResult publish_client(const fs::path& dir, const fs::path& archive, const SigningKeys& keys)
{
    return publish(
        dir, CLIENT_URL, copying(archive),
        [](Manifest& manifest, const Manifest& file_entry) {
            // Only a non-empty client object counts as already there, so an empty placeholder
            // makes this a first publish.
            const bool had =
                manifest.contains("client") && manifest["client"].is_object() && !manifest["client"].empty();
            merge_file_entry(object_member(manifest, "client"), file_entry);
            return had;
        },
        keys, Content::Archive, {}, "client");
}

namespace {

// Sets the update's entry with `set`: the entry of its id where it stands, or a new one at the end. True when the
// entry was there.
bool edit_update_entry(Manifest& manifest, const std::string& id, const std::function<void(Manifest&)>& set)
{
    // A missing or non-array "updates" member becomes an empty array first, discarding what it
    // held.
    if (!manifest["updates"].is_array())
        manifest["updates"] = Manifest::array();
    Manifest& updates = manifest["updates"];
    for (Manifest& entry : updates) {
        // Non-object entries and entries without a string id are skipped; ids compare trimmed, so
        // " v1 " matches "v1".
        const Manifest old_id = entry.is_object() ? entry.value("id", Manifest()) : Manifest();
        if (old_id.is_string() && trimmed(old_id.get<std::string>()) == id) {
            set(entry);
            return true;
        }
    }
    Manifest entry = Manifest::object();
    set(entry);
    updates.push_back(std::move(entry));
    return false;
}

void set_update_entry(Manifest& entry, const std::string& id, const std::optional<std::string>& name,
                      const Manifest& file_entry, const std::string& released_at)
{
    // Keys not set here, such as deletions or a file list, keep their values in a replaced entry,
    // and the name is kept when none is given.
    entry["id"] = id;
    if (name)
        entry["name"] = *name;
    merge_file_entry(entry, file_entry);
    entry["released_at"] = released_at;
}

// Each deletion keeps its path and sha256; size is written only when it is known.
Manifest deletions_entry(const std::vector<PublishedDeletion>& deletions)
{
    Manifest list = Manifest::array();
    for (const PublishedDeletion& deletion : deletions) {
        Manifest item = Manifest::object();
        item["path"] = deletion.path;
        item["sha256"] = deletion.sha256;
        if (deletion.size)
            item["size"] = *deletion.size;
        list.push_back(std::move(item));
    }
    return list;
}

void check_update_name(const std::optional<std::string>& name)
{
    // A name that is absent passes; one that is given must be clean UTF-8.
    if (name && !is_clean_utf8(*name))
        throw LauncherError("The update name is not UTF-8 text.");
}

} // namespace

// The id is trimmed before it is checked, and the trimmed form is what is stored; "client" is
// refused because the file lists use it for the client's entry.
std::string checked_update_id(const std::string& id)
{
    const std::string checked = trimmed(id);
    if (!is_safe_id(checked))
        throw LauncherError("Update id '" + id +
                            "' must be 1 to 64 letters, digits, '.', '_' or '-', not beginning with '.'.");
    if (checked == "client")
        throw LauncherError("Update id 'client' names the client's file list; give the update another id.");
    return checked;
}

// Only the last update can go. No files are deleted: the entry leaves the manifest, which is
// rehashed, checked and written, and the result names the newest remaining entry and whether it
// names a file list.
WithdrawResult withdraw_update(const fs::path& dir, const std::string& id_text, const SigningKeys& keys)
{
    const std::string id = checked_update_id(id_text);
    PublishLock lock(dir);
    Manifest manifest = read_manifest(dir);
    require_fitting_keys(dir, manifest, keys);
    Manifest* entry = listed_entry(manifest, id);
    if (!entry)
        throw LauncherError("There is no update '" + id + "' to withdraw.");
    Manifest& updates = manifest["updates"];
    // listed_entry returns a pointer into this same array, so comparing its address with back()
    // tells whether it is the last entry.
    if (entry != &updates.back())
        throw LauncherError("Update '" + id +
                            "' has later updates after it, whose file lists hold what it published; only the last "
                            "update can be withdrawn.");
    updates.erase(updates.size() - 1);
    set_content_hashes(dir, manifest);
    WithdrawResult result;
    result.report = check_manifest(dir, manifest);
    if (!result.report.consistent())
        throw LauncherError(first_errors(result.report));
    write_manifest(dir, manifest, keys);
    // With no updates left, the client is the newest entry.
    const Manifest& newest = updates.empty() ? manifest["client"] : updates.back();
    result.newest = updates.empty() ? "client" : trimmed(entry_text(newest, "id"));
    result.listed = newest.is_object() && newest.contains(FILES_URL_KEY);
    return result;
}

// released_at defaults to the current time; a given time is trimmed and must parse as ISO-8601
// before anything is locked.
PublishResult publish_update(const fs::path& dir, const UpdateRequest& request, const SigningKeys& keys)
{
    const std::string id = checked_update_id(request.id);
    std::string released_at = now_iso();
    if (request.released_at) {
        released_at = trimmed(*request.released_at);
        if (!parse_iso_dt(released_at))
            throw LauncherError("Release time '" + *request.released_at +
                                "' is not an ISO-8601 time such as 2025-03-01T14:05:09+01:00.");
    }
    check_update_name(request.name);

    return publish(
        dir, update_url(id), copying(request.archive),
        [&](Manifest& manifest, const Manifest& file_entry) {
            return edit_update_entry(manifest, id, [&](Manifest& entry) {
                set_update_entry(entry, id, request.name, file_entry, released_at);
            });
        },
        keys, Content::Archive, {}, id);
}

// The builder writes the archive straight into the staged path and may return nothing, in which
// case publish changes nothing and this returns nothing. Its patches go into the archive index
// through the amend step, and its deletions replace those of the entry.
std::optional<PublishResult> publish_built_update(const fs::path& dir, const std::string& id_text,
                                                  const std::optional<std::string>& name, const UpdateBuilder& build,
                                                  const SigningKeys& keys)
{
    const std::string id = checked_update_id(id_text);
    check_update_name(name);
    std::optional<BuiltUpdate> built;
    PublishResult result = publish(
        dir, update_url(id),
        [&](StagedFile& staged, const Manifest& manifest) {
            // `built` is captured by reference and read later by the amend and edit lambdas, which
            // publish runs only after this fill returned true.
            built = build(manifest, staged.path());
            return built.has_value();
        },
        [&](Manifest& manifest, const Manifest& file_entry) {
            return edit_update_entry(manifest, id, [&](Manifest& entry) {
                set_update_entry(entry, id, name, file_entry, now_iso());
                // Deletions are always set or cleared here, so a rebuilt update never keeps an
                // older deletion list.
                if (built->deletions.empty())
                    entry.erase("deletions");
                else
                    entry["deletions"] = deletions_entry(built->deletions);
            });
        },
        keys, Content::Archive, [&](ArchiveIndex& index) { index.patches = built->patches; }, id);
    if (result.url.empty())
        return std::nullopt;
    return result;
}

PublishResult publish_addons(const fs::path& dir, const std::string& profile, const fs::path& archive,
                             const SigningKeys& keys)
{
    // Add-on archives get an index but no file list, since publish is called without a listed id.
    if (!is_profile_name(profile))
        throw LauncherError("Unknown add-on profile '" + profile + "'; use minimal or full.");
    return publish(
        dir, addons_url(profile), copying(archive),
        [&](Manifest& manifest, const Manifest& file_entry) {
            Manifest& profiles = object_member(manifest, "addon_profiles");
            const bool had = profiles.contains(profile);
            // A non-object value under the profile is replaced, so the merge always works on an
            // object.
            if (!had || !profiles[profile].is_object())
                profiles[profile] = Manifest::object();
            merge_file_entry(profiles[profile], file_entry);
            return had;
        },
        keys, Content::Archive);
}

PublishResult publish_launcher(const fs::path& dir, const std::string& version, const std::string& platform,
                               const fs::path& archive, const SigningKeys& keys)
{
    if (!is_version_text(version))
        throw LauncherError("Launcher version '" + version + "' is not a version such as 1.4.0.");
    const std::vector<std::string>& platforms = launcher_platforms();
    if (std::find(platforms.begin(), platforms.end(), platform) == platforms.end())
        throw LauncherError("Unknown launcher platform '" + platform + "'; use windows-x64, linux-x86_64 or macos.");
    // Refused unless the keys can sign and the folder is already signed.
    if (!keys.signs() || !is_signed_folder(dir, read_manifest(dir)))
        throw LauncherError("A launcher is published only into signed content, which launchers check before they "
                            "run it: sign the folder first (resign --key KEYFILE) and publish with --key.");
    // Launchers refuse an archive without their executable at its top; the operator hears it now instead.
    if (platform != "macos") {
        const std::string executable = launcher_executable_name(platform == "windows-x64");
        // Names are compared whole, so a match means the executable is a top-level member and not
        // inside a folder.
        const std::vector<std::string> names = zip_member_names(archive);
        if (std::find(names.begin(), names.end(), executable) == names.end())
            throw LauncherError("The archive holds no " + executable + " at its top: zip the contents of the " +
                                "launcher's folder (app-VERSION), not the folder itself.");
    }
    return publish(
        dir, "/launcher/" + platform + "/emberhollow-" + version + ".zip",
        [&](StagedFile& staged, const Manifest&) {
            staged.copy_from(archive);
            return true;
        },
        [&](Manifest& manifest, const Manifest& file_entry) {
            Manifest& entry = object_member(manifest, "launcher");
            const std::string published =
                entry.value("version", Manifest()).is_string() ? entry["version"].get<std::string>() : std::string();
            // A newer published version refuses this one. An equal version adds or replaces its
            // platform; a different one starts a fresh entry, dropping the other platforms'
            // archives.
            if (is_newer_version(published, version))
                throw LauncherError("Version " + version + " is older than the published launcher " + published +
                                    "; launchers never go back.");
            if (published != version)
                entry = Manifest{{"version", version}, {"platforms", Manifest::object()}};
            // `had` tells whether this platform was there within the current version's entry.
            const bool had = entry["platforms"].contains(platform);
            entry["platforms"][platform] = file_entry;
            return had;
        },
        keys, Content::Archive);
}

// The text is taken by value so a newline can be appended; only the url goes into
// realmlist_templates.
PublishResult publish_realmlist(const fs::path& dir, const std::string& mode, std::string text, const SigningKeys& keys)
{
    if (!is_network_mode(mode))
        throw LauncherError("Unknown network mode '" + mode + "'; use lan or tailscale.");
    if (trimmed(text).empty())
        throw LauncherError("The realmlist template is empty.");
    if (!is_clean_utf8(text))
        throw LauncherError("The realmlist template is not UTF-8 text.");
    // Exactly one newline is added, and only when the text lacks one; the text is non-empty here
    // since blank text was refused above.
    if (text.back() != '\n')
        text += '\n';
    return publish(
        dir, realmlist_url(mode), writing(text),
        [&](Manifest& manifest, const Manifest& file_entry) {
            Manifest& templates = object_member(manifest, "realmlist_templates");
            const bool had = templates.contains(mode);
            templates[mode] = file_entry["url"];
            return had;
        },
        keys);
}

// The text is published as given, with no newline added, and only its url goes into motd_url;
// `had` is true when a non-empty motd_url was there.
PublishResult publish_motd(const fs::path& dir, const std::string& text, const SigningKeys& keys)
{
    if (trimmed(text).empty())
        throw LauncherError("The message of the day is empty; use --clear to stop showing one.");
    if (!is_clean_utf8(text))
        throw LauncherError("The message of the day is not UTF-8 text.");
    return publish(
        dir, MOTD_URL, writing(text),
        [](Manifest& manifest, const Manifest& file_entry) {
            const bool had =
                manifest.value("motd_url", Manifest()).is_string() && !manifest["motd_url"].get<std::string>().empty();
            manifest["motd_url"] = file_entry["url"];
            return had;
        },
        keys);
}

ManifestReport clear_motd(const fs::path& dir, const SigningKeys& keys)
{
    PublishLock lock(dir);
    Manifest manifest = read_manifest(dir);
    require_fitting_keys(dir, manifest, keys);
    // An empty motd_url means no message; the earlier message's file is not removed.
    manifest["motd_url"] = "";
    set_content_hashes(dir, manifest);
    ManifestReport report = check_manifest(dir, manifest);
    if (!report.consistent())
        throw LauncherError(first_errors(report));
    write_manifest(dir, manifest, keys);
    return report;
}

namespace {

// The folder's manifest, to be signed again by `keys`. Checked before the hashes are set: a file changed by
// hand is reported, not signed. Setting them then only adds those a folder published before hashes were kept
// lacks. The caller holds the folder's lock.
Manifest manifest_to_resign(const fs::path& dir, const SigningKeys& keys, ManifestReport& report)
{
    Manifest manifest = read_manifest(dir);
    require_fitting_keys(dir, manifest, keys);
    report = check_manifest(dir, manifest);
    if (!report.consistent())
        throw LauncherError(first_errors(report));
    set_content_hashes(dir, manifest);
    return manifest;
}

} // namespace

// Needs a signing key; the manifest is checked as it stands before it is signed again.
ManifestReport resign_content(const fs::path& dir, const SigningKeys& keys)
{
    if (!keys.signs())
        throw LauncherError("Signing needs a key: give --key KEYFILE (or set EMBERHOLLOW_PUBLISH_KEY).");
    PublishLock lock(dir);
    ManifestReport report;
    Manifest manifest = manifest_to_resign(dir, keys, report);
    write_manifest(dir, manifest, keys);
    return report;
}

std::string rotate_key(const fs::path& dir, const std::string& new_key_pem, const SigningKeys& keys)
{
    if (!keys.signs())
        throw LauncherError("A rotation is signed with the key players trust now: give --key OLDKEYFILE.");
    const std::string next_key = public_key_of(new_key_pem);
    // Compared by public key, not by PEM text.
    if (next_key == public_key_of(keys.key_pem))
        throw LauncherError("The new key is the key players trust now; make a new one with keygen.");
    PublishLock lock(dir);
    ManifestReport report;
    Manifest manifest = manifest_to_resign(dir, keys, report);
    // The new key's public half is recorded as next_key, and the manifest is written with
    // SigningKeys made of the current key, the new key's PEM and the current expires_in_days.
    manifest["next_key"] = next_key;
    write_manifest(dir, manifest, {keys.key_pem, new_key_pem, keys.expires_in_days});
    return next_key;
}
