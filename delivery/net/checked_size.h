#pragma once

#include "launcher_error.h"

#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

// Sizes come from the server (manifests, indexes, zip directories): a sum of them must fail, never wrap to a
// small number that a free-space check or a progress bar would believe. Nothing when a + b does not fit in T.
template <std::integral T> std::optional<T> checked_add(T a, T b)
{
    if (b > 0 && a > std::numeric_limits<T>::max() - b)
        return std::nullopt;
    if constexpr (std::is_signed_v<T>) {
        if (b < 0 && a < std::numeric_limits<T>::min() - b)
            return std::nullopt;
    }
    return static_cast<T>(a + b);
}

// a + b for sizes that `what` gives; throws LauncherError when the sum cannot be counted.
inline std::uint64_t add_sizes(std::uint64_t a, std::uint64_t b, const std::string& what)
{
    const std::optional<std::uint64_t> sum = checked_add(a, b);
    if (!sum)
        throw LauncherError("The sizes " + what + " gives add up to more than can be counted.");
    return *sum;
}
