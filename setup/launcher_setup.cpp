/*
 * Runs the options dialog and the uninstall, reaching the window only through LauncherHost.
 * show_options stores the folder, the profile and any changed transfer settings in one
 * update_config call. It then branches to the uninstall, the repair job, or a status line followed
 * by an update check. The uninstall checks its guards, deletes the client folder, the cache, the
 * desktop shortcut and the config folder except the trust file, then resets the host's state. On
 * Windows it then hands the removal of the launcher itself to the registered uninstaller or a
 * self-removal script, and closes the window.
 */
#include "launcher_setup.h"

#include "app_log.h"
#include "config_store.h"
#include "desktop_shortcut.h"
#include "fel_theme.h"
#include "launcher_error.h"
#include "launcher_settings.h"
#include "locations.h"
#include "options_dialog.h"
#include "path_text.h"
#include "process_runner.h"
#include "registered_uninstaller.h"
#include "safe_rmtree.h"
#include "self_removal.h"
#include "setup_log.h"
#include "shortcut_offer.h"
#include "trust_store.h"
#include "uninstall_guard.h"

#include <QCoreApplication>
#include <QDir>

namespace fs = std::filesystem;

// The registry lookup is stored as a function, not called here, so it runs only when an uninstall
// hands the removal over.
LauncherPlace running_launcher()
{
    return {get_launcher_dir(), to_path(QCoreApplication::applicationFilePath()), registered_uninstall_string};
}

LauncherSetup::LauncherSetup(LauncherHost& host, bool windows_behaviour, LauncherPlace place)
    : host_(host)
    , windows_(windows_behaviour)
    , place_(std::move(place))
{
}

void LauncherSetup::show_options()
{
    // An empty profile is shown as "minimal"; the host's value is not changed unless the dialog is
    // accepted.
    const QString profile = host_.profile().isEmpty() ? QStringLiteral("minimal") : host_.profile();
    const bool locked = host_.profile_locked();
    OptionsDialog dialog(normal_path_text(host_.install_folder()), profile, locked);
    dialog.set_job_running(host_.job_running());
    // The saved settings are read fresh from the config and kept as the baseline, so that only the
    // transfer values the player actually changed are written later.
    const Settings saved = load_config();
    const TransferChoices saved_transfers{speed_limit_mbps(saved), background_downloads(saved),
                                          while_playing_mbps(saved)};
    dialog.set_transfer_choices(saved_transfers);
    const int result = dialog.exec();
    const bool repair = result == OptionsDialog::REPAIR_REQUESTED;
    // Cancel and the close control return here with nothing stored; Save and Repair both go on to
    // store the folder and profile.
    if (result != QDialog::Accepted && !repair)
        return;

    const auto [path_text, chosen_profile] = dialog.get_values();
    // The host's folder is set before saving, so that the config lambda and the status text both
    // use the new value.
    host_.set_install_folder(path_from_user_text(path_text));
    if (!locked)
        host_.set_profile(chosen_profile);
    const QString shown = normal_path_text(host_.install_folder());

    // Repair takes precedence: a repair result never runs an uninstall, even if the flag is set.
    const bool uninstall = !repair && dialog.uninstall_requested();
    const TransferChoices transfers = dialog.transfer_choices();
    // Everything goes through one update_config call, so that the folder, the profile and the
    // transfer values are saved together.
    try {
        update_config([&](Settings& settings) {
            set_install_folder(settings, host_.install_folder());
            if (!locked)
                set_profile(settings, host_.profile().toStdString());
            // Only what the player changed: a file without the keys keeps their defaults.
            if (transfers.speed_limit_mbps != saved_transfers.speed_limit_mbps)
                set_speed_limit_mbps(settings, transfers.speed_limit_mbps);
            if (transfers.background_downloads != saved_transfers.background_downloads)
                set_background_downloads(settings, transfers.background_downloads);
            if (transfers.while_playing_mbps != saved_transfers.while_playing_mbps)
                set_while_playing_mbps(settings, transfers.while_playing_mbps);
            forget_uninstall_request(settings);
        });
    } catch (const std::exception& e) {
        qCWarning(lcSetup) << "Saving the options failed:" << e.what();
        fel_message(host_.dialog_parent(), QStringLiteral("Settings"),
                    QStringLiteral("Could not save the settings:\n") + QString::fromStdString(e.what()),
                    MessageKind::Error);
        return;
    }
    // The host is told only when at least one of the three transfer values differs from what was
    // saved.
    if (transfers != saved_transfers)
        host_.transfer_settings_changed();
    if (uninstall) {
        _perform_uninstall();
        return;
    }
    if (repair) {
        host_.start_repair();
        return;
    }
    host_.set_status(QStringLiteral("WoW folder set: ") + shown);
    host_.check_for_updates();
}

