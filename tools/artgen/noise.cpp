/*
 * Produces deterministic pseudo-random values for the renderers. hash_u32 mixes up to three
 * integers into one word, and hash_unit maps that word to [0, 1). value_noise blends hashed
 * lattice corners with a quintic fade, and fbm sums several octaves of it. Rng is a separate
 * generator whose state advances on each call, so its sequence depends on call order, while the
 * hash and noise functions are pure.
 */
#include "noise.h"

#include <cmath>

namespace artgen {

std::uint32_t hash_u32(std::uint32_t a, std::uint32_t b, std::uint32_t c)
{
    // Each input gets its own odd multiplier before they are combined, so swapping a and b changes
    // the hash; the shift-multiply rounds then spread every input bit over the result.
    std::uint32_t h = a * 0x8DA6B343u ^ b * 0xD8163841u ^ c * 0xCB1AB31Fu;
    h ^= h >> 16;
    h *= 0x7FEB352Du;
    h ^= h >> 15;
    h *= 0x846CA68Bu;
    h ^= h >> 16;
    return h;
}

double hash_unit(std::uint32_t a, std::uint32_t b, std::uint32_t c)
{
    // Dividing by 2^32 maps 0..2^32-1 into [0, 1), so 1.0 is never returned.
    return hash_u32(a, b, c) / 4294967296.0;
}

static double smooth(double t)
{
    // 6t^5 - 15t^4 + 10t^3 is 0 at 0, 0.5 at 0.5 and 1 at 1, with zero slope and curvature at both
    // ends so cell borders show no creases.
    return t * t * t * (t * (t * 6 - 15) + 10);
}

double value_noise(double x, double y, std::uint32_t seed)
{
    const double fx = std::floor(x);
    const double fy = std::floor(y);
    // Passing through int64 lets negative cells wrap to large unsigned indices, e.g. x = -1.5
    // floors to cell 4294967295.
    const auto ix = static_cast<std::uint32_t>(static_cast<std::int64_t>(fx));
    const auto iy = static_cast<std::uint32_t>(static_cast<std::int64_t>(fy));
    const double tx = smooth(x - fx);
    const double ty = smooth(y - fy);
    // At an integer point tx and ty are 0, so the result is exactly corner a.
    const double a = hash_unit(ix, iy, seed);
    const double b = hash_unit(ix + 1, iy, seed);
    const double c = hash_unit(ix, iy + 1, seed);
    const double d = hash_unit(ix + 1, iy + 1, seed);
    const double top = a + (b - a) * tx;
    const double bottom = c + (d - c) * tx;
    return top + (bottom - top) * ty;
}

double fbm(double x, double y, std::uint32_t seed, int octaves, double gain)
{
    double sum = 0;
    double amp = 1;
    double norm = 0;
    for (int i = 0; i < octaves; ++i) {
        // Each octave gets its own seed offset, i * 1013, so the octaves differ from one another.
        sum += amp * value_noise(x, y, seed + static_cast<std::uint32_t>(i) * 1013u);
        norm += amp;
        amp *= gain;
        // Rotate-ish offset per octave hides the lattice.
        const double nx = x * 1.97 + y * 0.31 + 17.3;
        y = y * 1.97 - x * 0.31 + 5.1;
        x = nx;
    }
    // norm is the sum of the amplitudes, 1.9375 for the defaults, which keeps the result in [0,
    // 1]; octaves must be at least 1, since 0 gives 0/0.
    return sum / norm;
}

std::uint32_t Rng::next_u32()
{
    // xorshift32
    _state ^= _state << 13;
    _state ^= _state >> 17;
    _state ^= _state << 5;
    // These shifts never turn a nonzero state into zero, and the constructor replaces a zero seed,
    // so the sequence never sticks at 0.
    return _state;
}

double Rng::unit()
{
    return next_u32() / 4294967296.0;
}

double Rng::range(double lo, double hi)
{
    return lo + (hi - lo) * unit();
}

} // namespace artgen
