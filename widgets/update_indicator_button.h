#pragma once

#include "icon_button.h"

// The UPDATE button: no hover glow; shows one artwork while no update is known and another while one is.
class UpdateIndicatorButton : public IconButton {
    Q_OBJECT
public:
    UpdateIndicatorButton(const QString& default_img, const QString& update_available_img, QWidget* parent);

    void set_update_available(bool available);
    bool update_available() const { return _update_available; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    void _rescale_from_current();
    void _load_sharp_art(qreal device_pixel_ratio) override;
    // normal_pix and hover_pix both hold the artwork of the current state.
    void _show_current_artwork();

    QPixmap _pm_default;
    // Read when first lit (_update_loaded; _sharp_update_ratio for the sharp one).
    QPixmap _pm_update;
    bool _update_loaded = false;
    QString _update_path;
    QPixmap _sharp_default;
    QPixmap _sharp_update;
    qreal _sharp_update_ratio = 0;
    bool _update_available = false;
};
