#pragma once

#include <QPixmap>
#include <QSize>
#include <QString>

// Artwork for high-density screens: beside name.png the assets folder holds name@2x.png, drawn at twice
// the pixel size.

// The file to draw `path` from at `device_pixel_ratio`, by Qt's own @Nx lookup (QIcon's): name@2x.png when
// the ratio is above 1 and that file exists, else `path`. `source_ratio` receives the chosen file's ratio.
QString art_variant_path(const QString& path, qreal device_pixel_ratio, qreal* source_ratio = nullptr);

// The best variant of the image at `path` for `device_pixel_ratio`, its devicePixelRatio set so that its
// logical size is the 1x image's. A missing or unreadable file gives a null pixmap.
QPixmap load_art_pixmap(const QString& path, qreal device_pixel_ratio);

// `source` scaled smoothly, aspect ignored, to `logical` at `device_pixel_ratio`: logical x ratio device
// pixels (rounded as Qt rounds a QSize times a ratio), tagged with the ratio. Null for a null source.
QPixmap scale_art(const QPixmap& source, QSize logical, qreal device_pixel_ratio);
