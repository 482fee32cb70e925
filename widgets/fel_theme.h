#pragma once

#include <QMessageBox>
#include <QString>

class QWidget;

// The launcher's dark green ("fel") theme for its dialogs and message boxes, and the themed message box itself.

// The palette shared by every dialog and message box.
namespace fel {
inline constexpr const char* kSurfaceGradient =
    "qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #06130b, stop:1 #020805)";
inline constexpr const char* kDialogText = "#e9fff3";
inline constexpr const char* kMessageText = "#eafff3";
inline constexpr const char* kTitleText = "#f4fff8";

// The dialogs' font: body text at `text_px`, buttons and message boxes at `small_px`; titles and hints set
// their own sizes.
struct DialogFont {
    const char* family;
    int text_px;
    int small_px;
};
inline constexpr DialogFont kDialogFont{"Segoe UI", 14, 13};
} // namespace fel

// What a message box tells: it picks the box's icon.
enum class MessageKind { Info, Warning, Error };

// Theme rules for a dialog surface: surface and font, standard buttons, the danger button named
// `danger_object_name` (none when empty) and text fields with the given border colour. Dialogs append their own
// rules.
QString fel_dialog_style_sheet(const QString& surface_selector, const QString& field_border_colour,
                               const QString& danger_object_name = QString());

QString fel_message_style_sheet();
QMessageBox::Icon fel_icon_for_kind(MessageKind kind);

// The themed modal message box, its text shown as plain text; returns when the player closes it.
void fel_message(QWidget* parent, const QString& title, const QString& text, MessageKind kind = MessageKind::Info);

// The themed modal yes/no question, its text shown as plain text; true when the player answers Yes.
// No is the default, so Enter or Escape never confirms by accident.
bool fel_question(QWidget* parent, const QString& title, const QString& text);
