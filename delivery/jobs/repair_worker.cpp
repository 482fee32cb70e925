#include "repair_worker.h"

#include "file_commit.h"
#include "install_record.h"
#include "launcher_error.h"
#include "locations.h"
#include "manifest.h"
#include "member_fetch.h"
#include "path_text.h"
#include "pool_handoff.h"
#include "realmlist.h"
#include "remote_directory.h"
#include "running_game.h"
#include "sha256.h"
#include "signed_manifest.h"
#include "transfer_progress.h"
#include "update_servers.h"
#include "worker_manifest_fields.h"

#include <QDir>

#include <algorithm>
#include <utility>

namespace fs = std::filesystem;

namespace {

constexpr std::chrono::milliseconds STATUS_INTERVAL{250};

std::string files_text(std::size_t count)
{
    return thousands_text(count) + (count == 1 ? " file" : " files");
}

std::string bytes_text(std::uint64_t bytes)
{
    return byte_size_text(static_cast<double>(bytes)).toStdString();
}

int percent_of(std::uint64_t part, std::uint64_t whole)
{
    return whole == 0 ? 100 : static_cast<int>(std::min<std::uint64_t>(100, part * 100 / whole));
}

} // namespace

// The same in every locale, as the rest of the launcher's texts are English.
std::string thousands_text(std::uint64_t number)
{
    // Built forwards rather than by inserting: GCC 12 at -O3 warns about the insert's overlapping copy.
    const std::string digits = std::to_string(number);
    std::string text;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0)
            text += ',';
        text += digits[i];
    }
    return text;
}

RepairWorker::RepairWorker(std::filesystem::path install_dir, WorkerSignals* job_signals, DeliveryConfig config)
    : wow_path_(std::move(install_dir))
    , job_signals_(job_signals)
    , config_(std::move(config))
{
    pool_handoff_release(this);
}

void RepairWorker::run()
{
    pool_handoff_acquire(this);
    run_job_steps(job_signals_, "Repair", [this] { _run_steps(); });
    downloaded_.clear();
}

// Settings are only read: a repair brings back what the recorded install holds, and records nothing new.
void RepairWorker::_run_steps()
{
    throw_if_stopped(_stop());
    refuse_while_game_runs(wow_path_);
    finish_interrupted_commits(wow_path_);
    if (!has_wow_exe(wow_path_))
        throw LauncherError(std::string(WOW_EXE_NAME) + " not found in " + normal_path_text(wow_path_).toStdString() +
                            ": there is no installed client to repair. Install it first.");
    _status("Connecting to update server...");
    const std::string base_url = pick_update_base_url(config_.base_urls, config_.server_timeout, _stop());
    _status("Fetching manifest...");
    const Settings manifest =
        read_trusted_manifest(base_url, _fetch_timeouts(std::chrono::seconds(10)), config_.manifest_key).manifest;
    if (manifest_lacks(manifest, "client"))
        throw LauncherError("The manifest has no client.zip to check the install folder against.");
    // What another folder's install recorded is not this folder's to bring back.
    const Settings settings = install_record_for(load_config(), wow_path_);

    _status("Reading archive indexes...");
    _progress(0);
    RepairSource client = _source(base_url, manifest.at("client"), "client entry");
    std::vector<RepairSource> updates;
    for (const Settings& entry : applied_update_entries(manifest, settings))
        updates.push_back(_source(base_url, entry, "update '" + update_id(entry) + "'"));
    // A pack the manifest has replaced since is the next update's to install, not this repair's to restore.
    std::optional<RepairSource> pack;
    const std::string profile = lower_text(entry_text(settings, "profile"));
    const std::string recorded = recorded_pack_hash(settings);
    if (!profile.empty() && !recorded.empty() && recorded == remote_pack_hash(manifest, profile))
        pack = _source(base_url, manifest.at("addon_profiles").at(profile), "add-on pack '" + profile + "'");

    const RepairPlan plan = plan_repair(wow_path_, std::move(client), std::move(updates), std::move(pack));
    const DamagedFiles damaged = _check_files(plan);
    if (damaged.files.empty()) {
        _write_realmlist(base_url, manifest);
        _progress(100);
        emit job_signals_->done(true, QString::fromStdString("All " + files_text(plan.files.size()) + " are intact."));
        return;
    }

    _status("Repairing " + files_text(damaged.files.size()) + " (" + bytes_text(damaged.compressed_bytes) + ")...");
    _progress(0);
    _repair_files(plan, damaged);
    _write_realmlist(base_url, manifest);
    _progress(100);
    emit job_signals_->done(true, QString::fromStdString("Repaired " + files_text(damaged.files.size()) + " (" +
                                                         bytes_text(static_cast<std::uint64_t>(downloaded_bytes_)) +
                                                         " downloaded)."));
}

