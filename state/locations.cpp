/*
 * Works out where the launcher keeps its files and where a client install may be. The locations
 * are computed once from environment variables and the home folder, then cached behind a mutex
 * that also guards the asset-folder override. reload_locations recomputes them. The other
 * functions look for the client executable, the launcher's folder and its assets, turning
 * file-system errors into "not found". safe_mkdir is the exception, since it throws LauncherError.
 */
#include "locations.h"

#include "launcher_error.h"
#include "path_text.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QtGlobal>

#include <fstream>
#include <mutex>

namespace fs = std::filesystem;

namespace {

std::mutex g_locations_mutex;
std::optional<Locations> g_locations;
fs::path g_assets_override;

fs::path env_folder_or_home(const char* name)
{
    // An unset or empty variable falls back to the home folder. Where APPDATA and LOCALAPPDATA are
    // absent, both the config and cache folders end up under the home.
    const QString value = qEnvironmentVariable(name);
    if (!value.isEmpty())
        return to_path(value);
    return to_path(QDir::homePath());
}

Locations compute_locations()
{
    Locations loc;
    loc.CONFIG_DIR = env_folder_or_home("APPDATA") / APP_NAME;
    loc.CONFIG_PATH = loc.CONFIG_DIR / "config.json";
    loc.CACHE_DIR = env_folder_or_home("LOCALAPPDATA") / APP_NAME / "cache";
#ifdef Q_OS_WIN
    loc.DEFAULT_WOW_GUESS = fs::path(L"C:\\Emberhollow");
#else
    // "C:\Emberhollow" would be a relative folder here; a folder under the home is what a player expects.
    loc.DEFAULT_WOW_GUESS = to_path(QDir::homePath()) / "Games" / APP_NAME;
#endif
    return loc;
}

} // namespace

const Locations& locations()
{
    // The first call computes and caches the locations. Later calls return the cached value until
    // reload_locations replaces it.
    std::lock_guard lock(g_locations_mutex);
    if (!g_locations)
        g_locations = compute_locations();
    return *g_locations;
}

void reload_locations()
{
    std::lock_guard lock(g_locations_mutex);
    g_locations = compute_locations();
}

void safe_mkdir(const fs::path& dir)
{
    std::error_code ec;
    fs::create_directories(dir, ec);
    // create_directories reports no error when the path already exists. The is_directory check
    // therefore catches a file with that name, giving the "a file is in the way" message.
    if (ec || !fs::is_directory(dir))
        throw LauncherError("Cannot create folder " + normal_path_text(dir).toStdString() + ": " +
                            (ec ? ec.message() : std::string("a file is in the way")));
}

std::optional<fs::path> find_wow_exe(const fs::path& dir)
{
    if (dir.empty())
        return std::nullopt;
    // WOW_EXE_NAME is tried first, then "WoW.exe", and the first existing path is returned. An
    // error while checking counts as absent.
    for (const char* name : {WOW_EXE_NAME, "WoW.exe"}) {
        std::error_code ec;
        const fs::path candidate = dir / name;
        if (fs::exists(candidate, ec))
            return candidate;
    }
    return std::nullopt;
}

bool has_wow_exe(const fs::path& dir)
{
    return find_wow_exe(dir).has_value();
}

std::vector<fs::path> wow_install_candidates(bool windows, const fs::path& default_guess, const QString& program_files,
                                             const QString& program_files_x86)
{
    // The default guess always comes first, so it wins when several candidates hold the client.
    std::vector<fs::path> candidates{default_guess};
    const std::pair<QString, const char*> folders[] = {
        {program_files, "C:\\Program Files"},
        {program_files_x86, "C:\\Program Files (x86)"},
    };
    for (const auto& [value, windows_default] : folders) {
        // On Windows an empty variable falls back to the standard folder. Elsewhere a value is
        // kept only when it is absolute, so an unset variable adds nothing. "C:\Program Files"
        // also adds nothing there, because it is a relative path, and the list then holds only the
        // default guess.
        const fs::path folder = to_path(value.isEmpty() && windows ? QString::fromLatin1(windows_default) : value);
        if (windows || folder.is_absolute())
            candidates.push_back(folder / "World of Warcraft");
    }
    return candidates;
}

std::optional<fs::path> find_wow_install()
{
#ifdef Q_OS_WIN
    const bool windows = true;
#else
    const bool windows = false;
#endif
    const auto candidates =
        wow_install_candidates(windows, locations().DEFAULT_WOW_GUESS, qEnvironmentVariable("ProgramFiles"),
                               qEnvironmentVariable("ProgramFiles(x86)"));
    for (const fs::path& candidate : candidates) {
        if (has_wow_exe(candidate))
            return candidate;
    }
    return std::nullopt;
}

fs::path log_dir()
{
    return locations().CACHE_DIR / "logs";
}

fs::path get_launcher_dir()
{
    // applicationDirPath needs an application object. Without one, or when canonicalising fails,
    // the current folder is used, and "." when even that fails.
    QString dir = QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QString();
    if (!dir.isEmpty()) {
        // canonicalFilePath resolves symbolic links and returns empty for a path that does not
        // exist.
        const QString canonical = QFileInfo(dir).canonicalFilePath();
        if (!canonical.isEmpty())
            return to_path(canonical);
    }
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    return ec ? fs::path(".") : cwd;
}

fs::path assets_dir_for(const fs::path& launcher_dir)
{
    const fs::path beside = launcher_dir / "assets";
    const fs::path shared = (launcher_dir / ".." / "share" / "emberhollow" / "assets").lexically_normal();
    std::error_code ec;
    // The shared folder is used only when no assets folder sits beside the launcher and
    // share/emberhollow/assets exists one level up. A launcher in /usr/bin, for example, gets
    // /usr/share/emberhollow/assets. Otherwise the path beside the launcher is returned even if it
    // is missing.
    if (!fs::is_directory(beside, ec) && fs::is_directory(shared, ec))
        return shared;
    return beside;
}

fs::path asset_path(const std::string& name)
{
    std::lock_guard lock(g_locations_mutex);
    // The path is computed on each call, not cached, and a directory set by override_assets_dir
    // takes precedence.
    return (g_assets_override.empty() ? assets_dir_for(get_launcher_dir()) : g_assets_override) / name;
}

void override_assets_dir(const fs::path& dir)
{
    std::lock_guard lock(g_locations_mutex);
    g_assets_override = dir;
}

void create_install_marker_file(const std::string& name)
{
    try {
        const fs::path marker = get_launcher_dir() / name;
        std::error_code ec;
        // symlink_status does not follow links, so any existing entry, even a dangling link,
        // leaves the marker alone.
        if (fs::exists(fs::symlink_status(marker, ec)))
            return;
        // Opening the stream creates an empty file. A failure to create it is silent.
        std::ofstream out(marker, std::ios::binary);
    } catch (...) {
        // Best effort: a read-only launcher folder is fine.
    }
}
