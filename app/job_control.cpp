// The window's side of the background jobs: starting them and showing what they report.
#include "launcher_window.h"

#include "fel_theme.h"
#include "install_record.h"
#include "install_worker.h"
#include "launcher_error.h"
#include "launcher_log.h"
#include "launcher_settings.h"
#include "locations.h"
#include "path_text.h"
#include "program_files.h"
#include "repair_worker.h"
#include "stop_request.h"
#include "transfer_throttle.h"
#include "update_check_worker.h"
#include "update_indicator_button.h"
#include "worker_config.h"
#include "worker_signals.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QLabel>
#include <QProgressBar>
#include <QRunnable>
#include <QTextEdit>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <utility>
#include <vector>

void LauncherWindow::_connect_job_signals()
{
    worker_signals = new WorkerSignals(this);
    connect(worker_signals, &WorkerSignals::status, this, &LauncherWindow::on_status);
    connect(worker_signals, &WorkerSignals::progress, this, &LauncherWindow::on_progress);
    connect(worker_signals, &WorkerSignals::transfer, this, &LauncherWindow::on_transfer);
    connect(worker_signals, &WorkerSignals::done, this, &LauncherWindow::on_done);
    update_signals = new UpdateCheckSignals(this);
    connect(update_signals, &UpdateCheckSignals::result, this, &LauncherWindow::_take_update_answer);
    connect(update_signals, &UpdateCheckSignals::launcher_available, this, &LauncherWindow::on_launcher_available);
    launcher_update_signals = new LauncherUpdateSignals(this);
    connect(launcher_update_signals, &LauncherUpdateSignals::ready, this, &LauncherWindow::on_launcher_ready);
    connect(launcher_update_signals, &LauncherUpdateSignals::failed, this, &LauncherWindow::on_launcher_update_failed);
}

void LauncherWindow::_start_update_timers()
{
    QTimer::singleShot(700, this, &LauncherWindow::check_for_updates);
    _update_timer = new QTimer(this);
    _update_timer->setInterval(60000);
    connect(_update_timer, &QTimer::timeout, this, &LauncherWindow::check_for_updates);
    _update_timer->start();
}

void LauncherWindow::set_delivery_config(const DeliveryConfig& config)
{
    _delivery_config = std::make_unique<DeliveryConfig>(config);
}

void LauncherWindow::check_for_updates()
{
    // A job's end starts the next check.
    if (_job_running)
        return;
    const QString chosen_profile = selected_profile();
    // What was installed in another folder says nothing of this one.
    const Settings settings = wow_path.empty() ? load_config() : install_record_for(load_config(), wow_path);
    const std::string pack_hash = recorded_pack_hash(settings);
    Settings applied = recorded_applied_updates(settings);
    if (applied_updates_in_list_form(settings)) {
        // Converted from what the file holds at the save, so a record a job wrote since the read survives.
        try {
            update_config([&](Settings& current) {
                applied = recorded_applied_updates(current);
                set_applied_updates(current, applied);
            });
        } catch (const std::exception&) {
            // The check still runs with the converted map; the next check tries the save again.
        }
    }
    if (_running_check != 0) {
        _check_wanted = true;
        return;
    }
    _check_wanted = false;
    _running_check = ++_update_check;
    auto* check = new UpdateCheckWorker(chosen_profile, QString::fromStdString(pack_hash), applied, update_signals,
                                        *_delivery_config, _running_check);
    check->install_dir = wow_path;
    check->installed_target = recorded_target(settings);
    if (background_downloads(load_config())) {
        if (stop_requested(_prefetch_stop.get()))
            _prefetch_stop = std::make_shared<StopFlag>(false);
        check->prefetch_stop = _prefetch_stop;
    }
    pool->start(check);
}

quint64 LauncherWindow::current_update_check() const
{
    return _update_check;
}

void LauncherWindow::_take_update_answer(bool available, const QString& message, quint64 check)
{
    if (check == _running_check)
        _running_check = 0;
    // A check started before a job ended answers for the folder as it was then.
    if (check == _update_check && !_job_running)
        on_update_check(available, message);
    if (_check_wanted && _running_check == 0)
        check_for_updates();
}

void LauncherWindow::on_update_check(bool available, const QString& message)
{
    // Checks run every minute: only a changed answer goes in the log.
    const char* const last_answer = "lastLoggedUpdateAnswer";
    const QString answer = message.isEmpty() ? QStringLiteral("check failed") : message;
    if (update_signals->property(last_answer).toString() != answer) {
        update_signals->setProperty(last_answer, answer);
        qCInfo(lcApp).noquote() << "Update check:" << answer;
    }
    btn_update->set_update_available(available);
    // "Update ready: 3 files, 1.2 MB" when the update's size is known.
    btn_update->setToolTip(available ? message : QString());
    if (available)
        status->setText(QStringLiteral("Update available."));
}

void LauncherWindow::install_or_update()
{
    if (to_qstring(wow_path).trimmed().isEmpty()) {
        fel_message(this, QStringLiteral("WoW folder not set"),
                    QStringLiteral("Click INSTALL/SETUP to choose an install folder."), MessageKind::Warning);
        return;
    }
    if (_refuse_protected_folder())
        return;
    std::error_code ignored;
    std::filesystem::create_directories(wow_path, ignored);
    _begin_job(false);
    qCInfo(lcApp).noquote() << "Install started: folder" << normal_path_text(wow_path) << "profile"
                            << selected_profile();
    _start_job(new InstallerWorker(wow_path, selected_profile(), worker_signals, *_delivery_config));
}

