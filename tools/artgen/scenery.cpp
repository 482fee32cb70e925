#include "scenery.h"

#include "image_effects.h"
#include "noise.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <functional>

namespace artgen {

namespace {

using Profile = std::function<double(double)>;

// Sharp-crested noise: folds fbm around its middle so peaks come to points.
double ridged(double u, std::uint32_t seed, int octaves)
{
    const double n = fbm(u, 0.37, seed, octaves, 0.55);
    return 1 - std::abs(2 * n - 1);
}

QPainterPath ridge_path(const QImage& img, const Profile& y_of)
{
    const double w = img.width();
    QPainterPath path;
    path.moveTo(0, img.height() + 2);
    for (double x = -2; x <= w + 2; x += 3)
        path.lineTo(x, y_of(x));
    path.lineTo(w + 2, img.height() + 2);
    path.closeSubpath();
    return path;
}

QPainterPath crest_line(const QImage& img, const Profile& y_of)
{
    QPainterPath line;
    line.moveTo(-2, y_of(-2));
    for (double x = 1; x <= img.width() + 2; x += 3)
        line.lineTo(x, y_of(x));
    return line;
}

// Fel light catching the crest from behind.
void rim_light(QImage& img, const QPainterPath& crest, double opacity, double width)
{
    QImage glow = blank_image(img.size());
    {
        QPainter p(&glow);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(QColor(90, 230, 150), width));
        p.drawPath(crest);
    }
    blur_image(glow, width * 2.5);
    composite(img, glow, QPainter::CompositionMode_Plus, opacity);
}

void fill_layer(QImage& img, const QPainterPath& shape, double top, double bottom, QColor upper, QColor lower)
{
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient g(0, top, 0, bottom);
    g.setColorAt(0, upper);
    g.setColorAt(1, lower);
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawPath(shape);
}

QPainterPath broken_tower(double cx, double base, double width, double height, std::uint32_t seed)
{
    QPainterPath tower;
    const double top = base - height;
    tower.moveTo(cx - width / 2 - 8, base + 40);
    tower.lineTo(cx - width / 2, top + 40);
    // Shattered crown: a few jagged teeth.
    const int teeth = 7;
    for (int i = 0; i <= teeth; ++i) {
        const double x = cx - width / 2 + width * i / teeth;
        const double drop = (i % 2 == 0 ? 0 : 18) + 55 * hash_unit(static_cast<std::uint32_t>(i), seed) * (i > 3 ? 1.6 : 0.4);
        tower.lineTo(x, top + drop);
    }
    tower.lineTo(cx + width / 2 + 8, base + 40);
    tower.closeSubpath();
    return tower;
}

QPainterPath spire(double cx, double base, double width, double height)
{
    QPainterPath path;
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
    return wall.subtracted(holes);
}

void glowing_window(QPainter& p, QPointF at, double w, double h)
{
    QPainterPath win;
    win.moveTo(at.x() - w / 2, at.y() + h / 2);
    win.lineTo(at.x() - w / 2, at.y() - h / 2 + w / 2);
    win.arcTo(QRectF(at.x() - w / 2, at.y() - h / 2, w, w), 180, -180);
    win.lineTo(at.x() + w / 2, at.y() + h / 2);
    win.closeSubpath();
    p.setBrush(QColor(150, 255, 200, 230));
    p.drawPath(win);
}

}  // namespace

void paint_far_ridge(QImage& img, std::uint32_t seed)
{
    const double w = img.width();
    const double h = img.height();
    const Profile y_of = [&](double x) {
        const double u = x / w;
        const double valley = std::exp(-std::pow((u - 0.5) / 0.16, 2));
        return h * (0.585 - 0.10 * ridged(u * 4.0, seed, 5) + 0.05 * valley);
    };
    const QPainterPath crest = crest_line(img, y_of);
    rim_light(img, crest, 0.55, 2.0);
    fill_layer(img, ridge_path(img, y_of), h * 0.45, h * 0.7, QColor(16, 44, 31), QColor(10, 28, 20));
}

void paint_mid_ridge(QImage& img, std::uint32_t seed)
{
    const double w = img.width();
    const double h = img.height();
    const Profile y_of = [&](double x) {
        const double u = x / w;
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
    const QPainterPath bridge = arch_wall(s1, s2, y_of(s2) - 120, 40, 1);
    land = land.united(tower).united(wall).united(spire1).united(spire2).united(bridge);

    rim_light(img, land, 0.40, 1.6);
    fill_layer(img, land, h * 0.35, h * 0.8, QColor(8, 24, 16), QColor(4, 13, 8));

    QImage windows = blank_image(img.size());
    {
        QPainter p(&windows);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        glowing_window(p, QPointF(tx - 10, y_of(tx) - 220), 11, 30);
        glowing_window(p, QPointF(tx + 14, y_of(tx) - 130), 10, 26);
        glowing_window(p, QPointF(s1, y_of(s1) - 190), 10, 30);
        glowing_window(p, QPointF(s2, y_of(s2) - 120), 8, 22);
    }
    QImage halo = windows.copy();
    blur_image(halo, 14);
    composite(img, halo, QPainter::CompositionMode_Plus, 1.0);
    composite(img, windows, QPainter::CompositionMode_SourceOver, 0.85);
}

void paint_near_ground(QImage& img, std::uint32_t seed)
{
    const double w = img.width();
    const double h = img.height();
    const Profile y_of = [&](double x) {
        const double u = x / w;
        const double sides = std::pow(std::abs(u - 0.5) * 2, 3.0);
        return h * (0.83 - 0.025 * fbm(u * 9.0, 1.7, seed, 4) - 0.20 * sides);
    };
    const QPainterPath land = ridge_path(img, y_of);
    rim_light(img, crest_line(img, y_of), 0.22, 1.4);
    fill_layer(img, land, h * 0.6, h, QColor(4, 12, 8), QColor(1, 4, 2));
}

}  // namespace artgen
