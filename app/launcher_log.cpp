/*
 * Defines the app logging category and builds a run's first log line from the build's version, the
 * platform, Qt, the update servers and the settings and log folders.
 */
#include "launcher_log.h"

#include "locations.h"
#include "path_text.h"
#include "update_servers.h"

#include <QStringList>
#include <QSysInfo>

Q_LOGGING_CATEGORY(lcApp, "app")

QString launcher_version()
{
#ifdef EMBERHOLLOW_VERSION
    return QStringLiteral(EMBERHOLLOW_VERSION);
#else
    return QStringLiteral("unknown");
#endif
}

QString start_line()
{
    QStringList servers;
    // The server addresses are joined with ", " in the order UPDATE_BASE_URLS gives them.
    for (const std::string& url : UPDATE_BASE_URLS())
        servers << QString::fromStdString(url);
    return QStringLiteral("Emberhollow %1 started on %2 (%3, %4), Qt %5; update servers %6; settings %7; log %8")
        .arg(launcher_version(), QSysInfo::prettyProductName(), QSysInfo::kernelVersion(),
             QSysInfo::currentCpuArchitecture(), QString::fromLatin1(qVersion()), servers.join(QStringLiteral(", ")),
             normal_path_text(locations().CONFIG_DIR), normal_path_text(log_dir()));
}

void log_start()
{
    qCInfo(lcApp).noquote() << start_line();
}
