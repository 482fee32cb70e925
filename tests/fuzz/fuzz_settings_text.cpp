/*
 * Fuzzes the settings file format. Any text must read as an object, and writing it must give ASCII
 * that reads back equal, keys in the same order, and writes back byte for byte. The readers for
 * single values and the applied map must accept whatever was read.
 */
#include "config_store.h"
#include "fuzz_check.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const Settings settings = parse_settings_text(text);
    fuzz_require(settings.is_object(), "settings text always reads as an object");

    const std::string written = settings_file_text(settings);
    fuzz_require(std::all_of(written.begin(), written.end(), [](char c) { return (c & 0x80) == 0; }),
                 "the settings file is ASCII");
    const Settings reread = parse_settings_text(written);
    fuzz_require(reread == settings, "written settings read back equal, keys in the same order");
    fuzz_require(settings_file_text(reread) == written, "writing is stable");

    // The results are discarded; only a crash or abort counts here.
    for (const auto& [key, value] : settings.items()) {
        (void)settings_truthy(value);
        (void)settings_string(settings, key.c_str());
    }
    // The applied map may be stored in an older array form, and applied_updates_from must still
    // give an object.
    if (const auto it = settings.find("applied_updates"); it != settings.end())
        fuzz_require(applied_updates_from(*it).is_object(), "the applied map is an object");
    return 0;
}
