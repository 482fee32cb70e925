/*
 * Provides the harness for install-job tests: an in-memory HTTP content server on loopback,
 * helpers that build zip archives and their hashes, a short-timeout delivery config, a recorder of
 * worker notifications, and a scenario that keeps a manifest next to its served archives.
 * ContentScenario fills its ContentServer through set_client, add_update and set_pack; publish
 * serves the manifest, and run builds a config and runs InstallerWorker on the calling thread
 * through run_job, whose JobRecorder folds the signals into an outline. Server maps are shared
 * between the test thread and the server's handler threads under one mutex. run_and_stop instead
 * runs the job on a second thread and raises its stop flag from the test thread.
 */
#include "test_install_worker_fixture.h"

#include "install_worker.h"
#include "path_text.h"
#include "sha256.h"
#include "test_home.h"

#include <QDir>
#include <QTemporaryDir>

#include <algorithm>
#include <thread>

ContentServer::ContentServer(const std::vector<std::string>& ranged)
{
    // Registered first: the server library takes the first pattern that matches.
    for (const std::string& path : ranged)
        ranged_[path] = std::make_unique<RangeServer>(server_, path, std::string());
    // Catch-all handler for every path not claimed by a RangeServer: it counts the request, runs
    // the path's hook, then serves the body as stored after the hook, plain or slowed.
    server_.server().Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
        std::function<void()> hook;
        {
            std::lock_guard lock(mutex_);
            // Picks the counter map by the Range header and bumps that path's count, so a tail
            // read of an archive never shows up in hits().
            ++(request.has_header("Range") ? range_hits_ : hits_)[request.path];
            // Setting the status before the body is how this server refuses ranges for the
            // non-ranged paths.
            if (refuse_ranges_)
                response.status = 200;
            const auto found = hooks_.find(request.path);
            if (found != hooks_.end())
                hook = found->second;
        }
        // The hook runs with mutex_ released; since mutex_ is not recursive, a hook calling put,
        // before or slow would otherwise deadlock, and a hook that puts a new body changes what
        // this same request gets.
        if (hook)
            hook();
        std::lock_guard lock(mutex_);
        const auto body = bodies_.find(request.path);
        if (body == bodies_.end()) {
            response.status = 404;
            response.set_content("not found", "text/plain");
            return;
        }
        // Only whole downloads go slowly; reads of an archive's end come at once.
        const auto slow = request.has_header("Range") ? slow_.end() : slow_.find(request.path);
        if (slow == slow_.end()) {
            response.set_content(body->second, "application/octet-stream");
            return;
        }
        response.set_content_provider(
            body->second.size(), "application/octet-stream",
            [this, bytes = body->second, how = slow->second](size_t offset, size_t, httplib::DataSink& sink) {
                // Once the offset reaches stall_after, the stall is counted, server_.stall is
                // called with 120000 and the response is ended by returning false.
                if (offset >= how.stall_after) {
                    ++stalls_;
                    server_.stall(120000);
                    return false;
                }
                if (how.gap.count() > 0)
                    server_.stall(static_cast<int>(how.gap.count()));
                const size_t end = std::min(bytes.size(), how.stall_after);
                // With a gap, each call sends one byte; without one, everything up to stall_after
                // goes in one write. Example: a 10-byte body with stall_after 4 and no gap writes
                // bytes 0..3, then the next call at offset 4 stalls; with stall_after left at
                // npos, end is 10 and the whole body goes at once.
                const size_t size = how.gap.count() > 0 ? 1 : end - offset;
                // A stopping server ends the response instead of writing more.
                return !server_.stopping() && sink.write(bytes.data() + offset, size);
            });
    });
}

void ContentServer::slow(const std::string& path, SlowBody how)
{
    std::lock_guard lock(mutex_);
    slow_[path] = how;
}

RangeServer& ContentServer::ranged(const std::string& path)
{
    // at() throws std::out_of_range for a path not given to the constructor.
    return *ranged_.at(path);
}

void ContentServer::refuse_ranges(bool refuse)
{
    std::lock_guard lock(mutex_);
    refuse_ranges_ = refuse;
}

int ContentServer::range_requests(const std::string& path) const
{
    std::lock_guard lock(mutex_);
    const auto found = range_hits_.find(path);
    return found == range_hits_.end() ? 0 : found->second;
}

void ContentServer::put(const std::string& path, std::string body)
{
    // ranged_ is read without the lock because it is only filled in the constructor.
    const auto ranged = ranged_.find(path);
    if (ranged != ranged_.end()) {
        // A ranged path's body lives only in its RangeServer, never in bodies_.
        ranged->second->change(std::move(body));
        return;
    }
    std::lock_guard lock(mutex_);
    bodies_[path] = std::move(body);
}

