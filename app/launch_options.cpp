/*
 * Declares the launcher's command line and acts on it. configure_launch_options sets up the
 * parser, and asks_only_for_text lets a caller spot --help or --version before a display is
 * needed. apply_launch_options queues the repair on the window for the event loop.
 */
#include "launch_options.h"

#include "launcher_log.h"
#include "launcher_window.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTimer>

namespace {

const char REPAIR_OPTION[] = "repair";

} // namespace

void configure_launch_options(QCommandLineParser& parser)
{
    parser.setApplicationDescription(QStringLiteral("Installs, updates and starts the Emberhollow game client."));
    // addVersionOption prints the application version, so it is set here first.
    QCoreApplication::setApplicationVersion(launcher_version());
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOption(QCommandLineOption(
        QLatin1String(REPAIR_OPTION),
        QStringLiteral("Check every file of the installed client that came from the server and download only the "
                       "damaged ones, as soon as the window opens.")));
}

bool asks_only_for_text(const QStringList& arguments)
{
    // The loop starts at 1 to skip the program name. Words after a bare -- are positional, so
    // {"app", "--", "-h"} gives false.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& word = arguments.at(i);
        if (word == QLatin1String("--"))
            break;
        if (word == QLatin1String("-h") || word == QLatin1String("--help") || word == QLatin1String("-?") ||
            word == QLatin1String("-v") || word == QLatin1String("--version"))
            return true;
    }
    return false;
}

void apply_launch_options(const QCommandLineParser& parser, LauncherWindow& window)
{
    // From the event loop, so the failure box of a missing client has a window to stand on.
    if (parser.isSet(QLatin1String(REPAIR_OPTION)))
        QTimer::singleShot(0, &window, &LauncherWindow::repair);
}
