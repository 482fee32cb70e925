#pragma once

#include "frameless_dialog.h"

#include <QPair>
#include <QString>
#include <QStringList>
#include <filesystem>
#include <functional>

class QCheckBox;
class QDoubleSpinBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class ProfileCard;

// The Transfers section's choices, as the settings keep them (MB/s; 0 is "Unlimited" and "Pause").
struct TransferChoices {
    double speed_limit_mbps = 0;
    bool background_downloads = true;
    double while_playing_mbps = 0;
    bool operator==(const TransferChoices&) const = default;
};

// The frameless options dialog: install folder with a live verdict, the add-on profile on two cards
// (locked after the first successful install), and the way to the uninstall. It writes nothing on Save.
class OptionsDialog : public FramelessDialog {
    Q_OBJECT
public:
    using FolderPicker = std::function<QString(QWidget* parent, const QString& caption, const QString& start)>;

    explicit OptionsDialog(const QString& current_wow_path = QString(),
                           const QString& current_profile = QStringLiteral("minimal"), bool profile_locked = false,
                           QWidget* parent = nullptr);

    // What exec() returns when the player pressed Repair: folder and profile are read as after Save.
    static constexpr int REPAIR_REQUESTED = 2;

    // The path field's trimmed text and the selected profile; read after an accepted exec().
    QPair<QString, QString> get_values() const;
    // The player confirmed the uninstall; the dialog was accepted with this folder in the path field.
    bool uninstall_requested() const;

    void setVisible(bool visible) override;

    // What the Transfers section shows; read after an accepted exec().
    void set_transfer_choices(const TransferChoices& choices);
    TransferChoices transfer_choices() const;

    // Repair is offered only while no job runs in the window.
    void set_job_running(bool running);

    // The Program Files folders the path is checked against, and whether the launcher runs as administrator;
    // read from this machine by default.
    void set_program_files(const QStringList& roots, bool elevated);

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
    QDoubleSpinBox* speed_limit;
    QCheckBox* background_check;
    QDoubleSpinBox* while_playing;
    QPushButton* btn_logs;
    QPushButton* btn_reset;
    QPushButton* btn_repair;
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
    // Opens the launcher's log folder, created first so there is always something to open.
    void _open_log_folder();
    void _on_path_changed(const QString& text);
    void _accept_if_valid();
    void _uninstall_clicked();
    void _repair_clicked();

private:
    QStringList program_files_;
    bool elevated_;

    void _apply_theme();
    QGroupBox* _section(const QString& title);
    QGroupBox* _make_transfers_section();
    QDoubleSpinBox* _make_rate_box(const QString& zero_text);
    void _name_rate_box(QDoubleSpinBox* box, const QString& name);
    void _apply_profile_lock();
    QPushButton* _make_close_control();
    void _update_repair();
    // An arrow key on a card: focus and select the next or previous card, round the two.
    void _step_profile(ProfileCard* from, int step);
    void _set_up_keyboard_access();

    bool job_running_ = false;
    bool uninstall_requested_ = false;
};

// Repair needs an installed client in the folder (Wow.exe, as PLAY looks for it) and no job running.
bool repair_enabled(const std::filesystem::path& folder, bool job_running);

// The options dialog's own rules on top of the shared theme.
QString options_dialog_style_sheet();
