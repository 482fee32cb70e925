#pragma once

#include <QLoggingCategory>
#include <QString>

// The window, its jobs' wiring and the command line.
Q_DECLARE_LOGGING_CATEGORY(lcApp)

// The build's version ("unknown" when the build did not say).
QString launcher_version();

// The first line of a run: version, platform, Qt, update servers, settings and log folders.
QString start_line();
void log_start();
