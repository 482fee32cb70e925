/*
 * Stages a newer launcher named by a signed manifest into a versions folder and keeps that folder
 * tidy. LauncherUpdateWorker, on the pool, picks a server, reads the signed manifest and refuses
 * when nothing newer, or a version that failed here before, is offered; stage_launcher then
 * downloads, verifies and extracts into a ".partial" folder, renames it whole, and only then names
 * it in the versions record. At start, note_launcher_came_up marks the running version healthy and
 * remove_unneeded_versions drops entries the record no longer needs. One mutex keeps staging and
 * clean-up from touching the folder at once.
 */
#include "launcher_update.h"

#include "app_log.h"
#include "delivery_log.h"
#include "downloader.h"
#include "launcher_error.h"
#include "path_text.h"
#include "pool_handoff.h"
#include "replace_file.h"
#include "update_servers.h"
#include "windows_names.h"
#include "zip_extract.h"

#include <QFile>
#include <QUuid>

#include <algorithm>
#include <mutex>

namespace fs = std::filesystem;

namespace {

// The start's clean-up runs on the pool beside a staging job: never in the same folder at once.
std::mutex& versions_folder_mutex()
{
    static std::mutex mutex;
    return mutex;
}

std::vector<std::string> entry_names(const fs::path& root)
{
    std::vector<std::string> names;
    std::error_code error;
    // Stops at the first error, so an unreadable root gives an empty or partial list.
    for (fs::directory_iterator it(root, error), end; !error && it != end; it.increment(error))
        names.push_back(utf8_file_name(it->path().filename()));
    return names;
}

void make_executable(const fs::path& file)
{
    std::error_code error;
    // Adds read and execute for everyone to the existing bits; a failure, as on a disk without
    // such bits, is ignored.
    fs::permissions(file,
                    fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec | fs::perms::owner_read |
                        fs::perms::group_read | fs::perms::others_read,
                    fs::perm_options::add, error);
}

} // namespace

std::optional<fs::path> versions_root_of(const fs::path& executable_dir, const std::string& running_version)
{
    const std::optional<fs::path> root = versions_root_above(executable_dir);
    if (!root || !is_version_text(running_version))
        return std::nullopt;
    const fs::path dir = executable_dir.lexically_normal();
    // A trailing separator leaves an empty file name after normalising, so the parent is taken:
    // "…/v1/" and "…/v1" both give "v1".
    const fs::path folder = dir.has_filename() ? dir : dir.parent_path();
    // The root counts only when the executable already runs from the folder of the running
    // version.
    return utf8_file_name(folder.filename()) == app_folder_name(running_version) ? root : std::nullopt;
}

bool folder_takes_writes(const fs::path& folder)
{
    const fs::path probe =
        folder / path_from_utf8(".write-check-" + QUuid::createUuid().toString(QUuid::Id128).toStdString());
    QFile file(to_qstring(probe));
    // The unique name and NewOnly make sure no existing file is opened or overwritten.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return false;
    const bool written = file.write("x", 1) == 1;
    file.close();
    // The probe is removed whether or not the byte was written.
    file.remove();
    return written;
}

std::string note_launcher_came_up(const fs::path& root, const std::string& running_version)
{
    const std::optional<LauncherVersions> record = read_launcher_versions(root);
    // Only a record naming the running version as current is touched; otherwise nothing is
    // reported.
    if (!record || record->current != running_version)
        return {};
    LauncherVersions next = mark_healthy(*record, running_version);
    const std::string rolled_back_from = next.rolled_back_from;
    next.rolled_back_from.clear();
    // write_launcher_versions returns a non-zero error on failure; then nothing is reported now,
    // so the rollback stays in the record to be reported next time.
    if (next != *record && write_launcher_versions(root, next))
        return {}; // said next time, when the record can keep that it was
    return rolled_back_from;
}

void remove_unneeded_versions(const fs::path& root)
{
    const std::lock_guard lock(versions_folder_mutex());
    const std::optional<LauncherVersions> record = read_launcher_versions(root);
    if (!record)
        return;
    // app_entries_to_remove chooses the names from the record; every other entry stays.
    for (const std::string& name : app_entries_to_remove(*record, entry_names(root)))
        remove_tree(root / path_from_utf8(name));
}

