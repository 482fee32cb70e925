#pragma once

#include "config_store.h"
#include "worker_config.h"
#include "worker_signals.h"

#include <QRunnable>
#include <QString>

#include <filesystem>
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

private:
    bool _update_available();
    std::string _ready_text(const std::string& base_url, const std::vector<const Settings*>& pending) const;

    std::string answer_;
    std::string launcher_version_; // a newer launcher the manifest offers, and its download
    std::string launcher_url_;

    DeliveryConfig config_;
};
