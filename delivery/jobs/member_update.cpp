#include "member_update.h"

#include "delivery_log.h"
#include "file_commit.h"
#include "install_temp_dir.h"
#include "job_context.h"
#include "member_fetch.h"
#include "path_text.h"

#include <algorithm>

namespace fs = std::filesystem;

long long apply_update_delta(const JobContext& context, const std::string& url, const ArchiveIndex& index,
                             const UpdateDelta& delta, const fs::path& folder, const UpdateStepTexts& texts)
{
    const DeliveryConfig& config = context.config();
    const auto total = static_cast<long long>(delta.bytes);
    long long before = 0;
    const auto options_for = [&](const fs::path& root) {
        MemberFetchOptions options;
        options.timeouts = context.transfer_timeouts();
        options.archive_size = index.archive_size;
        options.archive_sha256 = index.archive_sha256;
        options.temp_root = config.temp_root;
        options.root = root;
        options.progress = [&, total](long long received, long long) {
            const long long so_far = std::min(before + received, total);
            context.transfer(so_far, total);
            context.progress(total > 0 ? static_cast<int>(so_far * 100 / total) : 100);
        };
        return options;
    };

    // The patches land beside the job's other downloads; each is read through the member reader like any member.
    const InstallTempDir temp(config.temp_root, "ehl_patches_");
    const fs::path patch_root = fs::weakly_canonical(temp.path());
    std::vector<MemberToFetch> patches;
    for (std::size_t i = 0; i < delta.patches.size(); ++i)
        patches.push_back({delta.patches[i].patch, patch_root / path_from_utf8("patch-" + std::to_string(i))});
    long long fetched = 0;
    if (!patches.empty()) {
        fetched += fetch_members(url, patches, options_for(patch_root)).bytes_downloaded;
        before = fetched;
    }

    MemberFetchOptions options = options_for(folder);
    options.before_commit = [&](FileCommit& commit) {
        context.status(texts.verifying);
        for (std::size_t i = 0; i < delta.patches.size(); ++i) {
            const PatchToApply& patch = delta.patches[i];
            apply_binary_patch(patch.target, patches[i].target, commit.stage(patch.target), patch.produced.size,
                               patch.produced.sha256, context.stop());
        }
        for (const fs::path& removal : delta.removals)
            commit.remove(removal);
        for (const fs::path& made : delta.folders)
            commit.add_folder(made);
        context.status(texts.applying);
        context.progress(0);
    };
    fetched += fetch_members(url, delta.members, options).bytes_downloaded;
    qCInfo(lcJobs).noquote() << "Updated" << delta.members.size() << "files from their members," << delta.patches.size()
                             << "by patches, removed" << delta.removals.size() << ";" << fetched << "bytes fetched";
    return fetched;
}