RepairSource RepairWorker::_source(const std::string& base_url, const Settings& entry, const std::string& what)
{
    throw_if_stopped(_stop());
    const PublishedArchive published = published_archive(base_url, entry, trimmed_text(required_url(entry, what)));
    const std::string& url = published.url;
    const std::optional<long long>& size = published.size;
    const std::string& sha256 = published.sha256;
    if (!published.index_url.empty() && !published.index_sha256.empty())
        return {url, fetch_published_index(published, _transfer_timeouts())};
    // The directory at the archive's end is the server's word alone; a signed manifest pins only the whole archive.
    std::optional<long long> archive_size = size;
    if (const std::optional<ZipDirectory> directory =
            config_.manifest_key.empty() ? read_remote_directory(url, _transfer_timeouts(), archive_size)
                                         : std::nullopt) {
        if (size && archive_size != size)
            throw LauncherError("The archive at " + url + " is not the size the manifest names.");
        ArchiveIndex index = index_from_directory(*directory);
        index.archive_sha256 = sha256; // checks the whole archive should the server stop serving ranges
        return {url, std::move(index)};
    }
    return {url, _downloaded_index(url, size, sha256)};
}

ArchiveIndex RepairWorker::_downloaded_index(const std::string& url, std::optional<long long> size,
                                             const std::string& sha256)
{
    Downloaded download{url, std::make_unique<InstallTempDir>(config_.temp_root, "ehl_repair_"), {}};
    download.file = download.folder->file("archive.zip");
    Downloader downloader([](int) {}, config_.tuning, _stop());
    downloader.set_byte_progress(
        [this](long long received, long long total) { emit job_signals_->transfer(received, total); });
    downloader._download_with_progress(url, download.file, size);
    downloader._verify_size_and_sha(download.file, size, sha256);
    downloaded_bytes_ += static_cast<long long>(fs::file_size(download.file));
    ArchiveIndex index = index_archive(download.file);
    downloaded_.push_back(std::move(download));
    return index;
}

DamagedFiles RepairWorker::_check_files(const RepairPlan& plan)
{
    const std::string total = thousands_text(plan.files.size());
    auto last = std::chrono::steady_clock::now() - STATUS_INTERVAL;
    const auto progress = [&](std::size_t checked, std::size_t all) {
        const auto now = std::chrono::steady_clock::now();
        if (checked != all && now - last < STATUS_INTERVAL)
            return;
        last = now;
        _status("Checking files... (" + thousands_text(checked) + " of " + total + ")");
        _progress(percent_of(checked, all));
    };
    progress(0, plan.files.size());
    return find_damaged_files(plan, progress, _stop());
}

void RepairWorker::_repair_files(const RepairPlan& plan, const DamagedFiles& damaged)
{
    std::vector<std::vector<MemberToFetch>> by_source(plan.sources.size());
    for (const std::size_t i : damaged.files)
        by_source[plan.files[i].source].push_back({plan.files[i].member, plan.files[i].target});

    if (!config_.temp_root.empty())
        safe_mkdir(config_.temp_root); // where an archive goes should the server ignore Range
    const fs::path install_root = fs::weakly_canonical(fs::absolute(wow_path_));
    std::uint64_t done = 0;
    for (std::size_t s = 0; s < plan.sources.size(); ++s) {
        const std::vector<MemberToFetch>& members = by_source[s];
        if (members.empty())
            continue;
        throw_if_stopped(_stop());
        const RepairSource& source = plan.sources[s];
        std::uint64_t share = 0;
        for (const MemberToFetch& fetch : members)
            share += fetch.member.compressed_size;
        const auto kept = std::find_if(downloaded_.begin(), downloaded_.end(),
                                       [&](const Downloaded& d) { return d.url == source.url; });
        if (kept != downloaded_.end()) {
            unpack_members_from_file(kept->file, members, _stop(), install_root);
        } else {
            MemberFetchOptions options;
            options.timeouts = _transfer_timeouts();
            options.archive_size = source.index.archive_size;
            options.archive_sha256 = source.index.archive_sha256;
            options.temp_root = config_.temp_root;
            options.root = install_root;
            options.progress = [&](long long received, long long total) {
                const auto part =
                    total > 0 ? static_cast<std::uint64_t>(received) * share / static_cast<std::uint64_t>(total) : 0;
                _progress(percent_of(done + std::min(part, share), damaged.compressed_bytes));
                emit job_signals_->transfer(received, total);
            };
            downloaded_bytes_ += fetch_members(source.url, members, options).bytes_downloaded;
        }
        done += share;
        _progress(percent_of(done, damaged.compressed_bytes));
    }
}

void RepairWorker::_write_realmlist(const std::string& base_url, const Settings& manifest)
{
    throw_if_stopped(_stop());
    _status("Writing realmlist...");
    const std::string mode = choose_mode_for_base(base_url);
    write_realmlist_from_template(wow_path_, base_url, manifest, mode, _fetch_timeouts(std::chrono::seconds(8)),
                                  required_template_sha256(config_.manifest_key, manifest, mode));
}

HttpTimeouts RepairWorker::_fetch_timeouts(std::chrono::milliseconds wait) const
{
    return HttpTimeouts{wait, wait, config_.fetch_deadline, _stop()};
}

HttpTimeouts RepairWorker::_transfer_timeouts() const
{
    return HttpTimeouts{config_.tuning.connect_timeout, config_.tuning.read_timeout, {}, _stop()};
}

void RepairWorker::_status(const std::string& text)
{
    emit job_signals_->status(QString::fromStdString(text));
}

void RepairWorker::_progress(int percent)
{
    emit job_signals_->progress(percent);
}
