// The window's side of a launcher that updates itself: the notice or the background staging, "Restart to update",
// and the start's report to the stub.
#include "launcher_window.h"

#include "launcher_log.h"
#include "launcher_notice.h"
#include "launcher_update.h"
#include "path_text.h"
#include "program_files.h"
#include "worker_config.h"
#include "worker_signals.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QLabel>
#include <QThreadPool>

#include <utility>

namespace fs = std::filesystem;

namespace {

constexpr bool WINDOWS =
#if defined(Q_OS_WIN)
    true;
#else
    false;
#endif

constexpr bool MACOS =
#if defined(Q_OS_MACOS)
    true;
#else
    false;
#endif

} // namespace

std::optional<fs::path> LauncherWindow::restart_program() const
{
    if (!_restart || !_versions_root)
        return std::nullopt;
    return *_versions_root / path_from_utf8(launcher_executable_name(WINDOWS));
}

void LauncherWindow::set_versions_root(std::optional<fs::path> root)
{
    _versions_root = std::move(root);
}

void LauncherWindow::_note_launcher_start()
{
    if (!_versions_root)
        return;
    const std::string running = launcher_version().toStdString();
    const QString rolled_back = QString::fromStdString(note_launcher_came_up(*_versions_root, running));
    if (!rolled_back.isEmpty()) {
        const QString text = launcher_rolled_back_text(rolled_back, launcher_version());
        qCWarning(lcApp).noquote() << text;
        if (!job_running())
            status->setText(text);
    }
    pool->start([root = *_versions_root] { remove_unneeded_versions(root); });
}

void LauncherWindow::on_launcher_available(const QString& version, const QString& url)
{
    const QString dir = normal_path_text(to_path(QCoreApplication::applicationDirPath()));
    const LauncherInstall install = launcher_install_of(dir, WINDOWS, MACOS, program_files_folders());
    const bool updates_itself =
        launcher_updates_itself(!_delivery_config->manifest_key.empty(), _versions_root.has_value(), install,
                                _versions_root && folder_takes_writes(*_versions_root));
    if (updates_itself && !_launcher_failed.contains(version)) {
        if (version == _launcher_ready) {
            on_launcher_ready(version);
            return;
        }
        if (_launcher_staging.isEmpty()) {
            _launcher_staging = version;
            pool->start(new LauncherUpdateWorker(*_versions_root, launcher_update_signals, *_delivery_config));
        }
        return;
    }
    const QString notice = launcher_notice_text(version, url, install);
    const char* const last_notice = "lastLauncherNotice";
    if (update_signals->property(last_notice).toString() != version) {
        update_signals->setProperty(last_notice, version);
        qCInfo(lcApp).noquote() << notice;
    }
    if (!job_running())
        status->setText(notice);
}

void LauncherWindow::on_launcher_ready(const QString& version)
{
    _launcher_staging.clear();
    if (_launcher_ready != version)
        qCInfo(lcApp).noquote() << launcher_ready_text(version) << "It starts with the next start of the launcher.";
    _launcher_ready = version;
    if (!job_running())
        status->setText(launcher_ready_text(version));
    btn_restart->show();
    relayout();
}

void LauncherWindow::on_launcher_update_failed(const QString& version, const QString& message)
{
    // Kept under the version the job was started for: one that failed before reading the manifest names none.
    const QString wanted = std::exchange(_launcher_staging, QString());
    // The reason is in the log; the player gets the notice, as from a launcher that cannot update itself.
    if (!_launcher_failed.contains(wanted)) {
        _launcher_failed << wanted;
        qCWarning(lcApp).noquote() << "The launcher" << (version.isEmpty() ? wanted : version)
                                   << "could not be made ready:" << message;
    }
}

void LauncherWindow::restart_to_update()
{
    _restart = true;
    close();
    // A job's quit question answered No keeps the window: no restart then.
    if (isVisible())
        _restart = false;
}
