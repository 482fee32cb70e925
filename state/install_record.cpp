#include "install_record.h"

#include "path_text.h"

namespace fs = std::filesystem;

namespace {

bool same_folder(const QString& recorded, const fs::path& folder)
{
    const fs::path path = path_from_user_text(recorded);
    if (path.empty())
        return false;
    if (normal_path_text(path) == normal_path_text(folder))
        return true;
    std::error_code error;
    return fs::equivalent(path, folder, error) && !error;
}

} // namespace

bool install_record_describes(const Settings& settings, const fs::path& folder)
{
    for (const char* key : {INSTALLED_FOLDER_KEY, "wow_path"}) {
        const std::string text = settings_string(settings, key);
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
    settings["applied_updates"] = Settings::object();
    settings["installed_pack_sha256"] = "";
    settings["installed_addons_sha256"] = "";
    settings[INSTALLED_FOLDER_KEY] = normal_path_text(folder).toStdString();
}
