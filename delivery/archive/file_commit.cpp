/*
 * Swaps staged files into an install folder so that an archive lands whole or not at all, and
 * undoes a swap a crash cut short. The constructor makes a uniquely named staging folder below the
 * root; stage(), remove() and add_folder() only record entries, and a file's position in files_
 * names its staged copy "i" and its kept-aside original "old-i". commit() writes a journal marked
 * SWAPPING, moves each old file aside and each staged file in, then marks the journal SWAPPED.
 * roll_back() serves both a failed commit() and finish_interrupted_commits(), which reads leftover
 * journals on a later start.
 */
#include "file_commit.h"

#include "config_store.h"
#include "delivery_log.h"
#include "launcher_error.h"
#include "locations.h"
#include "path_text.h"
#include "replace_file.h"

#include <QUuid>

#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// Only a journal whose state reads SWAPPING leads to a rollback on recovery; otherwise the staging
// folder, with any kept-aside files, is just removed.
const char* const JOURNAL = "journal.json";
const char* const SWAPPING = "swapping";
const char* const SWAPPED = "swapped";

std::mutex hook_mutex;
std::function<void(int)> step_hook;

// The hook is copied under the lock and called outside it. With one replaced file the steps are 0
// before the journal, 1 and 2 before the two renames, 3 before SWAPPED and 4 before the staging
// folder goes.
void step(int& number)
{
    std::function<void(int)> hook;
    {
        std::lock_guard lock(hook_mutex);
        hook = step_hook;
    }
    if (hook)
        hook(number);
    ++number;
}

// symlink_status makes a dangling link count as present; a failed lookup counts as absent.
bool present(const fs::path& path)
{
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error));
}

fs::path backup_of(const fs::path& staging, std::size_t i)
{
    return staging / path_from_utf8("old-" + std::to_string(i));
}

fs::path staged_of(const fs::path& staging, std::size_t i)
{
    return staging / path_from_utf8(std::to_string(i));
}

std::string relative_text(const fs::path& path, const fs::path& root)
{
    return utf8_file_name(path.lexically_relative(root));
}

// A journal is read back from the install folder: a name that leaves it is not ours.
std::optional<fs::path> below(const fs::path& root, const std::string& relative)
{
    // The name is normalized before the checks, so "a/../../x" becomes "../x" and is refused,
    // while "a/../b" becomes "b" and is accepted.
    const fs::path rel = path_from_utf8(relative).lexically_normal();
    if (relative.empty() || rel.is_absolute() || rel.has_root_name() || rel.has_root_directory() ||
        rel.begin() == rel.end() || *rel.begin() == "..")
        return std::nullopt;
    return root / rel;
}

struct JournalFile {
    fs::path target;
    bool existed = false;
    bool removed = false;
};

// Puts back what a swap moved, entry by entry from its state on disk, so it is right however far the swap got and
// however often it is run. False when something could not be put back.
bool roll_back(const fs::path& staging, const std::vector<JournalFile>& files, const std::vector<fs::path>& folders)
{
    bool whole = true;
    // Entries are undone last first, the reverse of the order commit() moved them.
    for (std::size_t i = files.size(); i-- > 0;) {
        const fs::path& target = files[i].target;
        const fs::path backup = backup_of(staging, i);
        // An entry whose journal name was refused keeps its index but cannot be put back.
        if (target.empty())
            continue;
        std::error_code error;
        try {
            // A kept-aside copy means the target was moved away: whatever now stands there is
            // removed and the copy renamed back.
            if (present(backup)) {
                if (present(target)) {
                    clear_read_only(target);
                    fs::remove(target, error);
                }
                rename_patiently(backup, target);
            } else if (!files[i].existed && !files[i].removed && !present(staged_of(staging, i)) && present(target)) {
                fs::remove(target, error);
            }
        } catch (const LauncherError& failure) {
            qCWarning(lcDelivery).noquote()
                << "Putting back" << normal_path_text(target) << "failed:" << failure.what();
            whole = false;
        }
        if (error) {
            qCWarning(lcDelivery).noquote()
                << "Removing" << normal_path_text(target) << "failed:" << QString::fromStdString(error.message());
            whole = false;
        }
    }
    // Children are removed before their parents; fs::remove only removes an empty folder, so a
    // folder holding other files stays.
    for (auto folder = folders.rbegin(); folder != folders.rend(); ++folder) {
        std::error_code ignored;
        fs::remove(*folder, ignored); // only when empty
    }
    return whole;
}

} // namespace

