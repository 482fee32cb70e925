#pragma once

#include "archive_index.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>

// Reading the JSON texts the publishing tool writes beside archives (an archive index, a target list), which a
// launcher reads from a server: bounded before they are parsed, every field checked, and every refusal one
// LauncherError, "The <what> is damaged: <why>.". Members of an archive are written and read here alike for both.
class JsonFields {
public:
    using Json = nlohmann::ordered_json;
    // Ranges are handed to HTTP code that counts in signed 64-bit numbers.
    static constexpr std::uint64_t MAX_NUMBER = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

    explicit JsonFields(std::string what)
        : what_(std::move(what))
    {
    }

    [[noreturn]] void refuse(const std::string& why) const;

    // The text as a JSON object; refused when longer than `max_size`, nested deeper than `max_nesting` (counted
    // before parsing, so a hostile text cannot exhaust the stack), not JSON, or not an object.
    Json parse(const std::string& text, std::size_t max_size, std::size_t max_nesting) const;

    const Json& field(const Json& object, const char* key, const std::string& where) const;
    std::uint64_t number(const Json& object, const char* key, const std::string& where,
                         std::uint64_t most = MAX_NUMBER) const;
    // 64 lower-case hexadecimal digits.
    std::string sha256(const Json& object, const char* key, const std::string& where) const;
    // A non-empty string.
    std::string text(const Json& object, const char* key, const std::string& where) const;
    // A member of an archive of `archive_size` bytes, its range inside it.
    IndexedMember member(const Json& entry, const std::string& where, std::uint64_t archive_size) const;

private:
    std::string what_;
};

JsonFields::Json member_json(const IndexedMember& member);
