/*
 * Fuzzes parse_manifest and the per-entry readers. A manifest that parses must be an object. Each
 * entry in its "updates" array is checked against the map built by applied_updates_from, and also
 * against the stored value itself when that text is JSON.
 */
#include "config_store.h"
#include "fuzz_check.h"
#include "launcher_error.h"
#include "manifest.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

void check_entry(const Settings& entry, const Settings& applied)
{
    const PendingState state = pending_state(entry, applied);
    const std::string id = update_id(entry);
    // An id is empty exactly when the entry is ignored. An id missing from the map, or a map that
    // is not an object, must give pending. Any size that is read must be positive.
    fuzz_require(id.empty() == (state == PendingState::ignored), "only an entry without id is ignored");
    if (!id.empty() && (!applied.is_object() || !applied.contains(id)))
        fuzz_require(state == PendingState::pending, "an id not applied yet is pending");
    if (const std::optional<long long> size = manifest_size(entry))
        fuzz_require(*size > 0, "a size is positive");
}

} // namespace

// The input is the settings' applied map (JSON text, possibly the legacy array) followed by a manifest body.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    const std::string applied_text = input.ConsumeRandomLengthString(512);
    const std::string body = input.ConsumeBytesAsString(input.remaining_bytes());

    Settings manifest;
    try {
        manifest = parse_manifest(body);
    } catch (const LauncherError&) {
        return 0;
    }
    fuzz_require(manifest.is_object(), "a manifest is an object");
    const auto updates = manifest.find("updates");
    if (updates == manifest.end() || !updates->is_array())
        return 0;

    // Parsing without exceptions gives a discarded value on bad text, and that case falls back to
    // an empty Settings.
    const Settings stored = Settings::parse(applied_text, nullptr, false);
    const Settings applied = applied_updates_from(stored.is_discarded() ? Settings() : stored);
    for (const Settings& entry : *updates) {
        check_entry(entry, applied);
        // Passing the raw stored value also runs pending_state against maps that are arrays or
        // other non-objects.
        if (!stored.is_discarded())
            check_entry(entry, stored);
    }
    return 0;
}
