/*
 * Runs one install job on the pool. It connects, fetches the message of the day and, for signed
 * content, the realmlist template, refuses while the game runs and locks the folder. Then either
 * the followed target is reached in one swap, or the client and then the pending updates are
 * installed step by step. Two endings follow: when only updates changed on a locked install whose
 * record describes this folder, the realmlist and settings are refreshed; otherwise the add-on
 * pack is installed (unless the target already holds it), the realmlist written, and pack hash and
 * applied updates recorded. The stop request is checked between steps.
 */
#include "install_worker.h"

#include "archive_install.h"
#include "client_step.h"
#include "delivery_log.h"
#include "folder_lock.h"
#include "install_record.h"
#include "job_context.h"
#include "kept_members.h"
#include "launcher_error.h"
#include "launcher_settings.h"
#include "locations.h"
#include "manifest.h"
#include "motd_fetch.h"
#include "path_text.h"
#include "pool_handoff.h"
#include "realmlist.h"
#include "running_game.h"
#include "signed_manifest.h"
#include "target_step.h"
#include "update_steps.h"
#include "worker_manifest_fields.h"

#include <QGuiApplication>
#include <QScreen>

#include <optional>
#include <utility>

namespace {

QSize primary_screen_size()
{
    // Without a QGuiApplication, as in a console or test run, there is no screen to ask; 1920x1080
    // stands in then.
    const auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    const QScreen* screen = app ? QGuiApplication::primaryScreen() : nullptr;
    if (!screen)
        return QSize(1920, 1080);
    return screen->geometry().size();
}

std::string job_profile(const QString& profile)
{
    // The profile is lower-cased, so "Full" becomes "full"; an empty one becomes "minimal".
    const std::string text = profile.toLower().toStdString();
    return text.empty() ? std::string("minimal") : text;
}

} // namespace

InstallerWorker::InstallerWorker(std::filesystem::path install_dir, QString profile_text, WorkerSignals* signals_object,
                                 DeliveryConfig config)
    : wow_path(std::move(install_dir))
    , profile(job_profile(profile_text))
    , job_signals(signals_object)
    , screen_size(primary_screen_size())
    , config_(std::move(config))
{
    // Paired with the pool_handoff_acquire at the start of run().
    pool_handoff_release(this);
}

void InstallerWorker::run()
{
    pool_handoff_acquire(this);
    // run_job_steps runs the steps under the "Install" label and reports through job_signals.
    run_job_steps(job_signals, "Install", [this] { _run_steps(); });
}

