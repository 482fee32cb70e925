/*
 * Checks that UpdateIndicatorButton swaps between a default and an update artwork, with the drawn
 * colour, hit rectangle, cursor and click handling all following whichever artwork is shown. The
 * fixture places a 40 x 40 button in a frameless PressRecorder window, whose presses counter shows
 * which presses the button hands on. The two artworks have opaque blocks of different sizes, so a
 * point such as (6, 6) is on the update art but transparent in the default one.
 */
#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

#include "image_fixture.h"
#include "update_indicator_button.h"

namespace {

const QColor DEFAULT_COLOR(0, 90, 200);
const QColor UPDATE_COLOR(250, 210, 0);

class UpdateIndicatorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The update artwork is larger, so the hit area visibly follows the artwork shown.
        const QString def = art.write("update.png", ArtFolder::block({40, 40}, QRect(10, 10, 20, 20), DEFAULT_COLOR));
        const QString upd = art.write("update_glow.png", ArtFolder::block({40, 40}, QRect(2, 2, 36, 36), UPDATE_COLOR));
        window = std::make_unique<PressRecorder>();
        window->setWindowFlag(Qt::FramelessWindowHint);
        window->setGeometry(220, 160, 160, 100);
        button = new UpdateIndicatorButton(def, upd, window.get());
        button->setGeometry(30, 30, 40, 40);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    Pointer pointer() const { return Pointer(window.get()); }
    // Maps a button-local point to the global position that Pointer uses.
    QPoint on_button(QPoint pos) const { return pointer().at(pos, button); }

    ArtFolder art;
    std::unique_ptr<PressRecorder> window;
    UpdateIndicatorButton* button = nullptr;
};

TEST_F(UpdateIndicatorTest, ArtworkAndHitAreaFollowTheState)
{
    struct Step {
        bool available;
        QColor shown;
        QRect hit_rect;
    };
    // Expected hit rectangles are the opaque blocks inset by two pixels per side: 10..29 gives
    // 12..27, and 2..37 gives 4..35. Ending on false checks that the state can go back.
    const Step steps[] = {
        {false, DEFAULT_COLOR, QRect(12, 12, 16, 16)},
        {true, UPDATE_COLOR, QRect(4, 4, 32, 32)},
        {false, DEFAULT_COLOR, QRect(12, 12, 16, 16)},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.available ? "update available" : "no update");
        button->set_update_available(s.available);
        EXPECT_EQ(button->update_available(), s.available);
        EXPECT_EQ(icon_color_at(button, {20, 20}), s.shown);
        EXPECT_EQ(button->hit_rect(), s.hit_rect);
        EXPECT_EQ(button->_hit_test({6, 6}), s.available);
    }
}

// A start with no update known reads only the default artwork: a lit file that appears afterwards is what
// the button shows once an update is found.
TEST(UpdateIndicatorLitArt, ReadWhenFirstLit)
{
    ArtFolder art;
    const QString def = art.write("update.png", ArtFolder::block({40, 40}, QRect(10, 10, 20, 20), DEFAULT_COLOR));
    // Only the path is built here; nothing is written there until after the button is shown.
    const QString lit = QFileInfo(def).dir().filePath("update_glow.png");
    PressRecorder window;
    window.setGeometry(220, 160, 160, 100);
    auto* button = new UpdateIndicatorButton(def, lit, &window);
    button->setGeometry(30, 30, 40, 40);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_EQ(icon_color_at(button, {20, 20}), DEFAULT_COLOR);
    art.write("update_glow.png", ArtFolder::block({40, 40}, QRect(2, 2, 36, 36), UPDATE_COLOR));
    button->set_update_available(true);
    EXPECT_EQ(icon_color_at(button, {20, 20}), UPDATE_COLOR);
    EXPECT_EQ(button->hit_rect(), QRect(4, 4, 32, 32));
}

TEST_F(UpdateIndicatorTest, HoverChangesOnlyTheCursor)
{
    for (bool available : {false, true}) {
        SCOPED_TRACE(available);
        button->set_update_available(available);
        const QColor shown = available ? UPDATE_COLOR : DEFAULT_COLOR;
        // (1, 1) is transparent in both artworks, so the button keeps the arrow cursor there.
        pointer().move(on_button({1, 1}));
        EXPECT_EQ(button->cursor().shape(), Qt::ArrowCursor);
        pointer().move(on_button({20, 20}));
        EXPECT_EQ(button->cursor().shape(), Qt::PointingHandCursor);
        // Hovering changes the cursor only: is_hovering stays false, and the colour stays the same
        // both over the button and after leaving it.
        EXPECT_FALSE(button->is_hovering());
        EXPECT_EQ(icon_color_at(button, {20, 20}), shown);
        pointer().move(pointer().at({5, 5}));
        EXPECT_EQ(icon_color_at(button, {20, 20}), shown);
    }
}

TEST_F(UpdateIndicatorTest, ResizeRescalesTheCurrentArtwork)
{
    button->set_update_available(true);
    button->resize(80, 80);
    // Doubling the size doubles the opaque block to 4..75, and the two-pixel inset gives 6..73, a
    // 68 x 68 rect.
    EXPECT_EQ(button->hit_rect(), QRect(6, 6, 68, 68));
    EXPECT_EQ(icon_color_at(button, {40, 40}), UPDATE_COLOR);
    EXPECT_EQ(button->iconSize(), QSize(80, 80));
}

TEST_F(UpdateIndicatorTest, ClicksOnTheArtworkAndHandsOnTransparentPresses)
{
    QSignalSpy clicks(button, &QAbstractButton::clicked);
    // With the default art, (6, 6) is transparent, so the press goes on to the window and no click
    // follows.
    pointer().press(on_button({6, 6}));
    pointer().release(on_button({6, 6}));
    EXPECT_EQ(clicks.count(), 0);
    EXPECT_EQ(window->presses, 1);

    button->set_update_available(true);
    // With the update art the same point is opaque, so the button clicks and the window's count
    // stays at 1.
    pointer().press(on_button({6, 6}));
    pointer().release(on_button({6, 6}));
    EXPECT_EQ(clicks.count(), 1);
    EXPECT_EQ(window->presses, 1);
}

} // namespace
