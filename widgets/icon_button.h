#pragma once

#include <QImage>
#include <QMap>
#include <QPair>
#include <QPixmap>
#include <QPushButton>
#include <QRect>
#include <QString>

// Button key to (normal image, hover or glow image), looked up in the assets folder.
const QMap<QString, QPair<QString, QString>>& BUTTON_IMAGES();

// A push button drawn from artwork with transparent surroundings; it reacts only where the artwork is
// visible and hands presses on transparent pixels to its parent.
class IconButton : public QPushButton {
    Q_OBJECT
public:
    IconButton(const QString& normal_path, const QString& hover_path, QWidget* parent, int alpha_threshold = 12);

    bool _hit_test(const QPoint& pos) const;
    static QRect _compute_hit_rect(const QImage& image, int threshold);
    QRect hit_rect() const { return _hit_rect; }
    bool is_hovering() const { return _hovering; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    bool event(QEvent* event) override;

    void _apply_icon(bool normal);
    // Scaling and hit data for the current size; false when the size is empty.
    bool _rescale();

    QPixmap normal_pix;
    QPixmap hover_pix;
    int _alpha_threshold;
    int _tight_threshold = 80;
    bool _hovering = false;
    QPixmap _scaled_normal;
    QPixmap _scaled_hover;
    QImage _hit_image;
    QRect _hit_rect;
};
