#include "icon_button.h"

#include <QFocusEvent>
#include <QIcon>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <algorithm>

#include "art_pixmap.h"
#include "mouse_event_points.h"

const QMap<QString, QPair<QString, QString>>& BUTTON_IMAGES()
{
    static const QMap<QString, QPair<QString, QString>> images{
        {"install", {"install.png", "install_glow.png"}},
        {"update", {"update.png", "update_glow.png"}},
        {"play", {"play.png", "play_glow.png"}},
        {"close", {"close.png", "close_hover.png"}},
        {"fullscreen", {"fullscreen.png", "fullscreen_hover.png"}},
    };
    return images;
}

void KeyboardFocus::focus_in(const QWidget* widget, Qt::FocusReason reason)
{
    if (reason == Qt::MouseFocusReason)
        _by_keyboard = false;
    else if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason)
        // Qt marks the window when focus moved by Tab or an arrow key; a dialog's first focus is not that.
        _by_keyboard = widget->window()->testAttribute(Qt::WA_KeyboardFocusChange);
}

void KeyboardFocus::focus_out(Qt::FocusReason reason)
{
    if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason)
        _by_keyboard = false;
}

bool KeyboardFocus::shown(const QWidget* widget) const
{
    return _by_keyboard && widget->hasFocus();
}

void draw_focus_mark(QPainter& painter, const QRectF& rect, qreal radius)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    // A dark halo under the gold keeps the line readable on light and dark artwork alike.
    painter.setPen(QPen(QColor(0, 0, 0, 150), 4));
    painter.drawRoundedRect(rect, radius, radius);
    painter.setPen(QPen(QColor(236, 196, 110), 2));
    painter.drawRoundedRect(rect, radius, radius);
    painter.restore();
}

IconButton::IconButton(const QString& normal_path, const QString& hover_path, QWidget* parent, int alpha_threshold)
    : QPushButton(parent)
    , _alpha_threshold(alpha_threshold)
{
    setCursor(Qt::ArrowCursor);
    // Hover moves must arrive without a pressed button for the glow and the cursor.
    setMouseTracking(true);
    // The hover artwork is read when first shown: it is half of what a button reads, and many runs never show it.
    normal_pix = read_art(normal_path);
    _normal_path = normal_path;
    _hover_path = hover_path;
    setFlat(true);
    setStyleSheet("QPushButton { border: none; padding: 0px; background: transparent; }");
    _apply_icon(true);
}

void IconButton::_apply_icon(bool normal)
{
    if (!normal)
        _prepare_hover();
    QPixmap pix = normal ? _scaled_normal : _scaled_hover;
    if (pix.isNull())
        pix = normal ? normal_pix : hover_pix;
    setIcon(QIcon(pix));
    setIconSize(size());
}