void ContentServer::put_manifest(const Settings& manifest)
{
    // Pretty-printed with an indent of 2.
    put("/manifest/manifest.json", manifest.dump(2));
}

void ContentServer::before(const std::string& path, std::function<void()> hook)
{
    std::lock_guard lock(mutex_);
    hooks_[path] = std::move(hook);
}

int ContentServer::hits(const std::string& path) const
{
    std::lock_guard lock(mutex_);
    const auto found = hits_.find(path);
    return found == hits_.end() ? 0 : found->second;
}

std::string zip_bytes(const std::vector<ZipMember>& members)
{
    // The temporary folder and its archive are removed when dir goes out of scope, after the bytes
    // have been read.
    QTemporaryDir dir;
    const std::filesystem::path archive = std::filesystem::path(dir.path().toStdString()) / "archive.zip";
    build_zip(archive, members);
    return read_bytes(archive);
}

std::string sha256_hex(const std::string& bytes)
{
    Sha256 hash;
    hash.update(bytes.data(), bytes.size());
    return hash.hex_digest();
}

DeliveryConfig test_config(const std::string& base_url, const std::filesystem::path& temp_root)
{
    DeliveryConfig config;
    config.base_urls = {base_url};
    config.tuning.connect_timeout = std::chrono::seconds(2);
    config.tuning.read_timeout = std::chrono::seconds(2);
    // A 1 ms retry unit keeps retry back-off from slowing tests.
    config.tuning.retry_unit = std::chrono::milliseconds(1);
    config.server_timeout = std::chrono::seconds(2);
    config.motd_timeout = std::chrono::milliseconds(300);
    config.temp_root = temp_root;
    // Whatever key the build carries, these jobs read manifests unsigned unless a test says otherwise.
    config.manifest_key.clear();
    return config;
}

JobRecorder::JobRecorder(WorkerSignals& notifier, Qt::ConnectionType type)
{
    // Each handler locks mutex_ because with a direct connection it runs on whatever thread emits
    // the signal.
    QObject::connect(
        &notifier, &WorkerSignals::status, &notifier,
        [this](const QString& text) {
            std::lock_guard lock(mutex_);
            events_.push_back("status " + text.toStdString());
        },
        type);
    QObject::connect(
        &notifier, &WorkerSignals::progress, &notifier,
        [this](int percent) {
            std::lock_guard lock(mutex_);
            events_.push_back("progress " + std::to_string(percent));
            progress_.push_back(percent);
        },
        type);
    QObject::connect(
        &notifier, &WorkerSignals::done, &notifier,
        [this](bool ok, const QString& message) {
            std::lock_guard lock(mutex_);
            events_.push_back(std::string("done ") + (ok ? "true" : "false") + " " + message.toStdString());
            // Every done signal is counted, but ok_ and message_ keep only the last one.
            ++dones_;
            ok_ = ok;
            message_ = message.toStdString();
        },
        type);
}

// Only the first and last value of each run of progress events are kept. Example: status, progress
// 0, 50, 100, done gives "status …", "progress 0..100", "done …"; a run 0, 100, 0 gives "progress
// 0".
std::vector<std::string> JobRecorder::outline() const
{
    std::lock_guard lock(mutex_);
    std::vector<std::string> folded;
    std::string first;
    std::string last;
    const auto flush = [&] {
        if (first.empty())
            return;
        folded.push_back("progress " + (first == last ? first : first + ".." + last));
        first.clear();
    };
    for (const std::string& event : events_) {
        if (event.rfind("progress ", 0) == 0) {
            // 9 is the length of the "progress " prefix.
            last = event.substr(9);
            if (first.empty())
                first = last;
            continue;
        }
        // Any non-progress event closes the current progress run before it is appended.
        flush();
        folded.push_back(event);
    }
    flush();
    return folded;
}

std::vector<int> JobRecorder::progress_values() const
{
    std::lock_guard lock(mutex_);
    return progress_;
}

int JobRecorder::done_count() const
{
    std::lock_guard lock(mutex_);
    return dones_;
}

bool JobRecorder::ok() const
{
    std::lock_guard lock(mutex_);
    return ok_;
}

std::string JobRecorder::message() const
{
    std::lock_guard lock(mutex_);
    return message_;
}

JobResult run_job(const std::filesystem::path& install_dir, const QString& profile, const DeliveryConfig& config)
{
    WorkerSignals notifier;
    // A direct connection is needed because run() executes on this thread with no event loop; the
    // recorder is declared before the worker so it outlives it.
    JobRecorder recorder(notifier, Qt::DirectConnection);
    InstallerWorker worker(install_dir, profile, &notifier, config);
    worker.run();
    return {recorder.outline(), recorder.done_count(), recorder.ok(), recorder.message()};
}

