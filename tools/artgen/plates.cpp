/*
 * Renders an action-button plate by layering passes onto one image: a capped shadow and halo, the
 * metal rim, a grained stone face, corner studs, ornament rules and runes, an optional update gem,
 * then the engraved label. All geometry is set in a 652 x 300 design space that Canvas maps to
 * pixels, so scale 2 repeats the same drawing at double resolution. The call order in render_plate
 * is the stacking order. The label path is fitted before the ornaments because their connectors
 * stop at its bounding box, and a final alpha cap outside the plate keeps the glows from reading
 * as solid.
 */
#include "plates.h"

#include "engraved_label.h"
#include "image_effects.h"
#include "noise.h"
#include "ornaments.h"

#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>

#include <algorithm>
#include <cmath>

namespace artgen {

namespace {

// Everything is laid out in a 652 x 300 design space and scaled onto the image.
constexpr double K = PLATE_H / 300.0;
// Plate body in design units covers x 22..630 and y 24..276, leaving room in the 652 x 300 space
// for the shadow and halo.
const QRectF PLATE_RECT(22, 24, 608, 252);
// Corner cut of the outer outline; inset_path shrinks it for the inner outlines.
constexpr double CHAMFER = 26;
constexpr double LABEL_CAP = 60;
constexpr double LABEL_MAX_W = 444;
// The margin glow stays below the alpha at which a pixel would widen the click area.
constexpr int MARGIN_ALPHA_CAP = 72;

// Colours for one state; halo_alpha scales the margin halo, and text_glow is passed to the label
// only as on or off.
struct Palette {
    QColor rim_light, rim_mid, rim_dark, rim_low;
    QColor face_centre, face_mid, face_edge;
    QColor inlay, ornament, halo;
    QColor text_top, text_mid, text_bottom, text_edge;
    double halo_alpha;
    double text_glow;
};

Palette palette_for(PlateState state)
{
    // Only Normal has its own palette; Glow and UpdateAvailable share the brighter one, and the
    // gem is what sets the update plate apart.
    if (state == PlateState::Normal)
        return {QColor(74, 118, 92),
                QColor(22, 48, 33),
                QColor(8, 22, 14),
                QColor(34, 66, 48),
                QColor(22, 54, 36),
                QColor(9, 28, 17),
                QColor(2, 9, 5),
                QColor(42, 122, 74),
                QColor(64, 168, 108, 220),
                QColor(42, 122, 74),
                QColor(240, 250, 243),
                QColor(222, 238, 226),
                QColor(140, 184, 158),
                QColor(64, 100, 80),
                0.55,
                0.0};
    return {QColor(128, 196, 158),
            QColor(34, 82, 56),
            QColor(12, 38, 24),
            QColor(52, 108, 76),
            QColor(34, 92, 60),
            QColor(14, 46, 29),
            QColor(3, 14, 8),
            QColor(156, 255, 210),
            QColor(156, 255, 210, 240),
            QColor(96, 255, 170),
            QColor(255, 255, 255),
            QColor(214, 255, 236),
            QColor(110, 226, 168),
            QColor(90, 170, 128),
            1.0,
            1.0};
}

QPainterPath inset_path(double inset)
{
    // Insets every side and shrinks the chamfer in proportion, never below 2: inset 15 gives 26 -
    // 6.21 = 19.79, and a negative inset grows both.
    return chamfer_path(PLATE_RECT.adjusted(inset, inset, -inset, -inset), std::max(2.0, CHAMFER - inset * 0.414));
}

// The design space mapped onto an image `scale` times the plate's size (1 for name.png, 2 for name@2x.png).
struct Canvas {
    double scale;

