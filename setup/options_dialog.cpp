/*
 * Builds the setup dialog with the client folder, the two profile cards, the transfer rates and
 * the footer actions, and reports the player's choice through exec's result and its getters.
 * _on_path_changed runs on every edit of the field. It is the only place outside the constructor
 * that sets _wow_path, and it refreshes the hint or Program Files warning, the Save button and the
 * Repair button. Reset and set_program_files run it again. Save accepts only through
 * _accept_if_valid; Repair ends with REPAIR_REQUESTED; Uninstall stores the folder in the config,
 * sets uninstall_requested_ and accepts. The profile lives in _profile, and while it is locked the
 * cards are disabled and only repaint calls change it.
 */
#include "options_dialog.h"

#include "config_store.h"
#include "fel_theme.h"
#include "icon_button.h"
#include "launcher_settings.h"
#include "locations.h"
#include "path_text.h"
#include "process_runner.h"
#include "profile_card.h"
#include "program_files.h"
#include "uninstall_confirm_dialog.h"

#include <QCheckBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace fs = std::filesystem;

namespace {

// Only "full" in any case survives: "FULL" gives "full", while "", "custom" or "Minimal" give
// "minimal".
QString known_profile(const QString& profile)
{
    const QString lower = profile.toLower();
    return lower == QLatin1String("full") ? lower : QStringLiteral("minimal");
}

// Qt's standard warning box, as QMessageBox::warning makes it, but never reading its text as markup.
void warn_invalid_folder(QWidget* parent, const QString& text)
{
    QMessageBox box(parent);
    box.setIcon(QMessageBox::Warning);
    box.setWindowTitle(QStringLiteral("Invalid folder"));
    box.setTextFormat(Qt::PlainText);
    box.setText(text);
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
}

// Nothing at all at the path; an entry that cannot be examined counts as something.
bool nothing_at(const fs::path& path)
{
    std::error_code ec;
    // fs::status follows links, so a link whose target is gone also counts as nothing.
    return fs::status(path, ec).type() == fs::file_type::not_found;
}

bool valid_install_folder(const fs::path& path)
{
    // The three accepted cases match the good hints in _on_path_changed. A plain file, or a folder
    // with other contents and no client, fails.
    return OptionsDialog::_has_wow_exe(path) || nothing_at(path) || OptionsDialog::_dir_empty(path);
}

} // namespace

