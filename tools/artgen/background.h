#pragma once

#include <QImage>

#include <cstdint>

namespace artgen {

constexpr int BG_W = 1920;
constexpr int BG_H = 1080;

// Night scene: aurora sky, stars, a faint rune sigil, ridges with ruins, mist and vignette.
// The lower middle stays dark and quiet, since the action buttons sit there.
// `scale` 2 draws the same scene at twice the pixel size, for high-density screens.
QImage render_background(std::uint32_t seed, double scale = 1);

// How many pixels of `img` one pixel of the 1x scene spans: lengths, radii and noise are drawn in 1x units.
inline double scale_of(const QImage& img)
{
    return img.width() / static_cast<double>(BG_W);
}

} // namespace artgen
