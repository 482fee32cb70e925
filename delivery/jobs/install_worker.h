#pragma once

#include "config_store.h"
#include "downloader.h"
#include "http_client.h"
#include "worker_config.h"
#include "worker_signals.h"

#include <QRunnable>
#include <QSize>
#include <QString>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

class InstallTempDir;
struct PublishedArchive;
struct ZipDirectory;

// What the player reads while one archive is fetched and unpacked, and where its download goes when it
// can't be unpacked as it arrives.
struct ArchiveSteps {
    std::string downloading;
    std::string verifying;
    std::string extracting;
    std::string temp_prefix;
    std::string archive_name;
};

// Brings the install folder in step with the update server: client, pending updates, add-on pack,
// realmlist. Runs once on the global pool and reports only through `job_signals`.
class InstallerWorker : public QRunnable {
public:
    // Runs on the GUI thread: the primary screen's size is read here, never during the run.
    InstallerWorker(std::filesystem::path install_dir, QString profile, WorkerSignals* job_signals,
                    DeliveryConfig config = {});

    void run() override;

    std::filesystem::path wow_path;
    std::string profile;
    WorkerSignals* job_signals; // "signals" is a Qt keyword
    QSize screen_size;

    // True when it installed the client.
    bool _ensure_client_present(const std::string& base_url, const Settings& manifest);
    void _ensure_default_config();
    bool _apply_updates(const std::string& base_url, const Settings& manifest, Settings& settings);
    void _download_with_progress(const std::string& url, const std::filesystem::path& dest,
                                 std::optional<long long> expected_size);
    void _verify_size_and_sha(const std::filesystem::path& file, std::optional<long long> expected_size,
                              const std::string& expected_sha256);

private:
    void _run_steps();
    // Nothing when the fetch failed: the previous message of the day stays.
    std::optional<std::string> _fetch_motd(const std::string& base_url, const Settings& manifest);
    HttpTimeouts _fetch_timeouts(std::chrono::milliseconds wait) const;
    const StopFlag* _stop() const { return config_.stop.get(); }
    // Fetches, checks and unpacks one archive into the install folder; returns its SHA-256. It is unpacked
    // while it arrives when the server reads ranges and the archive allows it, else downloaded first.
    // The client's archive has its single top folder dropped (`flatten_client`).
    // A signed launcher streams only an archive with a published index, whose directory must match that index.
    std::string _install_archive(const std::string& base_url, const Settings& entry, const std::string& path,
                                 const ArchiveSteps& steps, bool flatten_client = false);
    std::string _stream_archive(const std::string& url, ZipDirectory directory, const std::optional<long long>& size,
                                const std::string& sha256, const ArchiveSteps& steps, bool flatten_client);
    // Whether the archive's directory may be trusted for streaming; throws when a signed index contradicts it.
    bool _directory_trusted(const PublishedArchive& archive, const ZipDirectory& directory);
    std::string _install_addons(const std::string& base_url, const Settings& pack);
    void _status(const std::string& text);
    void _progress(int percent);

    DeliveryConfig config_;
    Downloader downloader_;
    // The record of applied updates started afresh in this run: saves also clear the pack hashes of the old one.
    bool fresh_record_ = false;
};
