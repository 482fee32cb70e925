// A launcher for the tests of updating itself, built once per version: it does at its start what the real one does
// (marks itself healthy, says a way back once, removes old versions), then, when STANDIN_SERVER names a server,
// makes the launcher it offers ready through the same job. Each step is written to ROOT/standin.log. A file
// "broken" beside it makes it exit at once, as a version that cannot start.
#include "launcher_update.h"

#include <QCoreApplication>
#include <QObject>

#include <fstream>

namespace fs = std::filesystem;

namespace {

fs::path root_of(const fs::path& executable_dir)
{
    return versions_root_of(executable_dir, STANDIN_VERSION).value_or(executable_dir.parent_path());
}

void say(const fs::path& root, const std::string& line)
{
    std::ofstream(root / "standin.log", std::ios::app) << line << std::endl;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const fs::path dir = fs::path(QCoreApplication::applicationDirPath().toStdString());
    const fs::path root = root_of(dir);
    say(root, std::string("started ") + STANDIN_VERSION);
    if (fs::exists(dir / "broken"))
        return 3;
    const std::string rolled_back = note_launcher_came_up(root, STANDIN_VERSION);
    if (!rolled_back.empty())
        say(root, "rolled back from " + rolled_back);
    remove_unneeded_versions(root);

    const QByteArray server = qgetenv("STANDIN_SERVER");
    if (server.isEmpty())
        return 0;
    DeliveryConfig config;
    config.base_urls = {server.toStdString()};
    config.manifest_key = qgetenv("STANDIN_KEY").toStdString();
    config.launcher_version = STANDIN_VERSION;
    config.tuning.retry_unit = std::chrono::milliseconds(1);
    LauncherUpdateSignals signals_object;
    QObject::connect(&signals_object, &LauncherUpdateSignals::ready,
                     [&](const QString& version) { say(root, "ready " + version.toStdString()); });
    QObject::connect(&signals_object, &LauncherUpdateSignals::failed,
                     [&](const QString&, const QString& message) { say(root, "failed " + message.toStdString()); });
    LauncherUpdateWorker(root, &signals_object, config).run();
    return 0;
}
