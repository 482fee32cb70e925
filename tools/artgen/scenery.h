#pragma once

#include <QImage>

#include <cstdint>

// Landscape layers of the background, back to front.
namespace artgen {

void paint_far_ridge(QImage& img, std::uint32_t seed);
void paint_mid_ridge(QImage& img, std::uint32_t seed); // with the ruined tower and spires
void paint_near_ground(QImage& img, std::uint32_t seed);

} // namespace artgen
