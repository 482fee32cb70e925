/*
 * Draws PNG artwork for widget tests and drives a shown window with synthetic pointer events.
 * ArtFolder builds transparent canvases, fills rectangles pixel by pixel and saves them as PNG
 * into its own temporary folder. Pointer maps global screen positions into the window's local ones
 * and sends moves, presses and releases to the window handle, so Qt routes them as it would a real
 * mouse. PressRecorder counts the presses that reach it.
 */
#include "image_fixture.h"

#include <QAbstractButton>
#include <QMouseEvent>
#include <QTest>
#include <QWindow>
#include <gtest/gtest.h>

QImage ArtFolder::blank(QSize size)
{
    QImage image(size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    return image;
}

QImage ArtFolder::block(QSize size, const QRect& solid, const QColor& color)
{
    QImage image = blank(size);
    // Both bounds are inclusive: QRect{0, 0, 40, 20} has bottom 19 and right 39, so it fills
    // exactly the 40×20 pixels.
    for (int y = solid.top(); y <= solid.bottom(); ++y)
        for (int x = solid.left(); x <= solid.right(); ++x)
            image.setPixelColor(x, y, color);
    return image;
}

void ArtFolder::set_alpha(QImage& image, QPoint at, int alpha, const QColor& color)
{
    QColor c = color;
    c.setAlpha(alpha);
    image.setPixelColor(at, c);
}

QString ArtFolder::write(const QString& name, const QImage& image)
{
    const QString path = dir_.filePath(name);
    // A failed save counts as a test failure, but the path is still returned and the caller
    // carries on.
    EXPECT_TRUE(image.save(path, "PNG")) << path.toStdString();
    return path;
}

QColor icon_color_at(const QWidget* button_with_icon, QPoint at)
{
    const auto* button = qobject_cast<const QAbstractButton*>(button_with_icon);
    if (!button)
        return QColor();
    // A widget that is not a button gives an invalid QColor; otherwise the icon is drawn at the
    // button's size and `at` is read from that image.
    return button->icon().pixmap(button->size()).toImage().pixelColor(at);
}

QPoint Pointer::local(QPoint global) const
{
    // QTest needs positions local to the QWindow, because the events go to the window handle
    // rather than to a widget.
    return window_->windowHandle()->mapFromGlobal(global);
}

QPoint Pointer::at(QPoint pos, const QWidget* widget) const
{
    return (widget ? widget : window_)->mapToGlobal(pos);
}

void Pointer::move(QPoint global)
{
    QTest::mouseMove(window_->windowHandle(), local(global));
}

void Pointer::press(QPoint global, Qt::MouseButton button)
{
    QTest::mousePress(window_->windowHandle(), button, Qt::NoModifier, local(global));
}

void Pointer::release(QPoint global, Qt::MouseButton button)
{
    QTest::mouseRelease(window_->windowHandle(), button, Qt::NoModifier, local(global));
}

void PressRecorder::mousePressEvent(QMouseEvent* event)
{
    ++presses;
    last_button = event->button();
    // Forwarding after counting keeps QWidget's own handling of the press.
    QWidget::mousePressEvent(event);
}
