/*
 * Presents the launcher window to the setup actions through the LauncherHost interface. Getters
 * and setters work directly on the window members bound by reference in State, and the other calls
 * forward to window methods. The LauncherWindow methods at the end build the host and the
 * LauncherSetup and pass their own actions on to the setup.
 */
#include "window_setup_host.h"

#include "icon_button.h"
#include "launcher_setup.h"
#include "launcher_window.h"

#include <QAbstractButton>
#include <QTimer>

QWidget* WindowSetupHost::dialog_parent()
{
    return &window_;
}

std::filesystem::path WindowSetupHost::install_folder() const
{
    return state_.install_folder;
}

void WindowSetupHost::set_install_folder(const std::filesystem::path& folder)
{
    state_.install_folder = folder;
}

QString WindowSetupHost::profile() const
{
    return state_.profile;
}

void WindowSetupHost::set_profile(const QString& profile)
{
    state_.profile = profile;
}

bool WindowSetupHost::profile_locked() const
{
    return state_.profile_locked;
}

void WindowSetupHost::set_profile_locked(bool locked)
{
    state_.profile_locked = locked;
}

void WindowSetupHost::clear_settings_copy()
{
    // Empties the window's own settings object, because state_ refers to it rather than holding a
    // copy.
    state_.settings_copy = Settings::object();
}

void WindowSetupHost::set_status(const QString& text)
{
    window_.on_status(text);
}

void WindowSetupHost::set_progress(int percent)
{
    window_.on_progress(percent);
}

void WindowSetupHost::check_for_updates()
{
    window_.check_for_updates();
}

void WindowSetupHost::close_later(int msec)
{
    // The window is the timer's context, so the close runs from the event loop after msec and is
    // dropped if the window is destroyed first.
    QTimer::singleShot(msec, &window_, &QWidget::close);
}

bool WindowSetupHost::job_running() const
{
    return window_.job_running();
}

void WindowSetupHost::start_repair()
{
    window_.repair();
}

void WindowSetupHost::transfer_settings_changed()
{
    window_.apply_transfer_settings();
}

void LauncherWindow::_connect_setup_actions()
{
    // The host is built first because the setup is constructed from a reference to it; both end up
    // referring to members of this window.
    _setup_host =
        std::make_unique<WindowSetupHost>(*this, WindowSetupHost::State{wow_path, profile, profile_locked, _settings});
    _setup = std::make_unique<LauncherSetup>(*_setup_host);
    connect(btn_install, &QAbstractButton::clicked, this, &LauncherWindow::show_options);
}

LauncherHost& LauncherWindow::setup_host()
{
    return *_setup_host;
}

void LauncherWindow::_schedule_shortcut_prompt()
{
    // Runs 900 ms later from the event loop, and not at all if the window is gone by then.
    QTimer::singleShot(900, this, &LauncherWindow::_maybe_prompt_shortcut);
}

void LauncherWindow::show_options()
{
    _setup->show_options();
}

void LauncherWindow::_perform_uninstall()
{
    _setup->_perform_uninstall();
}

void LauncherWindow::_maybe_prompt_shortcut()
{
    _setup->_maybe_prompt_shortcut();
}
