/*
 * Renders a backdrop procedurally in a 16-bit premultiplied RGBA image of BG_W x BG_H times scale,
 * then dithers it to 8-bit RGB32. render_background paints layers back to front: sky, stars,
 * aurora, sigil, ridges separated by mist bands, motes, and a final vignette. Each layer gets its
 * own offset of the base seed. Noise inputs are divided by scale_of(img) and painters are scaled
 * by it. Per-pixel passes go through for_each_pixel, while drawn layers use QPainter, mostly in
 * Plus mode so that light adds up.
 */
#include "background.h"

#include "image_effects.h"
#include "noise.h"
#include "ornaments.h"
#include "scenery.h"

#include <QPainter>
#include <QRadialGradient>
#include <QRgba64>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace artgen {

namespace {

struct Rgb {
    double r, g, b;
};

// Linear interpolation per channel: t 0 gives a, t 1 gives b, and t 0.25 from (0, 0, 0) to (40,
// 80, 120) gives (10, 20, 30).
Rgb mix(const Rgb& a, const Rgb& b, double t)
{
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

// A clamped Hermite ramp from 0 at e0 to 1 at e1, flat at both ends; e.g. smoothstep(0, 0.35,
// 0.175) is 0.5.
double smoothstep(double e0, double e1, double x)
{
    const double t = std::clamp((x - e0) / (e1 - e0), 0.0, 1.0);
    return t * t * (3 - 2 * t);
}

// Per-pixel access to the 16-bit working image, in 0..255 floating units.
template <typename Fn> void for_each_pixel(QImage& img, Fn fn)
{
    for (int y = 0; y < img.height(); ++y) {
        // Each scanline is reinterpreted as QRgba64, so img must use a 64-bit format such as the
        // RGBA64 one render_background creates.
        auto* line = reinterpret_cast<QRgba64*>(img.scanLine(y));
        for (int x = 0; x < img.width(); ++x) {
            // Dividing by 257 maps 65535 to 255; writing back multiplies again, so 128 becomes
            // 32896 after clamping to 0..255 and rounding.
            Rgb c{line[x].red() / 257.0, line[x].green() / 257.0, line[x].blue() / 257.0};
            fn(x, y, c);
            auto q = [](double v) { return static_cast<quint16>(std::clamp(v, 0.0, 255.0) * 257.0 + 0.5); };
            // Alpha is forced to 65535, so premultiplied and straight values agree and every pixel
            // stays opaque.
            line[x] = qRgba64(q(c.r), q(c.g), q(c.b), 65535);
        }
    }
}

void paint_sky(QImage& img, std::uint32_t seed)
{
    const double w = img.width();
    const double h = img.height();
    const Rgb top{2, 7, 8};
    const Rgb mid{6, 20, 15};
    const Rgb horizon{14, 44, 30};
    const Rgb fel{42, 122, 74};
    const double s = scale_of(img);
    for_each_pixel(img, [&](int x, int y, Rgb& c) {
        const double t = y / h;
        // The vertical ramp runs top to mid over the first 35% of the height, then mid to horizon
        // by 60%, and stays at horizon below that.
        Rgb sky = t < 0.35 ? mix(top, mid, smoothstep(0, 0.35, t)) : mix(mid, horizon, smoothstep(0.35, 0.6, t));
        const double dx = (x - w * 0.5) / (w * 0.55);
        const double dy = (y - h * 0.55) / (h * 0.42);
        // An elliptical glow centred at half width and 55% height; at its centre glow is 1 and
        // adds 0.30 of fel, about (12.6, 36.6, 22.2).
        const double glow = std::exp(-(dx * dx + dy * dy) * 1.6);
        const double haze = fbm(x / s / 420.0, y / s / 160.0, seed, 5);
        // Noise above 0.45 becomes cloud, reaching full strength at 0.85; lower rows keep at least
        // 60% of it.
        const double cloud = smoothstep(0.45, 0.85, haze) * (1 - smoothstep(0.2, 0.6, t) * 0.4);
        sky.r += fel.r * 0.30 * glow + 10 * cloud;
        sky.g += fel.g * 0.30 * glow + 26 * cloud;
        sky.b += fel.b * 0.30 * glow + 20 * cloud;
        // The pixel is overwritten, so whatever the image held before does not show through.
        c = sky;
    });
}

void paint_stars(QImage& img, std::uint32_t seed)
{
    Rng rng(seed);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setCompositionMode(QPainter::CompositionMode_Plus);
    p.setPen(Qt::NoPen);
    const double s = scale_of(img);
    p.scale(s, s);
    const double w = img.width() / s;
    const double h = img.height() / s;
    for (int i = 0; i < 1500; ++i) {
        const double x = rng.range(0, w);
        // Raising unit() to 1.5 biases stars toward the top, and t stays within 0..0.62 of the
        // height.
        const double t = std::pow(rng.unit(), 1.5) * 0.62;
        const double y = t * h;
        // Cubing makes most stars faint, and at the lowest row, t = 0.62, a star keeps only 20% of
        // its drawn brightness.
        const double bright = std::pow(rng.unit(), 3.0) * (1 - t / 0.62 * 0.8);
        const double r = 0.5 + 1.1 * std::pow(rng.unit(), 4.0);
        const double tint = rng.unit();
        QColor c(static_cast<int>(200 + 40 * tint), 255, static_cast<int>(225 + 20 * (1 - tint)),
                 std::clamp(static_cast<int>(40 + 215 * bright), 0, 255));
        QRadialGradient g(QPointF(x, y), r * 2.2);
        g.setColorAt(0, c);
        g.setColorAt(0.35, QColor(c.red(), c.green(), c.blue(), c.alpha() / 2));
        g.setColorAt(1, QColor(c.red(), c.green(), c.blue(), 0));
        p.setBrush(g);
        p.drawEllipse(QPointF(x, y), r * 2.2, r * 2.2);
        // Only stars brighter than 0.55 get a cross of spikes six radii long each way; the pen is
        // reset so the next disc has no outline.
        if (bright > 0.55) {
            p.setPen(QPen(QColor(200, 255, 230, static_cast<int>(70 * bright)), 0.8));
            p.drawLine(QPointF(x - r * 6, y), QPointF(x + r * 6, y));
            p.drawLine(QPointF(x, y - r * 6), QPointF(x, y + r * 6));
            p.setPen(Qt::NoPen);
        }
    }
}

void paint_aurora(QImage& img, std::uint32_t seed)
{
    const int w = img.width();
    const int h = img.height();
    // Curtains accumulate in a separate layer, which is blurred and added in one pass at the end.
    QImage layer = blank_image(w, h);
    struct Curtain {
        double base, amp, freq, phase, height, strength;
    };
    const Curtain curtains[] = {
        {0.30, 0.07, 1.3, 0.6, 0.22, 1.0},
        {0.20, 0.05, 2.1, 2.4, 0.16, 0.7},
    };
    const Rgb mint{156, 255, 210};
    const Rgb fel{40, 170, 96};
    const Rgb teal{16, 70, 84};
    const double s = scale_of(img);
    for (int ci = 0; ci < 2; ++ci) {
        const Curtain& cu = curtains[ci];
        // Offsetting by 97 per curtain gives the two curtains different noise seeds.
        const auto cseed = seed + static_cast<std::uint32_t>(ci) * 97u;
        for (int x = 0; x < w; ++x) {
            const double u = static_cast<double>(x) / w;
            // The baseline row is a sine across the width around base times the height, bent by
            // centred noise.
            const double yb = h * (cu.base + cu.amp * std::sin(u * cu.freq * 2 * std::numbers::pi + cu.phase) +
                                   0.07 * (fbm(u * 3.0, 0.5, cseed, 4) - 0.5));
            // Columns where presence is effectively zero are skipped, which leaves gaps along each
            // curtain.
            const double presence = smoothstep(0.32, 0.66, fbm(u * 2.2, 3.5, cseed + 5, 3));
            if (presence <= 0.001)
                continue;
            // The column runs from 1.6 curtain heights above the baseline to 5% of the height
            // below it, clipped to the image.
            const int y0 = std::max(0, static_cast<int>(yb - cu.height * h * 1.6));
            const int y1 = std::min(h - 1, static_cast<int>(yb + h * 0.05));
            for (int y = y0; y <= y1; ++y) {
                double v;
                double d;
                // Above the baseline, light fades as exp(-2d) with d in curtain heights; below it,
                // light falls to 1/e within 1% of the height, giving a sharp lower hem.
                if (y < yb) {
                    d = (yb - y) / (cu.height * h);
                    v = std::exp(-d * 2.0);
                } else {
                    d = 0;
                    v = std::exp(-(y - yb) / (h * 0.010));
                }
                const double streak =
                    0.25 + 0.75 * std::pow(fbm(x / s / 9.0 + y / s / 260.0, y / s / 900.0, cseed + 9, 3), 2.2) * 1.8;
                const double a = std::clamp(v * streak * presence * cu.strength * 0.55, 0.0, 1.0);
                // Colour runs from mint at the baseline to fel at d 0.25, then on to teal by d
                // 0.85.
                const Rgb col = d < 0.25 ? mix(mint, fel, d / 0.25) : mix(fel, teal, std::min(1.0, (d - 0.25) / 0.6));
                auto* line = reinterpret_cast<QRgb*>(layer.scanLine(y));
                const QRgb old = line[x];
                // Adds v2 weighted by a to the old channel and saturates at 255, so overlapping
                // curtains brighten instead of wrapping.
                auto add = [&](int o, double v2) { return std::min(255, o + static_cast<int>(v2 * a)); };
                line[x] = qRgba(add(qRed(old), col.r), add(qGreen(old), col.g), add(qBlue(old), col.b),
                                add(qAlpha(old), 255));
            }
        }
    }
    blur_image(layer, 2.5 * s);
    composite(img, layer, QPainter::CompositionMode_Plus, 0.8);
}

void paint_sigil(QImage& img)
{
    const double s = scale_of(img);
    // The centre sits at half width and 40% height in unscaled units, since the painter below is
    // scaled by s.
    const QPointF c(img.width() / s * 0.5, img.height() / s * 0.40);
    constexpr double R = 230;
    QPainterPath lines;
    // Rings of radius 230, 222, 178 and about 83.
    lines.addEllipse(c, R, R);
    lines.addEllipse(c, R - 8, R - 8);
    lines.addEllipse(c, R - 52, R - 52);
    lines.addEllipse(c, R * 0.36, R * 0.36);
    // Seven-pointed star inscribed in the inner ring.
    const double rs = R - 52;
    for (int i = 0; i < 7; ++i) {
        const double a0 = -std::numbers::pi / 2 + i * 2 * std::numbers::pi / 7;
        // Joining each of seven points to the one three steps on draws a seven-pointed star,
        // starting from the top point at -90 degrees.
        const double a1 = -std::numbers::pi / 2 + ((i + 3) % 7) * 2 * std::numbers::pi / 7;
        lines.moveTo(c + QPointF(std::cos(a0), std::sin(a0)) * rs);
        lines.lineTo(c + QPointF(std::cos(a1), std::sin(a1)) * rs);
    }
    // A band of runes between the outer rings.
    for (int i = 0; i < 28; ++i) {
        const double a = i * 2 * std::numbers::pi / 28;
        QTransform t;
        t.translate(c.x(), c.y());
        // Rotating by the angle plus 90 degrees before stepping out 200 units puts rune i at angle
        // a with its up direction pointing away from the centre; for a = 0 it lands directly right
        // of the centre.
        t.rotate(a * 180 / std::numbers::pi + 90);
        t.translate(0, -(R - 30));
        lines.addPath(t.map(rune_mark(QPointF(0, 0), 26, i * 5 + 3)));
    }
    QImage layer = blank_image(img.size());
    {
        QPainter p(&layer);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(s, s);
        p.setPen(QPen(QColor(140, 255, 200), 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPath(lines);
    }
    // A blurred copy adds a soft glow at 0.42, and the sharp lines add only 0.16 on top, which
    // keeps the sigil faint.
    QImage glow = layer.copy();
    blur_image(glow, 9 * s);
    composite(img, glow, QPainter::CompositionMode_Plus, 0.42);
    composite(img, layer, QPainter::CompositionMode_Plus, 0.16);
}

void paint_mist(QImage& img, double centre, double width, double strength, std::uint32_t seed)
{
    const double w = img.width();
    const double h = img.height();
    const Rgb tint{46, 110, 78};
    const double s = scale_of(img);
    for_each_pixel(img, [&](int x, int y, Rgb& c) {
        const double t = y / h;
        // A Gaussian band across rows around centre; with width 0.07 it drops below 0.01 about
        // 0.15 of the height away, and those rows are skipped.
        const double band = std::exp(-std::pow((t - centre) / width, 2));
        if (band < 0.01)
            return;
        const double n = fbm(x / s / 340.0 + t * 2.0, y / s / 70.0, seed, 5);
        // Thinner over the middle so the buttons keep a calm ground.
        const double calm = 1 - 0.55 * std::exp(-std::pow((x - w / 2) / (w * 0.22), 2));
        // At the band centre with dense noise, a is the full strength 0.30 at the sides but only
        // 0.135 at mid-width, where calm is 0.45.
        const double a = std::clamp(band * smoothstep(0.3, 0.8, n) * strength * calm, 0.0, 1.0);
        c = mix(c, tint, a);
    });
}

void paint_motes(QImage& img, std::uint32_t seed)
{
    Rng rng(seed);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setCompositionMode(QPainter::CompositionMode_Plus);
    p.setPen(Qt::NoPen);
    const double s = scale_of(img);
    p.scale(s, s);
    const double w = img.width() / s;
    const double h = img.height() / s;
    int placed = 0;
    // Rejection sampling: positions inside the middle box (20..80% across, 50..85% down) are
    // discarded and redrawn until 55 motes lie outside it.
    while (placed < 55) {
        const double x = rng.range(0, w);
        const double y = rng.range(h * 0.35, h * 0.95);
        const double r = rng.range(0.8, 2.6);
        const double bright = rng.range(0.25, 1.0);
        const bool in_middle = x > w * 0.2 && x < w * 0.8 && y > h * 0.5 && y < h * 0.85;
        if (in_middle)
            continue;
        ++placed;
        QRadialGradient g(QPointF(x, y), r * 3);
        g.setColorAt(0, QColor(190, 255, 220, static_cast<int>(230 * bright)));
        g.setColorAt(0.25, QColor(90, 230, 150, static_cast<int>(120 * bright)));
        g.setColorAt(1, QColor(40, 160, 90, 0));
        p.setBrush(g);
        p.drawEllipse(QPointF(x, y), r * 3, r * 3);
    }
}

void finish(QImage& img)
{
    const double w = img.width();
    const double h = img.height();
    for_each_pixel(img, [&](int x, int y, Rgb& c) {
        const double dx = (x - w / 2) / (w / 2);
        // Vignette distance is measured from a centre at 45% height, with x weighted by 0.8; at
        // the top-left corner r is about 1.27, which gives k about 0.40.
        const double dy = (y - h * 0.45) / (h / 2);
        const double r = std::sqrt(dx * dx * 0.8 + dy * dy);
        double k = 1 - 0.62 * smoothstep(0.55, 1.35, r);
        // The bottom fifth darkens by up to another 45% toward the last row.
        k *= 1 - 0.45 * smoothstep(0.80, 1.0, y / h);
        c.r *= k, c.g *= k, c.b *= k;
    });
}

// 16-bit to 8-bit with a 4 x 4 ordered dither: no banding, and PNG still compresses well.
QImage to_rgb8(const QImage& img)
{
    static const int BAYER[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
    QImage out(img.size(), QImage::Format_RGB32);
    for (int y = 0; y < img.height(); ++y) {
        const auto* src = reinterpret_cast<const QRgba64*>(img.constScanLine(y));
        auto* dst = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < img.width(); ++x) {
            // Threshold offsets run from 1/32 to 31/32 across the 4 x 4 pattern. Adding one before
            // truncating rounds a value up in a share of cells equal to its fraction; e.g. 100.3
            // becomes 101 in the cells where d exceeds 0.7.
            const double d = (BAYER[y & 3][x & 3] + 0.5) / 16.0;
            auto q = [&](quint16 v) { return std::clamp(static_cast<int>(v / 257.0 + d), 0, 255); };
            dst[x] = qRgb(q(src[x].red()), q(src[x].green()), q(src[x].blue()));
        }
    }
    return out;
}

} // namespace

QImage render_background(std::uint32_t seed, double scale)
{
    // The working image is 16-bit premultiplied RGBA, and its size truncates BG_W and BG_H times
    // scale.
    QImage img(static_cast<int>(BG_W * scale), static_cast<int>(BG_H * scale), QImage::Format_RGBA64_Premultiplied);
    img.fill(Qt::black);
    // Layers go back to front, each painting over or adding to the ones before it, so the mists
    // sit between ridges and the motes lie in front of the near ground; finish then darkens
    // everything painted before it.
    paint_sky(img, seed);
    paint_stars(img, seed + 1);
    paint_aurora(img, seed + 2);
    paint_sigil(img);
    paint_far_ridge(img, seed + 3);
    paint_mist(img, 0.60, 0.07, 0.30, seed + 4);
    paint_mid_ridge(img, seed + 5);
    paint_mist(img, 0.74, 0.06, 0.22, seed + 6);
    paint_near_ground(img, seed + 7);
    paint_motes(img, seed + 8);
    finish(img);
    return to_rgb8(img);
}

} // namespace artgen
