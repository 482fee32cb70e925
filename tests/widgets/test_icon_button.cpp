/*
 * Checks IconButton's hit testing, hover artwork and cursor, resize handling, tooltip suppression
 * and the BUTTON_IMAGES table. The hit rectangle is the bounding box of pixels with alpha 80 or
 * more, or the whole image if there are none, shrunk by 2 px on each side. A point hits only
 * inside that rectangle and only where alpha is at least 12. Presses that miss must travel on to
 * the PressRecorder parent, which counts them and records the button used. Pointer maps
 * button-local points to global ones and sends real presses, moves and releases.
 */
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPointingDevice>
#include <QSignalSpy>
#include <QTest>
#include <QToolTip>
#include <gtest/gtest.h>
#include <memory>

#include "icon_button.h"
#include "image_fixture.h"

namespace {

const QColor NORMAL_COLOR(0, 200, 0);
const QColor HOVER_COLOR(220, 0, 0);

// 40 x 40 artwork: opaque block (10..29), so the hit rectangle is (12..27) once the 2 px ring is taken
// off; inside it one pixel of alpha 11 and one of alpha 12; outside the block a faint pixel of alpha 60.
QImage normal_art()
{
    QImage image = ArtFolder::block(QSize(40, 40), QRect(10, 10, 20, 20), NORMAL_COLOR);
    ArtFolder::set_alpha(image, {20, 20}, 11);
    ArtFolder::set_alpha(image, {21, 20}, 12);
    ArtFolder::set_alpha(image, {35, 20}, 60);
    return image;
}

class IconButtonTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        normal_path = art.write("normal.png", normal_art());
        // The glow is larger than the artwork; it must never widen the hit area.
        hover_path = art.write("hover.png", ArtFolder::block(QSize(40, 40), QRect(0, 0, 40, 40), HOVER_COLOR));
        // The window counts the presses that reach it, which shows whether the button let a press
        // pass through.
        window = std::make_unique<PressRecorder>();
        window->setWindowFlag(Qt::FramelessWindowHint);
        window->setGeometry(200, 150, 200, 120);
        button = new IconButton(normal_path, hover_path, window.get());
        button->setGeometry(50, 40, 40, 40);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    // A fresh Pointer is made on each call; it maps a button-local point to the global position
    // the events are sent to.
    QPoint on_button(QPoint pos) const { return pointer().at(pos, button); }
    Pointer pointer() const { return Pointer(window.get()); }

    ArtFolder art;
    QString normal_path;
    QString hover_path;
    std::unique_ptr<PressRecorder> window;
    IconButton* button = nullptr;
};

TEST_F(IconButtonTest, HitRectangleIsTheSolidBoxLessTwoPixels)
{
    // From the 20x20 block at (10, 10): 10 + 2 = 12 for the origin and 20 - 4 = 16 for the size.
    EXPECT_EQ(button->hit_rect(), QRect(12, 12, 16, 16));
}

TEST_F(IconButtonTest, LeftPressesReachTheButtonOnlyOnVisibleArtworkInsideTheHitRectangle)
{
    struct Case {
        const char* name;
        QPoint pos;
        bool hit;
    };
    // Alpha 12 is the lowest that hits and 11 the highest that misses. Ring pixels are fully
    // opaque but lie outside the hit rectangle, and the alpha-60 pixel is outside the box
    // altogether.
    const Case cases[] = {
        {"alpha 12 inside", {21, 20}, true},      {"alpha 11 inside", {20, 20}, false},
        {"opaque, inner corner", {12, 12}, true}, {"opaque, far inner corner", {27, 27}, true},
        {"opaque, outer ring", {10, 10}, false},  {"opaque, inner ring", {11, 20}, false},
        {"opaque, ring right", {28, 20}, false},  {"faint pixel outside the solid box", {35, 20}, false},
        {"transparent corner", {1, 1}, false},
    };
    QSignalSpy clicks(button, &QAbstractButton::clicked);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int before = window->presses;
        pointer().press(on_button(c.pos));
        EXPECT_EQ(button->isDown(), c.hit);
        // A miss must add exactly one press to the window and a hit none.
        EXPECT_EQ(window->presses, before + (c.hit ? 0 : 1)) << "an ignored press must reach the parent";
        pointer().release(on_button(c.pos));
        EXPECT_EQ(clicks.count(), c.hit ? 1 : 0);
        // Cleared so that each case's click count stands alone.
        clicks.clear();
    }
}

