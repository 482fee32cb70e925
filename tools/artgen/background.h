#pragma once

#include <QImage>

#include <cstdint>

namespace artgen {

constexpr int BG_W = 1920;
constexpr int BG_H = 1080;

// Night scene: aurora sky, stars, a faint rune sigil, ridges with ruins, mist and vignette.
// The lower middle stays dark and quiet, since the action buttons sit there.
QImage render_background(std::uint32_t seed);

} // namespace artgen
