#pragma once

#include "launcher_versions.h"
#include "published_launcher.h"
#include "worker_config.h"
#include "worker_signals.h"

#include <QRunnable>

#include <filesystem>
#include <optional>
#include <string>

// A launcher that updates itself: it runs from ROOT/app-VERSION/ and its stub's record lies in ROOT. This is where
// its versions live, and how a new one gets there without touching the running one.

// ROOT when `executable_dir` is such a version folder of the running version; nothing for any other install.
std::optional<std::filesystem::path> versions_root_of(const std::filesystem::path& executable_dir,
                                                      const std::string& running_version);
// Whether a file can be made in `folder` right now (and is removed again).
bool folder_takes_writes(const std::filesystem::path& folder);

// Once the window is up and the settings are read: the running version came up. Returns the version the stub went
// back from, to be said once (the record forgets it), or "".
std::string note_launcher_came_up(const std::filesystem::path& root, const std::string& running_version);
// Removes what the record no longer needs: versions older than the previous one, abandoned ones, what an
// interrupted download left. Entries that refuse (a file held open) stay for the next start.
void remove_unneeded_versions(const std::filesystem::path& root);

// Makes `launcher` the version the stub starts next: downloads its archive next to the versions, checks size and
// SHA-256 against the signed manifest, unpacks it through the safe extraction into app-VERSION.partial, checks it
// holds the launcher's executable, renames it to app-VERSION and switches the record. Throws LauncherError.
void stage_launcher(const std::filesystem::path& root, const PublishedLauncher& launcher, const std::string& base_url,
                    const std::string& running_version, const DeliveryConfig& config);

// The background job: reads the manifest afresh (it must be signed, by the key this launcher trusts), and stages the
// launcher it offers for this platform when that is newer than the running one and was never given up on.
class LauncherUpdateWorker : public QRunnable {
public:
    LauncherUpdateWorker(std::filesystem::path root, LauncherUpdateSignals* update_signals, DeliveryConfig config);
    void run() override;

private:
    std::filesystem::path root_;
    LauncherUpdateSignals* signals_;
    DeliveryConfig config_;
};
