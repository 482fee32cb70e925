#pragma once

#include <cstdint>

// Seeded, deterministic noise so every run renders identical artwork.
namespace artgen {

std::uint32_t hash_u32(std::uint32_t a, std::uint32_t b = 0, std::uint32_t c = 0);
// Uniform in [0, 1).
double hash_unit(std::uint32_t a, std::uint32_t b = 0, std::uint32_t c = 0);

// Smooth value noise in [0, 1].
double value_noise(double x, double y, std::uint32_t seed);
// Fractal sum of value noise, normalised to [0, 1].
double fbm(double x, double y, std::uint32_t seed, int octaves = 5, double gain = 0.5);

class Rng {
public:
    explicit Rng(std::uint32_t seed)
        : _state(seed ? seed : 0x9E3779B9u)
    {
    }
    std::uint32_t next_u32();
    double unit();                      // [0, 1)
    double range(double lo, double hi); // [lo, hi)

private:
    std::uint32_t _state;
};

} // namespace artgen
