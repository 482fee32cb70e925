/*
 * Drives a frameless QMainWindow that has the move/resize filter installed, using synthetic
 * pointer presses, drags and hovers. It then checks the filter's state flags, the window geometry
 * and the cursor. TestWindow builds the window and lays out its children at fixed spots.
 * check_press and the press_cases table turn one pointer position into an expected outcome, and
 * the resize tests trace the least-size arithmetic. Widgets created before
 * install_move_resize_filter are the ones the installation test checks for mouse tracking, so the
 * constructor order matters. Press positions are window coordinates that line up with the canvas
 * children's geometry.
 */
#include <QLabel>
#include <QMainWindow>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTest>
#include <QTextEdit>
#include <gtest/gtest.h>
#include <memory>

#include "icon_button.h"
#include "image_fixture.h"
#include "window_move_resize_filter.h"

namespace {

// W - 8 and H - 8 mark the innermost pixels of the right and bottom resize bands in the press
// tables.
constexpr int W = 1100;
constexpr int H = 700;
// Its right() is 100 + 1100 - 1 = 1199 and its bottom() is 779, the values the resize cases start
// from.
const QRect START(100, 80, W, H);

// A frameless window built in the launcher's order: canvas, background labels, close and full-screen
// image controls, the filter, then an action button, a text box and a scroll area in the top strip.
struct TestWindow {
    // Each instance shows and exposes a fresh window, so tests that change geometry build one per
    // case. minimum and geometry are parameters so that a window with no least size can also be
    // tested.
    explicit TestWindow(ArtFolder& art, QSize minimum = {1024, 640}, QRect geometry = START)
    {
        // 36 x 36 controls with transparent corners: the opaque disc-like block spans 6..29.
        const QString control = art.write("control.png", ArtFolder::block({36, 36}, QRect(6, 6, 24, 24), Qt::gray));
        // The action art's opaque block spans 10..89 by 8..31, so pixel (1, 1) of an action button
        // is transparent.
        const QString action_art =
            art.write("action.png", ArtFolder::block({100, 40}, QRect(10, 8, 80, 24), Qt::green));
        window.setWindowFlags(window.windowFlags() | Qt::FramelessWindowHint);
        window.setMinimumSize(minimum);
        window.setGeometry(geometry);
        canvas = new QWidget(&window);
        window.setCentralWidget(canvas);
        bg_fill = new QLabel(canvas);
        bg_main = new QLabel(canvas);
        close = new IconButton(control, control, canvas);
        close->setObjectName("closeBtn");
        close->setFixedSize(36, 36);
        QObject::connect(close, &QAbstractButton::clicked, &window, &QWidget::close);
        fullscreen = new IconButton(control, control, canvas);
        fullscreen->setObjectName("fsBtn");
        fullscreen->setFixedSize(36, 36);
        // The filter receives the canvas and both background labels; its pointer is kept so tests
        // can read is_moving, is_resizing and resize_edges.
        filter = install_move_resize_filter(&window, canvas, bg_fill, bg_main);

        action_top = new IconButton(action_art, action_art, canvas);
        action_left = new IconButton(action_art, action_art, canvas);
        text = new QTextEdit(canvas);
        scroll = new QScrollArea(canvas);
        scroll_label = new QLabel("inside a scroll area");
        scroll->setWidget(scroll_label);
        scroll->setWidgetResizable(true);
        // layout() reads canvas->width(), so it runs only after the window has been shown and
        // exposed.
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
        layout();
    }

    void layout()
    {
        const int w = canvas->width();
        bg_fill->setGeometry(canvas->rect());
        bg_main->setGeometry(canvas->rect());
        // With 36-px controls and w = 1100, close sits at x 1054 (W - 46) and full-screen at 1054
        // - 44 = 1010 (W - 90), both at y 8, the last row of the top band.
        close->move(w - close->width() - 10, 8);
        fullscreen->move(close->x() - fullscreen->width() - 8, 8);
        // These are fixed spots inside the top strip (y up to 42); action_left instead overlaps
        // the left band at x 4.
        action_top->setGeometry(200, 20, 100, 40);
        action_left->setGeometry(4, 100, 100, 40);
        text->setGeometry(400, 10, 150, 32);
        scroll->setGeometry(600, 6, 150, 36);
    }

