/*
 * Paints the emblem in a 100-unit design space scaled to `size` pixels. It draws a chamfered metal
 * plate with a dark radial well, then a blurred flame glow clipped to the well, the
 * gradient-filled flame, and a dark hollow inside the flame. `fine` (size 48 and up) adds the
 * engraved ring and thin outlines. Below 48, strokes are thicker in design units so they keep some
 * pixel width, and below 24 the hollow is left out.
 */
#include "icon.h"

#include "image_effects.h"

#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>

namespace artgen {

namespace {

// Drawn in a 100 x 100 design space, like the small controls.
QPainterPath plate_path(double inset)
{
    // The plate spans 4..96 less the inset on each side, with a chamfer of 20 that shrinks 0.414
    // per unit of inset and never drops below 4.
    return chamfer_path(QRectF(4 + inset, 4 + inset, 92 - 2 * inset, 92 - 2 * inset),
                        std::max(4.0, 20 - inset * 0.414));
}

// A closed outline runs from the tip at (52,12) down the right side to the base at y 87 and up the
// left to (37,29). It then runs in to (46,46) and back up to the tip, cutting a notch into the
// left side.
QPainterPath flame_path()
{
    QPainterPath path;
    path.moveTo(52, 12);
    path.cubicTo(58, 28, 76, 38, 76, 60);
    path.cubicTo(76, 76, 64, 87, 50, 87);
    path.cubicTo(36, 87, 24, 76, 24, 60);
    path.cubicTo(24, 46, 32, 38, 37, 29);
    path.cubicTo(39, 38, 42, 43, 46, 46);
    path.cubicTo(44, 33, 46, 22, 52, 12);
    path.closeSubpath();
    return path;
}

// A teardrop from its point at (50,50) to a round base at y 81, 24 units wide, sitting in the
// flame's lower bowl.
QPainterPath hollow_path()
{
    QPainterPath path;
    path.moveTo(50, 50);
    path.cubicTo(55, 59, 62, 64, 62, 72);
    path.cubicTo(62, 78, 57, 81, 50, 81);
    path.cubicTo(43, 81, 38, 78, 38, 72);
    path.cubicTo(38, 64, 45, 59, 50, 50);
    path.closeSubpath();
    return path;
}

} // namespace

QImage render_icon(int size)
{
    const bool fine = size >= 48;
    const double k = size / 100.0;
    const QTransform t = QTransform::fromScale(k, k);
    const QSize dim(size, size);
    const QPainterPath outer = plate_path(0);
    const QPainterPath face = plate_path(fine ? 8 : 6);

    QImage img = blank_image(dim);
    {
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        p.setTransform(t);
        QLinearGradient metal(QPointF(10, 6), QPointF(82, 94));
        metal.setColorAt(0.0, QColor(130, 196, 158));
        metal.setColorAt(0.35, QColor(30, 74, 50));
        metal.setColorAt(0.8, QColor(10, 30, 19));
        metal.setColorAt(1.0, QColor(44, 96, 66));
        // At size 16, k is 0.16, so the 3.0-unit outline is about half a pixel; a 1.6-unit outline
        // would be a quarter.
        p.setPen(QPen(QColor(1, 5, 3), fine ? 1.6 : 3.0));
        p.setBrush(metal);
        p.drawPath(outer);
        if (fine) {
            p.setBrush(Qt::NoBrush);
            p.setPen(QPen(QColor(1, 6, 3, 230), 3.0));
            p.drawPath(plate_path(4.5));
            p.setPen(QPen(QColor(70, 170, 110), 1.6));
            p.drawPath(plate_path(4.5));
        }
        QRadialGradient well(QPointF(50, 62), 52);
        well.setColorAt(0.0, QColor(20, 62, 38));
        well.setColorAt(0.55, QColor(6, 22, 13));
        well.setColorAt(1.0, QColor(2, 8, 5));
        p.setPen(QPen(QColor(0, 0, 0, 200), fine ? 1.4 : 2.0));
        p.setBrush(well);
        p.drawPath(face);
    }

    const QPainterPath flame = flame_path();
    // The floor of 1 keeps the radius above blur_image's 0.5 cut-off at tiny sizes; at size 12,
    // 7·k is only 0.84.
    QImage glow = path_glow(dim, flame, t, QColor(90, 255, 160, 220), std::max(1.0, 7.0 * k), 2.0);
    // Clipped to the well so the glow never lights the metal frame.
    mask_with(glow, path_mask(dim, face, t));
    composite(img, glow, QPainter::CompositionMode_Plus, fine ? 0.9 : 0.6);
    {
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        p.setTransform(t);
        // The gradient runs from y 12 to 87, the flame's top and bottom.
        QLinearGradient body(0, 12, 0, 87);
        body.setColorAt(0.0, QColor(255, 255, 255));
        body.setColorAt(0.45, QColor(190, 255, 220));
        body.setColorAt(1.0, QColor(70, 210, 130));
        p.setPen(QPen(QColor(1, 8, 4), fine ? 2.2 : 3.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(body);
        p.drawPath(flame);
        if (size >= 24) {
            QRadialGradient heart(QPointF(50, 70), 16);
            heart.setColorAt(0.0, QColor(4, 30, 16));
            heart.setColorAt(1.0, QColor(14, 70, 40));
            p.setPen(fine ? QPen(QColor(40, 140, 84), 1.4) : Qt::NoPen);
            p.setBrush(heart);
            p.drawPath(hollow_path());
        }
    }
    return img;
}

} // namespace artgen