QRect IconButton::_compute_hit_rect(const QImage& image, int threshold)
{
    const QImage argb = image.format() == QImage::Format_ARGB32 ? image : image.convertToFormat(QImage::Format_ARGB32);
    int left = argb.width();
    int top = argb.height();
    int right = -1;
    int bottom = -1;
    for (int y = 0; y < argb.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        for (int x = 0; x < argb.width(); ++x) {
            if (qAlpha(line[x]) >= threshold) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
    }
    if (right < 0)
        return QRect(0, 0, image.width(), image.height());
    return QRect(left, top, right - left + 1, bottom - top + 1);
}

bool IconButton::_hit_test(const QPoint& pos) const
{
    if (!_hit_rect.contains(pos))
        return false;
    if (pos.x() < 0 || pos.y() < 0 || pos.x() >= _hit_image.width() || pos.y() >= _hit_image.height())
        return false;
    return qAlpha(_hit_image.pixel(pos)) >= _alpha_threshold;
}

void IconButton::_load_sharp_art(qreal device_pixel_ratio)
{
    _sharp_normal = load_art_pixmap(_normal_path, device_pixel_ratio);
    _sharp_ratio = device_pixel_ratio;
}

void IconButton::_prepare_hover()
{
    if (!_hover_loaded) {
        hover_pix = QPixmap(_hover_path);
        _hover_loaded = true;
    }
    if (_hover_scaled || _shown_ratio == 0)
        return;
    if (_shown_ratio == 1) {
        _scaled_hover = hover_pix.scaled(_scaled_size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    } else {
        if (_sharp_hover_ratio != _shown_ratio) {
            _sharp_hover = load_art_pixmap(_hover_path, _shown_ratio);
            _sharp_hover_ratio = _shown_ratio;
        }
        _scaled_hover = scale_art(_sharp_hover, _scaled_size, _shown_ratio);
    }
    _hover_scaled = true;
}

bool IconButton::_rescale()
{
    const QSize s = size();
    if (s.width() <= 0 || s.height() <= 0)
        return false;
    const QPixmap logical_normal = normal_pix.scaled(s, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const qreal dpr = devicePixelRatioF();
    _shown_ratio = dpr;
    _scaled_size = s;
    if (dpr == 1) {
        _scaled_normal = logical_normal;
    } else {
        if (dpr != _sharp_ratio)
            _load_sharp_art(dpr);
        _scaled_normal = scale_art(_sharp_normal, s, dpr);
    }
    // Scaled for this size when it first shows.
    _scaled_hover = QPixmap();
    _hover_scaled = false;
    // Only the normal artwork decides where the button can be hit, the glow never enlarges it; and its 1x image,
    // so that every screen ratio hits the same logical points.
    _hit_image = logical_normal.toImage().convertToFormat(QImage::Format_ARGB32);
    _hit_rect = _compute_hit_rect(_hit_image, std::max(_tight_threshold, _alpha_threshold)).adjusted(2, 2, -2, -2);
    return true;
}

void IconButton::resizeEvent(QResizeEvent* event)
{
    QPushButton::resizeEvent(event);
    if (_rescale())
        _apply_icon(!_hovering);
}

void IconButton::mouseMoveEvent(QMouseEvent* event)
{
    const bool over = _hit_test(widgets::_evt_point(event));
    setCursor(over ? Qt::PointingHandCursor : Qt::ArrowCursor);
    if (over && !_hovering) {
        _hovering = true;
        _apply_icon(false);
    } else if (!over && _hovering) {
        _hovering = false;
        _apply_icon(true);
    }
    QPushButton::mouseMoveEvent(event);
}

void IconButton::leaveEvent(QEvent* event)
{
    if (_hovering) {
        _hovering = false;
        _apply_icon(true);
    }
    QPushButton::leaveEvent(event);
}

void IconButton::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && !_hit_test(widgets::_evt_point(event))) {
        // Unaccepted, the press travels on to the parent (window move, dialog drag).
        event->ignore();
        return;
    }
    QPushButton::mousePressEvent(event);
}

bool IconButton::event(QEvent* event)
{
    if (event->type() == QEvent::ToolTip)
        return true;
    return QPushButton::event(event);
}

void IconButton::keyPressEvent(QKeyEvent* event)
{
    // QPushButton answers Enter only as a dialog's default button; an image button answers it always.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        if (!event->isAutoRepeat())
            click();
        event->accept();
        return;
    }
    QPushButton::keyPressEvent(event);
}

void IconButton::focusInEvent(QFocusEvent* event)
{
    _keyboard_focus.focus_in(this, event->reason());
    QPushButton::focusInEvent(event);
}

void IconButton::focusOutEvent(QFocusEvent* event)
{
    _keyboard_focus.focus_out(event->reason());
    QPushButton::focusOutEvent(event);
}

QRectF IconButton::focus_mark_rect() const
{
    if (_hit_rect.isNull())
        return {};
    const qreal inset = std::max(3.0, std::min(_hit_rect.width(), _hit_rect.height()) * 0.05);
    return QRectF(_hit_rect).adjusted(inset, inset, -inset, -inset);
}

void IconButton::paintEvent(QPaintEvent*)
{
    // Moved to a screen of another ratio: draw the artwork made for that one.
    if (!_scaled_normal.isNull() && devicePixelRatioF() != _shown_ratio && _rescale())
        _apply_icon(!_hovering);
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    // The style's focus frame would outline the whole rectangle, transparent corners and all.
    option.state &= ~QStyle::State_HasFocus;
    painter.drawControl(QStyle::CE_PushButton, option);
    if (!shows_focus_mark())
        return;
    const QRectF mark = focus_mark_rect();
    const qreal side = std::min(mark.width(), mark.height());
    // Small round controls get a round mark; the wide plates a gently rounded one.
    const bool round = mark.width() < 1.3 * mark.height() && mark.height() < 1.3 * mark.width();
    draw_focus_mark(painter, mark, round ? side / 2 : side * 0.08);
}
