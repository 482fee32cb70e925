#pragma once

#include "frameless_dialog.h"

#include <QPair>
#include <QString>
#include <filesystem>
#include <functional>

class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class ProfileCard;

// The frameless options dialog: install folder with a live verdict, the add-on profile on two cards
// (locked after the first successful install), and the way to the uninstall. It writes nothing on Save.
class OptionsDialog : public FramelessDialog {
    Q_OBJECT
public:
    using FolderPicker = std::function<QString(QWidget* parent, const QString& caption, const QString& start)>;

    explicit OptionsDialog(const QString& current_wow_path = QString(),
                           const QString& current_profile = QStringLiteral("minimal"), bool profile_locked = false,
                           QWidget* parent = nullptr);

    // The path field's trimmed text and the selected profile; read after an accepted exec().
    QPair<QString, QString> get_values() const;

    // Browse asks this for a folder; the default is Qt's folder picker. Tests put their own here.
    FolderPicker folder_picker;

    static bool _has_wow_exe(const std::filesystem::path& path);
    static bool _dir_empty(const std::filesystem::path& path);

    const bool profile_locked;
    QPushButton* btn_close;
    QLineEdit* path_edit;
    QPushButton* btn_browse;
    QPushButton* btn_open;
    QLabel* path_status;
    ProfileCard* card_min;
    ProfileCard* card_full;
    QPushButton* btn_reset;
    QPushButton* btn_uninstall;
    QPushButton* btn_cancel;
    QPushButton* btn_ok;

    std::filesystem::path _wow_path;
    QString _profile;

public slots:
    void _select_profile(const QString& profile, bool repaint_only = false);
    void _reset_defaults();
    void _browse();
    void _open_folder();
    void _on_path_changed(const QString& text);
    void _accept_if_valid();
    void _uninstall_clicked();

private:
    void _apply_theme();
    QGroupBox* _section(const QString& title);
    void _apply_profile_lock();
    QPushButton* _make_close_control();
};

// The options dialog's own rules on top of the shared theme.
QString options_dialog_style_sheet();
