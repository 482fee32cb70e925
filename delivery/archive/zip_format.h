#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// The zip format's numbers that reading an archive's directory and its stream share.
namespace zip_format {

inline constexpr std::uint32_t LOCAL_SIGNATURE = 0x04034b50;
inline constexpr std::size_t LOCAL_HEADER_SIZE = 30;
inline constexpr std::uint32_t FULL32 = 0xffffffff;
inline constexpr std::uint16_t FULL16 = 0xffff;
inline constexpr std::uint16_t FLAG_ENCRYPTED = 0x0001;
inline constexpr std::uint16_t FLAG_DESCRIPTOR = 0x0008;
inline constexpr std::uint16_t FLAG_STRONG_ENCRYPTION = 0x0040;
inline constexpr std::uint16_t FLAG_UTF8 = 0x0800;
inline constexpr std::uint16_t METHOD_STORE = 0;
inline constexpr std::uint16_t METHOD_DEFLATE = 8;
inline constexpr std::uint16_t ZIP64_EXTRA = 0x0001;

// The little-endian number of `width` bytes at `at`; the caller has checked that they are there.
inline std::uint64_t le(std::string_view bytes, std::size_t at, std::size_t width)
{
    std::uint64_t value = 0;
    for (std::size_t i = width; i-- > 0;)
        value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

} // namespace zip_format
