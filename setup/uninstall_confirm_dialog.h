#pragma once

#include "frameless_dialog.h"

#include <QString>

class QLineEdit;
class QPushButton;

// The second step of the uninstall: the player types DELETE to enable the Uninstall button.
class UninstallConfirmDialog : public FramelessDialog {
    Q_OBJECT
public:
    explicit UninstallConfirmDialog(const QString& wow_path, QWidget* parent = nullptr);

    QLineEdit* edit;
    QPushButton* btn_delete;

public slots:
    void _on_text(const QString& text);
};

QString uninstall_confirm_style_sheet();
