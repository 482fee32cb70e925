#pragma once

#include <QImage>
#include <QMap>
#include <QPair>
#include <QPixmap>
#include <QPushButton>
#include <QRect>
#include <QString>

class QPainter;

// Button key to (normal image, hover or glow image), looked up in the assets folder.
const QMap<QString, QPair<QString, QString>>& BUTTON_IMAGES();

// Whether a widget's focus came from the keyboard, so a focus mark shows only then: Tab marks it, a mouse
// click clears it, and a trip to another window (a dialog the widget opened) keeps what it was.
class KeyboardFocus {
public:
    void focus_in(const QWidget* widget, Qt::FocusReason reason);
    void focus_out(Qt::FocusReason reason);
    bool shown(const QWidget* widget) const;

private:
    bool _by_keyboard = false;
};

// The keyboard focus mark: a thin warm-gold rounded outline.
void draw_focus_mark(QPainter& painter, const QRectF& rect, qreal radius);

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
    bool shows_focus_mark() const { return _keyboard_focus.shown(this); }
    // Where the focus mark is drawn: inside the visible plate, empty before the first resize.
    QRectF focus_mark_rect() const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

    void _apply_icon(bool normal);
    // The normal artwork drawn at `device_pixel_ratio`: name@2x.png where the screen needs it.
    virtual void _load_sharp_art(qreal device_pixel_ratio);
    // Reads the hover artwork if still unread, and scales it to the size and ratio of the normal one.
    void _prepare_hover();
    // Scaling and hit data for the current size; false when the size is empty.
    bool _rescale();

    // The 1x images: they alone decide the hit area, so every screen ratio hits the same logical points.
    QPixmap normal_pix;
    // Read at its first showing (_hover_loaded).
    QPixmap hover_pix;
    bool _hover_loaded = false;
    QString _normal_path;
    QString _hover_path;
    QPixmap _sharp_normal;
    QPixmap _sharp_hover;
    qreal _sharp_ratio = 0;
    qreal _sharp_hover_ratio = 0;
    qreal _shown_ratio = 0;
    int _alpha_threshold;
    int _tight_threshold = 80;
    bool _hovering = false;
    QPixmap _scaled_normal;
    // Empty until the hover first shows at the size _scaled_normal was made for (_scaled_size).
    QPixmap _scaled_hover;
    QSize _scaled_size;
    bool _hover_scaled = false;
    QImage _hit_image;
    QRect _hit_rect;
    KeyboardFocus _keyboard_focus;
};
