/*
 * Holds the pixel helpers shared by the art renderers: transparent premultiplied layers, a blur
 * built from three box passes, and glow and mask images rendered from paths. It also holds alpha
 * caps, fades and compositing. The usual flow is to draw into a blank_image, blur it, clip it with
 * mask_with and a path_mask, then composite it onto the target. Layers are drawn at the origin, so
 * a layer and its target are expected to be the same size.
 */
#include "image_effects.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <vector>

namespace artgen {

QImage blank_image(int w, int h)
{
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    return img;
}

QImage blank_image(QSize size)
{
    return blank_image(size.width(), size.height());
}

namespace {

// One box pass along a line of `n` pixels, `stride` apart, with a running sum per channel.
void box_line(QRgb* line, int n, int stride, int r, std::vector<QRgb>& tmp)
{
    // Copied first because the line is overwritten while the window still needs the old values.
    tmp.resize(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        tmp[static_cast<std::size_t>(i)] = line[static_cast<std::ptrdiff_t>(i) * stride];
    const int window = 2 * r + 1;
    long sa = 0, sr = 0, sg = 0, sb = 0;
    // Reads past either end repeat the edge pixel, so borders don't fade toward transparent.
    auto at = [&](int i) { return tmp[static_cast<std::size_t>(std::clamp(i, 0, n - 1))]; };
    // Seeds the sum with the window centred on pixel 0; with r 2 it sums positions -2..2, where -2
    // and -1 both read pixel 0.
    for (int i = -r; i <= r; ++i) {
        const QRgb p = at(i);
        sa += qAlpha(p), sr += qRed(p), sg += qGreen(p), sb += qBlue(p);
    }
    for (int i = 0; i < n; ++i) {
        // The channels are premultiplied, so averaging them directly keeps colour from bleeding
        // out of transparent pixels; the division truncates.
        line[static_cast<std::ptrdiff_t>(i) * stride] =
            qRgba(static_cast<int>(sr / window), static_cast<int>(sg / window), static_cast<int>(sb / window),
                  static_cast<int>(sa / window));
        // Slides the window one pixel by dropping its oldest pixel and adding the next one.
        const QRgb out = at(i - r);
        const QRgb in = at(i + r + 1);
        sa += qAlpha(in) - qAlpha(out);
        sr += qRed(in) - qRed(out);
        sg += qGreen(in) - qGreen(out);
        sb += qBlue(in) - qBlue(out);
    }
}

} // namespace

void blur_image(QImage& img, double radius)
{
    if (radius < 0.5 || img.isNull())
        return;
    if (img.format() != QImage::Format_ARGB32_Premultiplied)
        img = img.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // Three boxes of width w approximate a gaussian with sigma^2 = (w^2 - 1) / 4.
    const int r = std::max(1, static_cast<int>(std::lround(radius / 1.7)));
    const int w = img.width();
    const int h = img.height();
    auto* bits = reinterpret_cast<QRgb*>(img.bits());
    // Row stride in pixels, taken from bytesPerLine so any row padding is stepped over.
    const int stride = static_cast<int>(img.bytesPerLine() / 4);
    std::vector<QRgb> tmp;
    // Each pass blurs rows, then columns. Radius 3.5 gives r 2, a 5-pixel window, and any radius
    // from 0.5 up gives at least r 1.
    for (int pass = 0; pass < 3; ++pass) {
        for (int y = 0; y < h; ++y)
            box_line(bits + static_cast<std::ptrdiff_t>(y) * stride, w, 1, r, tmp);
        for (int x = 0; x < w; ++x)
            box_line(bits + x, h, stride, r, tmp);
    }
}

QImage path_glow(QSize size, const QPainterPath& path, const QTransform& transform, const QColor& color,
                 double blur_radius, double spread)
{
    QImage img = blank_image(size);
    {
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        p.setTransform(transform);
        // A stroke twice `spread` wide grows the filled shape by `spread` path units on each side
        // before the blur.
        if (spread > 0) {
            QPen pen(color, spread * 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
            pen.setCosmetic(false);
            p.setPen(pen);
        } else {
            p.setPen(Qt::NoPen);
        }
        p.setBrush(color);
        p.drawPath(path);
    }
    // blur_radius is in pixels, not path units.
    blur_image(img, blur_radius);
    return img;
}

void cap_alpha(QImage& img, int max_alpha)
{
    for (int y = 0; y < img.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < img.width(); ++x) {
            const int a = qAlpha(line[x]);
            if (a > max_alpha) {
                // Scaling all four premultiplied channels by max/a lowers opacity while keeping
                // the colour: alpha 210 capped to 72 gives k 0.343, so red 180 becomes 61.
                const double k = static_cast<double>(max_alpha) / a;
                line[x] = qRgba(static_cast<int>(qRed(line[x]) * k), static_cast<int>(qGreen(line[x]) * k),
                                static_cast<int>(qBlue(line[x]) * k), max_alpha);
            }
        }
    }
}

// The mask is read at img's coordinates, so it must be at least as large as img with 32-bit
// pixels; only pixels where the mask's alpha is under 128 are capped.
void cap_alpha_outside(QImage& img, const QImage& mask, int max_alpha)
{
    for (int y = 0; y < img.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
        const auto* m = reinterpret_cast<const QRgb*>(mask.constScanLine(y));
        for (int x = 0; x < img.width(); ++x) {
            const int a = qAlpha(line[x]);
            if (qAlpha(m[x]) < 128 && a > max_alpha) {
                const double k = static_cast<double>(max_alpha) / a;
                line[x] = qRgba(static_cast<int>(qRed(line[x]) * k), static_cast<int>(qGreen(line[x]) * k),
                                static_cast<int>(qBlue(line[x]) * k), max_alpha);
            }
        }
    }
}

void fade(QImage& img, double strength)
{
    // Applied to all four channels, so strength 0 clears the image and 1 leaves it unchanged.
    const double k = std::clamp(strength, 0.0, 1.0);
    for (int y = 0; y < img.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < img.width(); ++x) {
            const QRgb c = line[x];
            line[x] = qRgba(static_cast<int>(qRed(c) * k), static_cast<int>(qGreen(c) * k),
                            static_cast<int>(qBlue(c) * k), static_cast<int>(qAlpha(c) * k));
        }
    }
}

void composite(QImage& dst, const QImage& layer, QPainter::CompositionMode mode, double opacity)
{
    QPainter p(&dst);
    p.setCompositionMode(mode);
    p.setOpacity(opacity);
    // The layer is placed at the origin; the painter ends when p leaves scope, which finishes the
    // draw before dst is used again.
    p.drawImage(0, 0, layer);
}

void mask_with(QImage& img, const QImage& mask)
{
    // DestinationIn keeps dst scaled by the mask's alpha and ignores the mask's colour.
    composite(img, mask, QPainter::CompositionMode_DestinationIn);
}

QImage path_mask(QSize size, const QPainterPath& path, const QTransform& transform)
{
    QImage img = blank_image(size);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setTransform(transform);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    // Antialiased edges give partial alpha, so masks made here clip softly.
    p.drawPath(path);
    return img;
}

// Cuts each corner by c along both sides; c up to half the shorter side keeps the eight edges in
// order.
QPainterPath chamfer_path(const QRectF& r, double c)
{
    QPainterPath path;
    path.moveTo(r.left() + c, r.top());
    path.lineTo(r.right() - c, r.top());
    path.lineTo(r.right(), r.top() + c);
    path.lineTo(r.right(), r.bottom() - c);
    path.lineTo(r.right() - c, r.bottom());
    path.lineTo(r.left() + c, r.bottom());
    path.lineTo(r.left(), r.bottom() - c);
    path.lineTo(r.left(), r.top() + c);
    path.closeSubpath();
    return path;
}

} // namespace artgen