void FileCommit::set_step_hook(std::function<void(int)> hook)
{
    std::lock_guard lock(hook_mutex);
    step_hook = std::move(hook);
}

FileCommit::FileCommit(fs::path root)
    : root_(fs::weakly_canonical(fs::absolute(root)))
{
    // Recorded before the folder is made, so only a root this object made is ever removed again.
    created_root_ = !present(root_);
    safe_mkdir(root_);
    staging_ = root_ / path_from_utf8(STAGING_PREFIX + QUuid::createUuid().toString(QUuid::Id128).toStdString());
    try {
        safe_mkdir(staging_);
    } catch (...) {
        std::error_code ignored;
        if (created_root_)
            fs::remove(root_, ignored);
        throw;
    }
}

FileCommit::~FileCommit()
{
    // A failed rollback keeps the journal and kept-aside files for finish_interrupted_commits().
    if (!keep_staging_)
        remove_tree(staging_);
    std::error_code ignored;
    // A committed swap keeps the root even though this object made it.
    if (created_root_ && !committed_)
        fs::remove(root_, ignored); // only when empty
}

fs::path FileCommit::_staged(std::size_t i) const
{
    return staged_of(staging_, i);
}

fs::path FileCommit::stage(const fs::path& target)
{
    files_.push_back({target, false, false});
    return _staged(files_.size() - 1);
}

void FileCommit::remove(const fs::path& target)
{
    files_.push_back({target, false, true});
}

fs::path FileCommit::scratch()
{
    // Scratch names never collide with the numbered staged files or the "old-" backups.
    return staging_ / path_from_utf8("scratch-" + std::to_string(scratch_files_++));
}

void FileCommit::add_folder(const fs::path& folder)
{
    folders_.push_back(folder);
}

// Targets are stored relative to the root, so below() can refuse on reading any name that leaves
// it.
void FileCommit::_write_journal(const char* state) const
{
    Settings journal = Settings::object();
    journal["state"] = state;
    Settings files = Settings::array();
    for (const File& file : files_)
        files.push_back(Settings{
            {"target", relative_text(file.target, root_)}, {"existed", file.existed}, {"removed", file.removed}});
    journal["files"] = std::move(files);
    Settings folders = Settings::array();
    for (const fs::path& folder : folders_)
        folders.push_back(relative_text(folder, root_));
    journal["folders"] = std::move(folders);
    write_file_atomically(staging_ / JOURNAL, journal.dump(1) + "\n");
}

