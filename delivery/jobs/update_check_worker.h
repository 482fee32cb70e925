#pragma once

#include "config_store.h"
#include "worker_config.h"
#include "worker_signals.h"

#include <QRunnable>
#include <QString>

#include <string>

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

private:
    bool _update_available();

    DeliveryConfig config_;
};
