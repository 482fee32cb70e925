/*
 * Applies the manifest's pending updates one at a time and installs add-on packs named by profile.
 * For each update, apply_updates plans a delta against the install folder. If the update has an
 * index, and either nothing needs downloading or the server serves ranges, it fetches only the
 * changed members. Otherwise it installs the whole archive through ArchiveInstall and then deletes
 * the files the plan lists as removals. After each update the applied map is written into the
 * caller's settings and into the saved config before the next update starts. pack_entry finds a
 * profile's pack in the manifest, and install_pack unpacks it.
 */
#include "update_steps.h"

#include "archive_index.h"
#include "archive_install.h"
#include "delivery_log.h"
#include "file_commit.h"
#include "install_record.h"
#include "job_context.h"
#include "launcher_error.h"
#include "manifest.h"
#include "member_update.h"
#include "path_text.h"
#include "pending_updates.h"
#include "range_fetch.h"
#include "remote_directory.h"
#include "same_file_groups.h"
#include "update_delta.h"
#include "worker_manifest_fields.h"

#include <memory>
#include <system_error>
#include <vector>

namespace {

void remove_files(const std::filesystem::path& folder, const std::vector<std::filesystem::path>& removals)
{
    // An empty list returns before any FileCommit is created. Otherwise every removal is queued on
    // one FileCommit and carried out by its single commit().
    if (removals.empty())
        return;
    FileCommit commit(folder);
    for (const std::filesystem::path& removal : removals)
        commit.remove(removal);
    commit.commit();
}

} // namespace

bool apply_updates(const JobContext& context, ArchiveInstall& archives, const std::filesystem::path& folder,
                   Settings& settings, bool fresh_record)
{
    // applied maps ids to their recorded times. Entries already in it are not offered as pending.
    // With none pending, the function returns false and leaves both settings and the saved config
    // untouched.
    Settings applied = recorded_applied_updates(settings);
    std::vector<const Settings*> entries = pending_update_entries(context.manifest(), applied);
    if (entries.empty())
        return false;
    qCInfo(lcJobs) << entries.size() << "updates pending";
    // From here on the loop uses updates.entries rather than entries. It reads deltas,
    // archives[index] and indexes[index] at the same position as the entry, so these lists must
    // line up.
    const PendingUpdates updates = read_pending_updates(context.base_url(), std::move(entries),
                                                        context.document_timeouts(std::chrono::seconds(10)));
    const std::vector<const Settings*>& pending = updates.entries;
    const std::vector<PendingDelta>& deltas = updates.deltas;
    // The folder is made absolute and canonical as far as it exists, so the delta plan and the
    // writes see paths in one form.
    const std::filesystem::path root = std::filesystem::weakly_canonical(std::filesystem::absolute(folder));

    const std::string total = std::to_string(pending.size());
    for (std::size_t index = 0; index < pending.size(); ++index) {
        // The stop flag is checked between updates, so a stop lands after the previous update has
        // been recorded.
        throw_if_stopped(context.stop());
        const Settings& entry = *pending[index];
        // k counts from 1 for the status text: the second of three updates reads "2/3".
        const std::string k = std::to_string(index + 1);
        const std::string id = update_id(entry);
        std::string name = entry_text(entry, "name");
        if (name.empty())
            name = id;
        const std::string path = trimmed_text(entry_text(entry, "url"));
        const ArchiveSteps steps{"Downloading update " + k + "/" + total + ": " + name + "...",
                                 "Verifying update " + k + "/" + total + "...",
                                 "Applying update " + k + "/" + total + "...",
                                 "ehl_updates_",
                                 archive_name_for_id(id),
                                 true};

        context.status(steps.downloading);
        context.progress(0);
        // The first plan is built from InstalledFiles constructed with true. The retry below uses
        // one constructed without it, which the log line calls planning by hashes.
        InstalledFiles installed(context.stop(), true);
        UpdateDelta delta = plan_update_delta(root, deltas, index, installed, file_names_ignore_case());
        const std::string& url = updates.archives[index].url;
        // Short-circuiting means serves_ranges is only asked when the delta has bytes to download.
        // Without an index for this update, the whole archive is always used.
        if (updates.indexes[index] && (delta.bytes == 0 || serves_ranges(url, context.transfer_timeouts()))) {
            qCInfo(lcJobs).noquote() << "Update" << QString::fromStdString(id) << "member by member:"
                                     << QString::fromStdString(update_ready_text(delta.files(), delta.bytes));
            try {
                apply_update_delta(context, url, *updates.indexes[index], delta, root,
                                   {steps.verifying, steps.extracting});
            } catch (const PatchBaseDiffers&) {
                qCInfo(lcJobs) << "A file of a patch base's size is not that base: planning again by hashes";
                InstalledFiles hashed(context.stop());
                delta = plan_update_delta(root, deltas, index, hashed, file_names_ignore_case());
                apply_update_delta(context, url, *updates.indexes[index], delta, root,
                                   {steps.verifying, steps.extracting});
            }
        } else {
            // On the whole-archive route, the archive is installed first and the removals from the
            // plan are deleted afterwards.
            archives.install(entry, path, steps);
            remove_files(root, delta.removals);
        }

        applied[id] = applied_time_for(entry);
        set_applied_updates(settings, applied);
        // The save runs after every update. With fresh_record, each save calls
        // start_install_record before the applied map and folder are set.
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

// The profile must be a key of an object named addon_profiles. A missing key, or a value that is
// not an object, gives the same "Unknown profile" error.
const Settings& pack_entry(const Settings& manifest, const std::string& profile)
{
    const auto profiles = manifest.find("addon_profiles");
    if (profiles == manifest.end() || !profiles->is_object() || !profiles->contains(profile))
        throw LauncherError("Unknown profile '" + profile + "' in manifest.");
    const Settings& pack = profiles->at(profile);
    // required_url is called only for its check on the pack's url; its result is not used.
    required_url(pack, "add-on pack '" + profile + "'");
    return pack;
}

std::string install_pack(ArchiveInstall& archives, const Settings& pack, const std::string& profile)
{
    // The archive is named after the profile: profile "hd" downloads as "hd_addons.zip". The
    // result is whatever archives.install returns.
    return archives.install(pack, entry_text(pack, "url"),
                            {"Downloading addons (" + profile + ")...", "Verifying addons...", "Installing addons...",
                             "ehl_addons_", profile + "_addons.zip"});
}
