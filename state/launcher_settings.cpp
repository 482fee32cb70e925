/*
 * Reads and writes the launcher's own keys in the settings object, and each getter tolerates
 * hand-edited values. Rates are stored in MB/s, kept in range both on reading and on writing, and
 * turned into whole bytes per second for the transfer code. Flags are judged through
 * settings_truthy, and an absent flag is false.
 */
#include "launcher_settings.h"

#include "path_text.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr const char* WOW_PATH = "wow_path";
constexpr const char* PROFILE = "profile";
constexpr const char* PROFILE_LOCKED = "profile_locked";
constexpr const char* LAST_MOTD = "last_motd";
constexpr const char* SHORTCUT_PROMPTED = "shortcut_prompted";
constexpr const char* SPEED_LIMIT = "speed_limit_mbps";
constexpr const char* BACKGROUND_DOWNLOADS = "background_downloads";
constexpr const char* WHILE_PLAYING = "while_playing_mbps";
constexpr double BYTES_PER_MB = 1000000;

bool flag(const Settings& settings, const char* key)
{
    const auto found = settings.find(key);
    return found != settings.end() && settings_truthy(*found);
}

// A rate in MB/s as written by hand too: anything but a finite positive number is 0.
double mbps_at(const Settings& settings, const char* key)
{
    const auto found = settings.find(key);
    // A string such as "5" is not a number here and means no limit.
    if (found == settings.end() || !found->is_number())
        return 0;
    const double mbps = found->get<double>();
    if (!std::isfinite(mbps) || mbps <= 0)
        return 0;
    // Values above MAX_SPEED_MBPS are capped, so 25000 reads as 10000.
    return std::min(mbps, MAX_SPEED_MBPS);
}

long long bytes_per_second(double mbps)
{
    // Rounds to the nearest byte: 12.5 MB/s gives 12,500,000, and 0.0000004 gives 0.
    return std::llround(mbps * BYTES_PER_MB);
}

double written_mbps(double mbps)
{
    // Written values stay in range: -3 and NaN become 0, and 20000 becomes 10000.
    return std::isfinite(mbps) ? std::clamp(mbps, 0.0, MAX_SPEED_MBPS) : 0.0;
}

} // namespace

std::string install_folder_text(const Settings& settings)
{
    return settings_string(settings, WOW_PATH);
}

void set_install_folder(Settings& settings, const std::filesystem::path& folder)
{
    // The folder is written normalised, while install_folder_text returns whatever text the file
    // holds.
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
    // Both keys are set together, so a locked profile always names the profile it was locked to.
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
    // Erasing a key that is absent leaves the settings unchanged.
    settings.erase("_request_uninstall");
}

double speed_limit_mbps(const Settings& settings)
{
    return mbps_at(settings, SPEED_LIMIT);
}

void set_speed_limit_mbps(Settings& settings, double mbps)
{
    settings[SPEED_LIMIT] = written_mbps(mbps);
}

long long transfer_speed_limit(const Settings& settings)
{
    // 0 MB/s becomes 0 bytes per second, which keeps the meaning of no limit.
    return bytes_per_second(speed_limit_mbps(settings));
}

bool background_downloads(const Settings& settings)
{
    const auto found = settings.find(BACKGROUND_DOWNLOADS);
    // Only a boolean or a number can turn this off. An absent key, or a string such as "no", keeps
    // the default true.
    if (found == settings.end() || !(found->is_boolean() || found->is_number()))
        return true;
    return settings_truthy(*found);
}

void set_background_downloads(Settings& settings, bool on)
{
    settings[BACKGROUND_DOWNLOADS] = on;
}

double while_playing_mbps(const Settings& settings)
{
    return mbps_at(settings, WHILE_PLAYING);
}

void set_while_playing_mbps(Settings& settings, double mbps)
{
    settings[WHILE_PLAYING] = written_mbps(mbps);
}

long long while_playing_limit(const Settings& settings)
{
    return bytes_per_second(while_playing_mbps(settings));
}
