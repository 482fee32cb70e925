/*
 * Manages a self-updating launcher's version folders and the stub's record of which version to
 * start. Version texts are parsed into at most four numeric parts and compared after padding with
 * zeros. The record is serialised in a fixed key order and written to a ".new" file, which is
 * flushed and renamed over the old record. parse_launcher_versions rejects anything malformed, so
 * choose_start then treats the record as missing. run_stub loops over choose_start,
 * write_launcher_versions and the start callback, while mark_healthy and switch_to are the two
 * edits made to the record outside the stub's choice.
 */
#include "launcher_versions.h"

#include "patient_rename.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

// Splits the text on dots, and each part must be one to six decimal digits. "1.4.0" gives {1,4,0},
// while "1..4", "1.4a", "" and "v1" give nothing.
std::vector<long> version_parts(const std::string& text)
{
    std::vector<long> parts;
    std::size_t at = 0;
    for (;;) {
        const std::size_t dot = text.find('.', at);
        const std::string part = text.substr(at, dot == std::string::npos ? std::string::npos : dot - at);
        // The six-digit limit keeps std::stol well within the range of long.
        if (part.empty() || part.size() > 6 || part.find_first_not_of("0123456789") != std::string::npos)
            return {};
        parts.push_back(std::stol(part));
        if (dot == std::string::npos)
            break;
        at = dot + 1;
    }
    // A fifth part makes the whole text invalid.
    return parts.size() <= 4 ? parts : std::vector<long>{};
}

bool contains(const std::vector<std::string>& list, const std::string& item)
{
    return std::find(list.begin(), list.end(), item) != list.end();
}

// The whole file reaches the disk before the rename makes it the record.
bool write_durably(const fs::path& path, const std::string& text)
{
#ifdef _WIN32
    // Share mode 0 keeps others from opening the file while it is written, and CREATE_ALWAYS
    // truncates anything left from an earlier write.
    const HANDLE file =
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    // Short-circuit evaluation means FlushFileBuffers runs only after a complete write.
    const bool ok = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
                    written == text.size() && FlushFileBuffers(file);
    CloseHandle(file);
    return ok;
#else
    // O_TRUNC discards any ".new" file left by an earlier interrupted write.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    std::size_t done = 0;
    // write may take only part of the buffer, so the loop continues from where it stopped. A
    // return of zero or an error gives up.
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0) {
            ::close(fd);
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    // The fsync result is kept apart from close, so a failed sync is reported even when close
    // succeeds.
    const bool synced = ::fsync(fd) == 0;
    return ::close(fd) == 0 && synced;
#endif
}

} // namespace

bool is_version_text(const std::string& text)
{
    return !version_parts(text).empty();
}

bool is_newer_version(const std::string& candidate, const std::string& running)
{
    std::vector<long> a = version_parts(candidate);
    std::vector<long> b = version_parts(running);
    if (a.empty() || b.empty())
        return false;
    // Padding makes "1.2" and "1.2.0" equal, since both become {1,2,0,0}.
    a.resize(4, 0);
    b.resize(4, 0);
    // Returns true when running is less than candidate, so equal versions are not newer. For
    // "1.10" against "1.9", the second parts compare as 10 against 9.
    return std::lexicographical_compare(b.begin(), b.end(), a.begin(), a.end());
}

std::string launcher_versions_text(const LauncherVersions& record)
{
    // ordered_json keeps the keys in the order they are written, so the file has the same layout
    // on every save.
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["current"] = record.current;
    json["previous"] = record.previous;
    json["healthy"] = record.healthy;
    json["failed_starts"] = record.failed_starts;
    json["abandoned"] = record.abandoned;
    json["rolled_back_from"] = record.rolled_back_from;
    return json.dump(1) + "\n";
}

std::optional<LauncherVersions> parse_launcher_versions(std::string_view text)
{
    // Parsing without exceptions yields a discarded value on bad text, and that value fails the
    // object check.
    const nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
    if (!json.is_object())
        return std::nullopt;
    const auto text_of = [&](const char* key) -> std::optional<std::string> {
        const auto it = json.find(key);
        if (it == json.end() || !it->is_string())
            return std::nullopt;
        const std::string value = it->get<std::string>();
        // An empty string is accepted here, which lets "previous" and "rolled_back_from" be blank.
        // "current" is required to be non-empty below.
        if (!value.empty() && !is_version_text(value))
            return std::nullopt;
        return value;
    };
    LauncherVersions record;
    const auto current = text_of("current");
    const auto previous = text_of("previous");
    const auto rolled_back_from = text_of("rolled_back_from");
    const auto healthy = json.find("healthy");
    const auto failed = json.find("failed_starts");
    const auto abandoned = json.find("abandoned");
    // Every key must be present with the right type. failed_starts must lie in 0..1000, so it fits
    // the int it is stored in.
    if (!current || current->empty() || !previous || !rolled_back_from || healthy == json.end() ||
        !healthy->is_boolean() || failed == json.end() || !failed->is_number_integer() || failed->get<long>() < 0 ||
        failed->get<long>() > 1000 || abandoned == json.end() || !abandoned->is_array())
        return std::nullopt;
    record.current = *current;
    record.previous = *previous;
    record.rolled_back_from = *rolled_back_from;
    record.healthy = healthy->get<bool>();
    record.failed_starts = failed->get<int>();
    // A single bad entry in "abandoned" rejects the whole record.
    for (const nlohmann::json& version : *abandoned) {
        if (!version.is_string() || !is_version_text(version.get<std::string>()))
            return std::nullopt;
        record.abandoned.push_back(version.get<std::string>());
    }
    return record;
}

