/*
 * Builds the theme's Qt style sheets and shows themed modal message and question boxes.
 * fel_dialog_style_sheet builds a sheet for the dialog class named by surface and can give one
 * button, named by object name, a red danger style. fel_message_style_sheet styles QMessageBox,
 * its labels and its buttons. fel_message and fel_question both run a plain-text box with that
 * sheet through exec, which blocks until the player answers.
 */
#include "fel_theme.h"

#include <QMessageBox>

QString fel_dialog_style_sheet(const QString& surface, const QString& field_border, const QString& danger)
{
    // The first arg call fills %1 to %3 with three strings, then the next two fill %4 and %5. For
    // example, surface "QDialog" starts the sheet with "QDialog { background: ...".
    QString sheet = QStringLiteral("%1 { background: %2; font-family: \"%3\"; font-size: %4px; color: %5; }\n")
                        .arg(surface, QLatin1String(fel::kSurfaceGradient), QLatin1String(fel::kDialogFont.family))
                        .arg(fel::kDialogFont.text_px)
                        .arg(QLatin1String(fel::kDialogText));
    sheet +=
        QStringLiteral(
            "QPushButton { background: rgba(120, 255, 120, 0.10); border: 1px solid rgba(120, 255, 120, 0.26);"
            " border-radius: 10px; color: #eafff3; font-size: %1px; }\n"
            "QPushButton:hover { background: rgba(140, 255, 140, 0.18); border-color: rgba(102, 255, 102, 0.45); }\n"
            "QPushButton:pressed { background: rgba(98, 255, 190, 0.18); border-color: rgba(98, 255, 190, 0.42); }\n")
            .arg(fel::kDialogFont.small_px);
    // An empty danger adds no rule. Otherwise danger is an object name matched with #, so
    // "deleteButton" restyles only QPushButton#deleteButton.
    if (!danger.isEmpty()) {
        sheet += QStringLiteral("QPushButton#%1 { background: rgba(255, 80, 80, 0.14);"
                                " border-color: rgba(255, 80, 80, 0.42); font-weight: 900; }\n"
                                "QPushButton#%1:hover { background: rgba(255, 80, 80, 0.22);"
                                " border-color: rgba(255, 80, 80, 0.58); }\n")
                     .arg(danger);
    }
    // field_border is inserted as a raw CSS value, such as a colour.
    sheet += QStringLiteral("QLineEdit { background: rgba(255, 255, 255, 0.06); border: 1px solid %1;"
                            " border-radius: 10px; padding: 9px 12px; color: #f1fff7; }\n")
                 .arg(field_border);
    return sheet;
}

QString fel_message_style_sheet()
{
    // %1 takes the surface gradient, %2 the font family and %3 the small font size.
    return QStringLiteral(
               "QMessageBox { background: %1; color: #eafff3; font-family: \"%2\"; font-size: %3px; }\n"
               "QLabel { color: #eafff3; }\n"
               // Some desktop styles put icons on dialog buttons; the theme's buttons are text only.
               "QDialogButtonBox { dialogbuttonbox-buttons-have-icons: 0; }\n"
               "QPushButton { background: rgba(120, 255, 120, 0.10); border: 1px solid rgba(120, 255, 120, 0.26);"
               " border-radius: 10px; padding: 8px 14px; color: #eafff3; font-weight: 700; min-width: 90px; }\n"
               "QPushButton:hover { background: rgba(140, 255, 140, 0.18); border-color: rgba(102, 255, 102, 0.45); }\n"
               "QPushButton:pressed { background: rgba(98, 255, 190, 0.18); border-color: rgba(98, 255, 190, 0.42); "
               "}\n")
        .arg(QLatin1String(fel::kSurfaceGradient), QLatin1String(fel::kDialogFont.family))
        .arg(fel::kDialogFont.small_px);
}

QMessageBox::Icon fel_icon_for_kind(MessageKind kind)
{
    // Info, and any value not listed, falls through to the Information icon.
    switch (kind) {
    case MessageKind::Warning:
        return QMessageBox::Warning;
    case MessageKind::Error:
        return QMessageBox::Critical;
    case MessageKind::Info:
        break;
    }
    return QMessageBox::Information;
}

void fel_message(QWidget* parent, const QString& title, const QString& text, MessageKind kind)
{
    QMessageBox box(parent);
    box.setWindowTitle(title);
    // Texts carry server messages and file names; markup in them must show as written.
    box.setTextFormat(Qt::PlainText);
    box.setText(text);
    box.setIcon(fel_icon_for_kind(kind));
    box.setStyleSheet(fel_message_style_sheet());
    // Blocks until the box is closed; which button closed it is not used.
    box.exec();
}

bool fel_question(QWidget* parent, const QString& title, const QString& text)
{
    QMessageBox box(parent);
    box.setWindowTitle(title);
    box.setTextFormat(Qt::PlainText);
    box.setText(text);
    box.setIcon(QMessageBox::Question);
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    // No is the default button, so Enter does not confirm.
    box.setDefaultButton(QMessageBox::No);
    box.setStyleSheet(fel_message_style_sheet());
    return box.exec() == QMessageBox::Yes;
}
