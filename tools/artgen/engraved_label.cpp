/*
 * Builds label outlines sized to a cap height and centred on a point, then paints them as raised
 * letters by stacking full-image layers onto the target. The layers are a blurred cast shadow, a
 * halo, an outline-and-bevel layer, and a gradient body clipped between two offset copies of the
 * outline. Path units map to pixels through the caller's transform.
 */
#include "engraved_label.h"

#include "art_font.h"
#include "image_effects.h"

#include <QLinearGradient>
#include <QPainter>

#include <algorithm>

namespace artgen {

QPainterPath fitted_label_path(const QString& text, QPointF centre, double cap, double max_width)
{
    QFont font = label_font(100);
    font.setLetterSpacing(QFont::PercentageSpacing, 108);
    QPainterPath raw;
    raw.addText(0, 0, font, text);
    // Cap height from a reference letter, so labels of different lengths share one scale.
    QPainterPath ref;
    ref.addText(0, 0, font, QStringLiteral("H"));
    const QRectF cap_box = ref.boundingRect();
    const QRectF box = raw.boundingRect();
    // The smaller factor wins. For example, cap 40 over an H 70 units tall gives 0.571, while
    // 900-unit-wide text with max_width 400 gives 0.444, so 0.444 is used.
    const double scale = std::min(cap / cap_box.height(), max_width / box.width());
    QTransform t;
    t.translate(centre.x(), centre.y());
    t.scale(scale, scale);
    // Applied to points first: the box's horizontal centre and half the H's top (mid cap height,
    // as the baseline is y 0) move to the origin before scaling and the shift to centre.
    t.translate(-box.center().x(), -(cap_box.top() / 2));
    return t.map(raw);
}

void paint_engraved_label(QImage& img, const QPainterPath& path, const QTransform& t, const LabelStyle& style)
{
    const QSize size = img.size();
    // Horizontal scale of t, which turns blur radii given in path units into pixels; it presumes
    // both axes scale alike.
    const double k = t.m11();
    QImage shadow = path_glow(size, path.translated(0, 3.0), t, QColor(0, 0, 0, 235), 3.0 * k, 0.8);
    composite(img, shadow);
    if (style.glow) {
        QImage glow = path_glow(size, path, t, QColor(120, 255, 190, 210), 11 * k, 2.5);
        composite(img, glow, QPainter::CompositionMode_Plus, 0.85);
    } else {
        QImage glow = path_glow(size, path, t, QColor(42, 122, 74, 160), 7 * k, 1.0);
        composite(img, glow, QPainter::CompositionMode_Plus, 0.6);
    }

    // Dark outline and lower bevel, a bright upper edge, then the gradient body between them.
    const QRectF box = path.boundingRect();
    constexpr double D = 1.5;
    constexpr double OUTLINE = 3.4;
    QImage letters = blank_image(size);
    {
        QPainter p(&letters);
        p.setRenderHint(QPainter::Antialiasing);
        p.setTransform(t);
        p.setPen(QPen(QColor(1, 6, 3), OUTLINE, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(style.edge);
        p.drawPath(path);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 255, 255));
        // The white copy, lifted by D, covers the edge fill everywhere except a strip along each
        // lower edge, and that strip becomes the bevel.
        p.drawPath(path.translated(0, -D));
    }
    QImage body = blank_image(size);
    {
        QPainter p(&body);
        p.setRenderHint(QPainter::Antialiasing);
        p.setTransform(t);
        QLinearGradient g(0, box.top(), 0, box.bottom());
        g.setColorAt(0.0, style.top);
        g.setColorAt(0.45, style.mid);
        g.setColorAt(1.0, style.bottom);
        p.setPen(Qt::NoPen);
        p.setBrush(g);
        p.drawPath(path.translated(0, D * 0.6));
    }
    // The body is drawn 0.6·D down and masked by the path 0.6·D up, so only their overlap stays,
    // leaving the white upper strip and the bevel showing.
    mask_with(body, path_mask(size, path.translated(0, -D * 0.6), t));
    composite(letters, body);
    QImage outline_mask = blank_image(size);
    {
        QPainter p(&outline_mask);
        p.setRenderHint(QPainter::Antialiasing);
        p.setTransform(t);
        p.setPen(QPen(Qt::white, OUTLINE, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::white);
        p.drawPath(path);
    }
    // Trims the lifted white copy wherever it pokes past the letter and its outline stroke.
    mask_with(letters, outline_mask);
    composite(img, letters);
}

} // namespace artgen
