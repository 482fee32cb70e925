/*
 * Checks and reads the fields of JSON texts fetched from a server, turning every failure into one
 * LauncherError through refuse. parse bounds size and nesting before nlohmann's parser sees the
 * text. field, number, sha256 and text each look up one key and check its type and range. member
 * combines them into an IndexedMember and checks its ranges against each other, and member_json
 * writes the same keys that member reads.
 */
#include "json_fields.h"

#include "launcher_error.h"
#include "sha256.h"
#include "zip_format.h"

using namespace zip_format;
using Json = JsonFields::Json;

namespace {

// Counts bracket nesting outside string literals; a backslash inside a string skips the next
// character, so an escaped quote does not end it. A closer with no open bracket is ignored rather
// than driving depth below zero. For example "[[1]]" with most 1 returns true at the second '['.
// Malformed text is left for the parser to refuse.
bool too_deep(const std::string& text, std::size_t most)
{
    std::size_t depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > most)
                return true;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return false;
}

} // namespace

void JsonFields::refuse(const std::string& why) const
{
    throw LauncherError("The " + what_ + " is damaged: " + why + ".");
}

Json JsonFields::parse(const std::string& text, std::size_t max_size, std::size_t max_nesting) const
{
    // The size and depth checks come first, so the parser never sees an oversized or deeply nested
    // text.
    if (text.size() > max_size)
        refuse("it is larger than any " + what_);
    if (too_deep(text, max_nesting))
        refuse("it is nested too deeply");
    // With exceptions off, a parse failure yields a discarded value instead of throwing.
    Json json = Json::parse(text, nullptr, false);
    if (json.is_discarded())
        refuse("it is not JSON");
    if (!json.is_object())
        refuse("it is not a JSON object");
    return json;
}

const Json& JsonFields::field(const Json& object, const char* key, const std::string& where) const
{
    const auto it = object.find(key);
    if (it == object.end())
        refuse(where + " has no " + key);
    return *it;
}

std::uint64_t JsonFields::number(const Json& object, const char* key, const std::string& where,
                                 std::uint64_t most) const
{
    const Json& value = field(object, key, where);
    // A negative or fractional value fails is_number_unsigned, so -1 and 2.5 are refused just like
    // out-of-range values.
    if (!value.is_number_unsigned() || value.get<std::uint64_t>() > most)
        refuse(where + " " + key + " is not a whole number from 0 to " + std::to_string(most));
    return value.get<std::uint64_t>();
}

std::string JsonFields::sha256(const Json& object, const char* key, const std::string& where) const
{
    const Json& value = field(object, key, where);
    if (!value.is_string() || !is_sha256_hex(value.get<std::string>()))
        refuse(where + " " + key + " is not 64 lower-case hexadecimal digits");
    return value.get<std::string>();
}

std::string JsonFields::text(const Json& object, const char* key, const std::string& where) const
{
    const Json& value = field(object, key, where);
    // An empty string is refused with the same message as a missing key.
    if (!value.is_string() || value.get<std::string>().empty())
        refuse(where + " has no " + key);
    return value.get<std::string>();
}

IndexedMember JsonFields::member(const Json& entry, const std::string& where, std::uint64_t archive_size) const
{
    if (!entry.is_object())
        refuse(where + " is not an object");
    IndexedMember member;
    member.name = text(entry, "name", where);
    // A name holding a NUL byte is refused as if it had no name.
    if (member.name.find('\0') != std::string::npos)
        refuse(where + " has no name");
    member.size = number(entry, "size", where);
    member.sha256 = sha256(entry, "sha256", where);
    member.crc32 = static_cast<std::uint32_t>(number(entry, "crc32", where, FULL32));
    member.method = static_cast<std::uint16_t>(number(entry, "method", where, FULL16));
    // compressed_size and offset are capped at the archive's size first, so the subtraction below
    // cannot wrap: with archive_size 1000 and offset 900, length may be at most 100.
    member.compressed_size = number(entry, "compressed_size", where, archive_size);
    member.offset = number(entry, "offset", where, archive_size);
    member.length = number(entry, "length", where, archive_size);
    if (member.length > archive_size - member.offset)
        refuse(where + " reaches beyond the archive's end");
    // length must cover at least the fixed local header plus the compressed data; a name, extra
    // field or descriptor only adds to it.
    if (member.length < LOCAL_HEADER_SIZE + member.compressed_size)
        refuse(where + " is shorter than its header and data");
    // A stored member's data is its uncompressed bytes, so its two sizes must match.
    if (member.method == METHOD_STORE && member.size != member.compressed_size)
        refuse(where + " is stored but its sizes differ");
    return member;
}

// Writes the keys in the order member reads them, and ordered_json keeps that order in the text.
Json member_json(const IndexedMember& member)
{
    Json entry = Json::object();
    entry["name"] = member.name;
    entry["size"] = member.size;
    entry["sha256"] = member.sha256;
    entry["crc32"] = member.crc32;
    entry["method"] = member.method;
    entry["compressed_size"] = member.compressed_size;
    entry["offset"] = member.offset;
    entry["length"] = member.length;
    return entry;
}