OptionsDialog::OptionsDialog(const QString& current_wow_path, const QString& current_profile, bool locked,
                             QWidget* parent)
    : FramelessDialog(parent)
    , profile_locked(locked)
    , program_files_(program_files_folders())
    , elevated_(process_is_elevated())
{
    // This value is provisional: the constructor's final _on_path_changed call replaces it with
    // the parsed field text.
    _wow_path = path_from_user_text(current_wow_path);
    _profile = current_profile.isEmpty() ? QStringLiteral("minimal") : current_profile.toLower();
    // The picker is kept in a member, so _browse calls whichever picker is set there; this default
    // opens Qt's folder chooser.
    folder_picker = [](QWidget* owner, const QString& caption, const QString& start) {
        return QFileDialog::getExistingDirectory(owner, caption, start);
    };

    setWindowFlags(Qt::FramelessWindowHint | Qt::Dialog);
    setModal(true);
    setMinimumSize(720, 420);
    _apply_theme();

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(18, 18, 18, 18);
    root->setSpacing(14);

    auto* header = new QHBoxLayout();
    auto* title = new QLabel(QStringLiteral("SETUP / OPTIONS"), this);
    title->setObjectName(QStringLiteral("SetupTitle"));
    header->addWidget(title);
    header->addStretch(1);
    btn_close = _make_close_control();
    header->addWidget(btn_close);
    root->addLayout(header);

    QGroupBox* folder_box = _section(QStringLiteral("WoW folder"));
    auto* folder_row = new QHBoxLayout();
    path_edit = new QLineEdit(this);
    path_edit->setPlaceholderText(QStringLiteral("e.g. ") + normal_path_text(locations().DEFAULT_WOW_GUESS));
    // A blank current path leaves the field empty so that the placeholder example shows.
    path_edit->setText(current_wow_path.trimmed().isEmpty() ? QString() : normal_path_text(current_wow_path.trimmed()));
    btn_browse = new QPushButton(QStringLiteral("Browse\u2026"), this);
    btn_open = new QPushButton(QStringLiteral("Open folder"), this);
    folder_row->addWidget(path_edit, 1);
    folder_row->addWidget(btn_browse);
    folder_row->addWidget(btn_open);
    path_status = new QLabel(this);
    path_status->setObjectName(QStringLiteral("SetupHint"));
    path_status->setWordWrap(true);
    // _section gives every box it makes a QVBoxLayout, so this cast holds.
    auto* folder_layout = static_cast<QVBoxLayout*>(folder_box->layout());
    folder_layout->addLayout(folder_row);
    folder_layout->addWidget(path_status);
    root->addWidget(folder_box);
    connect(path_edit, &QLineEdit::textChanged, this, &OptionsDialog::_on_path_changed);

    QGroupBox* profile_box = _section(QStringLiteral("Addon profile"));
    auto* cards = new QHBoxLayout();
    cards->setSpacing(12);
    card_min = new ProfileCard(QStringLiteral("Minimal"), QStringLiteral("Core addons only (safest defaults)."),
                               {QStringLiteral("Best for laptops / stability"), QStringLiteral("Small download"),
                                QStringLiteral("No extra UI clutter")},
                               this);
    card_full = new ProfileCard(QStringLiteral("Full"), QStringLiteral("Core + extra UI/QoL addons."),
                                {QStringLiteral("Matches Corvane\u2019s setup"), QStringLiteral("More features"),
                                 QStringLiteral("Bigger download")},
                                this);
    cards->addWidget(card_min, 1);
    cards->addWidget(card_full, 1);
    auto* note = new QLabel(QStringLiteral("Profile is chosen once during install and then locked."), this);
    note->setObjectName(QStringLiteral("SetupHint"));
    auto* profile_layout = static_cast<QVBoxLayout*>(profile_box->layout());
    profile_layout->addLayout(cards);
    profile_layout->addWidget(note);
    root->addWidget(profile_box);
    root->addWidget(_make_transfers_section());

    auto* footer = new QHBoxLayout();
    btn_logs = new QPushButton(QStringLiteral("Open log folder"), this);
    btn_logs->setObjectName(QStringLiteral("SetupLogs"));
    btn_logs->setCursor(Qt::PointingHandCursor);
    btn_logs->setToolTip(QStringLiteral("The launcher's log files, for a support request."));
    footer->addWidget(btn_logs);
    footer->addStretch(1);
    btn_reset = new QPushButton(QStringLiteral("Reset"), this);
    btn_repair = new QPushButton(QStringLiteral("Repair"), this);
    btn_repair->setObjectName(QStringLiteral("SetupRepair"));
    btn_repair->setToolTip(QStringLiteral("Check the client's files and download only the damaged ones."));
    btn_uninstall = new QPushButton(QStringLiteral("Uninstall"), this);
    btn_uninstall->setObjectName(QStringLiteral("SetupUninstall"));
    btn_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    btn_ok = new QPushButton(QStringLiteral("Save"), this);
    btn_ok->setObjectName(QStringLiteral("SetupSave"));
    for (QPushButton* button : {btn_reset, btn_repair, btn_uninstall, btn_cancel, btn_ok})
        footer->addWidget(button);
    root->addLayout(footer);
    // Enter in the path field must not press a button.
    for (QPushButton* button : findChildren<QPushButton*>())
        button->setAutoDefault(false);

    connect(btn_browse, &QPushButton::clicked, this, &OptionsDialog::_browse);
    connect(btn_open, &QPushButton::clicked, this, &OptionsDialog::_open_folder);
    // Clicks go through _select_profile, which ignores them while the profile is locked.
    connect(card_min, &ProfileCard::clicked, this, [this] { _select_profile(QStringLiteral("minimal")); });
    connect(card_full, &ProfileCard::clicked, this, [this] { _select_profile(QStringLiteral("full")); });
    connect(card_min, &ProfileCard::step_requested, this, [this](int step) { _step_profile(card_min, step); });
    connect(card_full, &ProfileCard::step_requested, this, [this](int step) { _step_profile(card_full, step); });
    connect(btn_logs, &QPushButton::clicked, this, &OptionsDialog::_open_log_folder);
    connect(btn_reset, &QPushButton::clicked, this, &OptionsDialog::_reset_defaults);
    connect(btn_repair, &QPushButton::clicked, this, &OptionsDialog::_repair_clicked);
    connect(btn_uninstall, &QPushButton::clicked, this, &OptionsDialog::_uninstall_clicked);
    connect(btn_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(btn_ok, &QPushButton::clicked, this, &OptionsDialog::_accept_if_valid);
    connect(btn_close, &QPushButton::clicked, this, &QDialog::reject);

    // _profile is forced to a known value again, and repaint_only is passed so that the card
    // matches even when the profile is locked.
    _profile = known_profile(_profile);
    _select_profile(_profile, true);
    // Running the handler once sets the first hint, the Save state and the Repair state from the
    // initial text.
    _on_path_changed(path_edit->text());
    // The lock is applied after selection, so a locked profile's card still shows as selected
    // while both cards are disabled.
    _apply_profile_lock();
    _set_up_keyboard_access();
}

void OptionsDialog::_set_up_keyboard_access()
{
    btn_close->setAccessibleName(QStringLiteral("Close"));
    btn_close->setAccessibleDescription(QStringLiteral("Closes the options without saving."));
    path_edit->setAccessibleName(QStringLiteral("WoW folder"));
    path_edit->setAccessibleDescription(QStringLiteral("The folder the game is installed in."));
    // Top to bottom, each row left to right; the close control last, since Escape does the same.
    const QList<QWidget*> order{path_edit,   btn_browse,       btn_open,      card_min, card_full,
                                speed_limit, background_check, while_playing, btn_logs, btn_reset,
                                btn_repair,  btn_uninstall,    btn_cancel,    btn_ok,   btn_close};
    // Each neighbour pair is linked in turn, starting from index 1, so the Tab chain follows the
    // list exactly.
    for (qsizetype i = 1; i < order.size(); ++i)
        setTabOrder(order[i - 1], order[i]);
    path_edit->setFocus();
}

void OptionsDialog::setVisible(bool visible)
{
    FramelessDialog::setVisible(visible);
    // Showing gives the path field a Tab-like first focus, which selects its text: show the folder, not a
    // selection that the first key typed would replace.
    if (visible)
        path_edit->deselect();
}

void OptionsDialog::_step_profile(ProfileCard* from, int step)
{
    const QList<ProfileCard*> cards{card_min, card_full};
    const qsizetype count = cards.size();
    // The double modulo keeps a negative step in range. From card_min (index 0), a step of -1
    // gives ((−1 % 2) + 2) % 2 = 1, which is card_full. From card_full, a step of +1 gives (2 % 2
    // + 2) % 2 = 0, which is card_min.
    ProfileCard* next = cards[((cards.indexOf(from) + step) % count + count) % count];
    next->setFocus(Qt::TabFocusReason);
    next->activate();
}

void OptionsDialog::_open_log_folder()
{
    const fs::path dir = log_dir();
    try {
        // The log folder is created first, so that the opener has a folder to show even before any
        // log was written.
        safe_mkdir(dir);
    } catch (const std::exception&) {
        // Best effort, as Open folder: without the folder there is nothing to show.
        return;
    }
    // The same opener as Open folder; on Windows that is QDesktopServices with the folder's file URL.
    process_runner().open_with_desktop(normal_path_text(dir));
}

QPair<QString, QString> OptionsDialog::get_values() const
{
    return {path_edit->text().trimmed(), _profile};
}

bool OptionsDialog::uninstall_requested() const
{
    return uninstall_requested_;
}

void OptionsDialog::set_job_running(bool running)
{
    // The Repair button is re-evaluated whenever the job state is set, not only on path edits.
    job_running_ = running;
    _update_repair();
}

void OptionsDialog::_update_repair()
{
    btn_repair->setEnabled(repair_enabled(_wow_path, job_running_));
}

void OptionsDialog::_repair_clicked()
{
    // The folder may have changed since the button was enabled.
    _update_repair();
    // done(REPAIR_REQUESTED) ends exec with that code, which show_options tells apart from
    // QDialog::Accepted.
    if (btn_repair->isEnabled())
        done(REPAIR_REQUESTED);
}

bool repair_enabled(const fs::path& folder, bool job_running)
{
    // Repair needs an existing client: a fresh or empty folder passes the Save checks but keeps
    // Repair disabled.
    return !job_running && has_wow_exe(folder);
}

void OptionsDialog::_apply_theme()
{
    setStyleSheet(options_dialog_style_sheet());
}

QGroupBox* OptionsDialog::_section(const QString& title)
{
    auto* box = new QGroupBox(title, this);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(12, 14, 12, 12);
    layout->setSpacing(10);
    return box;
}

QGroupBox* OptionsDialog::_make_transfers_section()
{
    QGroupBox* box = _section(QStringLiteral("Transfers"));
    speed_limit = _make_rate_box(QStringLiteral("Unlimited"));
    _name_rate_box(speed_limit, QStringLiteral("Speed limit"));
    speed_limit->setToolTip(
        QStringLiteral("The most all downloads together may use; 1 MB/s is 1,000,000 bytes a second."));
    background_check = new QCheckBox(QStringLiteral("Download updates in the background"), this);
    while_playing = _make_rate_box(QStringLiteral("Pause"));
    _name_rate_box(while_playing, QStringLiteral("While playing"));
    while_playing->setToolTip(
        QStringLiteral("Background downloads while the game runs: paused, or at most this fast."));
    // This connection covers the player's clicks. set_transfer_choices sets the enabled state
    // itself, since setChecked emits toggled only when the state actually changes.
    connect(background_check, &QCheckBox::toggled, while_playing, &QWidget::setEnabled);

    auto* limit_label = new QLabel(QStringLiteral("Speed limit"), this);
    limit_label->setBuddy(speed_limit);
    auto* playing_label = new QLabel(QStringLiteral("While playing"), this);
    playing_label->setBuddy(while_playing);
    auto* limit_row = new QHBoxLayout();
    limit_row->addWidget(limit_label);
    limit_row->addWidget(speed_limit);
    limit_row->addStretch(1);
    auto* background_row = new QHBoxLayout();
    background_row->addWidget(background_check);
    background_row->addStretch(1);
    background_row->addWidget(playing_label);
    background_row->addWidget(while_playing);
    auto* layout = static_cast<QVBoxLayout*>(box->layout());
    layout->addLayout(limit_row);
    layout->addLayout(background_row);
    // The section starts from a default-constructed TransferChoices; show_options then replaces it
    // with the saved values.
    set_transfer_choices({});
    return box;
}

QDoubleSpinBox* OptionsDialog::_make_rate_box(const QString& zero_text)
{
    auto* box = new QDoubleSpinBox(this);
    // At 0 the box shows zero_text ("Unlimited" or "Pause") instead of "0.0 MB/s"; MAX_SPEED_MBPS
    // caps typed and stepped values.
    box->setRange(0, MAX_SPEED_MBPS);
    box->setDecimals(1);
    // With one decimal and a step of 0.5, an arrow press moves 2.0 to 2.5.
    box->setSingleStep(0.5);
    box->setSuffix(QStringLiteral(" MB/s"));
    box->setSpecialValueText(zero_text);
    // A field like the folder's: typed, or stepped with the arrow keys and the wheel.
    box->setButtonSymbols(QAbstractSpinBox::NoButtons);
    box->setMinimumWidth(130);
    return box;
}

void OptionsDialog::_name_rate_box(QDoubleSpinBox* box, const QString& name)
{
    box->setAccessibleName(name);
    // The box hands its focus to its text field, which is what a screen reader lands on.
    if (auto* field = box->findChild<QLineEdit*>())
        field->setAccessibleName(name);
}

void OptionsDialog::set_transfer_choices(const TransferChoices& choices)
{
    speed_limit->setValue(choices.speed_limit_mbps);
    background_check->setChecked(choices.background_downloads);
    while_playing->setValue(choices.while_playing_mbps);
    while_playing->setEnabled(choices.background_downloads);
}

TransferChoices OptionsDialog::transfer_choices() const
{
    return {speed_limit->value(), background_check->isChecked(), while_playing->value()};
}

QPushButton* OptionsDialog::_make_close_control()
{
    // The themed icon pair is tried first and the plain pair second. The first pair whose normal
    // image exists is used, and its hover image falls back to the normal one when missing.
    const std::pair<const char*, const char*> pairs[] = {{"close_fel.png", "close_fel_hover.png"},
                                                         {"close.png", "close_hover.png"}};
    for (const auto& [normal, hover] : pairs) {
        const fs::path normal_path = asset_path(normal);
        std::error_code ec;
        // An error while checking counts as a missing file, and the next pair is tried.
        if (!fs::exists(normal_path, ec))
            continue;
        const fs::path hover_path = asset_path(hover);
        auto* button = new IconButton(to_qstring(normal_path),
                                      to_qstring(fs::exists(hover_path, ec) ? hover_path : normal_path), this);
        button->setObjectName(QStringLiteral("SetupCloseImg"));
        button->setFixedSize(34, 34);
        return button;
    }
    // With neither image present, a text button with a fixed 34×28 size takes the icon's place.
    auto* button = new QPushButton(QStringLiteral("\u2715"), this);
    button->setObjectName(QStringLiteral("SetupClose"));
    button->setFixedSize(34, 28);
    return button;
}

void OptionsDialog::_select_profile(const QString& profile, bool repaint_only)
{
    // The value is normalised before the lock check, so even repaint calls never store an unknown
    // profile.
    const QString value = known_profile(profile);
    // While locked, clicks and arrow steps change nothing; only the constructor's repaint call
    // gets through.
    if (profile_locked && !repaint_only)
        return;
    _profile = value;
    card_min->set_selected(value == QLatin1String("minimal"));
    card_full->set_selected(value == QLatin1String("full"));
}

void OptionsDialog::_apply_profile_lock()
{
    if (!profile_locked)
        return;
    for (ProfileCard* card : {card_min, card_full}) {
        card->setEnabled(false);
        card->setCursor(Qt::ArrowCursor);
    }
}

void OptionsDialog::_reset_defaults()
{
    // Reset never touches the folder text. Re-running the path handler only refreshes the hint and
    // the two buttons.
    if (!profile_locked)
        _select_profile(QStringLiteral("minimal"));
    set_transfer_choices({});
    _on_path_changed(path_edit->text());
}

void OptionsDialog::_browse()
{
    // With no folder yet, the picker opens in the home folder.
    const QString start = _wow_path.empty() ? QDir::homePath() : to_qstring(_wow_path);
    const QString chosen = folder_picker(this, QStringLiteral("Select WoW folder"), start);
    // Setting the text fires textChanged, so the hint and buttons update just as they do for a
    // typed path.
    if (!chosen.isEmpty())
        path_edit->setText(chosen);
}

void OptionsDialog::_open_folder()
{
    // An empty field would name the working folder, which means nothing to the player: open nothing.
    const fs::path path = path_from_user_text(path_edit->text());
    if (path.empty() || nothing_at(path))
        return;
    process_runner().open_with_desktop(normal_path_text(path));
}

bool OptionsDialog::_has_wow_exe(const fs::path& path)
{
    return has_wow_exe(path);
}

bool OptionsDialog::_dir_empty(const fs::path& path)
{
    std::error_code ec;
    // A missing path, a plain file, or an error all count as not empty.
    if (!fs::is_directory(path, ec) || ec)
        return false;
    fs::directory_iterator it(path, ec);
    if (ec)
        return false;
    // A fresh iterator equals the end iterator only when the folder has no entries at all.
    return it == fs::directory_iterator();
}

void OptionsDialog::_on_path_changed(const QString& text)
{
    const QString t = text.trimmed();
    _wow_path = path_from_user_text(t);
    QString hint;
    bool ok = true;
    // The checks run in a fixed order: empty text, a client found, nothing there, an empty folder.
    // Only the first and the last disable Save.
    if (t.isEmpty()) {
        hint = QStringLiteral("Pick an install folder (can be empty for a fresh install).");
        ok = false;
    } else if (_has_wow_exe(_wow_path)) {
        hint = QStringLiteral("Looks good \u2714 (WoW client detected)");
    } else if (nothing_at(_wow_path)) {
        hint = QStringLiteral("Looks good \u2714 (fresh install folder)");
    } else if (_dir_empty(_wow_path)) {
        hint = QStringLiteral("Looks good \u2714 (empty folder for fresh install)");
    } else {
        hint = QStringLiteral("Folder is not empty and doesn't look like WoW. "
                              "Choose an empty folder or an existing WoW folder.");
        ok = false;
    }
    // A Program Files warning replaces the hint on screen, but it leaves ok unchanged, so Save
    // stays enabled.
    const QString warning =
        t.isEmpty() ? QString() : program_files_warning(normal_path_text(t), program_files_, elevated_);
    path_status->setProperty("warning", !warning.isEmpty());
    path_status->setText(warning.isEmpty() ? hint : warning);
    // The property picks the style sheet's warning colour.
    path_status->style()->unpolish(path_status);
    path_status->style()->polish(path_status);
    btn_ok->setEnabled(ok);
    _update_repair();
}

void OptionsDialog::set_program_files(const QStringList& roots, bool elevated)
{
    // The roots and elevation found in the constructor are replaced, and the field is re-checked
    // against the new values.
    program_files_ = roots;
    elevated_ = elevated;
    _on_path_changed(path_edit->text());
}

void OptionsDialog::_accept_if_valid()
{
    const QString t = path_edit->text().trimmed();
    // The folder is re-checked at click time, since its contents may have changed after the last
    // edit.
    if (t.isEmpty()) {
        warn_invalid_folder(this, QStringLiteral("Please select an install folder."));
        return;
    }
    if (!valid_install_folder(path_from_user_text(t))) {
        warn_invalid_folder(this, QStringLiteral("Please select an existing WoW folder (contains Wow.exe)\n"
                                                 "OR an empty folder for a fresh install."));
        return;
    }
    accept();
}

void OptionsDialog::_uninstall_clicked()
{
    try {
        // The field's current text is used, even if it was never saved; that is the folder the
        // confirmation names and the one that is stored.
        const QString path = path_edit->text().trimmed();
        if (path.isEmpty()) {
            fel_message(this, QStringLiteral("Uninstall"), QStringLiteral("No WoW folder is set."),
                        MessageKind::Warning);
            return;
        }
        UninstallConfirmDialog confirm(path, this);
        if (confirm.exec() != QDialog::Accepted)
            return;
        // The folder is written to the config before accepting, because _perform_uninstall reads
        // the target from the config and not from the dialog.
        update_config([&](Settings& settings) { set_install_folder(settings, path_from_user_text(path)); });
        // The flag is set only after the config write succeeds; show_options reads it once exec
        // returns Accepted.
        uninstall_requested_ = true;
        accept();
    } catch (const std::exception& e) {
        fel_message(this, QStringLiteral("Uninstall"),
                    QStringLiteral("Could not start uninstall:\n") + QString::fromStdString(e.what()),
                    MessageKind::Error);
    }
}