    // K is 375 / 300 = 1.25, so the design width of 652 maps to 815 pixels at scale 1.
    QTransform transform() const { return QTransform::fromScale(K * scale, K * scale); }
    // 815 x 375 at scale 1 and 1630 x 750 at scale 2; fractional scales truncate.
    QSize size() const { return {static_cast<int>(PLATE_W * scale), static_cast<int>(PLATE_H * scale)}; }
    // A length in design units, in pixels.
    double px(double design) const { return design * K * scale; }
};

QImage margin_layer(const Canvas& cv, const Palette& pal, PlateState state)
{
    const QPainterPath outer = inset_path(0);
    // Drop shadow: the outline moved 7 units down, black at alpha 200, blurred by 11.25 pixels at
    // scale 1.
    QImage layer = path_glow(cv.size(), outer.translated(0, 7), cv.transform(), QColor(0, 0, 0, 200), cv.px(9), 1);
    QColor halo = pal.halo;
    // Normal gives 0.55 * 0.55 + 0.25 = 0.5525; the lit palette gives 0.8.
    halo.setAlphaF(0.55 * pal.halo_alpha + 0.25);
    QImage glow = path_glow(cv.size(), outer, cv.transform(), halo, cv.px(state == PlateState::Normal ? 8 : 14),
                            state == PlateState::Normal ? 2 : 6);
    composite(layer, glow, QPainter::CompositionMode_SourceOver);
    // The cap applies to the whole layer, but the body drawn later covers its centre, so in effect
    // only the margin stays limited.
    cap_alpha(layer, MARGIN_ALPHA_CAP);
    return layer;
}

void paint_rim(QImage& img, const Canvas& cv, const Palette& pal)
{
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setTransform(cv.transform());
    // The gradient ends 250 units left of the bottom-right corner, so it runs diagonally and
    // reaches its darkest stop before the right edge.
    QLinearGradient metal(PLATE_RECT.topLeft(), PLATE_RECT.bottomRight() - QPointF(250, 0));
    metal.setColorAt(0.0, pal.rim_light);
    metal.setColorAt(0.30, pal.rim_mid);
    metal.setColorAt(0.75, pal.rim_dark);
    metal.setColorAt(1.0, pal.rim_low);
    p.setPen(QPen(QColor(1, 5, 3), 2.4));
    p.setBrush(metal);
    p.drawPath(inset_path(0));

    QLinearGradient edge(0, PLATE_RECT.top(), 0, PLATE_RECT.bottom());
    edge.setColorAt(0.0, QColor(215, 255, 230, 150));
    edge.setColorAt(0.45, QColor(215, 255, 230, 20));
    edge.setColorAt(1.0, QColor(0, 0, 0, 0));
    p.setBrush(Qt::NoBrush);
    // Thin highlight just inside the edge that is bright at the top and gone by the bottom.
    p.setPen(QPen(QBrush(edge), 1.6));
    p.drawPath(inset_path(2));

    // Engraved channel holding the fel inlay line.
    p.setPen(QPen(QColor(1, 6, 3, 230), 5.0));
    p.drawPath(inset_path(8));
    // The 2-unit inlay over the 5-unit dark stroke leaves 1.5 units of dark channel on each side.
    p.setPen(QPen(pal.inlay, 2.0));
    p.drawPath(inset_path(8));
}

void paint_face(QImage& img, const Canvas& cv, const Palette& pal, std::uint32_t seed)
{
    const QPainterPath face = inset_path(15);
    QImage layer = blank_image(cv.size());
    {
        QPainter p(&layer);
        p.setRenderHint(QPainter::Antialiasing);
        p.setTransform(cv.transform());
        QRadialGradient g(QPointF(326, 138), 340);
        g.setColorAt(0.0, pal.face_centre);
        g.setColorAt(0.55, pal.face_mid);
        g.setColorAt(1.0, pal.face_edge);
        p.setPen(Qt::NoPen);
        p.setBrush(g);
        p.drawPath(face);
    }
    // Stone grain: low-frequency mottling plus fine speckle.
    for (int y = 0; y < layer.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(layer.scanLine(y));
        for (int x = 0; x < layer.width(); ++x) {
            if (qAlpha(line[x]) == 0)
                continue;
            const double mottle = fbm(x / cv.scale / 46.0, y / cv.scale / 30.0, seed, 4);
            const double grain = hash_unit(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y), seed + 7);
            // mottle in [0, 1] and grain in [0, 1) give a brightness factor from 0.70 to about
            // 1.30.
            const double f = 0.74 + 0.52 * mottle + 0.08 * (grain - 0.5);
            // Clamping to the pixel's alpha keeps every premultiplied channel no larger than
            // alpha.
            auto ch = [&](int v) { return std::clamp(static_cast<int>(v * f), 0, qAlpha(line[x])); };
            line[x] = qRgba(ch(qRed(line[x])), ch(qGreen(line[x])), ch(qBlue(line[x])), qAlpha(line[x]));
        }
    }
    const QImage mask = path_mask(cv.size(), face, cv.transform());
    // Recessed look: a soft dark band along the inside of the face edge.
    QImage inner = blank_image(cv.size());
    {
        QPainter p(&inner);
        p.setRenderHint(QPainter::Antialiasing);
        p.setTransform(cv.transform());
        p.setPen(QPen(QColor(0, 0, 0, 235), 14));
        p.setBrush(Qt::NoBrush);
        // The 14-unit dark stroke, moved 2 down, straddles the face edge; after the blur, only the
        // part inside the face survives the clipping below.
        p.drawPath(face.translated(0, 2));
        QLinearGradient sheen(0, 40, 0, 150);
        sheen.setColorAt(0, QColor(200, 255, 225, 16));
        sheen.setColorAt(1, QColor(200, 255, 225, 0));
        p.setPen(Qt::NoPen);
        p.setBrush(sheen);
        p.drawRect(QRectF(0, 0, 652, 150));
    }
    blur_image(inner, cv.px(6));
    // SourceAtop keeps inner only where the face layer already has alpha, and leaves that alpha
    // unchanged.
    composite(layer, inner, QPainter::CompositionMode_SourceAtop);
    // Then the layer is clipped to the antialiased face outline before it is drawn onto img.
    mask_with(layer, mask);
    composite(img, layer);
}

void paint_studs(QImage& img, const Canvas& cv, const Palette& pal)
{
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setTransform(cv.transform());
    // c = 14.5 places each stud 14.5 units in from both edges of its corner.
    const double c = CHAMFER / 2 + 1.5;
    const QPointF studs[] = {{PLATE_RECT.left() + c, PLATE_RECT.top() + c},
                             {PLATE_RECT.right() - c, PLATE_RECT.top() + c},
                             {PLATE_RECT.left() + c, PLATE_RECT.bottom() - c},
                             {PLATE_RECT.right() - c, PLATE_RECT.bottom() - c}};
    for (const QPointF& s : studs) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, 170));
        // A dark disc offset down-right, slightly larger than the stud, serves as its shadow.
        p.drawEllipse(s + QPointF(0.6, 1.2), 5.2, 5.2);
        QRadialGradient g(s - QPointF(1.6, 1.8), 6.5);
        g.setColorAt(0, pal.text_mid);
        g.setColorAt(0.35, pal.inlay);
        g.setColorAt(1, pal.rim_dark);
        p.setBrush(g);
        p.drawEllipse(s, 4.6, 4.6);
    }
}

