#include "update_steps.h"

#include "archive_install.h"
#include "delivery_log.h"
#include "install_record.h"
#include "job_context.h"
#include "launcher_error.h"
#include "manifest.h"
#include "path_text.h"
#include "worker_manifest_fields.h"

#include <system_error>
#include <vector>

bool apply_updates(const JobContext& context, ArchiveInstall& archives, const std::filesystem::path& folder,
                   Settings& settings, bool fresh_record)
{
    const Settings& manifest = context.manifest();
    Settings applied = recorded_applied_updates(settings);

    if (manifest_lacks(manifest, "updates"))
        return false;
    const Settings& updates = manifest.at("updates");
    if (!updates.is_array())
        throw LauncherError("Manifest 'updates' is not a list.");

    std::vector<const Settings*> pending;
    for (const Settings& entry : updates) {
        if (!entry.is_object())
            throw LauncherError("Manifest holds an update entry that is not an object.");
        if (pending_state(entry, applied) == PendingState::pending)
            pending.push_back(&entry);
    }
    if (pending.empty())
        return false;
    qCInfo(lcJobs) << pending.size() << "of" << updates.size() << "updates pending";

    const std::string total = std::to_string(pending.size());
    for (std::size_t index = 0; index < pending.size(); ++index) {
        throw_if_stopped(context.stop());
        const Settings& entry = *pending[index];
        const std::string k = std::to_string(index + 1);
        const std::string id = update_id(entry);
        std::string name = entry_text(entry, "name");
        if (name.empty())
            name = id;
        const std::string path = trimmed_text(entry_text(entry, "url"));
        if (path.empty())
            throw LauncherError("Update '" + id + "' missing url in manifest.");

        archives.install(entry, path,
                         {"Downloading update " + k + "/" + total + ": " + name + "...",
                          "Verifying update " + k + "/" + total + "...", "Applying update " + k + "/" + total + "...",
                          "ehl_updates_", archive_name_for_id(id)});

        applied[id] = applied_time_for(entry);
        set_applied_updates(settings, applied);
        update_config([&](Settings& current) {
            if (fresh_record)
                start_install_record(current, folder);
            set_applied_updates(current, applied);
            set_recorded_folder(current, folder);
        });
        qCInfo(lcJobs).noquote() << "Update" << QString::fromStdString(id) << "applied and recorded";
    }
    return true;
}

const Settings& pack_entry(const Settings& manifest, const std::string& profile)
{
    const auto profiles = manifest.find("addon_profiles");
    if (profiles == manifest.end() || !profiles->is_object() || !profiles->contains(profile))
        throw LauncherError("Unknown profile '" + profile + "' in manifest.");
    const Settings& pack = profiles->at(profile);
    required_url(pack, "add-on pack '" + profile + "'");
    return pack;
}

std::string install_pack(ArchiveInstall& archives, const Settings& pack, const std::string& profile)
{
    return archives.install(pack, entry_text(pack, "url"),
                            {"Downloading addons (" + profile + ")...", "Verifying addons...", "Installing addons...",
                             "ehl_addons_", profile + "_addons.zip"});
}
