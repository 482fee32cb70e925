/*
 * Updates an install folder by fetching changed members and patch files from the archive in one
 * commit, applying the patches in the staging folder and swapping everything in together. Patches
 * travel as scratch members after the plain ones, so before_commit finds each patch's file by its
 * index. Free space is checked before any download, sized from the staging room plus each patch's
 * output. Returns the bytes downloaded.
 */
#include "member_update.h"

#include "delivery_log.h"
#include "file_commit.h"
#include "free_space.h"
#include "job_context.h"
#include "kept_members.h"
#include "member_fetch.h"
#include "sha256.h"

#include <algorithm>

namespace fs = std::filesystem;

long long apply_update_delta(const JobContext& context, const std::string& url, const ArchiveIndex& index,
                             const UpdateDelta& delta, const fs::path& folder, const UpdateStepTexts& texts)
{
    // The patches come with the members, into the same staging folder, and are applied there before the swap.
    std::vector<MemberToFetch> members = delta.members;
    // Patches follow delta.members, so patch i's scratch file is scratch[first_patch + i]; with 3
    // members and 2 patches, the patches sit at 3 and 4.
    const std::size_t first_patch = members.size();
    for (const PatchToApply& patch : delta.patches)
        members.push_back({patch.patch, patch.target, true});

    // The room the update takes while it is staged: what it fetches and keeps, and the files its patches make.
    std::vector<std::uint64_t> room = staging_room(members, KeptMembers(folder), disk_makes_hard_links(folder));
    // Each patch's result is staged as a file too, so its produced size adds to the need.
    for (const PatchToApply& patch : delta.patches)
        room.push_back(patch.produced.size);
    const SpaceNeed need{folder, space_need_of(room)};
    check_free_space({need}, context.config().free_space);

    const auto total = static_cast<long long>(delta.bytes);
    MemberFetchOptions options;
    options.timeouts = context.transfer_timeouts();
    context.use_sources(options, url);
    options.archive_size = index.archive_size;
    options.archive_sha256 = index.archive_sha256;
    options.temp_root = context.config().temp_root;
    options.root = folder;
    // Received bytes can pass delta.bytes, since merged spans include their gaps, so they are
    // clamped; a total of 0 shows as 100 percent.
    options.progress = [&](long long received, long long) {
        const long long so_far = std::min(received, total);
        context.transfer(so_far, total);
        context.progress(total > 0 ? static_cast<int>(so_far * 100 / total) : 100);
    };
    // Runs inside fetch_members just before the swap; a throw here abandons the commit.
    options.before_commit = [&](FileCommit& commit, const std::vector<fs::path>& scratch) {
        context.status(texts.verifying);
        for (std::size_t i = 0; i < delta.patches.size(); ++i) {
            const PatchToApply& patch = delta.patches[i];
            try {
                apply_binary_patch(patch.target, scratch.at(first_patch + i), commit.stage(patch.target),
                                   patch.produced.size, patch.produced.sha256, context.stop());
            } catch (const JobStopped&) {
                throw;
            } catch (const DiskFull&) {
                throw;
            } catch (const LauncherError&) {
                // When a patch fails, the target is hashed: if it is not the patch's base,
                // PatchBaseDiffers is thrown instead.
                if (sha256_file(patch.target, context.stop()) != patch.base_sha256)
                    throw PatchBaseDiffers();
                throw;
            }
        }
        // Removals and new folders join the same commit, so they happen with the swap.
        for (const fs::path& removal : delta.removals)
            commit.remove(removal);
        for (const fs::path& made : delta.folders)
            commit.add_folder(made);
        context.status(texts.applying);
        context.progress(0);
    };
    long long fetched = 0;
    try {
        fetched = fetch_members(url, members, options).bytes_downloaded;
    } catch (const DiskFull& full) {
        qCWarning(lcJobs).noquote() << full.what();
        throw disk_full_error(need, context.config().free_space);
    }
    qCInfo(lcJobs).noquote() << "Updated" << delta.members.size() << "files from their members," << delta.patches.size()
                             << "by patches, removed" << delta.removals.size() << ";" << fetched << "bytes fetched";
    return fetched;
}
