/*
 * Declares the host that LauncherSetup works through in place of the launcher window, overriding
 * every LauncherHost call it uses.
 */
#pragma once

#include "config_store.h"
#include "launcher_host.h"

#include <QString>
#include <filesystem>

class LauncherWindow;

// The launcher window as the setup actions see it.
class WindowSetupHost : public LauncherHost {
public:
    // The window's own members that the setup actions read and change in place.
    struct State {
        // Every field is a reference, so reads and writes through a State land on the window's own
        // members, and the window must outlive any State.
        std::filesystem::path& install_folder;
        QString& profile;
        bool& profile_locked;
        Settings& settings_copy;
    };

    // State is copied into state_, but its references stay bound to the same window members.
    WindowSetupHost(LauncherWindow& window, const State& state)
        : window_(window)
        , state_(state)
    {
    }

    QWidget* dialog_parent() override;
    std::filesystem::path install_folder() const override;
    void set_install_folder(const std::filesystem::path& folder) override;
    QString profile() const override;
    void set_profile(const QString& profile) override;
    bool profile_locked() const override;
    void set_profile_locked(bool locked) override;
    void clear_settings_copy() override;
    void set_status(const QString& text) override;
    void set_progress(int percent) override;
    void check_for_updates() override;
    void close_later(int msec) override;
    bool job_running() const override;
    void start_repair() override;
    void transfer_settings_changed() override;

private:
    LauncherWindow& window_;
    State state_;
};
