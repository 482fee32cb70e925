#pragma once

#include <QMessageBox>
#include <QString>
#include <QWidget>
#include <functional>

// What a test saw of a modal message box before it closed it.
struct SeenBox {
    bool seen = false;
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString styleSheet;
    Qt::TextFormat textFormat = Qt::AutoText;
};

// Runs `action` (which opens one modal dialog) and handles the dialog from the event loop:
// `handler` gets the active modal widget and must close it. Fails the test when none appears.
void with_next_modal(const std::function<void()>& action, const std::function<void(QWidget*)>& handler);

// Runs `action`, closes the message box it opens with its default button and reports what it showed.
SeenBox capture_message_box(const std::function<void()>& action);