void FileCommit::commit()
{
    // The folders this swap makes, parents first, so a rollback can remove them again.
    std::vector<fs::path> wanted = folders_;
    for (const File& file : files_) {
        if (!file.removed)
            wanted.push_back(file.target.parent_path());
    }
    std::vector<fs::path> missing;
    std::set<fs::path> seen;
    for (const fs::path& folder : wanted) {
        std::vector<fs::path> chain;
        // Walks up from each wanted folder until the root, a folder already listed, or one on
        // disk; reversed, the chain puts parents first. With root/a present, root/a/b/c adds b
        // then c.
        for (fs::path at = folder; at != root_ && at.has_relative_path() && !seen.count(at) && !present(at);
             at = at.parent_path())
            chain.push_back(at);
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
            seen.insert(*it);
            missing.push_back(*it);
        }
    }
    // Only folders this swap makes are kept, so a rollback never removes one that was there
    // before.
    folders_ = std::move(missing);
    for (File& file : files_)
        file.existed = present(file.target);

    int number = 0;
    step(number);
    // Written before any folder or file is touched, so a crash from here on is recoverable.
    _write_journal(SWAPPING);
    try {
        for (const fs::path& folder : folders_)
            safe_mkdir(folder);
        for (std::size_t i = 0; i < files_.size(); ++i) {
            const File& file = files_[i];
            if (file.existed) {
                std::error_code error;
                // A folder at the target would otherwise be moved aside and replaced by a file.
                if (fs::is_directory(fs::symlink_status(file.target, error)))
                    throw LauncherError("Cannot put " + normal_path_text(file.target).toStdString() +
                                        " in place: a folder of that name is in the way.");
                step(number);
                rename_patiently(file.target, backup_of(staging_, i));
            }
            // A removal only moves the old file aside; nothing staged follows it.
            if (file.removed)
                continue;
            step(number);
            rename_patiently(_staged(i), file.target);
        }
        step(number);
        // From here a restart only deletes the staging folder, which discards the kept-aside
        // originals.
        _write_journal(SWAPPED);
    } catch (const std::exception& error) {
        qCWarning(lcDelivery).noquote() << "Putting files in place in" << normal_path_text(root_)
                                        << "failed:" << error.what();
        std::vector<JournalFile> files;
        for (const File& file : files_)
            files.push_back({file.target, file.existed, file.removed});
        // Only an incomplete rollback swaps the error for one that says files remain; otherwise
        // the original error is rethrown.
        if (!roll_back(staging_, files, folders_)) {
            keep_staging_ = true;
            throw LauncherError(std::string(error.what()) +
                                " Some replaced files could not be put back yet; the next start tries again.");
        }
        throw;
    }
    // Set before the staging folder goes, so the destructor never removes the root after a swap
    // took place.
    committed_ = true;
    step(number);
    remove_tree(staging_);
    qCInfo(lcDelivery).noquote() << "Put" << files_.size() << "files in place or away in" << normal_path_text(root_);
}

bool finish_interrupted_commits(const fs::path& root)
{
    bool whole = true;
    std::error_code error;
    std::vector<fs::path> stagings;
    // A missing or unreadable root ends the loop at once, leaving nothing to recover and true
    // returned; folders are collected before any is removed.
    for (fs::directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
        if (to_qstring(it->path().filename()).startsWith(QString::fromLatin1(FileCommit::STAGING_PREFIX)))
            stagings.push_back(it->path());
    }
    for (const fs::path& staging : stagings) {
        std::ifstream in(staging / JOURNAL, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        const Settings journal = parse_settings_text(text.str());
        if (settings_string(journal, "state") == SWAPPING) {
            std::vector<JournalFile> files;
            std::vector<fs::path> folders;
            const auto listed = journal.find("files");
            if (listed != journal.end() && listed->is_array()) {
                for (const Settings& file : *listed) {
                    const auto flag = [&](const char* key) {
                        const auto it = file.find(key);
                        // A missing or non-boolean flag reads as false.
                        return it != file.end() && it->is_boolean() && it->get<bool>();
                    };
                    const std::optional<fs::path> target = below(root, settings_string(file, "target"));
                    // A position in the list names the staged and kept files; an unusable entry keeps its place.
                    files.push_back({target.value_or(fs::path()), flag("existed"), flag("removed")});
                }
            }
            const auto made = journal.find("folders");
            if (made != journal.end() && made->is_array()) {
                for (const Settings& folder : *made) {
                    if (const std::optional<fs::path> path =
                            folder.is_string() ? below(root, folder.get<std::string>()) : std::nullopt)
                        folders.push_back(*path);
                }
            }
            qCWarning(lcDelivery).noquote()
                << "Putting back the files of an interrupted swap in" << normal_path_text(root);
            // Its staging folder stays so the next start can try again.
            if (!roll_back(staging, files, folders)) {
                whole = false;
                continue;
            }
        }
        remove_tree(staging);
    }
    return whole;
}
