/*
 * Gathers the files of a client folder for publishing. The folder must have the game executable at
 * its top. It is walked recursively, skipping what a launcher keeps for itself at the top and
 * following links only to files inside it. Each name is checked for Windows and for the patch
 * folder. Names with equal game_name_key are rejected, then every file gets its size and SHA-256.
 * The result is sorted by archive name.
 */
#include "folder_files.h"

#include "archive_index.h"
#include "file_commit.h"
#include "folder_lock.h"
#include "kept_members.h"
#include "launcher_error.h"
#include "locations.h"
#include "path_text.h"
#include "published_content.h"
#include "publisher.h"
#include "sha256.h"
#include "windows_names.h"

#include <algorithm>

namespace fs = std::filesystem;

namespace {

std::string text_of(const fs::path& path)
{
    return to_qstring(path).toStdString();
}

bool is_inside(const fs::path& target, const fs::path& root)
{
    // Outside the root the relative path begins with "..", and a path with no relation to it gives
    // an empty one.
    const fs::path relative = target.lexically_relative(root);
    return !relative.empty() && *relative.begin() != "..";
}

// The name archives give the file: its parts as UTF-8 with '/' between them.
std::string archive_name(const fs::path& relative)
{
    std::string name;
    for (const fs::path& part : relative) {
        if (!name.empty())
            name += '/';
        name += utf8_file_name(part);
    }
    return name;
}

// The file a link names, when it stays inside the folder and names a file.
fs::path link_target(const fs::path& link, const fs::path& root)
{
    std::error_code ec;
    // weakly_canonical resolves the whole link chain, so the target is compared with the canonical
    // root.
    const fs::path target = fs::weakly_canonical(link, ec);
    if (ec || !is_inside(target, root))
        throw LauncherError(text_of(link) + " is a link that leads out of the client folder; copy the file in.");
    if (fs::is_directory(target, ec))
        throw LauncherError(text_of(link) + " is a link to a folder; copy the folder in.");
    if (!fs::is_regular_file(target, ec))
        throw LauncherError(text_of(link) + " is a link to no file.");
    return target;
}

void check_name(const std::string& name, const fs::path& path)
{
    if (!is_clean_utf8(name) || !windows_accepts_relative_path(QString::fromUtf8(name)))
        throw LauncherError(text_of(path) + " has a name Windows would not take as that file; rename it.");
    // Rejects any name whose game_name_key begins with that of PATCH_FOLDER.
    if (game_name_key(name).rfind(game_name_key(PATCH_FOLDER), 0) == 0)
        throw LauncherError(text_of(path) + " lies in " + PATCH_FOLDER + ", which the launcher keeps for itself.");
}

// The game runs on Windows, which finds Wow.exe by any case.
bool has_client_at_top(const fs::path& root)
{
    std::error_code ec;
    // Only the top level is looked at. A read error ends the loop and counts as no client.
    for (fs::directory_iterator it(root, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        if (game_name_key(utf8_file_name(it->path().filename())) == game_name_key(WOW_EXE_NAME) &&
            fs::is_regular_file(it->path(), ec))
            return true;
    }
    return false;
}

// What a launcher keeps for itself at the top of a played folder: members it kept, a swap it left, the lock of a
// launcher running there (and the lock file Qt makes beside a stale one while it removes it).
bool launcher_own(const std::string& top_name)
{
    return top_name == KeptMembers::FOLDER || top_name.rfind(FileCommit::STAGING_PREFIX, 0) == 0 ||
           top_name.rfind(FolderLock::FILE_NAME, 0) == 0;
}

} // namespace

std::vector<FolderFile> client_folder_files(const fs::path& folder)
{
    std::error_code ec;
    if (!fs::is_directory(folder, ec))
        throw LauncherError(text_of(folder) + " is not a folder.");
    // The canonical root is used so link targets and relative names are measured against the same
    // path.
    const fs::path root = fs::canonical(folder, ec);
    if (ec)
        throw LauncherError("Cannot read " + text_of(folder) + ": " + ec.message());
    if (!has_client_at_top(root))
        throw LauncherError(text_of(folder) + " holds no " + WOW_EXE_NAME +
                            " at its top; give the folder of a complete client.");
    std::vector<FolderFile> files;
    fs::recursive_directory_iterator it(root, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const fs::directory_entry& entry = *it;
        // A launcher-owned top entry is skipped and, when it is a folder, not descended into.
        if (it.depth() == 0 && launcher_own(utf8_file_name(entry.path().filename()))) {
            it.disable_recursion_pending();
            continue;
        }
        fs::path file = entry.path();
        // For a link, the archive name stays the link's own path but the content is read from its
        // target. Folders are passed over here while the walk goes on inside them.
        if (entry.is_symlink(ec))
            file = link_target(entry.path(), root);
        else if (!entry.is_regular_file(ec))
            continue;
        const std::string name = archive_name(entry.path().lexically_relative(root));
        check_name(name, entry.path());
        files.push_back({name, file, 0, {}});
    }
    if (ec)
        throw LauncherError("Cannot read " + text_of(folder) + ": " + ec.message());

    // After the byte-wise name sort, a second list of pointers is sorted by game_name_key so
    // clashing names end up next to each other. The pointers stay valid because `files` is not
    // resized afterwards.
    std::sort(files.begin(), files.end(), [](const FolderFile& a, const FolderFile& b) { return a.name < b.name; });
    std::vector<const FolderFile*> by_key;
    for (const FolderFile& file : files)
        by_key.push_back(&file);
    std::sort(by_key.begin(), by_key.end(),
              [](const FolderFile* a, const FolderFile* b) { return game_name_key(a->name) < game_name_key(b->name); });
    for (std::size_t i = 1; i < by_key.size(); ++i) {
        if (game_name_key(by_key[i - 1]->name) == game_name_key(by_key[i]->name))
            throw LauncherError(by_key[i - 1]->name + " and " + by_key[i]->name +
                                " are one file on Windows; keep one of them.");
    }
    // Sizes and hashes come last, so no file is hashed when any name check fails.
    for (FolderFile& file : files) {
        file.size = fs::file_size(file.path, ec);
        if (ec)
            throw LauncherError("Cannot read " + text_of(file.path) + ": " + ec.message());
        file.sha256 = sha256_file(file.path);
    }
    return files;
}
