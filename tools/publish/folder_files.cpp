#include "folder_files.h"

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
}

// The game runs on Windows, which finds Wow.exe by any case.
bool has_client_at_top(const fs::path& root)
{
    std::error_code ec;
    for (fs::directory_iterator it(root, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        if (game_name_key(utf8_file_name(it->path().filename())) == game_name_key(WOW_EXE_NAME) &&
            fs::is_regular_file(it->path(), ec))
            return true;
    }
    return false;
}

} // namespace

ClientFolder client_folder_files(const fs::path& folder, const PlayerFiles& player_files)
{
    std::error_code ec;
    if (!fs::is_directory(folder, ec))
        throw LauncherError(text_of(folder) + " is not a folder.");
    const fs::path root = fs::canonical(folder, ec);
    if (ec)
        throw LauncherError("Cannot read " + text_of(folder) + ": " + ec.message());
    if (!has_client_at_top(root))
        throw LauncherError(text_of(folder) + " holds no " + WOW_EXE_NAME +
                            " at its top; give the folder of a complete client.");
    ClientFolder scanned;
    std::vector<FolderFile>& files = scanned.files;
    fs::recursive_directory_iterator it(root, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const fs::directory_entry& entry = *it;
        const bool link = entry.is_symlink(ec);
        if (!link && !entry.is_regular_file(ec))
            continue;
        // Left out before anything else is asked of it: a player's files are theirs, whatever they are.
        std::string name = archive_name(entry.path().lexically_relative(root));
        std::string rule = player_files.rule_for(name);
        // A player's folder may be a link to elsewhere (WTF kept on another disk).
        std::error_code followed;
        if (rule.empty() && link && fs::is_directory(entry.path(), followed)) {
            name += '/';
            rule = player_files.rule_for(name);
        }
        if (!rule.empty()) {
            scanned.left_out.push_back({name, std::move(rule)});
            continue;
        }
        check_name(name, entry.path());
        files.push_back({name, link ? link_target(entry.path(), root) : entry.path(), 0, {}});
    }
    if (ec)
        throw LauncherError("Cannot read " + text_of(folder) + ": " + ec.message());
    std::sort(scanned.left_out.begin(), scanned.left_out.end(),
              [](const LeftOutFile& a, const LeftOutFile& b) { return a.name < b.name; });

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
    for (FolderFile& file : files) {
        file.size = fs::file_size(file.path, ec);
        if (ec)
            throw LauncherError("Cannot read " + text_of(file.path) + ": " + ec.message());
        file.sha256 = sha256_file(file.path);
    }
    return scanned;
}
