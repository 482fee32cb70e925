#include "art_pixmap.h"

#include <QIcon>

QString art_variant_path(const QString& path, qreal device_pixel_ratio, qreal* source_ratio)
{
    qreal ratio = 1;
    // Qt's lookup also honours QT_HIGHDPI_DISABLE_2X_IMAGE_LOADING, as QIcon does.
    QString chosen = qt_findAtNxFile(path, device_pixel_ratio, &ratio);
    if (chosen == path)
        ratio = 1;
    if (source_ratio)
        *source_ratio = ratio;
    return chosen;
}

QPixmap load_art_pixmap(const QString& path, qreal device_pixel_ratio)
{
    qreal ratio = 1;
    const QString chosen = art_variant_path(path, device_pixel_ratio, &ratio);
    QPixmap pixmap(chosen);
    if (pixmap.isNull() && chosen != path) {
        // An unreadable @2x file still leaves the 1x image.
        pixmap = QPixmap(path);
        ratio = 1;
    }
    if (!pixmap.isNull())
        pixmap.setDevicePixelRatio(ratio);
    return pixmap;
}

QPixmap scale_art(const QPixmap& source, QSize logical, qreal device_pixel_ratio)
{
    if (source.isNull())
        return {};
    QPixmap scaled = source.scaled(logical * device_pixel_ratio, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    scaled.setDevicePixelRatio(device_pixel_ratio);
    return scaled;
}
