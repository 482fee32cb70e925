/*
 * Installs each update entry of the manifest that pending_state does not find among the applied
 * ones, in manifest order, and writes the applied list to the stored settings right after each
 * one, so a job stopped halfway keeps every update it finished. Returns whether any update was
 * installed.
 */
#include "install_worker.h"

#include "delivery_log.h"
#include "install_record.h"
#include "launcher_error.h"
#include "manifest.h"
#include "path_text.h"
#include "worker_manifest_fields.h"

#include <system_error>
#include <vector>

bool InstallerWorker::_apply_updates(const std::string& base_url, const Settings& manifest, Settings& settings)
{
    // The applied list is rewritten in applied_updates_from's form, or started from an empty
    // Settings when missing, before the manifest is looked at; callers see it in that form even
    // when nothing is pending.
    const auto found = settings.find("applied_updates");
    settings["applied_updates"] = applied_updates_from(found != settings.end() ? *found : Settings());
    Settings& applied = settings["applied_updates"];

    if (manifest_lacks(manifest, "updates"))
        return false;
    const Settings& updates = manifest.at("updates");
    // A malformed list or entry stops the job before any download starts.
    if (!updates.is_array())
        throw LauncherError("Manifest 'updates' is not a list.");

    std::vector<const Settings*> pending;
    for (const Settings& entry : updates) {
        if (!entry.is_object())
            throw LauncherError("Manifest holds an update entry that is not an object.");
        // The pointers stay valid because `manifest` is const and outlives the loop.
        if (pending_state(entry, applied) == PendingState::pending)
            pending.push_back(&entry);
    }
    if (pending.empty())
        return false;
    qCInfo(lcJobs) << pending.size() << "of" << updates.size() << "updates pending";

    const std::string total = std::to_string(pending.size());
    for (std::size_t index = 0; index < pending.size(); ++index) {
        throw_if_stopped(_stop());
        const Settings& entry = *pending[index];
        // k counts from 1 for the messages: the second of three pending updates shows "Downloading
        // update 2/3: name...".
        const std::string k = std::to_string(index + 1);
        const std::string id = update_id(entry);
        std::string name = entry_text(entry, "name");
        if (name.empty())
            name = id;
        const std::string path = trimmed_text(entry_text(entry, "url"));
        if (path.empty())
            throw LauncherError("Update '" + id + "' missing url in manifest.");

        _install_archive(base_url, entry, path,
                         {"Downloading update " + k + "/" + total + ": " + name + "...",
                          "Verifying update " + k + "/" + total + "...", "Applying update " + k + "/" + total + "...",
                          "ehl_updates_", archive_name_for_id(id)});

        applied[id] = applied_time_for(entry);
        // The settings are written with a copy holding every update done so far, this one
        // included, so a stop before the next update loses nothing.
        const Settings snapshot = applied;
        const std::string folder = normal_path_text(wow_path).toStdString();
        update_config([&](Settings& current) {
            // With fresh_record_ set, the stored settings get a new install record for this folder
            // before the list is put in.
            if (fresh_record_)
                start_install_record(current, wow_path);
            current["applied_updates"] = snapshot;
            current[INSTALLED_FOLDER_KEY] = folder;
        });
        qCInfo(lcJobs).noquote() << "Update" << QString::fromStdString(id) << "applied and recorded";
    }
    return true;
}
