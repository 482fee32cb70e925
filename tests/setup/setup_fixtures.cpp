/*
 * Implements ModalScript::run and the stock handlers. While the action runs, run() polls the
 * active modal widget every 5 ms. Each modal it has not seen before gets the next scripted
 * handler, or reject_dialog() once the script is used up, and is counted. The handlers press a
 * named button, reject the dialog, or record a message box's title, text, icon and format before
 * pressing its default button. Each handler closes a widget that is not of the kind it expects.
 */
#include "setup_fixtures.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

int ModalScript::run(const std::function<void()>& action)
{
    // QPointer entries become null when their dialog is destroyed, so a later dialog created at
    // the same address is not mistaken for one already handled.
    std::vector<QPointer<QWidget>> seen;
    size_t next = 0;
    int appeared = 0;
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal)
            return;
        for (const QPointer<QWidget>& known : seen) {
            if (known == modal)
                return;
        }
        seen.emplace_back(modal);
        ++appeared;
        Handler handler = next < handlers_.size() ? handlers_[next++] : reject_dialog();
        // Run outside this timer's slot: a timer is not re-entered, and a handler may open a nested dialog.
        QTimer::singleShot(0, modal, [handler, modal] { handler(modal); });
    });
    poll.start();
    // The timer only fires while the action spins an event loop, for example through exec(); run
    // returns when the action does.
    action();
    poll.stop();
    return appeared;
}

ModalScript::Handler click_button(const char* object_name)
{
    const QString name = QString::fromLatin1(object_name);
    return [name](QWidget* modal) {
        auto* button = modal->findChild<QAbstractButton*>(name);
        if (button)
            button->click();
        else
            modal->close();
    };
}

ModalScript::Handler reject_dialog()
{
    return [](QWidget* modal) {
        if (auto* dialog = qobject_cast<QDialog*>(modal))
            dialog->reject();
        else
            modal->close();
    };
}

ModalScript::Handler read_message(SeenMessage& seen)
{
    return [&seen](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        if (!box) {
            modal->close();
            return;
        }
        seen.title = box->windowTitle();
        seen.text = box->text();
        seen.icon = box->icon();
        seen.textFormat = box->textFormat();
        if (QAbstractButton* def = box->defaultButton())
            def->click();
        else
            box->accept();
    };
}
