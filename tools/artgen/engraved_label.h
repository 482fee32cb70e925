#pragma once

#include <QColor>
#include <QImage>
#include <QPainterPath>
#include <QString>
#include <QTransform>

namespace artgen {

struct LabelStyle {
    QColor top, mid, bottom; // body gradient
    QColor edge;             // lower bevel
    bool glow;               // bright fel halo instead of the faint resting one
};

// Outline of `text` in the label serif, its cap height `cap` (or smaller, to fit `max_width`),
// with the middle of its capitals at `centre`.
QPainterPath fitted_label_path(const QString& text, QPointF centre, double cap, double max_width);

// Raised, bevelled letters with a cast shadow; `transform` maps path units to pixels.
void paint_engraved_label(QImage& img, const QPainterPath& path, const QTransform& transform, const LabelStyle& style);

} // namespace artgen
