/*
 * Installs the game client when the chosen folder lacks the executable, then writes a default
 * client configuration sized for the screen. ensure_client_present runs the archive install and
 * calls ensure_default_config before checking the executable again; ensure_default_config also
 * stands alone and swallows its own failures.
 */
#include "client_step.h"

#include "archive_install.h"
#include "delivery_log.h"
#include "job_context.h"
#include "launcher_error.h"
#include "locations.h"
#include "manifest.h"
#include "path_text.h"
#include "worker_manifest_fields.h"

#include <system_error>
#include <vector>

namespace {

// Builds one SET line per setting, with the resolution taken from the screen: a 1920 by 1080
// screen gives gxResolution "1920x1080". A null name writes an empty line that separates the
// groups.
std::string default_config_text(const QSize& screen)
{
    const std::string resolution = std::to_string(screen.width()) + "x" + std::to_string(screen.height());
    const std::vector<std::pair<const char*, std::string>> lines = {
        {"gxApi", "D3D9"},
        {"gxWindow", "1"},
        {"gxMaximize", "1"},
        {"gxResolution", resolution},
        {"gxColorBits", "24"},
        {"gxDepthBits", "24"},
        {"gxRefresh", "60"},
        {"gxCursor", "1"},
        {"gxVSync", "1"},
        {nullptr, {}},
        {"textureFilteringMode", "3"},
        {"farclip", "777"},
        {"groundEffectDensity", "64"},
        {"weatherDensity", "3"},
        {"M2UseShaders", "1"},
        {"pixelShaders", "1"},
        {"specular", "1"},
        {"ffxGlow", "1"},
        {nullptr, {}},
        {"useUiScale", "0"},
        {"uiScale", "1"},
    };
#ifdef Q_OS_WIN
    // Line endings follow the platform the launcher runs on.
    const char* eol = "\r\n";
#else
    const char* eol = "\n";
#endif
    std::string text;
    for (const auto& [name, value] : lines) {
        if (name)
            text += std::string("SET ") + name + " \"" + value + "\"";
        text += eol;
    }
    return text;
}

} // namespace

bool ensure_client_present(const JobContext& context, ArchiveInstall& archives, const std::filesystem::path& folder,
                           QSize screen)
{
    const Settings& manifest = context.manifest();
    // A folder that already holds the executable is left as it is, configuration included.
    if (has_wow_exe(folder))
        return false;
    if (manifest_lacks(manifest, "client"))
        throw LauncherError(std::string(WOW_EXE_NAME) + " not found in install folder and manifest has no client.zip.\n"
                                                        "Pick an existing WoW folder OR add client.zip to the server.");
    const Settings& entry = manifest.at("client");
    const std::string path = required_url(entry, "client entry");
    qCInfo(lcJobs).noquote() << "No client in" << normal_path_text(folder) << ": installing"
                             << QString::fromStdString(context.base_url() + path);

    // The client archive is flattened: its single top folder is dropped, so the executable lands
    // directly in `folder`.
    archives.install(
        entry, path,
        {"Downloading client...", "Verifying client...", "Extracting client...", "ehl_client_", "client.zip"}, true);

    // Written before the final check, so a failed install may still leave a configuration behind.
    ensure_default_config(folder, screen);
    if (!has_wow_exe(folder))
        throw LauncherError("Client extracted but Wow.exe still not found. Check how the client.zip is structured.");
    return true;
}

void ensure_default_config(const std::filesystem::path& folder, QSize screen)
{
    try {
        const std::filesystem::path config = folder / "WTF" / "Config.wtf";
        std::error_code ec;
        // symlink_status, so a dangling link counts as existing and is never replaced. If the
        // status can't be read, the file counts as absent and is written.
        if (std::filesystem::exists(std::filesystem::symlink_status(config, ec)))
            return;
        safe_mkdir(config.parent_path());
        write_file_atomically(config, default_config_text(screen));
        qCInfo(lcJobs).noquote() << "Wrote the default" << normal_path_text(config);
    } catch (const std::exception& error) {
        // A missing default configuration never stops an install.
        qCWarning(lcJobs) << "No default Config.wtf:" << error.what();
    } catch (...) {
    }
}
