#pragma once

#include "launcher_host.h"

#include <QtGlobal>

// The window's setup actions, written against LauncherHost so that they run without the window.
// LauncherWindow keeps one (or builds one per call) and forwards:
//   btn_install.clicked              -> show_options()
//   single-shot 900 ms timer at the end of construction -> _maybe_prompt_shortcut()
// _perform_uninstall() is run by show_options() itself when the options dialog asked for it.
class LauncherSetup {
public:
    // `windows_behaviour`: the Windows flow (shortcut prompt, self-removal script). Defaults to the platform
    // the launcher was built for; tests switch it on elsewhere with a fake process runner.
    explicit LauncherSetup(LauncherHost& host, bool windows_behaviour = on_windows());

    // The INSTALL/SETUP action: runs the options dialog (no parent, application-modal), stores folder and
    // profile, then either runs a requested uninstall or shows "WoW folder set: {path}" and starts a check.
    // After Repair it stores folder and profile the same way and starts the repair job instead.
    void show_options();

    // Removes the install folder, the cache, the desktop shortcut and the settings (not the trust file), behind the
    // dangerous-path and client-folder guards; on Windows it then starts the self-removal and closes.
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
    void _start_self_removal();

    LauncherHost& host_;
    bool windows_;
};