TEST_F(IconButtonTest, OtherButtonsNeverPressTheButtonAndTravelOn)
{
    QSignalSpy clicks(button, &QAbstractButton::clicked);
    // One point is on the artwork and one transparent; right and middle presses pass to the window
    // on both.
    for (QPoint pos : {QPoint(20, 15), QPoint(1, 1)}) {
        for (Qt::MouseButton b : {Qt::RightButton, Qt::MiddleButton}) {
            SCOPED_TRACE(testing::Message() << pos.x() << "," << pos.y() << " button " << int(b));
            const int before = window->presses;
            pointer().press(on_button(pos), b);
            EXPECT_FALSE(button->isDown());
            EXPECT_EQ(window->presses, before + 1);
            EXPECT_EQ(window->last_button, b);
            pointer().release(on_button(pos), b);
        }
    }
    EXPECT_EQ(clicks.count(), 0);
}

TEST_F(IconButtonTest, DragFromArtworkToTransparentPixelStillClicks)
{
    QSignalSpy clicks(button, &QAbstractButton::clicked);
    // Once a press lands on the artwork, releasing over a transparent pixel still clicks. A press
    // that starts on a transparent pixel belongs to the parent, so releasing on the artwork does
    // not click.
    pointer().press(on_button({20, 15}));
    pointer().move(on_button({2, 2}));
    pointer().release(on_button({2, 2}));
    EXPECT_EQ(clicks.count(), 1);

    // The other way round is no click: the press went to the parent.
    pointer().press(on_button({2, 2}));
    pointer().move(on_button({20, 15}));
    pointer().release(on_button({20, 15}));
    EXPECT_EQ(clicks.count(), 1);
}

