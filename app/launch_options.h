#pragma once

class LauncherWindow;
class QCommandLineParser;

// The launcher's command line: --repair, --help and --version.
void configure_launch_options(QCommandLineParser& parser);

// What the parsed command line asks of the window once it shows: --repair runs the repair job.
void apply_launch_options(const QCommandLineParser& parser, LauncherWindow& window);