void LauncherWindow::repair()
{
    if (_job_running)
        return;
    if (wow_path.empty() || !has_wow_exe(wow_path)) {
        qCWarning(lcApp).noquote() << "Repair refused: no client in" << normal_path_text(wow_path);
        status->setText(QStringLiteral("Failed."));
        fel_message(this, QStringLiteral("Error"),
                    QStringLiteral("There is no installed client to repair in:\n%1\n\nPress UPDATE to install it.")
                        .arg(normal_path_text(wow_path)),
                    MessageKind::Error);
        return;
    }
    if (_refuse_protected_folder())
        return;
    _begin_job(true);
    qCInfo(lcApp).noquote() << "Repair started: folder" << normal_path_text(wow_path);
    _start_job(new RepairWorker(wow_path, worker_signals, *_delivery_config));
}

bool LauncherWindow::_refuse_protected_folder()
{
    const QString refusal = install_folder_refusal(wow_path);
    if (refusal.isEmpty())
        return false;
    qCWarning(lcApp).noquote() << "Job refused: the folder is under Program Files:" << normal_path_text(wow_path);
    status->setText(QStringLiteral("Failed."));
    fel_message(this, QStringLiteral("Folder needs administrator rights"), refusal, MessageKind::Error);
    return true;
}

void LauncherWindow::_begin_job(bool repair)
{
    btn_install->setEnabled(false);
    btn_update->setEnabled(false);
    btn_play->setEnabled(false);
    progress->setValue(0);
    status->setText(QStringLiteral("Starting..."));
    _job_running = true;
    _job_is_repair = repair;
    ++_update_check;
}

void LauncherWindow::_start_job(QRunnable* job)
{
    // The job fetches for itself what a download ahead of time has not kept yet.
    _prefetch_stop->store(true);
    if (!pool->tryStart(job)) {
        pool->setMaxThreadCount(std::max(pool->maxThreadCount(), pool->activeThreadCount()) + 1);
        pool->start(job);
    }
}

void LauncherWindow::on_done(bool ok, const QString& msg)
{
    _job_running = false;
    ++_update_check;
    // A pause belongs to the job it held.
    _set_paused(false);
    _show_pause_control(false);
    progress->setFormat(QStringLiteral("%p%"));
    const char* job = _job_is_repair ? "Repair" : "Install";
    if (ok)
        qCInfo(lcApp).noquote() << job << "succeeded:" << msg;
    else
        qCWarning(lcApp).noquote() << job << "failed:" << msg;
    // The player quit during the job: the window is closing and has nothing to report.
    if (stop_requested(_delivery_config->stop.get()))
        return;
    btn_install->setEnabled(true);
    btn_update->setEnabled(true);
    btn_play->setEnabled(true);
    if (!ok) {
        status->setText(QStringLiteral("Failed."));
        _show_job_result(QStringLiteral("Error"), msg, MessageKind::Error);
        return;
    }
    if (!_job_is_repair) {
        profile_locked = true;
        try {
            update_config([&](Settings& settings) {
                lock_profile(settings, selected_profile().toStdString());
                set_install_folder(settings, wow_path);
            });
        } catch (const std::exception& e) {
            qCWarning(lcApp) << "Saving the profile lock failed:" << e.what();
            _show_job_result(QStringLiteral("Error"), QString::fromStdString(e.what()), MessageKind::Error);
        }
    }
    status->setText(QStringLiteral("Done."));
    if (const std::optional<std::string> motd = last_motd(load_config()))
        motd_box->setText(QString::fromStdString(*motd));
    // A repair restores what was installed; an update still waiting stays lit until the check says otherwise.
    if (!_job_is_repair)
        btn_update->set_update_available(false);
    check_for_updates();
    _show_job_result(QStringLiteral("Success"), msg, MessageKind::Info);
}

void LauncherWindow::_show_job_result(const QString& title, const QString& text, MessageKind kind)
{
    if (_quit_question_open) {
        _held_boxes.push_back({title, text, kind});
        return;
    }
    fel_message(this, title, text, kind);
}

bool LauncherWindow::job_running() const
{
    return _job_running;
}

void LauncherWindow::closeEvent(QCloseEvent* event)
{
    if (_job_running && !stop_requested(_delivery_config->stop.get())) {
        const QString question = _job_is_repair ? QStringLiteral("A repair is running. Stop it and quit?")
                                                : QStringLiteral("An install is running. Stop it and quit?");
        // A job that ends meanwhile keeps its result box until the answer: Yes quits without it.
        _quit_question_open = true;
        const bool quit = fel_question(this, QStringLiteral("Quit"), question);
        _quit_question_open = false;
        const std::vector<HeldBox> held = std::exchange(_held_boxes, {});
        if (!quit) {
            event->ignore();
            for (const HeldBox& box : held)
                fel_message(this, box.title, box.text, box.kind);
            return;
        }
        if (_job_running) {
            qCInfo(lcApp) << "Quit during a job: stopping it";
            status->setText(QStringLiteral("Stopping..."));
        } else {
            qCInfo(lcApp) << "Quit as the job ended";
        }
    }
    _stop_jobs();
    QMainWindow::closeEvent(event);
}

void LauncherWindow::_stop_jobs()
{
    // Jobs see the flag within about a second, even while a server keeps them waiting.
    _delivery_config->stop->store(true);
    _prefetch_stop->store(true);
    pool->waitForDone();
    // The stopped job took no notice of the pause; the status says it stopped.
    _paused = false;
    transfer_throttle().set_paused(TransferLane::foreground, false);
}
