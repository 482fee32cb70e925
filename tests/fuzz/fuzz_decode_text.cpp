/*
 * Fuzzes charset_of and decode_text. The charset taken from the Content-Type must be lower case.
 * Decoding the body under that charset, the empty name, Latin-1 and UTF-16 must either throw
 * LauncherError for a named charset or give valid UTF-8.
 */
#include "config_store.h"
#include "fuzz_check.h"
#include "http_client.h"
#include "launcher_error.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

// Dumping a JSON string throws type_error on invalid UTF-8, so a dump that succeeds shows the text
// is UTF-8.
bool is_utf8(const std::string& text)
{
    try {
        (void)Settings(text).dump();
        return true;
    } catch (const nlohmann::json::type_error&) {
        return false;
    }
}

} // namespace

// The input is a Content-Type value followed by the body it describes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    const std::string content_type = input.ConsumeRandomLengthString(120);
    const std::string bytes = input.ConsumeBytesAsString(input.remaining_bytes());

    const std::string charset = charset_of(content_type);
    for (char c : charset)
        fuzz_require(c < 'A' || c > 'Z', "a charset name is lower case");

    // An unknown charset may throw, but the empty name means UTF-8 and must be accepted.
    for (const std::string& name : {charset, std::string(), std::string("iso-8859-1"), std::string("utf-16")}) {
        std::string text;
        try {
            text = decode_text(bytes, name);
        } catch (const LauncherError&) {
            fuzz_require(!name.empty(), "UTF-8 is always known");
            continue;
        }
        fuzz_require(is_utf8(text), "decoded text is UTF-8");
        // Latin-1 maps each byte to one character of one or two UTF-8 bytes, so the output is
        // never shorter than the input.
        if (name == "iso-8859-1")
            fuzz_require(text.size() >= bytes.size(), "every Latin-1 byte becomes a character");
    }
    return 0;
}
