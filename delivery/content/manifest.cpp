/*
 * Fetches the server's manifest over HTTP and interprets its update entries. read_manifest chains
 * fetch_manifest_body, which bounds and logs the download, to parse_manifest, which requires a
 * JSON object. The other functions read single fields of an update entry leniently: a wrong type
 * gives an empty id, no size or no release time, not an error. applied_time_for makes the stamp
 * that pending_state later compares against the same entry's release time.
 */
#include "manifest.h"

#include "delivery_log.h"
#include "http_client.h"
#include "launcher_error.h"
#include "timestamps.h"

#include <QDateTime>

#include <algorithm>
#include <cctype>
#include <cmath>

namespace {

// Strips whitespace at both ends; the lambda takes unsigned char, so isspace gets a valid argument
// for bytes above 127.
std::string trimmed(std::string text)
{
    auto is_space = [](unsigned char c) { return std::isspace(c) != 0; };
    text.erase(text.begin(), std::find_if_not(text.begin(), text.end(), is_space));
    text.erase(std::find_if_not(text.rbegin(), text.rend(), is_space).base(), text.end());
    return text;
}

// An absent or non-string released_at gives no release time; a string is trimmed before
// parse_iso_dt reads it.
std::optional<Instant> release_time(const Settings& update_entry)
{
    if (const auto it = update_entry.find("released_at"); it != update_entry.end() && it->is_string())
        return parse_iso_dt(trimmed(it->get<std::string>()));
    return std::nullopt;
}

} // namespace

Settings read_manifest(const std::string& base_url, std::chrono::milliseconds timeout)
{
    // Turns the single timeout into per-wait limits plus the overall MANIFEST_DEADLINE.
    return read_manifest(base_url, HttpTimeouts::document(timeout, MANIFEST_DEADLINE));
}

Settings read_manifest(const std::string& base_url, const HttpTimeouts& timeouts)
{
    return parse_manifest(fetch_manifest_body(base_url, timeouts));
}

std::string fetch_manifest_body(const std::string& base_url, const HttpTimeouts& timeouts)
{
    const std::string url = base_url + MANIFEST_PATH;
    try {
        HttpResponse response = http_get(url, timeouts, MAX_MANIFEST_BYTES);
        qCInfo(lcDelivery).noquote() << "Manifest" << QString::fromStdString(url) << "status" << response.head.status
                                     << response.body.size() << "bytes";
        return std::move(response.body);
    } catch (const BodyTooLarge&) {
        qCWarning(lcDelivery).noquote() << "Manifest" << QString::fromStdString(url) << "over the size limit";
        throw LauncherError("Manifest is larger than " + size_limit_text(MAX_MANIFEST_BYTES) + ".");
    } catch (const std::exception& error) {
        qCWarning(lcDelivery).noquote() << "Manifest" << QString::fromStdString(url) << "failed:" << error.what();
        throw;
    }
}

Settings parse_manifest(const std::string& body)
{
    Settings manifest;
    try {
        // A parse error comes back as a LauncherError carrying the JSON reader's message.
        manifest = Settings::parse(body);
    } catch (const nlohmann::json::exception& error) {
        throw LauncherError(error.what());
    }
    if (!manifest.is_object())
        throw LauncherError("Manifest is not a JSON object.");
    return manifest;
}

std::string applied_time_for(const Settings& update_entry, std::chrono::system_clock::time_point now)
{
    using namespace std::chrono;
    // now is floored to whole seconds and the release is ceiled. For example, now 12:00:00.7 with
    // a release at 12:00:05.2 records 12:00:06, which is never earlier than the release.
    sys_seconds when = floor<seconds>(now);
    if (const std::optional<Instant> released = release_time(update_entry)) {
        // Rounded up: a stamp a fraction before the release would leave the update pending.
        const sys_seconds release_seconds = ceil<seconds>(*released);
        if (release_seconds > when)
            when = release_seconds;
    }
    // The UTC offset is the local zone's at the recorded instant, so a stamp on the far side of a
    // daylight-saving change carries that day's offset.
    const int offset = QDateTime::fromSecsSinceEpoch(when.time_since_epoch().count()).offsetFromUtc();
    return format_iso(when, offset);
}

std::string update_id(const Settings& entry)
{
    if (!entry.is_object() || !entry.contains("id"))
        return {};
    const Settings& id = entry["id"];
    if (id.is_string())
        return trimmed(id.get<std::string>());
    // A number is dumped as JSON text, so 42 gives "42" and 4.5 gives "4.5".
    if (id.is_number())
        return id.dump();
    return {};
}

std::optional<long long> manifest_size(const Settings& entry)
{
    if (!entry.is_object() || !entry.contains("size"))
        return std::nullopt;
    const Settings& size = entry["size"];
    long long value = 0;
    if (size.is_number_integer()) {
        value = size.get<long long>();
    } else if (size.is_number_float()) {
        const double number = size.get<double>();
        // Out of long long's range the conversion itself is undefined, so the range comes first.
        if (!(number > 0 && number < 0x1p63) || number != std::floor(number))
            return std::nullopt;
        value = static_cast<long long>(number);
    } else if (size.is_string()) {
        const std::string text = trimmed(size.get<std::string>());
        // At most 18 digits keeps stoll within long long, whose largest value has 19. Signs, inner
        // spaces and empty text are refused.
        if (text.empty() || text.size() > 18 ||
            !std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c) != 0; }))
            return std::nullopt;
        value = std::stoll(text);
    } else {
        return std::nullopt;
    }
    // Zero and negative integers give nothing as well.
    if (value <= 0)
        return std::nullopt;
    return value;
}

PendingState pending_state(const Settings& update_entry, const Settings& applied)
{
    const std::string id = update_id(update_entry);
    // An entry with no usable id can never be matched against the applied map.
    if (id.empty())
        return PendingState::ignored;
    if (!applied.is_object() || !applied.contains(id))
        return PendingState::pending;
    const std::optional<Instant> released = release_time(update_entry);
    // A recorded id only counts as pending again when both times read and the release is later. An
    // unreadable stamp or a missing release time counts as applied.
    const std::optional<Instant> applied_at = parse_iso_dt(applied[id]);
    if (released && applied_at && *released > *applied_at)
        return PendingState::pending;
    return PendingState::not_pending;
}
