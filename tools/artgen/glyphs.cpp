/*
 * Renders a square button by painting in a 100-unit design space that a uniform scale maps to
 * `size` pixels. Layers go bottom to top: a blurred drop shadow and halo, a gradient metal frame
 * with an engraved ring, and a recessed face with inner shading. The glyph comes last, with its
 * own shadow, glow, dark rim and gradient stroke. `hover` changes only colours, widths and blur
 * amounts, not the frame or glyph shapes.
 */
#include "glyphs.h"

#include "image_effects.h"

#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>

#include <cmath>

namespace artgen {

namespace {

// Drawn in a 100 x 100 design space.
constexpr double CENTRE = 50;
// Highest alpha left in the soft shadow and halo margin around the frame.
constexpr int MARGIN_ALPHA_CAP = 72;

// `inset` shrinks the frame toward the centre. Round gives a circle of radius 42 - inset; Square
// gives the 8..92 square inset on each side, with a chamfer that shrinks 0.414 per unit and never
// goes below 3. Inset 8.5 gives radius 33.5 or chamfer 11.48.
QPainterPath frame_path(GlyphFrame frame, double inset)
{
    QPainterPath path;
    if (frame == GlyphFrame::Round) {
        path.addEllipse(QPointF(CENTRE, CENTRE), 42 - inset, 42 - inset);
        return path;
    }
    const QRectF r(8 + inset, 8 + inset, 84 - 2 * inset, 84 - 2 * inset);
    return chamfer_path(r, std::max(3.0, 15 - inset * 0.414));
}

QPainterPath glyph_path(GlyphKind kind)
{
    QPainterPath path;
    if (kind == GlyphKind::Close) {
        constexpr double A = 13.5;
        path.moveTo(CENTRE - A, CENTRE - A);
        path.lineTo(CENTRE + A, CENTRE + A);
        path.moveTo(CENTRE + A, CENTRE - A);
        path.lineTo(CENTRE - A, CENTRE + A);
        return path;
    }
    constexpr double A = 16;
    constexpr double L = 10;
    for (int sx : {-1, 1}) {
        for (int sy : {-1, 1}) {
            const QPointF corner(CENTRE + sx * A, CENTRE + sy * A);
            path.moveTo(corner - QPointF(0, sy * L));
            path.lineTo(corner);
            path.lineTo(corner - QPointF(sx * L, 0));
        }
    }
    return path;
}

QPen round_pen(const QBrush& brush, double width)
{
    return QPen(brush, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

} // namespace

QImage render_glyph_button(GlyphKind kind, GlyphFrame frame, bool hover, int size)
{
    // One design unit is k pixels. Pen widths scale through t, but blur radii are in pixels, so
    // they are multiplied by k by hand.
    const double k = size / 100.0;
    const QTransform t = QTransform::fromScale(k, k);
    const QSize dim(size, size);
    const QPainterPath outer = frame_path(frame, 0);

    QImage img = path_glow(dim, outer.translated(0, 2.5), t, QColor(0, 0, 0, 210), 3.5 * k, 0.5);
    QImage halo = path_glow(dim, outer, t, hover ? QColor(110, 255, 180, 200) : QColor(42, 122, 74, 150),
                            (hover ? 4.5 : 3.0) * k, hover ? 2.5 : 1.0);
    composite(img, halo);
    // Capped before the frame is painted, so only the margin is limited and the frame itself stays
    // opaque.
    cap_alpha(img, MARGIN_ALPHA_CAP);

    {
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        p.setTransform(t);
        QLinearGradient metal(QPointF(10, 8), QPointF(80, 92));
        metal.setColorAt(0.0, hover ? QColor(150, 220, 182) : QColor(100, 150, 122));
        metal.setColorAt(0.35, hover ? QColor(36, 90, 60) : QColor(24, 52, 36));
        metal.setColorAt(0.8, hover ? QColor(12, 40, 25) : QColor(8, 22, 14));
        metal.setColorAt(1.0, hover ? QColor(50, 110, 76) : QColor(30, 60, 44));
        p.setPen(QPen(QColor(1, 5, 3), 1.6));
        p.setBrush(metal);
        p.drawPath(outer);

        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(QColor(1, 6, 3, 230), 3.0));
        // The ring is drawn twice, a dark 3.0-wide stroke and then a bright 1.6-wide one on top,
        // leaving a lit line inside a dark groove.
        p.drawPath(frame_path(frame, 4.5));
        p.setPen(QPen(hover ? QColor(156, 255, 210) : QColor(56, 150, 94), 1.6));
        p.drawPath(frame_path(frame, 4.5));

        QRadialGradient face(QPointF(CENTRE, CENTRE - 8), 44);
        face.setColorAt(0.0, hover ? QColor(30, 84, 54) : QColor(18, 44, 30));
        face.setColorAt(0.6, hover ? QColor(10, 36, 22) : QColor(6, 20, 12));
        face.setColorAt(1.0, QColor(2, 8, 5));
        p.setPen(QPen(QColor(0, 0, 0, 200), 1.4));
        p.setBrush(face);
        p.drawPath(frame_path(frame, 8.5));
    }

    // Recessed face: soft shade along its upper inside edge.
    const QPainterPath face_path = frame_path(frame, 8.5);
    QImage inner = blank_image(dim);
    {
        QPainter p(&inner);
        p.setRenderHint(QPainter::Antialiasing);
        p.setTransform(t);
        p.setPen(QPen(QColor(0, 0, 0, 220), 6));
        // The 6-wide stroke is moved down 1.5. Inside the face it therefore reaches 4.5 units
        // below the top edge but only 1.5 above the bottom, which puts the shade at the top once
        // it is masked to the face.
        p.drawPath(face_path.translated(0, 1.5));
    }
    blur_image(inner, 2.5 * k);
    mask_with(inner, path_mask(dim, face_path, t));
    composite(img, inner);

    const QPainterPath glyph = glyph_path(kind);
    QImage shadow = blank_image(dim);
    {
        QPainter p(&shadow);
        p.setRenderHint(QPainter::Antialiasing);
        p.setTransform(t);
        p.setPen(round_pen(QColor(0, 0, 0, 230), 9));
        p.drawPath(glyph.translated(0, 2));
    }
    blur_image(shadow, 1.5 * k);
    composite(img, shadow);
    QImage glow = blank_image(dim);
    {
        QPainter p(&glow);
        p.setRenderHint(QPainter::Antialiasing);
        p.setTransform(t);
        p.setPen(round_pen(hover ? QColor(120, 255, 190, 230) : QColor(42, 122, 74, 170), hover ? 12 : 9));
        p.drawPath(glyph);
    }
    blur_image(glow, (hover ? 5.0 : 3.5) * k);
    composite(img, glow, QPainter::CompositionMode_Plus, hover ? 1.0 : 0.6);
    {
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        p.setTransform(t);
        p.setPen(round_pen(QColor(1, 6, 3), 8.6));
        // The dark 8.6-wide stroke under the 5.4-wide body stroke leaves a 1.6-unit rim on each
        // side.
        p.drawPath(glyph);
        // Runs from 34 to 66, the full height of the glyph.
        QLinearGradient body(0, CENTRE - 16, 0, CENTRE + 16);
        body.setColorAt(0.0, QColor(255, 255, 255));
        body.setColorAt(0.5, hover ? QColor(206, 255, 232) : QColor(214, 236, 222));
        body.setColorAt(1.0, hover ? QColor(118, 232, 174) : QColor(128, 172, 146));
        p.setPen(round_pen(body, 5.4));
        p.drawPath(glyph);
    }
    return img;
}

} // namespace artgen