std::optional<LauncherVersions> read_launcher_versions(const fs::path& root)
{
    std::ifstream in(root / LAUNCHER_VERSIONS_FILE, std::ios::binary);
    // A missing or unreadable file reads as no record, the same as a malformed one.
    if (!in)
        return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return parse_launcher_versions(text.str());
}

std::error_code write_launcher_versions(const fs::path& root, const LauncherVersions& record)
{
    const fs::path target = root / LAUNCHER_VERSIONS_FILE;
    fs::path partial = target;
    // The temporary file sits beside the target, so the rename stays within one folder.
    partial += ".new";
    if (!write_durably(partial, launcher_versions_text(record))) {
        std::error_code ignored;
        fs::remove(partial, ignored);
        return std::make_error_code(std::errc::io_error);
    }
    // The new record replaces the old one only through this rename. A kill before it leaves the
    // old record whole, plus a stray ".new" file.
    const std::error_code error = rename_with_patience(partial, target);
    if (error) {
        std::error_code ignored;
        fs::remove(partial, ignored);
    }
    return error;
}

std::string app_folder_name(const std::string& version)
{
    return APP_FOLDER_PREFIX + version;
}

std::string launcher_executable_name(bool windows)
{
    return windows ? "emberhollow.exe" : "emberhollow";
}

std::optional<fs::path> versions_root_above(const fs::path& launcher_dir)
{
    const fs::path dir = launcher_dir.lexically_normal();
    // A trailing separator leaves an empty filename, so the parent is taken instead:
    // "/x/app-1.4.0/" gives "/x/app-1.4.0".
    const fs::path folder = dir.has_filename() ? dir : dir.parent_path();
    // The bytes of the name: what matters here is ASCII, on every platform.
    const std::u8string wide = folder.filename().u8string();
    // Copying the UTF-8 bytes into a std::string lets the ASCII prefix and digits be compared as
    // plain chars.
    const std::string name(wide.begin(), wide.end());
    const std::string prefix = APP_FOLDER_PREFIX;
    // rfind at position 0 tests for a prefix. "app-1.4.0" passes, while "app-beta" and "app-" do
    // not.
    if (name.rfind(prefix, 0) != 0 || !is_version_text(name.substr(prefix.size())) || !folder.has_parent_path())
        return std::nullopt;
    const fs::path root = folder.parent_path();
    std::error_code error;
    // The record file must exist as a regular file in the parent folder, so a version-named folder
    // anywhere else does not count.
    if (!fs::is_regular_file(root / LAUNCHER_VERSIONS_FILE, error))
        return std::nullopt;
    return root;
}

std::vector<std::string> app_folder_versions(const fs::path& root, bool windows)
{
    std::vector<std::string> versions;
    std::error_code error;
    // Iteration stops at the first error and returns what was found so far. A missing root gives
    // an empty list.
    for (fs::directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
        const std::u8string wide = it->path().filename().u8string();
        const std::string name(wide.begin(), wide.end());
        const std::string prefix = APP_FOLDER_PREFIX;
        if (name.rfind(prefix, 0) != 0 || !is_version_text(name.substr(prefix.size())))
            continue;
        std::error_code status_error;
        // A half-unpacked folder without the executable is skipped.
        if (fs::is_regular_file(it->path() / launcher_executable_name(windows), status_error))
            versions.push_back(name.substr(prefix.size()));
    }
    return versions;
}

