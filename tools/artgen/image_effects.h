#pragma once

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

// Pixel-level helpers shared by the renderers; all images are ARGB32_Premultiplied.
namespace artgen {

QImage blank_image(int w, int h);

// A rectangle with its four corners cut off by `c` pixels.
QPainterPath chamfer_path(const QRectF& r, double c);
QImage blank_image(QSize size);

// Three box-blur passes: close to a gaussian of the given radius.
void blur_image(QImage& img, double radius);

// A soft halo of `color` around `path`: the path filled, then blurred.
// `transform` maps path coordinates to pixels; `spread` widens the shape first.
QImage path_glow(QSize size, const QPainterPath& path, const QTransform& transform, const QColor& color,
                 double blur_radius, double spread = 0);

// Scales every pixel so that its alpha is at most `max_alpha`, keeping its tint.
void cap_alpha(QImage& img, int max_alpha);

// Like cap_alpha, but only where `mask` is less than half opaque.
void cap_alpha_outside(QImage& img, const QImage& mask, int max_alpha);

// Multiplies the alpha of `img` by `strength` (0..1).
void fade(QImage& img, double strength);

// Draws `layer` over `dst` with the given composition mode.
void composite(QImage& dst, const QImage& layer, QPainter::CompositionMode mode = QPainter::CompositionMode_SourceOver,
               double opacity = 1.0);

// Keeps `img` only where `mask` is opaque (antialiased clipping).
void mask_with(QImage& img, const QImage& mask);

// An opaque mask image of `path` under `transform`.
QImage path_mask(QSize size, const QPainterPath& path, const QTransform& transform);

} // namespace artgen
