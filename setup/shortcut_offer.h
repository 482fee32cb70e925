#pragma once

#include <QString>

class QWidget;

// Style sheet of the shortcut prompt: the themed message box rules plus its check box.
QString shortcut_prompt_style_sheet();

// The first-run offer of a desktop shortcut to the launcher, asked once per settings file.
// `prompt` is false where no shortcut can be made: the offer then only records that it was dealt with.
void offer_desktop_shortcut(QWidget* parent, bool prompt);

// The settings' `shortcut_prompted` flag; false, null, 0 and empty values count as unset.
bool shortcut_already_prompted();
