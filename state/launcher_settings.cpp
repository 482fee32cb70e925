#include "launcher_settings.h"

#include "path_text.h"

namespace {

constexpr const char* WOW_PATH = "wow_path";
constexpr const char* PROFILE = "profile";
constexpr const char* PROFILE_LOCKED = "profile_locked";
constexpr const char* LAST_MOTD = "last_motd";
constexpr const char* SHORTCUT_PROMPTED = "shortcut_prompted";

bool flag(const Settings& settings, const char* key)
{
    const auto found = settings.find(key);
    return found != settings.end() && settings_truthy(*found);
}

} // namespace

std::string install_folder_text(const Settings& settings)
{
    return settings_string(settings, WOW_PATH);
}

void set_install_folder(Settings& settings, const std::filesystem::path& folder)
{
    settings[WOW_PATH] = normal_path_text(folder).toStdString();
}

std::string chosen_profile(const Settings& settings)
{
    return settings_string(settings, PROFILE);
}

void set_profile(Settings& settings, const std::string& profile)
{
    settings[PROFILE] = profile;
}

bool profile_locked(const Settings& settings)
{
    return flag(settings, PROFILE_LOCKED);
}

void lock_profile(Settings& settings, const std::string& profile)
{
    settings[PROFILE] = profile;
    settings[PROFILE_LOCKED] = true;
}

std::optional<std::string> last_motd(const Settings& settings)
{
    const auto found = settings.find(LAST_MOTD);
    if (found == settings.end() || !found->is_string())
        return std::nullopt;
    return found->get<std::string>();
}

void set_last_motd(Settings& settings, const std::string& motd)
{
    settings[LAST_MOTD] = motd;
}

bool shortcut_prompted(const Settings& settings)
{
    return flag(settings, SHORTCUT_PROMPTED);
}

void set_shortcut_prompted(Settings& settings)
{
    settings[SHORTCUT_PROMPTED] = true;
}

std::string play_command(const Settings& settings)
{
    return settings_string(settings, PLAY_COMMAND_KEY);
}

void forget_uninstall_request(Settings& settings)
{
    settings.erase("_request_uninstall");
}
