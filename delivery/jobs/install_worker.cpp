#include "install_worker.h"

#include "delivery_log.h"
#include "file_commit.h"
#include "install_record.h"
#include "launcher_error.h"
#include "manifest.h"
#include "path_text.h"
#include "pool_handoff.h"
#include "realmlist.h"
#include "running_game.h"
#include "signed_manifest.h"
#include "update_servers.h"
#include "worker_manifest_fields.h"

#include <QGuiApplication>
#include <QScreen>

#include <utility>

namespace {

QSize primary_screen_size()
{
    const auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    const QScreen* screen = app ? QGuiApplication::primaryScreen() : nullptr;
    if (!screen)
        return QSize(1920, 1080);
    return screen->geometry().size();
}

std::string job_profile(const QString& profile)
{
    const std::string text = profile.toLower().toStdString();
    return text.empty() ? std::string("minimal") : text;
}

} // namespace

InstallerWorker::InstallerWorker(std::filesystem::path install_dir, QString profile_text, WorkerSignals* signals_object,
                                 DeliveryConfig config)
    : wow_path(std::move(install_dir))
    , profile(job_profile(profile_text))
    , job_signals(signals_object)
    , screen_size(primary_screen_size())
    , config_(std::move(config))
    , downloader_([this](int percent) { _progress(percent); }, config_.tuning, config_.stop.get())
{
    downloader_.set_byte_progress(
        [this](long long received, long long total) { emit job_signals->transfer(received, total); });
    pool_handoff_release(this);
}

void InstallerWorker::run()
{
    pool_handoff_acquire(this);
    run_job_steps(job_signals, "Install", [this] { _run_steps(); });
}

void InstallerWorker::_run_steps()
{
    throw_if_stopped(_stop());
    _status("Connecting to update server...");
    const std::string base_url = pick_update_base_url(config_.base_urls, config_.server_timeout, _stop());
    const std::string mode = choose_mode_for_base(base_url);

    _status("Fetching manifest...");
    const AcceptedManifest accepted =
        read_trusted_manifest(base_url, _fetch_timeouts(std::chrono::seconds(10)), config_.manifest_key);
    const Settings& manifest = accepted.manifest;
    const std::optional<std::string> motd = _fetch_motd(base_url, manifest);
    // A signed template is checked before anything is installed, so that a swapped one changes nothing.
    const auto fetch_template = [&] {
        return fetch_realmlist_template(base_url, manifest, mode, _fetch_timeouts(std::chrono::seconds(8)),
                                        required_template_sha256(config_.manifest_key, manifest, mode));
    };
    const std::optional<std::string> signed_template =
        config_.manifest_key.empty() ? std::nullopt : std::optional<std::string>(fetch_template());
    const auto write_template = [&] {
        write_realmlist(wow_path, signed_template ? *signed_template : fetch_template());
    };
    const auto store_motd = [&motd](Settings& current) {
        if (motd)
            current["last_motd"] = *motd;
    };

    throw_if_stopped(_stop());
    refuse_while_game_runs(wow_path);
    finish_interrupted_commits(wow_path);
    const bool installed_client = _ensure_client_present(base_url, manifest);

    throw_if_stopped(_stop());
    Settings settings = load_config();
    const auto locked = settings.find("profile_locked");
    const bool was_locked = locked != settings.end() && settings_truthy(*locked);
    // Updates recorded for another folder, or before the client was installed anew, are not in this one.
    const bool record_here = !installed_client && install_record_describes(settings, wow_path);
    if (!record_here) {
        start_install_record(settings, wow_path);
        fresh_record_ = true;
        qCInfo(lcJobs).noquote() << "The settings' record of applied updates does not describe"
                                 << normal_path_text(wow_path) << ": every update is pending";
    }

    const bool applied_any = _apply_updates(base_url, manifest, settings);
    throw_if_stopped(_stop());

    const auto profiles = manifest.find("addon_profiles");
    if (profiles == manifest.end() || !profiles->is_object() || !profiles->contains(profile))
        throw LauncherError("Unknown profile '" + profile + "' in manifest.");
    const Settings& pack = profiles->at(profile);
    required_url(pack, "add-on pack '" + profile + "'");

    const std::string local_hash = recorded_pack_hash(settings);
    const std::string remote_hash = remote_pack_hash(manifest, profile);
    const bool pack_changed = !local_hash.empty() && !remote_hash.empty() && local_hash != remote_hash;
    const std::string install_text = normal_path_text(wow_path).toStdString();

    if (applied_any && !pack_changed && was_locked && record_here) {
        _status("Updates applied. Refreshing realmlist...");
        write_template();
        throw_if_stopped(_stop());
        accepted.record();
        update_config([&](Settings& current) {
            current[INSTALLED_FOLDER_KEY] = install_text;
            current["wow_path"] = install_text;
            current["profile"] = profile;
            current["profile_locked"] = true;
            store_motd(current);
        });
        qCInfo(lcJobs).noquote() << "Recorded in the settings: folder" << QString::fromStdString(install_text)
                                 << "profile" << QString::fromStdString(profile) << "(locked)";
        _progress(100);
        emit job_signals->done(true, QStringLiteral("Update applied successfully."));
        return;
    }

    const std::string pack_hash = _install_addons(base_url, pack);
    throw_if_stopped(_stop());
    _status("Writing realmlist...");
    write_template();
    throw_if_stopped(_stop());
    accepted.record();
    update_config([&](Settings& current) {
        current[INSTALLED_FOLDER_KEY] = install_text;
        current["wow_path"] = install_text;
        current["profile"] = profile;
        current["profile_locked"] = true;
        current["installed_pack_sha256"] = pack_hash;
        current["installed_addons_sha256"] = pack_hash;
        current["applied_updates"] = settings["applied_updates"];
        store_motd(current);
    });
    qCInfo(lcJobs).noquote() << "Recorded in the settings: folder" << QString::fromStdString(install_text) << "profile"
                             << QString::fromStdString(profile) << "(locked), pack" << QString::fromStdString(pack_hash)
                             << "," << settings["applied_updates"].size() << "applied updates";
    _progress(100);
    emit job_signals->done(true, QString::fromStdString("Installed/updated '" + profile + "' successfully."));
}

HttpTimeouts InstallerWorker::_fetch_timeouts(std::chrono::milliseconds wait) const
{
    return HttpTimeouts{wait, wait, config_.fetch_deadline, _stop()};
}

std::string InstallerWorker::_install_addons(const std::string& base_url, const Settings& pack)
{
    return _install_archive(base_url, pack, entry_text(pack, "url"),
                            {"Downloading addons (" + profile + ")...", "Verifying addons...", "Installing addons...",
                             "ehl_addons_", profile + "_addons.zip"});
}

void InstallerWorker::_download_with_progress(const std::string& url, const std::filesystem::path& dest,
                                              std::optional<long long> expected_size)
{
    downloader_._download_with_progress(url, dest, expected_size);
}

void InstallerWorker::_verify_size_and_sha(const std::filesystem::path& file, std::optional<long long> expected_size,
                                           const std::string& expected_sha256)
{
    downloader_._verify_size_and_sha(file, expected_size, expected_sha256);
}

void InstallerWorker::_status(const std::string& text)
{
    emit job_signals->status(QString::fromStdString(text));
}

void InstallerWorker::_progress(int percent)
{
    emit job_signals->progress(percent);
}