    // Converts a window-local point to the global position that Pointer events take.
    QPoint at(QPoint window_pos) const { return window.mapToGlobal(window_pos); }

    QMainWindow window;
    QWidget* canvas;
    QLabel* bg_fill;
    QLabel* bg_main;
    IconButton* close;
    IconButton* fullscreen;
    IconButton* action_top;
    IconButton* action_left;
    QTextEdit* text;
    QScrollArea* scroll;
    QLabel* scroll_label;
    _WindowMoveResizeFilter* filter;
};

enum class Outcome { Nothing, Move, Resize };

// edges is a mask with 1 for left, 2 for right, 4 for top and 8 for bottom, and it is only read
// for Resize outcomes.
struct PressCase {
    const char* name;
    QPoint pos;
    Outcome outcome;
    int edges;
    Qt::CursorShape cursor; // window cursor while the button is held
};

class MoveResizeFilterTest : public ::testing::Test {
protected:
    ArtFolder art;
};

// Pushes at `pos`, drags by (30, 20), and tells what happened to the window.
void check_press(TestWindow& t, const PressCase& c, Qt::MouseButton button)
{
    Pointer p(&t.window);
    const QRect before = t.window.geometry();
    const QPoint start = t.at(c.pos);
    const QPoint travel(30, 20);
    p.press(start, button);
    // Only the left button may start a move or resize; with any other button, every case expects
    // both flags false whatever its outcome.
    const bool expect_move = button == Qt::LeftButton && c.outcome == Outcome::Move;
    const bool expect_resize = button == Qt::LeftButton && c.outcome == Outcome::Resize;
    EXPECT_EQ(t.filter->is_moving(), expect_move);
    EXPECT_EQ(t.filter->is_resizing(), expect_resize);
    // The resize cursor is checked while the button is still held, before the pointer moves.
    if (expect_resize) {
        EXPECT_EQ(t.filter->resize_edges(), c.edges);
        EXPECT_EQ(t.window.cursor().shape(), c.cursor);
    }
    p.move(start + travel);
    // Each set bit moves that one edge by the travel; e.g. mask 5 (left + top) from START gives
    // left 130 and top 100, while right and bottom stay.
    QRect expected = before;
    if (expect_move)
        expected.translate(travel);
    if (expect_resize) {
        if (c.edges & 1)
            expected.setLeft(before.left() + travel.x());
        if (c.edges & 2)
            expected.setRight(before.right() + travel.x());
        if (c.edges & 4)
            expected.setTop(before.top() + travel.y());
        if (c.edges & 8)
            expected.setBottom(before.bottom() + travel.y());
    }
    EXPECT_EQ(t.window.geometry(), expected);
    p.release(start + travel, button);
    EXPECT_FALSE(t.filter->is_moving());
    EXPECT_FALSE(t.filter->is_resizing());
    // After a move or resize ends, the window's cursor is set explicitly to the arrow
    // (WA_SetCursor stays on) rather than unset.
    if (expect_move || expect_resize) {
        EXPECT_TRUE(t.window.testAttribute(Qt::WA_SetCursor));
        EXPECT_EQ(t.window.cursor().shape(), Qt::ArrowCursor);
    }
    EXPECT_TRUE(t.window.isVisible()) << "no press may close the window";
}

// Bands are nine pixels wide on the left and top (0..8) and eight on the right and bottom (from W
// - 8 and H - 8); the drag strip reaches y 42. Transparent corners of the close and full-screen
// controls block both resize and move, a transparent corner of action_left still resizes, and one
// of action_top does not move.
std::vector<PressCase> press_cases()
{
    return {
        {"top-left corner at (8, 8)", {8, 8}, Outcome::Resize, 5, Qt::SizeFDiagCursor},
        {"just inside at (9, 9)", {9, 9}, Outcome::Move, 0, Qt::ArrowCursor},
        {"top-left pixel", {1, 1}, Outcome::Resize, 5, Qt::SizeFDiagCursor},
        {"right band at w - 8", {W - 8, 300}, Outcome::Resize, 2, Qt::SizeHorCursor},
        {"just left of the right band", {W - 9, 300}, Outcome::Nothing, 0, Qt::ArrowCursor},
        {"left band", {8, 300}, Outcome::Resize, 1, Qt::SizeHorCursor},
        {"bottom band at h - 8", {500, H - 8}, Outcome::Resize, 8, Qt::SizeVerCursor},
        {"above the bottom band", {500, H - 9}, Outcome::Nothing, 0, Qt::ArrowCursor},
        {"top band", {500, 3}, Outcome::Resize, 4, Qt::SizeVerCursor},
        {"bottom-right corner", {W - 1, H - 1}, Outcome::Resize, 10, Qt::SizeFDiagCursor},
        {"top-right corner", {W - 2, 2}, Outcome::Resize, 6, Qt::SizeBDiagCursor},
        {"bottom-left corner", {0, H - 1}, Outcome::Resize, 9, Qt::SizeBDiagCursor},
        {"strip at y 42", {500, 42}, Outcome::Move, 0, Qt::ArrowCursor},
        {"below the strip at y 43", {500, 43}, Outcome::Nothing, 0, Qt::ArrowCursor},
        {"middle of the window", {500, 300}, Outcome::Nothing, 0, Qt::ArrowCursor},
        {"transparent corner of the close control in the top band",
         {W - 46 + 1, 8},
         Outcome::Nothing,
         0,
         Qt::ArrowCursor},
        {"transparent corner of the close control in the strip",
         {W - 46 + 1, 10},
         Outcome::Nothing,
         0,
         Qt::ArrowCursor},
        {"transparent corner of the full-screen control in the top band",
         {W - 90 + 1, 8},
         Outcome::Nothing,
         0,
         Qt::ArrowCursor},
        {"transparent corner of an image button in the strip", {201, 21}, Outcome::Nothing, 0, Qt::ArrowCursor},
        {"transparent corner of an image button in the left band", {5, 101}, Outcome::Resize, 1, Qt::SizeHorCursor},
        {"text box in the strip", {420, 20}, Outcome::Nothing, 0, Qt::ArrowCursor},
        {"label inside a scroll area in the strip", {620, 20}, Outcome::Nothing, 0, Qt::ArrowCursor},
    };
}

TEST_F(MoveResizeFilterTest, LeftPressesByPosition)
{
    // A fresh window is built per case, since a left press may move or resize it and later cases
    // assume START.
    for (const PressCase& c : press_cases()) {
        SCOPED_TRACE(c.name);
        TestWindow t(art);
        check_press(t, c, Qt::LeftButton);
    }
}

TEST_F(MoveResizeFilterTest, RightPressesNeverMoveOrResize)
{
    // One window serves every case, because right presses must leave both geometry and filter
    // state as they found them.
    TestWindow t(art);
    for (const PressCase& c : press_cases()) {
        SCOPED_TRACE(c.name);
        check_press(t, c, Qt::RightButton);
    }
}

TEST_F(MoveResizeFilterTest, FullScreenWindowNeitherMovesNorResizes)
{
    TestWindow t(art);
    t.window.showFullScreen();
    // Gives the full-screen change time to reach the window before its geometry is read.
    QTest::qWait(20);
    ASSERT_TRUE(t.window.isFullScreen());
    const QRect full = t.window.geometry();
    Pointer p(&t.window);
    // A corner, a strip point and the right edge, each of which would move or resize a normal
    // window.
    for (QPoint pos : {QPoint(4, 4), QPoint(300, 20), QPoint(full.width() - 2, 300)}) {
        SCOPED_TRACE(testing::Message() << pos.x() << "," << pos.y());
        p.move(t.at(pos));
        EXPECT_EQ(t.window.cursor().shape(), Qt::ArrowCursor);
        p.press(t.at(pos));
        EXPECT_FALSE(t.filter->is_moving());
        EXPECT_FALSE(t.filter->is_resizing());
        p.move(t.at(pos) + QPoint(25, 15));
        p.release(t.at(pos) + QPoint(25, 15));
        EXPECT_EQ(t.window.geometry(), full);
    }
}

TEST_F(MoveResizeFilterTest, HoverCursorFollowsTheEdgeSet)
{
    TestWindow t(art);
    Pointer p(&t.window);
    struct Case {
        QPoint pos;
        Qt::CursorShape cursor;
    };
    // Hover alone, with no button held, must set the window cursor from the same edge sets used by
    // presses; (9, 9) lies just outside both bands.
    const Case cases[] = {
        {{8, 8}, Qt::SizeFDiagCursor},     {{W - 1, H - 1}, Qt::SizeFDiagCursor}, {{W - 1, 3}, Qt::SizeBDiagCursor},
        {{2, H - 2}, Qt::SizeBDiagCursor}, {{3, 300}, Qt::SizeHorCursor},         {{W - 8, 300}, Qt::SizeHorCursor},
        {{500, 2}, Qt::SizeVerCursor},     {{500, H - 8}, Qt::SizeVerCursor},     {{500, 300}, Qt::ArrowCursor},
        {{9, 9}, Qt::ArrowCursor},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.pos.x() << "," << c.pos.y());
        p.move(t.at(c.pos));
        EXPECT_EQ(t.window.cursor().shape(), c.cursor);
    }
}

