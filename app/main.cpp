#include "app_log.h"
#include "http_client.h"
#include "launch_options.h"
#include "launcher_log.h"
#include "launcher_window.h"
#include "locations.h"
#include "path_text.h"
#include "single_instance.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QProcess>
#include <QStringList>

#include <cstdio>
#include <filesystem>
#include <optional>

int main(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    if (asks_only_for_text(arguments)) {
        const QCoreApplication text_only(argc, argv);
        QCommandLineParser parser;
        configure_launch_options(parser);
        parser.process(text_only); // prints and exits
        return 0;
    }
#if defined(Q_OS_LINUX) || defined(Q_OS_FREEBSD)
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
        qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        std::fputs("Emberhollow needs a graphical display, and neither DISPLAY nor WAYLAND_DISPLAY is set.\n"
                   "Start it from a desktop session, or on a virtual display: xvfb-run -a emberhollow\n",
                   stderr);
        return 1;
    }
#endif
    http_global_init();
    QApplication app(argc, argv);
    QCommandLineParser parser;
    configure_launch_options(parser);
    parser.process(app);
    std::optional<std::filesystem::path> restart;
    int code = 0;
    {
        // A second start, --repair or not, only brings the running window forward: one job per install folder.
        SingleInstance instance(single_instance_key(locations().CONFIG_DIR));
        if (!instance.claim())
            return 0;
        // Only the instance that runs writes the log, so two processes never rotate the same files.
        const AppLog log(log_dir(), log_echo_requested());
        log_start();
        LauncherWindow window;
        QObject::connect(&instance, &SingleInstance::activation_requested, &window, &LauncherWindow::bring_to_front);
        window.show();
        apply_launch_options(parser, window);
        code = app.exec();
        restart = window.restart_program();
    }
    // "Restart to update": the stub starts the new version once this one no longer holds the single instance.
    if (restart && !QProcess::startDetached(to_qstring(*restart), {}))
        return 1;
    return code;
}
