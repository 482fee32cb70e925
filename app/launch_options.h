#pragma once

#include <QStringList>

class LauncherWindow;
class QCommandLineParser;

// The launcher's command line: --repair, --help and --version.
void configure_launch_options(QCommandLineParser& parser);

// Whether the arguments (program name first) ask for --help or --version, which print and need no display.
bool asks_only_for_text(const QStringList& arguments);

// What the parsed command line asks of the window once it shows: --repair runs the repair job.
void apply_launch_options(const QCommandLineParser& parser, LauncherWindow& window);