void InstallerWorker::_run_steps()
{
    JobContext context(config_, job_signals);
    context.connect();
    const Settings& manifest = context.manifest();
    const std::optional<std::string> motd = fetch_motd(context);
    // A signed template is checked before anything is installed, so that a swapped one changes nothing.
    const std::optional<std::string> signed_template =
        context.signed_content() ? std::optional<std::string>(context.fetch_realmlist_template()) : std::nullopt;
    // Uses the template fetched before installing when there is one; otherwise it is fetched only
    // now, after the files are in.
    const auto write_template = [&] {
        write_realmlist(wow_path, signed_template ? *signed_template : context.fetch_realmlist_template());
    };
    // Shared by both endings: the folder, the install folder and the locked profile are written
    // together.
    const auto record_install = [&](Settings& current) {
        set_recorded_folder(current, wow_path);
        set_install_folder(current, wow_path);
        lock_profile(current, profile);
    };
    const auto store_motd = [&motd](Settings& current) {
        if (motd)
            set_last_motd(current, *motd);
    };
    const auto finish = [&](const std::string& message) {
        // Everything the server offers is in: nothing kept is of use any more.
        KeptMembers(wow_path).clear();
        context.progress(100);
        context.done(message);
    };

    throw_if_stopped(context.stop());
    // Refused before the lock is taken, so a running game never waits behind the folder lock.
    refuse_while_game_runs(wow_path);
    // Held until the job ends; what an interrupted swap left is put back under it first.
    const FolderLock folder_lock = lock_for_job(wow_path, context.stop(), [&] { context.status(FOLDER_BUSY_TEXT); });
    ArchiveInstall archives(context, wow_path);
    Settings settings;
    bool was_locked = false;
    bool record_here = false;
    bool applied_any = false;
    std::optional<std::string> pack_in_target;
    std::string local_hash;
    if (const std::optional<FollowedTarget> target = followed_target(context)) {
        // Every file as the newest publication states it, from whatever the folder holds, in one swap.
        settings = load_config();
        was_locked = profile_locked(settings);
        // The record counts only when the client executable is present and the record describes
        // this folder; otherwise local_hash stays empty, so pack_changed below can't be true.
        record_here = has_wow_exe(wow_path) && install_record_describes(settings, wow_path);
        local_hash = record_here ? recorded_pack_hash(settings) : std::string();
        const TargetReached reached = reach_followed_target(context, wow_path, *target, profile, settings, record_here);
        if (reached.installed_client) {
            ensure_default_config(wow_path, screen_size);
            if (!has_wow_exe(wow_path))
                throw LauncherError(
                    "Client extracted but Wow.exe still not found. Check how the client.zip is structured.");
        }
        applied_any = reached.applied_updates;
        if (reached.pack_in_target)
            pack_in_target = reached.pack_hash;
    } else {
        const bool installed_client = ensure_client_present(context, archives, wow_path, screen_size);
        throw_if_stopped(context.stop());
        settings = load_config();
        was_locked = profile_locked(settings);
        // Updates recorded for another folder, or before the client was installed anew, are not in this one.
        record_here = !installed_client && install_record_describes(settings, wow_path);
        if (!record_here) {
            start_install_record(settings, wow_path);
            qCInfo(lcJobs).noquote() << "The settings' record of applied updates does not describe"
                                     << normal_path_text(wow_path) << ": every update is pending";
        }
        local_hash = recorded_pack_hash(settings);
        applied_any = apply_updates(context, archives, wow_path, settings, !record_here);
    }
    throw_if_stopped(context.stop());

    const Settings& pack = pack_entry(manifest, profile);
    const std::string remote_hash = remote_pack_hash(manifest, profile);
    // True only when both hashes are known and differ: a local "a1" against a remote "b2" counts,
    // while an empty local hash (no record) never does.
    const bool pack_changed = !local_hash.empty() && !remote_hash.empty() && local_hash != remote_hash;
    const QString folder_text = normal_path_text(wow_path);

    // Short ending: updates went in, the pack is unchanged, the profile was already locked and the
    // record was this folder's. Any of these false takes the full ending below.
    if (applied_any && !pack_changed && was_locked && record_here) {
        context.status("Updates applied. Refreshing realmlist...");
        write_template();
        throw_if_stopped(context.stop());
        // Called right before the settings are written, on both endings.
        context.accepted().record();
        update_config([&](Settings& current) {
            record_install(current);
            store_motd(current);
        });
        qCInfo(lcJobs).noquote() << "Recorded in the settings: folder" << folder_text << "profile"
                                 << QString::fromStdString(profile) << "(locked)";
        finish("Update applied successfully.");
        return;
    }

    // When the target swap already placed the pack, its hash is reused instead of installing the
    // pack again.
    const std::string pack_hash = pack_in_target ? *pack_in_target : install_pack(archives, pack, profile);
    throw_if_stopped(context.stop());
    context.status("Writing realmlist...");
    write_template();
    throw_if_stopped(context.stop());
    context.accepted().record();
    update_config([&](Settings& current) {
        record_install(current);
        set_recorded_pack_hash(current, pack_hash);
        // The applied updates come from the settings this job loaded and updated, not from what is
        // stored now.
        set_applied_updates(current, recorded_applied_updates(settings));
        store_motd(current);
    });
    qCInfo(lcJobs).noquote() << "Recorded in the settings: folder" << folder_text << "profile"
                             << QString::fromStdString(profile) << "(locked), pack" << QString::fromStdString(pack_hash)
                             << "," << recorded_applied_updates(settings).size() << "applied updates";
    finish("Installed/updated '" + profile + "' successfully.");
}
