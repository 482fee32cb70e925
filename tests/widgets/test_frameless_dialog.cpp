/*
 * Checks that FramelessDialog is a frameless dialog window that can be dragged by its
 * non-interactive parts. A left press on a label, the bare surface or a frame that leaves the
 * press unaccepted starts a drag that keeps the grabbed point under the pointer. Presses on a push
 * button, a text field, an image button's transparent corner, or with the right button leave the
 * dialog where it is. The fixture lays out one child of each kind in a 400x260 dialog.
 */
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include "frameless_dialog.h"
#include "icon_button.h"
#include "image_fixture.h"

namespace {

// A frame that reports a click and then leaves the press to QWidget's handling (unaccepted).
class ClickableFrame : public QFrame {
public:
    using QFrame::QFrame;
    int clicks = 0;

protected:
    void mousePressEvent(QMouseEvent* event) override
    {
        ++clicks;
        // The base QWidget handler ignores the event, so after counting, the press propagates up
        // to the dialog.
        QWidget::mousePressEvent(event);
    }
};

class FramelessDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const QString icon = art.write("x.png", ArtFolder::block({30, 30}, QRect(8, 8, 14, 14), Qt::red));
        dialog.setGeometry(300, 200, 400, 260);
        title = new QLabel("Options", &dialog);
        title->setGeometry(20, 10, 200, 30);
        button = new QPushButton("Save", &dialog);
        button->setGeometry(20, 60, 100, 30);
        edit = new QLineEdit(&dialog);
        edit->setGeometry(20, 110, 200, 30);
        frame = new ClickableFrame(&dialog);
        frame->setGeometry(20, 160, 120, 60);
        close = new IconButton(icon, icon, &dialog);
        close->setGeometry(360, 10, 30, 30);
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    }

    ArtFolder art;
    FramelessDialog dialog;
    QLabel* title = nullptr;
    QPushButton* button = nullptr;
    QLineEdit* edit = nullptr;
    ClickableFrame* frame = nullptr;
    IconButton* close = nullptr;
};

TEST_F(FramelessDialogTest, IsFrameless)
{
    EXPECT_TRUE(dialog.windowFlags().testFlag(Qt::FramelessWindowHint));
    // Masking with WindowType_Mask requires the window type to be exactly Qt::Dialog, not just a
    // type that includes it.
    EXPECT_EQ(dialog.windowFlags() & Qt::WindowType_Mask, Qt::Dialog);
}

TEST_F(FramelessDialogTest, PressesDragOnlyOffControls)
{
    struct Case {
        const char* name;
        QWidget* target;
        QPoint pos;
        Qt::MouseButton button;
        bool drags;
    };
    const Case cases[] = {
        {"title label", title, {30, 12}, Qt::LeftButton, true},
        {"bare dialog surface", &dialog, {300, 150}, Qt::LeftButton, true},
        {"clickable frame that leaves the press unaccepted", frame, {30, 30}, Qt::LeftButton, true},
        {"push button", button, {50, 15}, Qt::LeftButton, false},
        {"text field", edit, {50, 15}, Qt::LeftButton, false},
        {"transparent corner of an image button", close, {1, 1}, Qt::LeftButton, false},
        {"title label with the right button", title, {30, 12}, Qt::RightButton, false},
    };
    Pointer p(&dialog);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case restarts from (300, 200), and qWait(1) lets the move be processed before
        // dialog.pos() is read.
        dialog.move(300, 200);
        QTest::qWait(1);
        const QPoint grab_local = c.pos;
        // Converts the target-local grab point to a global position, where the press goes.
        const QPoint start = p.at(grab_local, c.target);
        const QPoint before = dialog.pos();
        p.press(start, c.button);
        EXPECT_EQ(dialog.is_dragging(), c.drags);
        // Both travels are measured from start, not added up: a dragging case expects the dialog
        // at (315, 210) and then (360, 175).
        for (QPoint travel : {QPoint(15, 10), QPoint(60, -25)}) {
            p.move(start + travel);
            if (c.drags) {
                EXPECT_EQ(dialog.pos(), before + travel);
                // The grabbed point, mapped to global again, must sit exactly under the pointer
                // after each move.
                EXPECT_EQ(c.target->mapToGlobal(grab_local), start + travel) << "grabbed point left the pointer";
            } else {
                EXPECT_EQ(dialog.pos(), before);
            }
        }
        p.release(start + QPoint(60, -25), c.button);
        EXPECT_FALSE(dialog.is_dragging());
    }
    // Only one case presses the frame, so exactly one click shows that the drag did not hide the
    // press from it.
    EXPECT_EQ(frame->clicks, 1) << "the frame still saw its click";
}

} // namespace
