#pragma once

#include "config_store.h"
#include "install_record.h"
#include "pending_updates.h"
#include "target_step.h"
#include "update_delta.h"
#include "worker_config.h"
#include "worker_signals.h"

#include <QRunnable>
#include <QString>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

// Asks the update server whether it has something the install folder lacks; one `result` per run.
class UpdateCheckWorker : public QRunnable {
public:
    UpdateCheckWorker(QString profile, QString local_pack_hash, Settings applied, UpdateCheckSignals* check_signals,
                      DeliveryConfig config = {}, quint64 check = 0);

    void run() override;

    std::string profile;
    std::string local_addons_sha;
    Settings applied_updates;
    UpdateCheckSignals* check_signals; // "signals" is a Qt keyword
    // Sent back with the result.
    quint64 check;
    // The install folder: when set, an update whose archives have indexes is answered with what it will fetch
    // ("Update ready: 3 files, 1.2 MB").
    std::filesystem::path install_dir;
    // The target the folder last reached: a newest target other than it is an update, a withdrawn one included.
    RecordedTarget installed_target;
    // When set, the members of the updates it finds are fetched ahead of time, at a low priority, into the folder's
    // kept members (nothing in the folder changes), so that the update only checks and swaps them in. Setting the
    // flag ends that download. It fetches only when no job holds the folder's lock (folder_lock.h), and stops before
    // a member would leave the disk less than FREE_SPACE_MARGIN free.
    std::shared_ptr<StopFlag> prefetch_stop;

private:
    bool _update_available();
    std::string _plan(const std::string& base_url, std::vector<const Settings*> pending);
    // The same for a manifest stating its target: planned exactly as the job plans it.
    std::string _plan_target(const Settings& manifest, const std::string& base_url, const FollowedTarget& target,
                             const std::vector<const Settings*>& pending);
    void _fetch_ahead();
    void _fetch_target_ahead();

    std::string answer_;
    std::unique_ptr<PendingUpdates> pending_; // what _plan read and planned
    std::vector<UpdateDelta> deltas_;
    std::unique_ptr<FolderGoal> goal_; // what _plan_target planned
    TargetPlan target_plan_;
    std::string base_url_;
    std::filesystem::path root_;
    std::string launcher_version_; // a newer launcher the manifest offers, and its download
    std::string launcher_url_;

    DeliveryConfig config_;
};
