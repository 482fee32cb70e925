/*
 * Keeps the trust state for signed manifests: the highest sequence seen and any rotated key with
 * its built-in key, in a file in the config folder. Every public entry takes one mutex and goes
 * through load_unlocked. That reads the file, merges any sequence or rotation keys found in the
 * settings, writes the result and removes those keys. A file that exists but cannot be read or
 * parsed throws instead of reading as empty.
 */
#include "trust_store.h"

#include "app_log.h"
#include "config_store.h"
#include "launcher_error.h"
#include "locations.h"
#include "path_text.h"

#include <QFile>

#include <algorithm>
#include <limits>
#include <mutex>

namespace {

constexpr const char* SEQUENCE_KEY = "manifest_sequence";
constexpr const char* ROTATION_KEY = "manifest_key";

std::mutex& trust_mutex()
{
    // A function-local static is built on first use, so the mutex exists before any caller locks
    // it.
    static std::mutex mutex;
    return mutex;
}

std::optional<long long> sequence_of(const Settings& value)
{
    // An unsigned value above the long long maximum is rejected instead of wrapping negative.
    if (value.is_number_unsigned())
        return value.get<unsigned long long>() <= static_cast<unsigned long long>(std::numeric_limits<long long>::max())
                   ? std::optional<long long>(value.get<long long>())
                   : std::nullopt;
    // A negative sequence gives nothing, and so do fractions, strings and every other type.
    if (value.is_number_integer() && value.get<long long>() >= 0)
        return value.get<long long>();
    return std::nullopt;
}

std::string path_text(const std::filesystem::path& path)
{
    return normal_path_text(path).toStdString();
}

// Nothing when there is no file; throws when there is one that does not read as a trust state.
TrustState read_trust_file()
{
    const std::filesystem::path path = trust_file_path();
    QFile file(to_qstring(path));
    // A missing file gives a default TrustState.
    if (!file.exists())
        return {};
    if (!file.open(QIODevice::ReadOnly))
        throw LauncherError("Cannot read the launcher's trust file " + path_text(path) + ": " +
                            file.errorString().toStdString() + ". Signed updates stay refused until it can be read.");
    const QByteArray bytes = file.readAll();
    const std::optional<TrustState> state =
        file.error() == QFileDevice::NoError ? parse_trust_text(bytes.toStdString()) : std::nullopt;
    if (!state) {
        qCWarning(lcState).noquote() << "Trust file" << normal_path_text(path) << "does not read as a trust state ("
                                     << bytes.size() << "bytes); signed manifests are refused";
        throw LauncherError("The launcher's trust file " + path_text(path) +
                            " is damaged; signed updates stay refused until it is restored or deleted.");
    }
    return *state;
}

void write_trust_file(const TrustState& state)
{
    safe_mkdir(locations().CONFIG_DIR);
    write_file_atomically(trust_file_path(), trust_file_text(state));
}

// What an older launcher kept in the settings adds to `state`: a higher sequence, a rotation when it has none.
TrustState taken_over(TrustState state, const Settings& settings)
{
    if (const auto stored = settings.find(SEQUENCE_KEY); stored != settings.end())
        state.sequence = std::max(state.sequence, sequence_of(*stored).value_or(0));
    const auto rotation = settings.find(ROTATION_KEY);
    // A rotation already in the trust file wins. One from the settings is taken only with both its
    // key and its built-in key.
    if (state.rotation.empty() && rotation != settings.end() && rotation->is_object()) {
        const std::string key = settings_string(*rotation, "key");
        const std::string built_in = settings_string(*rotation, "built_in");
        if (!key.empty() && !built_in.empty()) {
            state.rotation = key;
            state.built_in = built_in;
        }
    }
    return state;
}

TrustState load_unlocked()
{
    const TrustState stored = read_trust_file();
    const Settings settings = load_config();
    // With neither key in the settings there is nothing to merge and nothing is written.
    if (!settings.contains(SEQUENCE_KEY) && !settings.contains(ROTATION_KEY))
        return stored;
    const TrustState merged = taken_over(stored, settings);
    // The file is written before the keys leave the settings. If writing throws, the keys stay and
    // are merged again on the next load.
    if (merged != stored)
        write_trust_file(merged);
    qCInfo(lcState) << "Trust state taken over from the settings: sequence" << merged.sequence
                    << (merged.rotation.empty() ? "without rotation" : "with a rotated key");
    try {
        update_config([](Settings& current) {
            current.erase(SEQUENCE_KEY);
            current.erase(ROTATION_KEY);
        });
    } catch (const LauncherError& e) {
        // The trust file holds them now; left in the settings they are only taken over again.
        qCWarning(lcState) << "Cannot remove the trust keys from the settings:" << e.what();
    }
    return merged;
}

} // namespace

std::filesystem::path trust_file_path()
{
    return locations().CONFIG_DIR / "trust.json";
}

std::string trust_file_text(const TrustState& state)
{
    Settings text{{SEQUENCE_KEY, state.sequence}};
    if (!state.rotation.empty())
        text[ROTATION_KEY] = Settings{{"built_in", state.built_in}, {"key", state.rotation}};
    return settings_file_text(text);
}

std::optional<TrustState> parse_trust_text(const std::string& text)
{
    // With exceptions off, malformed text gives a discarded value instead of throwing.
    const Settings parsed = Settings::parse(text, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object())
        return std::nullopt;
    TrustState state;
    // A missing sequence keeps the default, but one that is present and invalid makes the whole
    // text unreadable.
    if (const auto sequence = parsed.find(SEQUENCE_KEY); sequence != parsed.end()) {
        const std::optional<long long> value = sequence_of(*sequence);
        if (!value)
            return std::nullopt;
        state.sequence = *value;
    }
    if (const auto rotation = parsed.find(ROTATION_KEY); rotation != parsed.end()) {
        if (!rotation->is_object())
            return std::nullopt;
        state.rotation = settings_string(*rotation, "key");
        state.built_in = settings_string(*rotation, "built_in");
        // A rotation must hold both strings, as trust_file_text writes them.
        if (state.rotation.empty() || state.built_in.empty())
            return std::nullopt;
    }
    return state;
}

TrustState load_trust_state()
{
    std::lock_guard lock(trust_mutex());
    return load_unlocked();
}

TrustState record_trust(long long sequence, const std::string& rotation, const std::string& built_in)
{
    std::lock_guard lock(trust_mutex());
    const TrustState current = load_unlocked();
    TrustState next = current;
    // The sequence never goes down: recording 5 over a stored 9 keeps 9.
    next.sequence = std::max(current.sequence, sequence);
    // An empty rotation leaves the stored key and built-in key unchanged.
    if (!rotation.empty()) {
        next.rotation = rotation;
        next.built_in = built_in;
    }
    if (next != current)
        write_trust_file(next);
    return next;
}
