/*
 * Runs a repair as a thread-pool job. The constructor marks the hand-over of its fields to the
 * pool thread, and run picks that up before anything reads them; run_job_steps wraps the steps.
 * The steps follow a fixed order: refuse while the game runs, lock the folder, require an
 * installed client and a manifest client entry, and repair against this folder's record. Then the
 * realmlist is rewritten and the repair's text is reported.
 */
#include "repair_worker.h"

#include "folder_lock.h"
#include "install_record.h"
#include "job_context.h"
#include "launcher_error.h"
#include "locations.h"
#include "manifest.h"
#include "path_text.h"
#include "pool_handoff.h"
#include "realmlist.h"
#include "repair_step.h"
#include "running_game.h"
#include "worker_manifest_fields.h"

#include <utility>

RepairWorker::RepairWorker(std::filesystem::path install_dir, WorkerSignals* job_signals, DeliveryConfig config)
    : wow_path_(std::move(install_dir))
    , job_signals_(job_signals)
    , config_(std::move(config))
{
    // Last in the constructor, after every field it hands over has been written.
    pool_handoff_release(this);
}

void RepairWorker::run()
{
    // First in run, before any field is read on the pool thread.
    pool_handoff_acquire(this);
    run_job_steps(job_signals_, "Repair", [this] { _run_steps(); });
}

void RepairWorker::_run_steps()
{
    JobContext context(config_, job_signals_);
    throw_if_stopped(context.stop());
    refuse_while_game_runs(wow_path_);
    // Held until the job ends; what an interrupted swap left is put back under it first.
    const FolderLock folder_lock = lock_for_job(wow_path_, context.stop(), [&] { context.status(FOLDER_BUSY_TEXT); });
    if (!has_wow_exe(wow_path_))
        throw LauncherError(std::string(WOW_EXE_NAME) + " not found in " + normal_path_text(wow_path_).toStdString() +
                            ": there is no installed client to repair. Install it first.");
    context.connect();
    if (manifest_lacks(context.manifest(), "client"))
        throw LauncherError("The manifest has no client.zip to check the install folder against.");
    // What another folder's install recorded is not this folder's to bring back.
    const Settings settings = install_record_for(load_config(), wow_path_);

    const std::string result = RepairStep(context, wow_path_).run(settings);
    // A stop requested during the repair ends the job before the realmlist is rewritten.
    throw_if_stopped(context.stop());
    context.status("Writing realmlist...");
    write_realmlist(wow_path_, context.fetch_realmlist_template());
    context.progress(100);
    context.done(result);
}
