/*
 * Ties the install record kept in the settings to one folder, and reads and writes the record's
 * keys. install_record_describes compares the recorded folder with a given one, first as
 * normalised text and then through the file system. install_record_for and start_install_record
 * empty the record when it belongs to another folder. The pack hash is written under two keys and
 * read from the newer key first. The target is stored as a small object holding an id and a hash.
 */
#include "install_record.h"

#include "launcher_settings.h"
#include "path_text.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* APPLIED_UPDATES = "applied_updates";
constexpr const char* PACK_HASH = "installed_pack_sha256";
constexpr const char* OLD_PACK_HASH = "installed_addons_sha256";
constexpr const char* TARGET = "installed_target";

bool same_folder(const QString& recorded, const fs::path& folder)
{
    const fs::path path = path_from_user_text(recorded);
    if (path.empty())
        return false;
    // Equal normalised text settles it without touching the disk. Otherwise fs::equivalent
    // decides, and a folder that does not exist yet sets the error and counts as different.
    if (normal_path_text(path) == normal_path_text(folder))
        return true;
    std::error_code error;
    return fs::equivalent(path, folder, error) && !error;
}

} // namespace

bool install_record_describes(const Settings& settings, const fs::path& folder)
{
    // The first non-empty text decides: "installed_folder" when it is set, else the older
    // "wow_path". Only when both are empty does the loop reach the final true.
    for (const std::string& text : {settings_string(settings, INSTALLED_FOLDER_KEY), install_folder_text(settings)}) {
        if (!text.empty())
            return same_folder(QString::fromStdString(text), folder);
    }
    return true;
}

Settings install_record_for(Settings settings, const fs::path& folder)
{
    if (!install_record_describes(settings, folder))
        start_install_record(settings, folder);
    return settings;
}

void start_install_record(Settings& settings, const fs::path& folder)
{
    // The reset value is an empty object, not a list, so the record starts in the current form.
    settings[APPLIED_UPDATES] = Settings::object();
    set_recorded_pack_hash(settings, "");
    settings.erase(TARGET);
    set_recorded_folder(settings, folder);
}

void set_recorded_folder(Settings& settings, const fs::path& folder)
{
    settings[INSTALLED_FOLDER_KEY] = normal_path_text(folder).toStdString();
}

Settings recorded_applied_updates(const Settings& settings)
{
    const auto found = settings.find(APPLIED_UPDATES);
    return applied_updates_from(found != settings.end() ? *found : Settings());
}

bool applied_updates_in_list_form(const Settings& settings)
{
    const auto found = settings.find(APPLIED_UPDATES);
    // A list, or any other truthy value that is not an object, is the older form. An absent, false
    // or empty value is not.
    return found != settings.end() && settings_truthy(*found) && !found->is_object();
}

void set_applied_updates(Settings& settings, const Settings& applied)
{
    settings[APPLIED_UPDATES] = applied;
}

std::string recorded_pack_hash(const Settings& settings)
{
    std::string hash = settings_string(settings, PACK_HASH);
    if (hash.empty())
        hash = settings_string(settings, OLD_PACK_HASH);
    for (char& c : hash) {
        // Only ASCII capitals change: "AB12cd" becomes "ab12cd".
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return hash;
}

void set_recorded_pack_hash(Settings& settings, const std::string& hash)
{
    settings[PACK_HASH] = hash;
    settings[OLD_PACK_HASH] = hash;
}

RecordedTarget recorded_target(const Settings& settings)
{
    const auto found = settings.find(TARGET);
    // Anything but an object, such as a bare string, reads as no target, with empty id and hash.
    if (found == settings.end() || !found->is_object())
        return {};
    return {settings_string(*found, "id"), settings_string(*found, "sha256")};
}

void set_recorded_target(Settings& settings, const RecordedTarget& target)
{
    settings[TARGET] = Settings{{"id", target.id}, {"sha256", target.sha256}};
}
