#include "config_store.h"

#include "launcher_error.h"
#include "locations.h"
#include "path_text.h"

#include <QFile>
#include <QSaveFile>

#include <mutex>

namespace {

std::recursive_mutex& settings_mutex()
{
    static std::recursive_mutex mutex;
    return mutex;
}

Settings load_unlocked()
{
    QFile file(to_qstring(locations().CONFIG_PATH));
    if (!file.exists() || !file.open(QIODevice::ReadOnly))
        return Settings::object();
    const QByteArray bytes = file.readAll();
    return parse_settings_text(bytes.toStdString());
}

void save_unlocked(const Settings& settings)
{
    safe_mkdir(locations().CONFIG_DIR);
    write_file_atomically(locations().CONFIG_PATH, settings_file_text(settings));
}

std::string id_text(const Settings& value)
{
    return value.is_string() ? value.get<std::string>() : value.dump();
}

} // namespace

Settings parse_settings_text(const std::string& text)
{
    // nlohmann skips a byte-order mark silently; such a file reads as empty here.
    if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
        static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF)
        return Settings::object();
    Settings parsed = Settings::parse(text, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object())
        return Settings::object();
    return parsed;
}

std::string settings_file_text(const Settings& settings)
{
    std::string text = settings.dump(2, ' ', true);
#ifdef Q_OS_WIN
    std::string crlf;
    crlf.reserve(text.size() + text.size() / 16);
    for (char c : text) {
        if (c == '\n')
            crlf += '\r';
        crlf += c;
    }
    text = std::move(crlf);
    text += "\r\n";
#else
    text += '\n';
#endif
    return text;
}

void write_file_atomically(const std::filesystem::path& path, const std::string& text)
{
    QSaveFile file(to_qstring(path));
    if (!file.open(QIODevice::WriteOnly))
        throw LauncherError("Cannot write " + path.string() + ": " + file.errorString().toStdString());
    if (file.write(text.data(), static_cast<qint64>(text.size())) != static_cast<qint64>(text.size()) ||
        !file.commit())
        throw LauncherError("Cannot write " + path.string() + ": " + file.errorString().toStdString());
}

Settings load_config()
{
    std::lock_guard lock(settings_mutex());
    return load_unlocked();
}

void save_config(const Settings& settings)
{
    std::lock_guard lock(settings_mutex());
    try {
        save_unlocked(settings);
    } catch (const nlohmann::json::exception& e) {
        throw LauncherError(std::string("Cannot save settings: ") + e.what());
    }
}

Settings update_config(const std::function<void(Settings&)>& change)
{
    std::lock_guard lock(settings_mutex());
    Settings settings = load_unlocked();
    change(settings);
    try {
        save_unlocked(settings);
    } catch (const nlohmann::json::exception& e) {
        throw LauncherError(std::string("Cannot save settings: ") + e.what());
    }
    return settings;
}

Settings applied_updates_from(const Settings& value)
{
    if (value.is_object())
        return value;
    Settings applied = Settings::object();
    if (value.is_array()) {
        for (const Settings& id : value)
            applied[id_text(id)] = nullptr;
    }
    return applied;
}

bool settings_truthy(const Settings& value)
{
    if (value.is_boolean())
        return value.get<bool>();
    if (value.is_number())
        return value != 0;
    if (value.is_string())
        return !value.get_ref<const std::string&>().empty();
    if (value.is_array() || value.is_object())
        return !value.empty();
    return false;
}

std::string settings_string(const Settings& settings, const char* key)
{
    const auto it = settings.find(key);
    if (it == settings.end() || !it->is_string())
        return {};
    return it->get<std::string>();
}
