#pragma once

#include <QString>

class QWidget;

// The themed modal yes/no question, its text shown as plain text; true when the player answers Yes.
// No is the default, so Enter or Escape never confirms by accident.
bool fel_question(QWidget* parent, const QString& title, const QString& text);