TEST_F(MoveResizeFilterTest, NamedControlsKeepTheirOwnCursorAndHover)
{
    TestWindow t(art);
    Pointer p(&t.window);
    for (IconButton* control : {t.close, t.fullscreen}) {
        SCOPED_TRACE(control->objectName().toStdString());
        // Each pass starts in the left band, so the later arrow cursor shows a change rather than
        // a leftover.
        p.move(t.at({1, 300}));
        ASSERT_EQ(t.window.cursor().shape(), Qt::SizeHorCursor);
        // The control's top row lies in the top band, where the window would show the vertical cursor;
        // over the control the window gives its cursor up instead.
        p.move(p.at({15, 0}, control));
        EXPECT_EQ(t.window.cursor().shape(), Qt::ArrowCursor);
        // On the opaque part the control shows its own pointing-hand cursor and hover state, while
        // the window's cursor stays the arrow.
        p.move(p.at({15, 15}, control));
        EXPECT_EQ(t.window.cursor().shape(), Qt::ArrowCursor);
        EXPECT_EQ(control->cursor().shape(), Qt::PointingHandCursor);
        EXPECT_TRUE(control->is_hovering());
    }
}

TEST_F(MoveResizeFilterTest, CloseControlStillClosesOnItsArtwork)
{
    TestWindow t(art);
    Pointer p(&t.window);
    // Point (15, 15) is on the opaque block (6..29) and lies inside the y 0..42 strip, yet the
    // press must not start a move.
    const QPoint on_art = p.at({15, 15}, t.close);
    p.press(on_art);
    EXPECT_FALSE(t.filter->is_moving());
    p.release(on_art);
    // The release reaches the button, whose clicked signal was connected to QWidget::close.
    EXPECT_FALSE(t.window.isVisible());
}

