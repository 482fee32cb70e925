/*
 * Paints the three landscape layers of the background, back to front, from seeded noise. Each
 * layer is built from a profile, a function from x to the skyline's y, both in 1x units. A painter
 * turns its profile into a closed silhouette path and an open crest line. It adds a blurred green
 * rim light along the crest, then fills the silhouette with a noise-textured vertical gradient.
 * All drawing is scaled by scale_of(img), so one seed gives the same shapes at any image scale.
 * The mid layer unites ruins into its silhouette and adds glowing windows, and the near layer
 * unites two recursive trees.
 */
#include "scenery.h"

#include "background.h"
#include "image_effects.h"
#include "noise.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <functional>

namespace artgen {

namespace {

using Profile = std::function<double(double)>;

// Sharp-crested noise: folds fbm around its middle so peaks come to points.
double ridged(double u, std::uint32_t seed, int octaves)
{
    // Folding maps n = 0.5 to 1 and both n = 0.2 and n = 0.8 to 0.4, so values on either side of
    // the middle rise to the same pointed crest.
    const double n = fbm(u, 0.37, seed, octaves, 0.55);
    return 1 - std::abs(2 * n - 1);
}

// Paths are in 1x units; the painters scale them onto the image.
QPainterPath ridge_path(const QImage& img, const Profile& y_of)
{
    // The outline starts and ends 2 units below the bottom and samples x from -2 to past w + 2 in
    // steps of 3, so the filled shape overshoots every edge. For w = 1280 that is x = -2, 1, ...,
    // 1282, which is 429 samples.
    const double w = img.width() / scale_of(img);
    const double h = img.height() / scale_of(img);
    QPainterPath path;
    path.moveTo(0, h + 2);
    for (double x = -2; x <= w + 2; x += 3)
        path.lineTo(x, y_of(x));
    path.lineTo(w + 2, h + 2);
    path.closeSubpath();
    return path;
}

QPainterPath crest_line(const QImage& img, const Profile& y_of)
{
    // Uses the same x samples as ridge_path but leaves out the closing edges, so stroking it
    // lights only the skyline.
    QPainterPath line;
    line.moveTo(-2, y_of(-2));
    for (double x = 1; x <= img.width() / scale_of(img) + 2; x += 3)
        line.lineTo(x, y_of(x));
    return line;
}

// Fel light catching the crest from behind.
void rim_light(QImage& img, const QPainterPath& crest, double opacity, double width)
{
    // The stroke goes into its own transparent image and is blurred by 2.5 times the pen width in
    // pixels (width 2.0 at scale 2 gives radius 10). Plus blending then brightens what lies
    // beneath instead of covering it.
    QImage glow = blank_image(img.size());
    {
        QPainter p(&glow);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(scale_of(img), scale_of(img));
        p.setPen(QPen(QColor(90, 230, 150), width));
        p.drawPath(crest);
    }
    blur_image(glow, width * 2.5 * scale_of(img));
    composite(img, glow, QPainter::CompositionMode_Plus, opacity);
}

// Gradient silhouette with faint horizontal rock strata, so large dark areas are not flat.
void fill_layer(QImage& img, const QPainterPath& shape, double top, double bottom, QColor upper, QColor lower,
                std::uint32_t seed, double texture)
{
    const double s = scale_of(img);
    QImage layer = blank_image(img.size());
    {
        QPainter p(&layer);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(s, s);
        QLinearGradient g(0, top, 0, bottom);
        g.setColorAt(0, upper);
        g.setColorAt(1, lower);
        p.setPen(Qt::NoPen);
        p.setBrush(g);
        p.drawPath(shape);
    }
    // Strata pass: each covered pixel is scaled by f = 1 - texture + 2 * texture * n, and the
    // noise is sampled 5 times more stretched in x than in y, which gives horizontal bands. For
    // texture 0.14, n = 0 gives 0.86 and n = 1 gives 1.14. Each channel is capped at the pixel's
    // own alpha.
    for (int y = 0; y < layer.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(layer.scanLine(y));
        for (int x = 0; x < layer.width(); ++x) {
            const int a = qAlpha(line[x]);
            if (a == 0)
                continue;
            const double n = fbm(x / s / 110.0, y / s / 22.0, seed, 4);
            const double f = 1 - texture + 2 * texture * n;
            auto ch = [&](int v) { return std::clamp(static_cast<int>(v * f), 0, a); };
            line[x] = qRgba(ch(qRed(line[x])), ch(qGreen(line[x])), ch(qBlue(line[x])), a);
        }
    }
    composite(img, layer);
}

// A leafless tree grown by seeded recursion.
void add_branch(QPainterPath& path, QPointF from, double angle, double length, double width, int depth,
                std::uint32_t seed)
{
    // Each limb is a quad tapering from `width` to 0.62 of it. Children start at the tip with the
    // tip's width, so a trunk of 22 thins to 13.6, 8.5, 5.2, 3.3, 2.0 over depths 5 to 0.
    const QPointF to = from + QPointF(std::cos(angle), std::sin(angle)) * length;
    const QPointF normal(-std::sin(angle), std::cos(angle));
    const double tip = width * 0.62;
    QPainterPath limb;
    limb.moveTo(from + normal * width / 2);
    limb.lineTo(to + normal * tip / 2);
    limb.lineTo(to - normal * tip / 2);
    limb.lineTo(from - normal * width / 2);
    limb.closeSubpath();
    path.addPath(limb);
    if (depth == 0 || width < 2.2)
        return;
    // Two forks, or three when the hash of this depth exceeds 0.75. The fan offsets are
    // -0.31/+0.31 rad for two and -0.62/0/+0.62 for three, plus a seeded jitter. Child seeds come
    // from the fork index and depth, so the whole tree repeats exactly for one seed.
    const int forks = 2 + (hash_unit(seed, static_cast<std::uint32_t>(depth)) > 0.75 ? 1 : 0);
    for (int i = 0; i < forks; ++i) {
        const std::uint32_t s2 = hash_u32(seed, static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(depth));
        const double spread = (hash_unit(s2) - 0.5) * 0.7 + (i - (forks - 1) / 2.0) * 0.62;
        const double shrink = 0.66 + 0.16 * hash_unit(s2, 1);
        add_branch(path, to, angle + spread, length * shrink, tip, depth - 1, s2);
    }
}

QPainterPath broken_tower(double cx, double base, double width, double height, std::uint32_t seed)
{
    // The sides flare 8 units outward and reach 40 below the base, so the tower sinks into the
    // ground it is united with. Odd teeth sit 18 lower, and teeth past index 3 drop up to 1.6
    // times as far as the rest, so the right side is the more broken.
    QPainterPath tower;
    const double top = base - height;
    tower.moveTo(cx - width / 2 - 8, base + 40);
    tower.lineTo(cx - width / 2, top + 40);
    // Shattered crown: a few jagged teeth.
    const int teeth = 7;
    for (int i = 0; i <= teeth; ++i) {
        const double x = cx - width / 2 + width * i / teeth;
        const double drop =
            (i % 2 == 0 ? 0 : 18) + 55 * hash_unit(static_cast<std::uint32_t>(i), seed) * (i > 3 ? 1.6 : 0.4);
        tower.lineTo(x, top + drop);
    }
    tower.lineTo(cx + width / 2 + 8, base + 40);
    tower.closeSubpath();
    return tower;
}

QPainterPath spire(double cx, double base, double width, double height)
{
    QPainterPath path;
    // A straight shaft up to 0.62 of the height, small shoulders flaring to 0.65 of the width at
    // 0.64, then one point at the full height.
    path.moveTo(cx - width / 2, base + 40);
    path.lineTo(cx - width / 2, base - height * 0.62);
    path.lineTo(cx - width * 0.65, base - height * 0.64);
    path.lineTo(cx, base - height);
    path.lineTo(cx + width * 0.65, base - height * 0.64);
    path.lineTo(cx + width / 2, base - height * 0.62);
    path.lineTo(cx + width / 2, base + 40);
    path.closeSubpath();
    return path;
}

QPainterPath arch_wall(double x0, double x1, double base, double height, int arches)
{
    QPainterPath wall;
    // The wall reaches 40 below the base so it meets the ground with no gap. Each arch is 0.56 of
    // its span, inset 0.22 from the span's left, with straight sides up to 0.55 of the height
    // topped by a semicircle. The negative sweep draws the upper half of the circle.
    wall.addRect(QRectF(x0, base - height, x1 - x0, height + 40));
    const double span = (x1 - x0) / arches;
    QPainterPath holes;
    for (int i = 0; i < arches; ++i) {
        const double ax = x0 + span * i + span * 0.22;
        const double aw = span * 0.56;
        QPainterPath hole;
        hole.moveTo(ax, base + 1);
        hole.lineTo(ax, base - height * 0.55);
        hole.arcTo(QRectF(ax, base - height * 0.55 - aw / 2, aw, aw), 180, -180);
        hole.lineTo(ax + aw, base + 1);
        hole.closeSubpath();
        holes.addPath(hole);
    }
    // Crenellated top, crumbled away towards the far end.
    const double top = base - height;
    // Notches 13 wide every 30 units over the first 66% of the wall; they start 1 above the top so
    // they cut cleanly through the edge.
    for (double x = x0 + 14; x < x1 - (x1 - x0) * 0.34; x += 30)
        holes.addRect(QRectF(x, top - 1, 13, 11));
    QPainterPath crumble;
    crumble.moveTo(x1 - (x1 - x0) * 0.28, top - 1);
    crumble.lineTo(x1 + 1, top - 1);
    crumble.lineTo(x1 + 1, top + height * 0.5);
    crumble.lineTo(x1 - 12, top + height * 0.3);
    crumble.lineTo(x1 - (x1 - x0) * 0.16, top + 14);
    crumble.closeSubpath();
    holes.addPath(crumble);
    return wall.subtracted(holes);
}

void glowing_window(QPainter& p, QPointF at, double w, double h)
{
    QPainterPath win;
    // An upright rectangle whose top is a semicircle as wide as the window; the caller sets the
    // pen.
    win.moveTo(at.x() - w / 2, at.y() + h / 2);
    win.lineTo(at.x() - w / 2, at.y() - h / 2 + w / 2);
    win.arcTo(QRectF(at.x() - w / 2, at.y() - h / 2, w, w), 180, -180);
    win.lineTo(at.x() + w / 2, at.y() + h / 2);
    win.closeSubpath();
    p.setBrush(QColor(150, 255, 200, 230));
    p.drawPath(win);
}

} // namespace

void paint_far_ridge(QImage& img, std::uint32_t seed)
{
    // The rim light is drawn before each fill, so the fill covers the glow's inner half and only
    // the part outside the skyline shows.
    const double w = img.width() / scale_of(img);
    const double h = img.height() / scale_of(img);
    // Distant range first: tall, hazy, parted in the middle around the sigil.
    const Profile peaks = [&](double x) {
        const double u = x / w;
        // sides is 0 at the centre and reaches 1 within about 0.045 of either edge, so central
        // peaks keep only 20% of their height. The tallest peaks climb to 0.25 h.
        const double sides = std::min(1.0, std::abs(u - 0.5) * 2.2);
        return h * (0.55 - 0.30 * std::pow(ridged(u * 3.2 + 7.0, seed + 1, 5), 1.8) * (0.2 + 0.8 * sides));
    };
    rim_light(img, crest_line(img, peaks), 0.35, 1.6);
    fill_layer(img, ridge_path(img, peaks), h * 0.3, h * 0.6, QColor(22, 58, 42), QColor(14, 40, 28), seed + 2, 0.10);

    const Profile y_of = [&](double x) {
        const double u = x / w;
        // A Gaussian of width 0.16 lowers this nearer range by up to 0.05 h at the centre. This
        // range is drawn after the distant one, so it overlaps it.
        const double valley = std::exp(-std::pow((u - 0.5) / 0.16, 2));
        return h * (0.585 - 0.10 * ridged(u * 4.0, seed, 5) + 0.05 * valley);
    };
    const QPainterPath crest = crest_line(img, y_of);
    rim_light(img, crest, 0.55, 2.0);
    fill_layer(img, ridge_path(img, y_of), h * 0.45, h * 0.7, QColor(16, 44, 31), QColor(10, 28, 20), seed + 3, 0.14);
}

void paint_mid_ridge(QImage& img, std::uint32_t seed)
{
    const double w = img.width() / scale_of(img);
    const double h = img.height() / scale_of(img);
    const Profile y_of = [&](double x) {
        const double u = x / w;
        // The exponent 2.2 keeps the centre nearly flat and lifts the edges by up to 0.12 h.
        const double sides = std::pow(std::abs(u - 0.5) * 2, 2.2);
        return h * (0.69 - 0.05 * ridged(u * 6.0, seed, 4) - 0.12 * sides);
    };
    QPainterPath land = ridge_path(img, y_of);
    const double tx = w * 0.125;
    const QPainterPath tower = broken_tower(tx, y_of(tx), 86, 330, seed);
    const QPainterPath wall = arch_wall(tx + 40, w * 0.245, y_of(w * 0.2) + 10, 120, 3);
    const double s1 = w * 0.855;
    const double s2 = w * 0.905;
    const QPainterPath spire1 = spire(s1, y_of(s1), 46, 380);
    const QPainterPath spire2 = spire(s2, y_of(s2), 34, 270);
    // The ruins are united into the land so one rim light and one gradient treat them as a single
    // silhouette. Each ruin stands on the profile's y at its own x.
    land = land.united(tower).united(wall).united(spire1).united(spire2);

    rim_light(img, land, 0.28, 1.6);
    fill_layer(img, land, h * 0.35, h * 0.8, QColor(8, 24, 16), QColor(4, 13, 8), seed + 1, 0.18);

    QImage windows = blank_image(img.size());
    {
        QPainter p(&windows);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(scale_of(img), scale_of(img));
        p.setPen(Qt::NoPen);
        glowing_window(p, QPointF(tx - 10, y_of(tx) - 220), 11, 30);
        glowing_window(p, QPointF(tx + 14, y_of(tx) - 130), 10, 26);
        glowing_window(p, QPointF(s1, y_of(s1) - 190), 10, 30);
        glowing_window(p, QPointF(s2, y_of(s2) - 120), 8, 22);
    }
    // The halo is a blurred copy of the windows added with Plus. The sharp windows then go on top
    // at 0.85, after the fill so they are not covered.
    QImage halo = windows.copy();
    blur_image(halo, 14 * scale_of(img));
    composite(img, halo, QPainter::CompositionMode_Plus, 1.0);
    composite(img, windows, QPainter::CompositionMode_SourceOver, 0.85);
}

void paint_near_ground(QImage& img, std::uint32_t seed)
{
    const double w = img.width() / scale_of(img);
    const double h = img.height() / scale_of(img);
    const Profile y_of = [&](double x) {
        const double u = x / w;
        // The fourth power keeps the ground flat except near the edges, and crags are multiplied
        // by sides, so they appear only there too.
        const double sides = std::pow(std::abs(u - 0.5) * 2, 4.0);
        const double crags = 0.05 * ridged(u * 22.0, seed + 3, 3) * sides;
        return h * (0.84 - 0.03 * fbm(u * 9.0, 1.7, seed, 4) - 0.13 * sides - crags);
    };
    QPainterPath land = ridge_path(img, y_of);
    QPainterPath trees;
    // The trees are rooted 8 units below the ground line so each trunk's base is buried. Angles
    // near -pi/2 point up, since y grows downwards.
    add_branch(trees, QPointF(w * 0.032, y_of(w * 0.032) + 8), -1.76, 130, 22, 5, seed + 11);
    add_branch(trees, QPointF(w * 0.984, y_of(w * 0.984) + 8), -1.72, 105, 18, 5, seed + 12);
    land = land.united(trees);
    // The rim light follows only the ground profile, so the trees get none.
    rim_light(img, crest_line(img, y_of), 0.14, 1.4);
    fill_layer(img, land, h * 0.6, h, QColor(4, 12, 8), QColor(1, 4, 2), seed + 2, 0.2);
}

} // namespace artgen