std::vector<std::string> tree_of(const std::filesystem::path& root)
{
    std::vector<std::string> entries;
    std::error_code ec;
    // The error_code form makes a missing root yield an empty list, and any error ends the walk
    // instead of throwing.
    for (std::filesystem::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
        entries.push_back(QDir::fromNativeSeparators(to_qstring(it->path().lexically_relative(root))).toStdString());
    // Sorting makes the result independent of directory order; non-ASCII names sort after ASCII by
    // byte value.
    std::sort(entries.begin(), entries.end());
    return entries;
}

ContentScenario::ContentScenario(const std::vector<std::string>& ranged)
    : install(home_.path("games/wow"))
    , temp_root(home_.path("tmp"))
    , server(ranged)
{
    // put() only stores bodies; the manifest itself is not served until publish().
    manifest = {
        {"realmlist_templates", {{"lan", "/realmlist/lan.wtf"}, {"tailscale", "/realmlist/tailscale.wtf"}}},
        {"motd_url", "/motd.txt"},
    };
    server.put("/realmlist/lan.wtf", "set realmlist lan.example\n");
    server.put("/realmlist/tailscale.wtf", "set realmlist tailscale.example\n");
    server.put("/motd.txt", "Welcome back.");
    set_pack("minimal", {{"Interface/AddOns/Mini/Mini.toc", "## Title: Mini"}});
    set_pack("full", {{"Interface/AddOns/Full/Full.toc", "## Title: Full"}});
}

std::string ContentScenario::set_client(const std::vector<ZipMember>& members)
{
    const std::string bytes = zip_bytes(members);
    // Replaces any earlier client entry; size is the archive's byte count.
    manifest["client"] = {{"url", "/client/client.zip"}, {"sha256", sha256_hex(bytes)}, {"size", bytes.size()}};
    server.put("/client/client.zip", bytes);
    return bytes;
}

std::string ContentScenario::add_update(const std::string& id, const std::vector<ZipMember>& members,
                                        const std::string& file, const std::string& released_at)
{
    const std::string bytes = zip_bytes(members);
    // Entries are appended in call order, so the manifest lists updates in the order tests add
    // them.
    manifest["updates"].push_back({{"id", id},
                                   {"name", "Patch " + id},
                                   {"url", "/updates/" + file},
                                   {"sha256", sha256_hex(bytes)},
                                   {"size", bytes.size()},
                                   {"released_at", released_at}});
    server.put("/updates/" + file, bytes);
    return bytes;
}

std::string ContentScenario::set_pack(const std::string& profile, const std::vector<ZipMember>& members, bool with_hash)
{
    const std::string bytes = zip_bytes(members);
    Settings entry = {{"url", "/addons/" + profile + ".zip"}, {"size", bytes.size()}};
    if (with_hash)
        entry["sha256"] = sha256_hex(bytes);
    manifest["addon_profiles"][profile] = entry;
    server.put("/addons/" + profile + ".zip", bytes);
    return bytes;
}

void ContentScenario::publish()
{
    server.put_manifest(manifest);
}

// Publishing first means manifest edits made before run() are what the job sees.
JobResult ContentScenario::run(const QString& profile)
{
    publish();
    return run_job(install, profile, config());
}

DeliveryConfig ContentScenario::config() const
{
    // Built fresh on each call, so it always carries the server's current base URL and an empty
    // manifest key.
    return test_config(server.base_url(), temp_root);
}

std::vector<ZipMember> flat_client()
{
    return {{"Wow.exe", "MZ client"}, {"Data/common.MPQ", "mpq bytes"}};
}

void put_client_exe(const std::filesystem::path& install)
{
    write_bytes(install / "Wow.exe", "MZ");
}

std::vector<std::string> update_lines(int k, int n, const std::string& name)
{
    // Example: k 1, n 2, name "Patch u1" gives "status Downloading update 1/2: Patch u1...",
    // "progress 0..100", then the verify and apply statuses and a lone "progress 0".
    const std::string of = std::to_string(k) + "/" + std::to_string(n);
    return {"status Downloading update " + of + ": " + name + "...", "progress 0..100",
            "status Verifying update " + of + "...", "status Applying update " + of + "...", "progress 0"};
}

JobResult run_and_stop(const ContentScenario& s, DeliveryConfig config, const std::function<bool()>& started,
                       std::chrono::steady_clock::duration& after_stop)
{
    JobResult result;
    // The job captures config by reference, so the stop flag set below reaches the same config it
    // runs with; result is only read after join().
    std::thread job([&] { result = run_job(s.install, QStringLiteral("minimal"), config); });
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Polls every 10 ms for at most 20 s; the stop flag is set even if started never held.
    while (!started() && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const auto asked = std::chrono::steady_clock::now();
    config.stop->store(true);
    job.join();
    // after_stop measures from the stop request to the job thread's end.
    after_stop = std::chrono::steady_clock::now() - asked;
    return result;
}
