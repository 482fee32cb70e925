/*
 * Helpers for tests whose action opens a modal dialog and blocks in it. A 10 ms timer polls from
 * the dialog's event loop for the active modal widget and hands it to the handler once.
 * capture_message_box records the fields of a message box and accepts it.
 */
#include "modal_watcher.h"

#include <QApplication>
#include <QTimer>
#include <gtest/gtest.h>

void with_next_modal(const std::function<void()>& action, const std::function<void(QWidget*)>& handler)
{
    bool handled = false;
    QTimer poll;
    poll.setInterval(10);
    // The timer fires from the dialog's own event loop while action blocks. handled guards against
    // a second handler call if another tick is already queued before stop takes effect.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || handled)
            return;
        handled = true;
        poll.stop();
        handler(modal);
    });
    poll.start();
    action();
    poll.stop();
    EXPECT_TRUE(handled) << "no modal dialog appeared";
}

SeenBox capture_message_box(const std::function<void()>& action)
{
    SeenBox seen;
    with_next_modal(action, [&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        if (!box) {
            // A modal that is not a QMessageBox is closed without being recorded, so seen stays
            // false.
            modal->close();
            return;
        }
        seen.seen = true;
        seen.title = box->windowTitle();
        seen.text = box->text();
        seen.icon = box->icon();
        seen.styleSheet = box->styleSheet();
        seen.textFormat = box->textFormat();
        box->accept();
    });
    return seen;
}
