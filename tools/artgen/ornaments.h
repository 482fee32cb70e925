#pragma once

#include <QPainterPath>
#include <QPointF>

// Vector ornaments shared by the plates and the background.
namespace artgen {

// A rhombus centred on `c` with half-width `hw` and half-height `hh`.
QPainterPath diamond(QPointF c, double hw, double hh);

// An angular rune of height `h`, as open strokes; `variant` picks one of several shapes.
QPainterPath rune_mark(QPointF c, double h, int variant);

} // namespace artgen
