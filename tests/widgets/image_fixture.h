#pragma once

#include <QColor>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QTemporaryDir>
#include <QWidget>
#include <Qt>

// Artwork that a test draws and writes as PNG files into its own temporary folder.
class ArtFolder {
public:
    // Fully transparent canvas of `size`.
    static QImage blank(QSize size);
    // `size`, transparent, with `solid` filled opaque in `color`.
    static QImage block(QSize size, const QRect& solid, const QColor& color);
    static void set_alpha(QImage& image, QPoint at, int alpha, const QColor& color = Qt::white);

    QString write(const QString& name, const QImage& image);

private:
    QTemporaryDir dir_;
};

// The colour the button's current icon shows at `at` when drawn at the button's size.
QColor icon_color_at(const QWidget* button_with_icon, QPoint at);

// A pointer driven through the window system path, as a real mouse is: the press goes to the deepest
// widget under it, later moves and the release to that widget (implicit grab), and hover moves bring
// enter and leave events. Positions are global screen coordinates.
class Pointer {
public:
    explicit Pointer(QWidget* window)
        : window_(window)
    {
    }

    void move(QPoint global);
    void press(QPoint global, Qt::MouseButton button = Qt::LeftButton);
    void release(QPoint global, Qt::MouseButton button = Qt::LeftButton);

    // Global position of `pos` in `widget`'s coordinates (the window's by default), now.
    QPoint at(QPoint pos, const QWidget* widget = nullptr) const;

private:
    QPoint local(QPoint global) const;
    QWidget* window_;
};

// Records the mouse presses that reach it (children left them unaccepted).
class PressRecorder : public QWidget {
public:
    using QWidget::QWidget;
    int presses = 0;
    Qt::MouseButton last_button = Qt::NoButton;

protected:
    void mousePressEvent(QMouseEvent* event) override;
};