TEST_F(IconButtonTest, HoverSwapsArtworkAndCursor)
{
    EXPECT_EQ(button->cursor().shape(), Qt::ArrowCursor);
    // (2, 2) and (3, 3) are inside the widget but outside the hit area, so hover follows the hit
    // test, not the widget rectangle.
    pointer().move(on_button({2, 2}));
    EXPECT_FALSE(button->is_hovering());
    EXPECT_EQ(icon_color_at(button, {20, 15}), NORMAL_COLOR);

    pointer().move(on_button({20, 15}));
    EXPECT_TRUE(button->is_hovering());
    EXPECT_EQ(button->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(icon_color_at(button, {20, 15}), HOVER_COLOR);

    pointer().move(on_button({3, 3}));
    EXPECT_FALSE(button->is_hovering());
    EXPECT_EQ(button->cursor().shape(), Qt::ArrowCursor);
    EXPECT_EQ(icon_color_at(button, {20, 15}), NORMAL_COLOR);

    pointer().move(on_button({20, 15}));
    ASSERT_TRUE(button->is_hovering());
    // Moving to window point (5, 5) leaves the button entirely, which must also end the hover.
    pointer().move(pointer().at({5, 5}));
    EXPECT_FALSE(button->is_hovering());
    EXPECT_EQ(icon_color_at(button, {20, 15}), NORMAL_COLOR);
}

TEST_F(IconButtonTest, ResizeWhileHoveredKeepsHoverArtworkAtTheNewSize)
{
    pointer().move(on_button({20, 15}));
    ASSERT_TRUE(button->is_hovering());
    button->resize(80, 80);
    EXPECT_TRUE(button->is_hovering());
    EXPECT_EQ(button->iconSize(), QSize(80, 80));
    // (40, 30) lies inside the button at the doubled size, where the hover artwork fills every
    // pixel.
    const QImage shown = button->icon().pixmap(QSize(80, 80)).toImage();
    EXPECT_EQ(shown.size(), QSize(80, 80));
    EXPECT_EQ(shown.pixelColor(40, 30), HOVER_COLOR);
    // Hit data follows the new size: the solid box (20..59) less 2 px.
    EXPECT_EQ(button->hit_rect(), QRect(22, 22, 36, 36));
}

TEST_F(IconButtonTest, ZeroSizeKeepsPreviousHitData)
{
    // A zero width must not recompute anything, so the rectangle from the 40x40 layout stays.
    button->resize(0, 40);
    EXPECT_EQ(button->hit_rect(), QRect(12, 12, 16, 16));
}

TEST_F(IconButtonTest, NoToolTipEvenWithText)
{
    button->setToolTip("should never show");
    QHelpEvent on_button_event(QEvent::ToolTip, {20, 15}, button->mapToGlobal(QPoint(20, 15)));
    // The button reports the tooltip event as handled, yet no tip becomes visible.
    EXPECT_TRUE(QApplication::sendEvent(button, &on_button_event));
    EXPECT_FALSE(QToolTip::isVisible());

    // The same event on a plain button shows its tip here, so the check above means something.
    QPushButton plain("plain", window.get());
    plain.setGeometry(120, 40, 60, 30);
    plain.setToolTip("shows");
    plain.show();
    QHelpEvent on_plain(QEvent::ToolTip, {5, 5}, plain.mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(&plain, &on_plain);
    EXPECT_TRUE(QToolTip::isVisible());
    QToolTip::hideText();
}

// A start reads only the normal artwork: a glow file that appears afterwards is what the first hover shows.
TEST(IconButtonHoverArt, ReadAtTheFirstHover)
{
    ArtFolder art;
    const QString normal = art.write("normal.png", normal_art());
    // Only the path is built here; the file is written after the window is shown.
    const QString hover = QFileInfo(normal).dir().filePath("hover.png");
    PressRecorder window;
    window.setWindowFlag(Qt::FramelessWindowHint);
    window.setGeometry(200, 150, 200, 120);
    auto* button = new IconButton(normal, hover, &window);
    button->setGeometry(50, 40, 40, 40);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    art.write("hover.png", ArtFolder::block(QSize(40, 40), QRect(0, 0, 40, 40), HOVER_COLOR));
    Pointer pointer(&window);
    // Starting from a window point off the button makes the next move a fresh entry onto the
    // artwork, which is when the hover image is read.
    pointer.move(pointer.at({5, 5}));
    pointer.move(pointer.at({20, 15}, button));
    ASSERT_TRUE(button->is_hovering());
    EXPECT_EQ(icon_color_at(button, {20, 15}), HOVER_COLOR);
}

TEST(IconButtonUnsized, BeforeTheFirstResizeNothingIsAHit)
{
    ArtFolder art;
    const QString path = art.write("n.png", normal_art());
    PressRecorder parent;
    // The parent is never shown, so the button gets no resize event and has no hit data. Events
    // are therefore sent to it directly, and every press must go on to the parent.
    auto* button = new IconButton(path, path, &parent);
    EXPECT_TRUE(button->hit_rect().isNull());
    for (QPoint pos : {QPoint(20, 15), QPoint(0, 0), QPoint(12, 12)}) {
        SCOPED_TRACE(testing::Message() << pos.x() << "," << pos.y());
        QMouseEvent move(QEvent::MouseMove, pos, button->mapToGlobal(pos), Qt::NoButton, Qt::NoButton, Qt::NoModifier,
                         QPointingDevice::primaryPointingDevice());
        QApplication::sendEvent(button, &move);
        EXPECT_EQ(button->cursor().shape(), Qt::ArrowCursor);
        const int before = parent.presses;
        QMouseEvent press(QEvent::MouseButtonPress, pos, button->mapToGlobal(pos), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier, QPointingDevice::primaryPointingDevice());
        QApplication::sendEvent(button, &press);
        EXPECT_FALSE(button->isDown());
        EXPECT_EQ(parent.presses, before + 1);
    }
}

TEST(IconButtonHitRect, ArtworkWithoutSolidPixelsUsesTheWholeButtonLessTwoPixels)
{
    ArtFolder art;
    QImage faint = ArtFolder::blank(QSize(40, 40));
    // Alpha 79 everywhere is one below the threshold, so no pixel qualifies and the fallback (0,
    // 0, 40, 40) less 2 px gives (2, 2, 36, 36).
    faint.fill(QColor(255, 255, 255, 79));
    ArtFolder::set_alpha(faint, {20, 20}, 11);
    ArtFolder::set_alpha(faint, {21, 20}, 12);
    const QString path = art.write("faint.png", faint);
    QWidget parent;
    IconButton button(path, path, &parent);
    button.resize(40, 40);
    parent.show(); // a hidden widget gets its resize event only when shown
    EXPECT_EQ(button.hit_rect(), QRect(2, 2, 36, 36));
    struct Case {
        QPoint pos;
        bool hit;
    };
    // (1, 1) and (38, 20) fall outside (2..37), (20, 20) has alpha 11, and (21, 20) has alpha 12.
    const Case cases[] = {{{1, 1}, false},   {{2, 2}, true},    {{37, 37}, true},
                          {{38, 20}, false}, {{20, 20}, false}, {{21, 20}, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.pos.x() << "," << c.pos.y());
        EXPECT_EQ(button._hit_test(c.pos), c.hit);
    }
}

TEST(IconButtonHitRect, ComputedFromQualifyingPixels)
{
    QImage image = ArtFolder::blank(QSize(10, 8));
    // An image with no qualifying pixel yields its full rectangle, while a null image yields an
    // empty one.
    EXPECT_EQ(IconButton::_compute_hit_rect(image, 80), QRect(0, 0, 10, 8));
    EXPECT_EQ(IconButton::_compute_hit_rect(QImage(), 80), QRect(0, 0, 0, 0));
    ArtFolder::set_alpha(image, {3, 2}, 80);
    ArtFolder::set_alpha(image, {6, 5}, 200);
    ArtFolder::set_alpha(image, {9, 7}, 79);
    // Alpha 80 and 200 qualify and 79 does not: x spans 3..6 and y spans 2..5, giving (3, 2, 4,
    // 4).
    EXPECT_EQ(IconButton::_compute_hit_rect(image, 80), QRect(3, 2, 4, 4));
}

TEST(IconButtonMissingArt, NothingIsAHitWithoutTheNormalImage)
{
    PressRecorder parent;
    IconButton button("/nonexistent/normal.png", "/nonexistent/hover.png", &parent);
    button.resize(40, 40);
    parent.show();
    // The icon size still follows the widget size when both files are missing, but no point hits.
    ASSERT_EQ(button.iconSize(), QSize(40, 40));
    for (QPoint pos : {QPoint(0, 0), QPoint(2, 2), QPoint(20, 20), QPoint(39, 39)})
        EXPECT_FALSE(button._hit_test(pos));
}

TEST(ButtonImages, EveryKeyHasItsPair)
{
    const auto& images = BUTTON_IMAGES();
    // The three action buttons pair with a glow image, and close and fullscreen pair with a hover
    // image.
    EXPECT_EQ(images.size(), 5);
    EXPECT_EQ(images.value("install"), qMakePair(QString("install.png"), QString("install_glow.png")));
    EXPECT_EQ(images.value("update"), qMakePair(QString("update.png"), QString("update_glow.png")));
    EXPECT_EQ(images.value("play"), qMakePair(QString("play.png"), QString("play_glow.png")));
    EXPECT_EQ(images.value("close"), qMakePair(QString("close.png"), QString("close_hover.png")));
    EXPECT_EQ(images.value("fullscreen"), qMakePair(QString("fullscreen.png"), QString("fullscreen_hover.png")));
}

} // namespace