std::optional<StubStart> choose_start(const std::optional<LauncherVersions>& record,
                                      const std::vector<std::string>& present)
{
    // No record acts as an empty one: current is "", so the fallback below runs.
    LauncherVersions next = record.value_or(LauncherVersions{});
    // Empty names never match, so an empty previous can never be chosen.
    const auto has = [&](const std::string& version) { return !version.empty() && contains(present, version); };
    if (!has(next.current)) {
        if (has(next.previous)) {
            next.current = next.previous;
            next.healthy = true; // it ran before the switch
        } else {
            // No record, or one naming folders that are gone: the newest folder not given up on, else the newest.
            std::string newest;
            // Makes two passes: the first skips abandoned versions, and the second, run only if
            // nothing was found, takes any version. With 1.4.0 and 1.5.0 present and 1.5.0
            // abandoned, 1.4.0 is chosen. With only 1.5.0 present, 1.5.0 is still chosen.
            for (const bool skip_abandoned : {true, false}) {
                for (const std::string& version : present) {
                    if ((!skip_abandoned || !contains(next.abandoned, version)) &&
                        (newest.empty() || is_newer_version(version, newest)))
                        newest = version;
                }
                if (!newest.empty())
                    break;
            }
            if (newest.empty())
                return std::nullopt;
            next.current = newest;
            next.healthy = false;
        }
        next.previous.clear();
        next.failed_starts = 0;
    }
    // With FAILED_STARTS_ALLOWED = 2, after switch_to the first start counts 1 and the second
    // counts 2. The third call sees 2 and goes back to previous, adding current to abandoned and
    // to rolled_back_from. Without a previous folder, current is started again.
    if (!next.healthy && next.failed_starts >= FAILED_STARTS_ALLOWED && has(next.previous)) {
        if (!contains(next.abandoned, next.current))
            next.abandoned.push_back(next.current);
        next.rolled_back_from = next.current;
        next.current = next.previous;
        next.previous.clear();
        next.healthy = true;
        next.failed_starts = 0;
    }
    // The count is raised before the start, so a start that dies before reporting is already
    // counted. mark_healthy later resets it.
    if (!next.healthy)
        ++next.failed_starts;
    return StubStart{next.current, next};
}

LauncherVersions mark_healthy(LauncherVersions record, const std::string& running)
{
    // A record that has moved on to another version is left unchanged.
    if (record.current == running) {
        record.healthy = true;
        record.failed_starts = 0;
    }
    return record;
}

LauncherVersions switch_to(LauncherVersions record, const std::string& next, const std::string& running)
{
    // abandoned is kept as it is. rolled_back_from is cleared because its notice belonged to the
    // earlier rollback.
    record.previous = running;
    record.current = next;
    record.healthy = false;
    record.failed_starts = 0;
    record.rolled_back_from.clear();
    return record;
}

std::vector<std::string> app_entries_to_remove(const LauncherVersions& record, const std::vector<std::string>& names)
{
    // Only names with the app- prefix are candidates, so the stub, the record file and other
    // entries are never listed.
    std::vector<std::string> remove;
    for (const std::string& name : names) {
        if (name.rfind(APP_FOLDER_PREFIX, 0) != 0)
            continue;
        // The emptiness checks stop an empty version from protecting an entry named just "app-".
        if ((!record.current.empty() && name == app_folder_name(record.current)) ||
            (!record.previous.empty() && name == app_folder_name(record.previous)))
            continue;
        remove.push_back(name);
    }
    return remove;
}

StubOutcome run_stub(const fs::path& root, bool windows,
                     const std::function<std::optional<int>(const fs::path& executable)>& start)
{
    // What this run decided when the folder refused to keep it: the count must still go on within the run.
    std::optional<LauncherVersions> unsaved;
    // Exit code 1 stands when no start ever produced a code.
    StubOutcome outcome{1, {}};
    // Attempts 0 through FAILED_STARTS_ALLOWED give three starts. Under the rollback rule above, a
    // new version that never comes up is started twice, then the previous one once.
    for (int attempt = 0; attempt <= FAILED_STARTS_ALLOWED; ++attempt) {
        // When the last write failed, the in-memory record is used, so the raised failure count is
        // not lost by reading the old file again.
        const std::optional<LauncherVersions> record = unsaved ? unsaved : read_launcher_versions(root);
        const std::optional<StubStart> choice = choose_start(record, app_folder_versions(root, windows));
        if (!choice) {
            outcome.error = "No launcher was found below this folder. Install the launcher again.";
            return outcome;
        }
        unsaved.reset();
        // A non-zero error code means the record did not reach the disk, so the chosen record is
        // kept in memory for the next attempt.
        if (write_launcher_versions(root, choice->record))
            unsaved = choice->record;
        const std::optional<int> code =
            start(root / app_folder_name(choice->version) / launcher_executable_name(windows));
        // No code means the executable could not be started, and the loop tries again with the
        // count already raised.
        if (code) {
            outcome.exit_code = *code;
            const std::optional<LauncherVersions> after = unsaved ? unsaved : read_launcher_versions(root);
            // The version counts as having come up only if the record after it exits still names
            // it as current and marks it healthy.
            const bool came_up = after && after->current == choice->version && after->healthy;
            // A clean exit, or a version that came up, ends the run with that version's own code,
            // even a non-zero one. Only a start that failed before coming up is retried.
            if (came_up || *code == 0)
                return {*code, {}};
        }
    }
    outcome.error = "The launcher did not start. Install the launcher again.";
    return outcome;
}