TEST_F(MoveResizeFilterTest, MoveKeepsTheGrabbedPointUnderThePointer)
{
    TestWindow t(art);
    Pointer p(&t.window);
    // x 850 lies in the strip between the scroll area (ending at 749) and the full-screen control
    // (starting at 1010).
    const QPoint grab(850, 20);
    const QPoint start = t.at(grab);
    p.press(start);
    // Each travel is measured from the press, not from the previous step, so the expected geometry
    // is START shifted by that travel alone.
    for (QPoint travel : {QPoint(10, 5), QPoint(-40, 70), QPoint(120, -30)}) {
        SCOPED_TRACE(testing::Message() << travel.x() << "," << travel.y());
        p.move(start + travel);
        EXPECT_EQ(t.window.geometry(), START.translated(travel));
        EXPECT_EQ(t.window.mapToGlobal(grab), start + travel);
    }
    p.release(start + QPoint(120, -30));
    EXPECT_EQ(t.window.cursor().shape(), Qt::ArrowCursor);
}

struct ResizeCase {
    const char* name;
    QPoint press;          // window position
    QList<QPoint> travels; // pointer travel from the press, one per move
    QRect expected;        // geometry after the last move
};

TEST_F(MoveResizeFilterTest, ResizeArithmeticWithTheLeastSize)
{
    // With START these are 100, 80, 1199 and 779, and every expected rect is built from them.
    const int L = START.left(), T = START.top(), R = START.right(), B = START.bottom();
    // Take the 1024 x 640 least size. A left travel of 76 leaves width 1199 - 176 + 1 = 1024 and
    // is kept; 77 would leave 1023, so the geometry returns to START even after an accepted 50-px
    // step. In the corner case width 1000 is too small, so the left edge stays, but the top still
    // moves because height 690 is allowed.
    const ResizeCase cases[] = {
        {"left edge outwards", {2, 300}, {{-40, 9}}, QRect(QPoint(L - 40, T), QPoint(R, B))},
        {"left edge to exactly the least width",
         {2, 300},
         {{W - 1024, 0}},
         QRect(QPoint(L + W - 1024, T), QPoint(R, B))},
        {"left edge one past the least width returns to the press", {2, 300}, {{50, 0}, {W - 1023, 0}}, START},
        {"steps count from the press, not the last step",
         {2, 300},
         {{50, 0}, {10, 0}},
         QRect(QPoint(L + 10, T), QPoint(R, B))},
        {"right edge to the least width", {W - 3, 300}, {{1024 - W, 0}}, QRect(QPoint(L, T), QPoint(L + 1023, B))},
        {"right edge past it stays", {W - 3, 300}, {{1023 - W, 0}}, START},
        {"bottom edge to the least height", {500, H - 2}, {{0, 640 - H}}, QRect(QPoint(L, T), QPoint(R, T + 639))},
        {"bottom edge past it stays", {500, H - 2}, {{0, 639 - H}}, START},
        {"top edge down past it stays", {500, 2}, {{0, H - 639}}, START},
        {"corner: too narrow keeps the left, top still moves",
         {3, 3},
         {{W - 1000, 10}},
         QRect(QPoint(L, T + 10), QPoint(R, B))},
        {"corner: both grow", {W - 1, H - 1}, {{25, 35}}, QRect(QPoint(L, T), QPoint(R + 25, B + 35))},
    };
    for (const ResizeCase& c : cases) {
        SCOPED_TRACE(c.name);
        TestWindow t(art);
        Pointer p(&t.window);
        const QPoint start = t.at(c.press);
        p.press(start);
        // The case stops if the press missed the band, since the travels would then exercise a
        // move.
        ASSERT_TRUE(t.filter->is_resizing());
        for (QPoint travel : c.travels)
            p.move(start + travel);
        EXPECT_EQ(t.window.geometry(), c.expected);
        p.release(start + c.travels.back());
        EXPECT_EQ(t.window.cursor().shape(), Qt::ArrowCursor);
    }
}

