/*
 * Loads and saves the launcher's JSON settings file, and holds helpers that read individual
 * settings values. Each load, save and update takes one recursive mutex, so a thread that already
 * holds it, such as inside update_config's change, can call load_config or save_config without
 * deadlock. read_stored_file records whether the file exists and could be read. settings_of turns
 * that record into an object, empty on any failure, and save_unlocked writes the file atomically
 * after setting an unreadable file aside, then removes leftover temporaries. update_config reads,
 * changes and saves under one lock, so keys written meanwhile by another thread are not lost.
 */
#include "config_store.h"

#include "launcher_error.h"
#include "locations.h"
#include "path_text.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

#include <algorithm>
#include <mutex>
#include <optional>

namespace fs = std::filesystem;

namespace {

std::recursive_mutex& settings_mutex()
{
    // A function-local static, created on first use, so it exists before any caller locks it.
    static std::recursive_mutex mutex;
    return mutex;
}

// The settings file as found on disk.
struct StoredFile {
    bool present = false;
    bool readable = false;
    std::string bytes;
};

StoredFile read_stored_file()
{
    StoredFile stored;
    QFile file(to_qstring(locations().CONFIG_PATH));
    // A missing file leaves present false, so a later save has nothing to set aside.
    if (!file.exists())
        return stored;
    stored.present = true;
    // Present but unopenable, or failing while being read: readable stays false.
    if (!file.open(QIODevice::ReadOnly))
        return stored;
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return stored;
    stored.readable = true;
    stored.bytes = bytes.toStdString();
    return stored;
}

std::optional<Settings> settings_from_text(const std::string& text)
{
    // nlohmann skips a byte-order mark silently; such a file reads as empty here.
    if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
        static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF)
        return std::nullopt;
    // No callback and exceptions off, so bad JSON gives a discarded value instead of throwing.
    Settings parsed = Settings::parse(text, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object())
        return std::nullopt;
    return parsed;
}

Settings settings_of(const StoredFile& stored)
{
    if (!stored.readable)
        return Settings::object();
    return settings_from_text(stored.bytes).value_or(Settings::object());
}

// A file that read as empty may still hold the player's keys: keep it before a save replaces it.
void keep_if_unreadable(const StoredFile& stored)
{
    if (!stored.present)
        return;
    const fs::path copy = unreadable_settings_copy_path();
    if (stored.readable) {
        // An empty or valid file needs no copy. A readable but invalid one is copied, and the save
        // then replaces the original.
        if (stored.bytes.empty() || settings_from_text(stored.bytes))
            return;
        write_file_atomically(copy, stored.bytes);
        return;
    }
    std::error_code ec;
    // A file that cannot be read is moved aside, not copied; anything that is not a regular file
    // is left in place.
    if (!fs::is_regular_file(locations().CONFIG_PATH, ec))
        return;
    fs::rename(locations().CONFIG_PATH, copy, ec);
    // Throwing stops the save before the file could be overwritten.
    if (ec)
        throw LauncherError("Cannot move the unreadable settings file aside to " +
                            normal_path_text(copy).toStdString() + ": " + ec.message());
}

// A save killed between its temporary file and the rename leaves "config.json.XXXXXX" behind; saves are
// serialized, so none of these belongs to a save in progress.
void remove_stray_temporaries()
{
    const QString name = to_qstring(locations().CONFIG_PATH.filename());
    QDir dir(to_qstring(locations().CONFIG_DIR));
    const QStringList strays =
        dir.entryList({name + QStringLiteral(".??????")}, QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& stray : strays) {
        const QStringView suffix = QStringView(stray).mid(name.size() + 1);
        // Only suffixes of ASCII letters and digits are removed.
        if (std::all_of(suffix.begin(), suffix.end(),
                        [](QChar c) { return c.unicode() < 128 && c.isLetterOrNumber(); }))
            dir.remove(stray);
    }
}

void save_unlocked(const Settings& settings, const StoredFile& replaced)
{
    // The copy is made before the write, so it exists before the original is replaced.
    safe_mkdir(locations().CONFIG_DIR);
    keep_if_unreadable(replaced);
    write_file_atomically(locations().CONFIG_PATH, settings_file_text(settings));
    remove_stray_temporaries();
}

std::string id_text(const Settings& value)
{
    // String ids are used as they are; any other value uses its JSON text, so 42 becomes "42".
    return value.is_string() ? value.get<std::string>() : value.dump();
}

} // namespace

fs::path unreadable_settings_copy_path()
{
    fs::path copy = locations().CONFIG_PATH;
    copy += ".unreadable";
    return copy;
}

Settings parse_settings_text(const std::string& text)
{
    return settings_from_text(text).value_or(Settings::object());
}

std::string settings_file_text(const Settings& settings)
{
    // Two-space indent, and true for ensure_ascii, which escapes every non-ASCII character.
    std::string text = settings.dump(2, ' ', true);
#ifdef Q_OS_WIN
    std::string crlf;
    // Reserves a sixteenth extra for the inserted CR characters.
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
    // QSaveFile writes to a temporary and only replaces the target on commit.
    QSaveFile file(to_qstring(path));
    const auto failure = [&] {
        return LauncherError("Cannot write " + normal_path_text(path).toStdString() + ": " +
                             file.errorString().toStdString());
    };
    if (!file.open(QIODevice::WriteOnly))
        throw failure();
    // On a short write or failed commit the target is untouched; an uncommitted QSaveFile discards
    // its temporary.
    if (file.write(text.data(), static_cast<qint64>(text.size())) != static_cast<qint64>(text.size()) || !file.commit())
        throw failure();
}

Settings load_config()
{
    std::lock_guard lock(settings_mutex());
    return settings_of(read_stored_file());
}

void save_config(const Settings& settings)
{
    std::lock_guard lock(settings_mutex());
    try {
        save_unlocked(settings, read_stored_file());
    } catch (const nlohmann::json::exception& e) {
        throw LauncherError(std::string("Cannot save settings: ") + e.what());
    }
}

Settings update_config(const std::function<void(Settings&)>& change)
{
    std::lock_guard lock(settings_mutex());
    const StoredFile stored = read_stored_file();
    // An unreadable or corrupt file gives change an empty object; the save then sets that file
    // aside.
    Settings settings = settings_of(stored);
    change(settings);
    try {
        // Passes the snapshot read under this same lock, so keep_if_unreadable judges exactly the
        // content being replaced.
        save_unlocked(settings, stored);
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
    // Both 0 and 0.0 count as false.
    if (value.is_number())
        return value != 0;
    if (value.is_string())
        return !value.get_ref<const std::string&>().empty();
    if (value.is_array() || value.is_object())
        return !value.empty();
    // Null counts as false.
    return false;
}

std::string settings_string(const Settings& settings, const char* key)
{
    const auto it = settings.find(key);
    if (it == settings.end() || !it->is_string())
        return {};
    return it->get<std::string>();
}
