#pragma once

#include "config_store.h"
#include "loopback_server.h"
#include "range_server.h"
#include "test_home.h"
#include "worker_config.h"
#include "worker_signals.h"
#include "zip_builder.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// How a path's body goes out when the server misbehaves: one byte every `gap`, and nothing more after
// `stall_after` bytes until the server stops.
struct SlowBody {
    std::chrono::milliseconds gap{0};
    std::size_t stall_after = std::string::npos;
};

// A content folder served from memory on 127.0.0.1. Paths can change while a job runs; a hook runs
// on the server's thread before the body of its path is sent.
class ContentServer {
public:
    // `ranged` paths are served by a RangeServer each (validators, If-Range, faults on demand); the others
    // answer Range requests the way the server library does, unless ranges are refused.
    explicit ContentServer(const std::vector<std::string>& ranged = {});

    std::string base_url() const { return server_.base_url(); }
    void put(const std::string& path, std::string body);
    void put_manifest(const Settings& manifest);
    void before(const std::string& path, std::function<void()> hook);
    // Requests of `path` without a Range header: whole downloads, not reads of an archive's end.
    int hits(const std::string& path) const;
    const LoopbackServer& loopback() const { return server_; }
    void slow(const std::string& path, SlowBody how);
    // The RangeServer of a path given to the constructor.
    RangeServer& ranged(const std::string& path);
    // Every other path answers with its whole body whatever Range asks.
    void refuse_ranges(bool refuse = true);
    // Requests of `path` that carried a Range header.
    int range_requests(const std::string& path) const;
    // How many responses have reached their `stall_after` point.
    int stalls() const { return stalls_; }

private:
    mutable std::mutex mutex_;
    std::map<std::string, SlowBody> slow_;
    std::atomic<int> stalls_{0};
    std::map<std::string, std::string> bodies_;
    std::map<std::string, std::function<void()>> hooks_;
    std::map<std::string, int> hits_;
    std::map<std::string, int> range_hits_;
    bool refuse_ranges_ = false;
    std::map<std::string, std::unique_ptr<RangeServer>> ranged_;
    LoopbackServer server_; // last, so it stops before the maps its handlers read go away
};

// The bytes of a real zip archive with these members.
std::string zip_bytes(const std::vector<ZipMember>& members);
std::string sha256_hex(const std::string& bytes);

// Waits short enough for tests; downloads go to `temp_root`.
DeliveryConfig test_config(const std::string& base_url, const std::filesystem::path& temp_root);

// Every notification of a job, in the order sent.
class JobRecorder {
public:
    JobRecorder(WorkerSignals& notifier, Qt::ConnectionType type);

    // The notifications with each run of progress values folded into "progress A..B" (or "progress A").
    std::vector<std::string> outline() const;
    std::vector<int> progress_values() const;
    int done_count() const;
    bool ok() const;
    std::string message() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> events_;
    std::vector<int> progress_;
    int dones_ = 0;
    bool ok_ = false;
    std::string message_;
};

// Runs one job on this thread and records it.
struct JobResult {
    std::vector<std::string> outline;
    int dones = 0;
    bool ok = false;
    std::string message;
};
JobResult run_job(const std::filesystem::path& install_dir, const QString& profile, const DeliveryConfig& config);

// Lists every entry below `root`, relative, as UTF-8 text with "/" separators, sorted; none when the folder
// is missing.
std::vector<std::string> tree_of(const std::filesystem::path& root);

// A published content folder, a temporary home and an install folder for one job test. The
// manifest starts with both realmlist templates, a message of the day and both add-on packs.
class ContentScenario {
    TestHome home_; // first: the paths below are made from it

public:
    explicit ContentScenario(const std::vector<std::string>& ranged = {});

    std::filesystem::path install;   // the job's install folder, not created
    std::filesystem::path temp_root; // where the job's download folders go
    Settings manifest;
    ContentServer server;

    // Adds a client archive with these members (sha256 and size filled in); returns the archive's bytes.
    std::string set_client(const std::vector<ZipMember>& members);
    // Appends an update entry served at /updates/{file}; returns the archive's bytes.
    std::string add_update(const std::string& id, const std::vector<ZipMember>& members, const std::string& file,
                           const std::string& released_at = "2025-03-01T12:00:00+00:00");
    // Replaces the add-on pack of `profile`; `with_hash` false leaves out its sha256.
    std::string set_pack(const std::string& profile, const std::vector<ZipMember>& members, bool with_hash = true);
    // Serves the manifest as it stands now.
    void publish();
    JobResult run(const QString& profile = QStringLiteral("minimal"));
    DeliveryConfig config() const;
};

// A client whose files lie at the top of the archive.
std::vector<ZipMember> flat_client();

// A client executable in `install`, so that the job skips the client step.
void put_client_exe(const std::filesystem::path& install);

// The outline lines of update `k` of `n`, named `name`.
std::vector<std::string> update_lines(int k, int n, const std::string& name);

// Runs the job on its own thread and sets its stop flag once `started` holds.
JobResult run_and_stop(const ContentScenario& s, DeliveryConfig config, const std::function<bool()>& started,
                       std::chrono::steady_clock::duration& after_stop);
