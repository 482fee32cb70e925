/*
 * Shows a themed modal yes/no question with plain-text content; it returns true only when Yes is
 * chosen, and No is the default.
 */
#include "fel_question.h"

#include "fel_theme.h"

#include <QMessageBox>

bool fel_question(QWidget* parent, const QString& title, const QString& text)
{
    QMessageBox box(parent);
    box.setWindowTitle(title);
    box.setTextFormat(Qt::PlainText);
    box.setText(text);
    box.setIcon(QMessageBox::Question);
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    box.setDefaultButton(QMessageBox::No);
    box.setStyleSheet(fel_message_style_sheet());
    return box.exec() == QMessageBox::Yes;
}