TEST_F(MoveResizeFilterTest, WindowWithoutMinimumUsesThreeHundredByTwoHundred)
{
    // 400 x 300 at (150, 120); presses at x 398 and y 298 fall in the right and bottom bands.
    const QRect small(150, 120, 400, 300);
    struct Case {
        QPoint press;
        QPoint travel;
        QSize expected;
    };
    // The floor is 300 x 200: a width of 300 or a height of 200 is accepted, and one pixel less
    // returns the size to 400 x 300.
    const Case cases[] = {
        {{398, 150}, {-100, 0}, {300, 300}},
        {{398, 150}, {-101, 0}, {400, 300}},
        {{200, 298}, {0, -100}, {400, 200}},
        {{200, 298}, {0, -101}, {400, 300}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.travel.x() << "," << c.travel.y());
        // QSize(0, 0) leaves the window with no least size of its own.
        TestWindow t(art, QSize(0, 0), small);
        Pointer p(&t.window);
        const QPoint start = t.at(c.press);
        p.press(start);
        p.move(start + c.travel);
        EXPECT_EQ(t.window.size(), c.expected);
        p.release(start + c.travel);
    }
}

TEST_F(MoveResizeFilterTest, InstallationCoversExistingWidgetsOnly)
{
    TestWindow t(art);
    // The window and each widget created before the filter get mouse tracking, which hover cursors
    // without a held button depend on.
    EXPECT_TRUE(t.window.hasMouseTracking());
    for (QWidget* w : {t.canvas, static_cast<QWidget*>(t.bg_fill), static_cast<QWidget*>(t.bg_main),
                       static_cast<QWidget*>(t.close), static_cast<QWidget*>(t.fullscreen)})
        EXPECT_TRUE(w->hasMouseTracking()) << w->metaObject()->className();
    // findChildren searches recursively, so this expects exactly one filter object anywhere under
    // the window.
    EXPECT_EQ(t.window.findChildren<_WindowMoveResizeFilter*>().size(), 1);
}

} // namespace
