#include "update_indicator_button.h"

#include <QMouseEvent>

#include "art_pixmap.h"
#include "mouse_event_points.h"

UpdateIndicatorButton::UpdateIndicatorButton(const QString& default_img, const QString& update_available_img,
                                             QWidget* parent)
    : IconButton(default_img, default_img, parent, 12)
    , _pm_default(normal_pix)
    , _update_path(update_available_img)
{
    setAccessibleDescription(QStringLiteral("Installs the game, or downloads and applies the latest updates."));
    set_update_available(false);
}

void UpdateIndicatorButton::_show_current_artwork()
{
    // The lit artwork is read when first lit, most runs find no update; then it is kept, as the state changes
    // with every update check and the screen's ratio hardly ever.
    if (_update_available && !_update_loaded) {
        _pm_update = QPixmap(_update_path);
        _update_loaded = true;
    }
    if (_update_available && _sharp_ratio != 0 && _sharp_update_ratio != _sharp_ratio) {
        _sharp_update = load_art_pixmap(_update_path, _sharp_ratio);
        _sharp_update_ratio = _sharp_ratio;
    }
    const QPixmap& chosen = _update_available ? _pm_update : _pm_default;
    normal_pix = chosen;
    hover_pix = chosen;
    _hover_loaded = true;
    _sharp_normal = _update_available ? _sharp_update : _sharp_default;
    _sharp_hover = _sharp_normal;
    _sharp_hover_ratio = _sharp_ratio;
}

void UpdateIndicatorButton::_load_sharp_art(qreal device_pixel_ratio)
{
    _sharp_default = load_art_pixmap(_normal_path, device_pixel_ratio);
    _sharp_ratio = device_pixel_ratio;
    _show_current_artwork();
}

void UpdateIndicatorButton::_rescale_from_current()
{
    _rescale();
}

void UpdateIndicatorButton::set_update_available(bool available)
{
    _update_available = available;
    setAccessibleName(available ? QStringLiteral("Update, an update is available") : QStringLiteral("Update"));
    _show_current_artwork();
    // The hit area follows the artwork now shown.
    _rescale_from_current();
    _hovering = false;
    _apply_icon(true);
}

void UpdateIndicatorButton::resizeEvent(QResizeEvent* event)
{
    QPushButton::resizeEvent(event);
    _show_current_artwork();
    _rescale_from_current();
    _apply_icon(true);
}

void UpdateIndicatorButton::mouseMoveEvent(QMouseEvent* event)
{
    // No hover glow: only the cursor follows the artwork.
    setCursor(_hit_test(widgets::_evt_point(event)) ? Qt::PointingHandCursor : Qt::ArrowCursor);
    QPushButton::mouseMoveEvent(event);
}
