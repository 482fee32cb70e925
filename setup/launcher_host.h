#pragma once

#include <QString>
#include <filesystem>

class QWidget;

// What the setup actions (options dialog, uninstall, desktop-shortcut offer) need of the launcher window.
// LauncherWindow implements it; tests use a fake. Every call happens on the GUI thread.
class LauncherHost {
public:
    virtual ~LauncherHost() = default;

    // The launcher window itself: parent of the themed message boxes and of the shortcut prompt.
    virtual QWidget* dialog_parent() = 0;

    // The window's state members `wow_path`, `profile` and `profile_locked`.
    virtual std::filesystem::path install_folder() const = 0;
    virtual void set_install_folder(const std::filesystem::path& folder) = 0;
    // The profile as the window keeps it (lower case, not validated).
    virtual QString profile() const = 0;
    virtual void set_profile(const QString& profile) = 0;
    virtual bool profile_locked() const = 0;
    virtual void set_profile_locked(bool locked) = 0;

    // Empties the window's copy of the settings read at construction (after an uninstall).
    virtual void clear_settings_copy() = 0;

    // The status line and the progress bar (`on_status`, `on_progress`).
    virtual void set_status(const QString& text) = 0;
    virtual void set_progress(int percent) = 0;

    // Starts one background update check and returns at once.
    virtual void check_for_updates() = 0;

    // Whether an install or repair job runs in the window now.
    virtual bool job_running() const = 0;
    // Starts the repair job on the install folder as UPDATE starts the install job, and returns at once.
    virtual void start_repair() = 0;

    // The options saved new transfer settings: the window puts them in force at once.
    virtual void transfer_settings_changed() {}

    // Closes the window `msec` milliseconds from now with a single-shot timer (ending the application).
    virtual void close_later(int msec) = 0;
};
