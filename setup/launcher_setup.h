#pragma once

#include "launcher_host.h"

#include <QString>
#include <QtGlobal>
#include <filesystem>
#include <functional>

// The running launcher as the Windows removal sees it; tests point it into a temporary folder.
struct LauncherPlace {
    std::filesystem::path dir;
    std::filesystem::path exe;
    // The registered uninstaller's command (registered_uninstall_string).
    std::function<QString()> uninstall_string;
};
// This process: its folder, its executable and the registry.
LauncherPlace running_launcher();

// The window's setup actions, written against LauncherHost so that they run without the window.
// LauncherWindow keeps one (or builds one per call) and forwards:
//   btn_install.clicked              -> show_options()
//   single-shot 900 ms timer at the end of construction -> _maybe_prompt_shortcut()
// _perform_uninstall() is run by show_options() itself when the options dialog asked for it.
class LauncherSetup {
public:
    // `windows_behaviour`: the Windows flow (shortcut prompt, handing the removal of the launcher over).
    // Defaults to the platform the launcher was built for; tests switch it on elsewhere with a fake process
    // runner.
    explicit LauncherSetup(LauncherHost& host, bool windows_behaviour = on_windows(),
                           LauncherPlace place = running_launcher());

    // The INSTALL/SETUP action: runs the options dialog (no parent, application-modal), stores folder and
    // profile, then either runs a requested uninstall or shows "WoW folder set: {path}" and starts a check.
    // After Repair it stores folder and profile the same way and starts the repair job instead.
    void show_options();

    // Removes the install folder, the cache (the log file stops first), the desktop shortcut and the settings
    // (not the trust file), behind the dangerous-path and client-folder guards. On Windows it then starts the
    // installer's registered uninstaller, when that belongs to this launcher's folder, or else the self-removal
    // script, and closes.
    void _perform_uninstall();

    // The first-run desktop-shortcut offer (a prompt on Windows; elsewhere the flag is stored at once).
    void _maybe_prompt_shortcut();

    static constexpr bool on_windows()
    {
#ifdef Q_OS_WIN
        return true;
#else
        return false;
#endif
    }

private:
    void _hand_over_removal();
    bool _start_registered_uninstaller();
    void _start_self_removal();

    LauncherHost& host_;
    bool windows_;
    LauncherPlace place_;
};
