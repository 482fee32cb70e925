#pragma once

#include <QImage>
#include <QString>

namespace artgen {

// Action-button plates: 2.17 : 1 (width = height / 0.46), large enough for 4K full screen.
constexpr int PLATE_W = 815;
constexpr int PLATE_H = 375;

enum class PlateState { Normal, Glow, UpdateAvailable };

// `scale` 2 draws the same plate at twice the pixel size, for high-density screens.
QImage render_plate(const QString& label, PlateState state, double scale = 1);

} // namespace artgen