void paint_ornaments(QImage& img, const Canvas& cv, const Palette& pal, PlateState state, const QRectF& label_box)
{
    const double cy = 150;
    QPainterPath lines;
    // Framing rules above and below the label, each with a centre diamond.
    for (double y : {PLATE_RECT.top() + 34, PLATE_RECT.bottom() - 34}) {
        lines.addPath(diamond(QPointF(326, y), 7, 5));
        lines.moveTo(326 - 14, y);
        lines.lineTo(326 - 200, y);
        lines.moveTo(326 + 14, y);
        lines.lineTo(326 + 200, y);
    }
    const double left_x = PLATE_RECT.left() + 54;
    const double right_x = PLATE_RECT.right() - 54;
    // Runes stand at x 76 and 576, 30 units tall, with a different variant on each side.
    lines.addPath(rune_mark(QPointF(left_x, cy), 30, 0));
    lines.addPath(rune_mark(QPointF(right_x, cy), 30, 1));
    // Short connectors between runes and label where there is room.
    const double gap_l = label_box.left() - 16 - (left_x + 26);
    if (gap_l > 14) {
        lines.moveTo(left_x + 26, cy);
        lines.lineTo(label_box.left() - 16, cy);
    }
    const double right_stop = right_x - 26;
    if (right_stop - (label_box.right() + 16) > 14) {
        lines.moveTo(label_box.right() + 16, cy);
        lines.lineTo(right_stop, cy);
    }

    const QTransform t = cv.transform();
    QImage layer = blank_image(cv.size());
    {
        QPainter p(&layer);
        p.setRenderHint(QPainter::Antialiasing);
        p.setTransform(t);
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(QColor(0, 0, 0, 220), 4.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        // Shadow pass: a wider dark stroke moved 1.2 down, beneath the coloured stroke.
        p.drawPath(lines.translated(0, 1.2));
        p.setPen(QPen(pal.ornament, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPath(lines);
    }
    // Rules fade out towards their ends.
    QImage fade_mask = blank_image(cv.size());
    {
        QPainter p(&fade_mask);
        p.setTransform(t);
        // Across x 42..610 the mask is fully opaque at the ends and in the centre and dips to
        // alpha 120 at 20% and 80%, dimming the lines at those points.
        QLinearGradient g(PLATE_RECT.left() + 20, 0, PLATE_RECT.right() - 20, 0);
        g.setColorAt(0.0, QColor(255, 255, 255, 255));
        g.setColorAt(0.12, QColor(255, 255, 255, 255));
        g.setColorAt(0.2, QColor(255, 255, 255, 120));
        g.setColorAt(0.5, QColor(255, 255, 255, 255));
        g.setColorAt(0.8, QColor(255, 255, 255, 120));
        g.setColorAt(0.88, QColor(255, 255, 255, 255));
        g.setColorAt(1.0, QColor(255, 255, 255, 255));
        p.fillRect(QRectF(0, 0, 652, 300), g);
    }
    mask_with(layer, fade_mask);
    QColor halo = pal.halo;
    halo.setAlphaF(state == PlateState::Normal ? 0.35 : 0.8);
    QImage glow = blank_image(cv.size());
    {
        QPainter p(&glow);
        p.setRenderHint(QPainter::Antialiasing);
        p.setTransform(t);
        p.setPen(QPen(halo, 5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPath(lines);
    }
    blur_image(glow, cv.px(5));
    mask_with(glow, fade_mask);
    // Plus brightens what lies beneath; the crisp lines go on afterwards, above their own glow.
    composite(img, glow, QPainter::CompositionMode_Plus, state == PlateState::Normal ? 0.5 : 0.9);
    composite(img, layer);
}

void paint_update_gem(QImage& img, const Canvas& cv, const Palette& pal)
{
    const QTransform t = cv.transform();
    // Sits on the top-right corner, inside the plate's bounds so the click area stays the plate.
    constexpr double R = 31;
    // R = 31 puts the centre at (591, 63), so the 37-unit ring spans x 554..628 and y 26..100,
    // inside the plate rect.
    const QPointF c(PLATE_RECT.right() - R - 8, PLATE_RECT.top() + R + 8);
    QPainterPath disc;
    disc.addEllipse(c, R + 6, R + 6);
    // The halo is added with Plus before the gem; where it spills past the plate, render_plate's
    // final cap limits it.
    QImage halo = path_glow(cv.size(), disc, t, QColor(150, 255, 205, 255), cv.px(18), 9);
    composite(img, halo, QPainter::CompositionMode_Plus, 1.0);

    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setTransform(t);
    QLinearGradient ring(c - QPointF(R, R), c + QPointF(R, R));
    ring.setColorAt(0, pal.rim_light);
    ring.setColorAt(0.5, pal.rim_mid);
    ring.setColorAt(1, pal.rim_dark);
    p.setPen(QPen(QColor(1, 6, 3), 2.2));
    p.setBrush(ring);
    p.drawEllipse(c, R + 6, R + 6);
    QRadialGradient gem(c - QPointF(8, 10), R * 1.6);
    gem.setColorAt(0.0, QColor(255, 255, 255));
    gem.setColorAt(0.28, QColor(196, 255, 228));
    gem.setColorAt(0.66, QColor(72, 226, 146));
    gem.setColorAt(1.0, QColor(14, 104, 58));
    p.setPen(QPen(QColor(156, 255, 210), 2.0));
    p.setBrush(gem);
    p.drawEllipse(c, R, R);

    // Down arrow: "something new to fetch".
    QPainterPath arrow;
    arrow.moveTo(c.x() - 7.5, c.y() - 19.5);
    arrow.lineTo(c.x() + 7.5, c.y() - 19.5);
    arrow.lineTo(c.x() + 7.5, c.y() - 1);
    arrow.lineTo(c.x() + 18, c.y() - 1);
    arrow.lineTo(c.x(), c.y() + 19.5);
    arrow.lineTo(c.x() - 18, c.y() - 1);
    arrow.lineTo(c.x() - 7.5, c.y() - 1);
    arrow.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(210, 255, 235, 200));
    // A pale copy moved 1.4 down shows as a bevel edge below the dark arrow.
    p.drawPath(arrow.translated(0, 1.4));
    p.setPen(QPen(QColor(2, 28, 14), 1.4, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    p.setBrush(QColor(4, 44, 22));
    p.drawPath(arrow);
    // Specular glint.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 200));
    p.drawEllipse(c + QPointF(-14, -15), 4.5, 3);
}

} // namespace

QImage render_plate(const QString& label, PlateState state, double scale)
{
    const Canvas cv{scale};
    const Palette pal = palette_for(state);
    // The seed depends only on the label, so all states of the same button get the same grain.
    const std::uint32_t seed = hash_u32(static_cast<std::uint32_t>(qHash(label)), 11);
    // The margin image is the base canvas; each later pass draws or composites on top of it.
    QImage img = margin_layer(cv, pal, state);
    paint_rim(img, cv, pal);
    paint_face(img, cv, pal, seed);
    paint_studs(img, cv, pal);
    // The label path is needed now for its bounding box, but it is painted last so that it sits
    // above the ornaments and the gem.
    const QPainterPath text = fitted_label_path(label, QPointF(326, 151.5), LABEL_CAP, LABEL_MAX_W);
    paint_ornaments(img, cv, pal, state, text.boundingRect());
    if (state == PlateState::UpdateAvailable)
        paint_update_gem(img, cv, pal);
    paint_engraved_label(img, text, cv.transform(),
                         {pal.text_top, pal.text_mid, pal.text_bottom, pal.text_edge, pal.text_glow > 0});
    // The mask is the plate outline grown by 1.5 units; pixels outside it, including halo spill
    // from the margin, ornaments and gem, are capped to MARGIN_ALPHA_CAP.
    cap_alpha_outside(img, path_mask(cv.size(), inset_path(-1.5), cv.transform()), MARGIN_ALPHA_CAP);
    return img;
}

} // namespace artgen
