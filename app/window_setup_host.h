#pragma once

#include "launcher_host.h"

class LauncherWindow;

// The launcher window as the setup actions see it.
class WindowSetupHost : public LauncherHost {
public:
    explicit WindowSetupHost(LauncherWindow& window)
        : window_(window)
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

private:
    LauncherWindow& window_;
};