void LauncherSetup::_perform_uninstall()
{
    QWidget* parent = host_.dialog_parent();
    try {
        // The folder comes from the stored config rather than the host; the dialog's Uninstall
        // button wrote the confirmed path there just before accepting.
        const QString stored = QString::fromStdString(install_folder_text(load_config())).trimmed();
        if (stored.isEmpty()) {
            fel_message(parent, QStringLiteral("Uninstall"), QStringLiteral("No WoW folder is set."),
                        MessageKind::Warning);
            return;
        }
        const QStringList dangerous = dangerous_paths();
        // The resolved form is what is checked against the dangerous paths and what is later
        // deleted.
        const QString target_text = resolved_path_text(to_path(stored));
        const fs::path target = to_path(target_text);
        // "d:" names a drive's current folder on Windows, which resolves to something else: refuse the text too.
        if (is_root_path_text(stored) || !matching_dangerous_path(target_text, dangerous).isEmpty()) {
            qCWarning(lcSetup).noquote() << "Uninstall refused: dangerous path" << target_text;
            fel_message(parent, QStringLiteral("Uninstall blocked"),
                        QStringLiteral("Refusing to delete dangerous path:\n") + target_text, MessageKind::Error);
            return;
        }
        std::error_code ec;
        // symlink_status examines a link itself rather than its target. If the status cannot be
        // read, exists is false and the client folder is left untouched.
        const bool exists = fs::exists(fs::symlink_status(target, ec));
        // A folder that is already gone passes the guard, and the rest of the removal still runs.
        if (exists && !looks_like_wow_install(target)) {
            qCWarning(lcSetup).noquote() << "Uninstall refused: no WoW install in" << target_text;
            fel_message(parent, QStringLiteral("Uninstall blocked"),
                        QStringLiteral("Folder does not look like a WoW install:\n") + target_text, MessageKind::Error);
            return;
        }

        host_.set_status(QStringLiteral("Uninstalling..."));
        host_.set_progress(0);
        qCInfo(lcSetup).noquote() << "Uninstall started: client folder" << target_text;
        // safe_rmtree runs only when something exists at the target; the cache and settings are
        // removed either way.
        if (exists)
            safe_rmtree(target);
        // The log lives in the cache folder, and its next line would make the folder again.
        qCInfo(lcSetup) << "Uninstall: the log file stops here; the cache folder goes next";
        // The file log stops before its folder is deleted; later lines in this method go only to
        // the remaining log outputs.
        AppLog::stop_file();
        safe_rmtree(locations().CACHE_DIR);
        remove_windows_desktop_shortcut(QString::fromLatin1(SHORTCUT_NAME));
        // The trust file holds no secret and keeps a reinstalled launcher from taking an older manifest again.
        safe_rmtree_keeping(locations().CONFIG_DIR, trust_file_path().filename());

        // The host returns to first-run state: default folder guess, "minimal" profile, unlocked.
        host_.clear_settings_copy();
        host_.set_install_folder(locations().DEFAULT_WOW_GUESS);
        host_.set_profile(QStringLiteral("minimal"));
        host_.set_profile_locked(false);

        // On Windows no success message follows; the window closes once the removal has been
        // handed over.
        if (windows_) {
            _hand_over_removal();
            return;
        }
        host_.set_progress(100);
        fel_message(parent, QStringLiteral("Uninstalled"), QStringLiteral("Emberhollow was removed from this PC."),
                    MessageKind::Info);
        host_.set_status(QStringLiteral("Ready."));
        host_.check_for_updates();
    } catch (const std::exception& e) {
        qCWarning(lcSetup) << "Uninstall failed:" << e.what();
        fel_message(parent, QStringLiteral("Uninstall failed"), QString::fromStdString(e.what()), MessageKind::Error);
    }
}

void LauncherSetup::_hand_over_removal()
{
    // The self-removal script is the fallback for when the registered uninstaller is rejected or
    // does not start.
    if (!_start_registered_uninstaller())
        _start_self_removal();
    // If the self-removal script fails to start, its LauncherError skips this close and is
    // reported by _perform_uninstall's error message.
    host_.close_later(250);
}

bool LauncherSetup::_start_registered_uninstaller()
{
    // An empty uninstall_string function yields an empty command, which registered_uninstaller is
    // given like any other text.
    const QString command = place_.uninstall_string ? place_.uninstall_string() : QString();
    const std::optional<fs::path> uninstaller = registered_uninstaller(command, place_.dir);
    if (!uninstaller) {
        // The log line appears only when a command was found but rejected for place_.dir.
        if (!command.isEmpty())
            qCInfo(lcSetup).noquote() << "Registered uninstaller not used, not this launcher's own:" << command;
        return false;
    }
    // From the temporary folder: a working folder inside the launcher's would keep it from going.
    if (!process_runner().start_detached_native(normal_path_text(*uninstaller), QString::fromLatin1(UNINSTALLER_SILENT),
                                                normal_path_text(to_path(QDir::tempPath())))) {
        qCWarning(lcSetup).noquote() << "The registered uninstaller did not start:" << normal_path_text(*uninstaller);
        return false;
    }
    qCInfo(lcSetup).noquote() << "Registered uninstaller started:" << normal_path_text(*uninstaller);
    return true;
}

void LauncherSetup::_start_self_removal()
{
    // The script is written to disk first; self_removal_launch then builds the program, arguments,
    // working folder and environment that start it.
    const WrittenScript script = write_self_removal_script(place_.dir, place_.exe);
    const ScriptLaunch launch =
        self_removal_launch(normal_path_text(script.path), windows_system_folder(), script.environment);
    if (!process_runner().start_detached_native(launch.program, launch.arguments, launch.working_dir,
                                                launch.environment))
        throw LauncherError("Could not start the removal script.");
    qCInfo(lcSetup).noquote() << "Self-removal script started:" << normal_path_text(script.path);
}

void LauncherSetup::_maybe_prompt_shortcut()
{
    offer_desktop_shortcut(host_.dialog_parent(), windows_);
}
