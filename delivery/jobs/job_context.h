#pragma once

#include "config_store.h"
#include "downloader.h"
#include "fetch_request.h"
#include "http_client.h"
#include "signed_manifest.h"
#include "worker_config.h"
#include "worker_signals.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

// What every step of an install or a repair shares: the configuration with its stop request, the reporter,
// and, once connected, the server and the manifest the job accepted from it. Lives on the job's thread.
class JobContext {
public:
    JobContext(const DeliveryConfig& config, WorkerSignals* job_signals);
    JobContext(const JobContext&) = delete;
    JobContext& operator=(const JobContext&) = delete;

    const DeliveryConfig& config() const { return config_; }
    const StopFlag* stop() const { return config_.stop.get(); }
    // Only manifests signed by the built-in (or rotated) key are taken, and every archive is pinned by them.
    bool signed_content() const { return !config_.manifest_key.empty(); }

    void status(const std::string& text) const;
    void progress(int percent) const;
    void transfer(long long received, long long total) const;
    void done(const std::string& message) const;

    // A manifest, template or index: `wait` to connect and for data, the configured deadline for the whole.
    HttpTimeouts document_timeouts(std::chrono::milliseconds wait) const;
    // An archive or its ranges: the tuning's waits, no limit on the whole, in the job's lane.
    HttpTimeouts transfer_timeouts() const;
    // Reports whole percents and received bytes through this context; its bytes go in the job's lane.
    Downloader downloader() const;

    // Picks the server and reads its manifest, checked against the key when the launcher has one.
    void connect();
    const std::string& base_url() const { return base_url_; }
    // "lan" or "tailscale": which realmlist template the server's route takes.
    const std::string& mode() const { return mode_; }
    const AcceptedManifest& accepted() const { return accepted_; }
    const Settings& manifest() const { return accepted_.manifest; }
    // Where archives come from once connected: the server, then the manifest's usable mirrors.
    ArchiveSources& sources() const { return *sources_; }
    // Members of the archive at `url` come from the sources when the archive lies on the server.
    void use_sources(MemberFetchOptions& options, const std::string& url) const;

    // The realmlist template of this route, checked against the hash a signed manifest names.
    std::string fetch_realmlist_template() const;

private:
    const DeliveryConfig& config_;
    WorkerSignals* job_signals_;
    std::string base_url_;
    std::string mode_;
    AcceptedManifest accepted_;
    std::unique_ptr<ArchiveSources> sources_;
};