void stage_launcher(const fs::path& root, const PublishedLauncher& launcher, const std::string& base_url,
                    const std::string& running_version, const DeliveryConfig& config)
{
    const std::lock_guard lock(versions_folder_mutex());
    const StopFlag* stop = config.stop.get();
    const std::string folder_name = app_folder_name(launcher.version);
    const fs::path folder = root / path_from_utf8(folder_name);
    const fs::path executable = path_from_utf8(launcher_executable_name(running_on_windows()));
    std::error_code error;
    // A folder of that name is only ever made by the rename below, whole; anything else is started afresh.
    if (!fs::is_regular_file(folder / executable, error)) {
        const fs::path archive = root / path_from_utf8(folder_name + ".zip");
        const fs::path partial = root / path_from_utf8(folder_name + ".partial");
        // Leftovers of an attempt cut short are cleared before extracting again.
        remove_tree(partial);
        try {
            // The launcher fetches itself on its own: only with what the player's transfers leave.
            Downloader downloader([](int) {}, config.tuning, stop, TransferLane::background);
            downloader._download_with_progress(base_url + launcher.url, archive, launcher.size);
            // The archive must match the manifest's size and SHA-256 before anything is extracted
            // from it.
            downloader._verify_size_and_sha(archive, launcher.size, launcher.sha256);
            safe_extract_zip(archive, partial, stop, file_names_ignore_case(), false);
            // The executable must sit at the archive's top, since the folder is started through
            // that path.
            if (!fs::is_regular_file(partial / executable, error))
                throw LauncherError("The launcher archive " + launcher.version + " holds no " +
                                    launcher_executable_name(running_on_windows()) + " at its top.");
        } catch (...) {
            // Nothing half-made stays behind: the next check starts over.
            remove_tree(partial);
            fs::remove(archive, error);
            throw;
        }
        // Only after the folder is complete and executable is it renamed, so the versions folder
        // never holds a half-made version under its real name.
        make_executable(partial / executable);
        remove_tree(folder); // a folder of that name without the executable is no version to keep
        rename_patiently(partial, folder);
        fs::remove(archive, error);
    }
    // A missing or unreadable record starts from an empty one; switch_to names the new version
    // beside the running one.
    LauncherVersions record = read_launcher_versions(root).value_or(LauncherVersions{});
    // The new folder is used only once the record names it; a failed write throws, so the worker
    // reports a failure.
    if (const std::error_code refused =
            write_launcher_versions(root, switch_to(record, launcher.version, running_version)))
        throw LauncherError("Cannot name the new launcher in " +
                            normal_path_text(root / LAUNCHER_VERSIONS_FILE).toStdString() + ": " + refused.message() +
                            ".");
}

LauncherUpdateWorker::LauncherUpdateWorker(fs::path root, LauncherUpdateSignals* update_signals, DeliveryConfig config)
    : root_(std::move(root))
    , signals_(update_signals)
    , config_(std::move(config))
{
    // Paired with the pool_handoff_acquire at the start of run().
    pool_handoff_release(this);
}

void LauncherUpdateWorker::run()
{
    pool_handoff_acquire(this);
    std::string version;
    try {
        if (config_.manifest_key.empty())
            throw LauncherError("Only a launcher that checks the manifest's signature updates itself.");
        const StopFlag* stop = config_.stop.get();
        const std::string base_url = pick_update_base_url(config_.base_urls, config_.server_timeout, stop);
        const AcceptedManifest accepted = read_trusted_manifest(
            base_url, HttpTimeouts::document(std::chrono::seconds(6), config_.fetch_deadline, stop),
            config_.manifest_key);
        // A sequence of 0 is taken as a manifest that carries no signature, so no launcher is
        // taken from it.
        if (accepted.sequence == 0)
            throw LauncherError("The manifest is not signed.");
        const std::optional<PublishedLauncher> launcher =
            published_launcher(accepted.manifest, this_launcher_platform());
        // An empty offer and one that is not newer than the running launcher are refused alike.
        if (!launcher || !is_newer_version(launcher->version, config_.launcher_version))
            throw LauncherError("The server offers no newer launcher.");
        version = launcher->version;
        const std::optional<LauncherVersions> record = read_launcher_versions(root_);
        // A version listed as abandoned in the record is never staged again.
        if (record && std::find(record->abandoned.begin(), record->abandoned.end(), version) != record->abandoned.end())
            throw LauncherError("The launcher " + version + " did not start here before; it is not tried again.");
        stage_launcher(root_, *launcher, base_url, config_.launcher_version, config_);
    } catch (const std::exception& error) {
        qCWarning(lcJobs).noquote() << "Launcher update:" << QString::fromUtf8(error.what());
        emit signals_->failed(QString::fromStdString(version), QString::fromUtf8(error.what()));
        return;
    }
    qCInfo(lcJobs).noquote() << "Launcher" << QString::fromStdString(version) << "is ready; it starts next time.";
    emit signals_->ready(QString::fromStdString(version));
}
