#pragma once

#include <QLoggingCategory>

// The uninstall, the desktop shortcut and the launcher's own setup.
Q_DECLARE_LOGGING_CATEGORY(lcSetup)
