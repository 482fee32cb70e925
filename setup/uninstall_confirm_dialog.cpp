/*
 * Builds the modal, frameless dialog that confirms the permanent uninstall. It lists what will be
 * deleted, using the WoW path given by the caller and the cache folder. The Uninstall button stays
 * disabled until the text field reads DELETE, ignoring case and surrounding spaces. The close
 * control and Cancel reject the dialog and Uninstall accepts it, so the caller tells the outcome
 * from exec's result.
 */
#include "uninstall_confirm_dialog.h"

#include "fel_theme.h"
#include "locations.h"
#include "path_text.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

QString uninstall_confirm_style_sheet()
{
    // The red border tint and the "Danger" name mark the dialog and its Uninstall button as
    // destructive.
    return fel_dialog_style_sheet(QStringLiteral("QDialog"), QStringLiteral("rgba(255, 80, 80, 0.40)"),
                                  QStringLiteral("Danger")) +
           QStringLiteral("QLabel#Title { font-size: 18px; font-weight: 900; color: #f4fff8; }\n"
                          "QLabel#Body { color: rgba(233,255,243,0.88); }\n"
                          "QLineEdit { border: 1px solid rgba(255, 80, 80, 0.40); }\n"
                          "QPushButton { padding: 9px 14px; font-weight: 700; min-width: 110px; }\n");
}

UninstallConfirmDialog::UninstallConfirmDialog(const QString& wow_path, QWidget* parent)
    : FramelessDialog(parent)
{
    // No system frame; the header row's close control replaces the title bar's.
    setWindowFlags(Qt::FramelessWindowHint | Qt::Dialog);
    setModal(true);
    setMinimumSize(620, 260);
    setStyleSheet(uninstall_confirm_style_sheet());

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(18, 18, 18, 18);
    root->setSpacing(12);

    auto* header = new QHBoxLayout();
    auto* title = new QLabel(QStringLiteral("UNINSTALL \u2014 PERMANENT DELETE"), this);
    title->setObjectName(QStringLiteral("Title"));
    auto* close = new QPushButton(QStringLiteral("\u2715"), this);
    close->setFixedSize(34, 28);
    // The dialog's button rules (min-width 110px, padding) would stretch the small control into a wide bar.
    close->setStyleSheet(QStringLiteral("QPushButton { min-width: 32px; max-width: 32px; padding: 0px; }"));
    header->addWidget(title);
    header->addStretch(1);
    header->addWidget(close);
    root->addLayout(header);

    // Both paths are shown in the platform's normal form.
    auto* body = new QLabel(QStringLiteral("This will remove everything for Emberhollow on this PC:\n\n"
                                           "\u2022 WoW install folder: %1\n"
                                           "\u2022 Cache: %2\n"
                                           "\u2022 Desktop shortcut\n"
                                           "\u2022 Launcher settings\n"
                                           "\u2022 (If running as an EXE) the launcher itself\n\n"
                                           "Type DELETE to confirm.")
                                .arg(normal_path_text(wow_path), normal_path_text(locations().CACHE_DIR)),
                            this);
    body->setObjectName(QStringLiteral("Body"));
    body->setWordWrap(true);
    // Paths are shown as typed, never as mark-up.
    body->setTextFormat(Qt::PlainText);
    root->addWidget(body);

    // The field and the Uninstall button are public members, so code outside the dialog can reach
    // them.
    edit = new QLineEdit(this);
    edit->setPlaceholderText(QStringLiteral("Type DELETE to confirm\u2026"));
    root->addWidget(edit);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    btn_delete = new QPushButton(QStringLiteral("Uninstall"), this);
    btn_delete->setObjectName(QStringLiteral("Danger"));
    // Disabled at first; only _on_text enables it.
    btn_delete->setEnabled(false);
    buttons->addWidget(cancel);
    buttons->addWidget(btn_delete);
    root->addLayout(buttons);
    // Enter must never confirm a permanent delete by itself.
    for (QPushButton* button : {close, cancel, btn_delete})
        button->setAutoDefault(false);

    close->setAccessibleName(QStringLiteral("Close"));
    close->setAccessibleDescription(QStringLiteral("Closes without deleting anything."));
    edit->setAccessibleName(QStringLiteral("Type DELETE to confirm"));
    btn_delete->setAccessibleDescription(QStringLiteral("Permanently deletes everything listed above."));
    // The field first, so typing starts at once; Escape closes as the close control does.
    setTabOrder(edit, cancel);
    setTabOrder(cancel, btn_delete);
    setTabOrder(btn_delete, close);
    edit->setFocus();

    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(btn_delete, &QPushButton::clicked, this, &QDialog::accept);
    // textChanged also fires when the text is set by code, so setting it from outside updates the
    // button as well.
    connect(edit, &QLineEdit::textChanged, this, &UninstallConfirmDialog::_on_text);
}

void UninstallConfirmDialog::_on_text(const QString& text)
{
    // For example " delete " trims to "delete" and upper-cases to "DELETE", which enables the
    // button; "DELETE!" leaves it disabled.
    btn_delete->setEnabled(text.trimmed().toUpper() == QLatin1String("DELETE"));
}
