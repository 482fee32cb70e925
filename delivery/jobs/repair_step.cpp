/*
 * Repairs the install folder and builds the text the player reads at the end. run first tries
 * _repair_target, which rehashes every file against the target the folder last reached and fetches
 * what differs. When that does not apply, it layers archives instead. _source reads each archive's
 * index: the published one, one read by ranges, or one from a whole download kept in downloaded_.
 * plan_repair lays the archives out, _check_files finds damaged files, and _repair_files checks
 * disk room before _repair_sources fetches or unpacks them archive by archive. downloaded_bytes_
 * sums every download along the way for the closing text.
 */
#include "repair_step.h"

#include "delivery_log.h"
#include "file_hash_cache.h"
#include "free_space.h"
#include "install_record.h"
#include "job_context.h"
#include "kept_members.h"
#include "launcher_error.h"
#include "launcher_settings.h"
#include "locations.h"
#include "manifest.h"
#include "member_fetch.h"
#include "path_text.h"
#include "published_target.h"
#include "range_fetch.h"
#include "remote_directory.h"
#include "same_file_groups.h"
#include "sha256.h"
#include "target_step.h"
#include "target_swap.h"
#include "transfer_progress.h"
#include "worker_manifest_fields.h"

#include <QDir>

#include <algorithm>
#include <utility>

namespace fs = std::filesystem;

namespace {

// Status lines are rewritten at most this often while files are checked.
constexpr std::chrono::milliseconds STATUS_INTERVAL{250};

// Example: 1 gives "1 file" and 2057 gives "2,057 files".
std::string files_text(std::size_t count)
{
    return thousands_text(count) + (count == 1 ? " file" : " files");
}

std::string bytes_text(std::uint64_t bytes)
{
    return byte_size_text(static_cast<double>(bytes)).toStdString();
}

// A whole percent, capped at 100; an empty whole counts as done. Example: 150 of 1000 gives 15.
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
        // A comma goes before a digit when the digits from it to the end number a multiple of
        // three. Example: "2057" has size 4; at i = 1, 4 - 1 is 3, so the text becomes "2,057".
        // "100" gets no comma.
        if (i > 0 && (digits.size() - i) % 3 == 0)
            text += ',';
        text += digits[i];
    }
    return text;
}

RepairStep::RepairStep(const JobContext& context, std::filesystem::path folder)
    : context_(context)
    , folder_(std::move(folder))
{
}

RepairStep::~RepairStep() = default;

std::string RepairStep::run(const Settings& settings)
{
    // When a repair against the reached target applies, it is the whole repair, and the archive
    // layers below are not read.
    if (std::optional<std::string> repaired = _repair_target(settings))
        return *repaired;
    const Settings& manifest = context_.manifest();
    context_.status("Reading archive indexes...");
    context_.progress(0);
    RepairSource client = _source(manifest.at("client"), "client entry");
    std::vector<RepairSource> updates;
    // Updates come in manifest order, each carrying its deletions as paths, which plan_repair
    // applies over the layers below.
    for (const Settings& entry : applied_update_entries(manifest, settings)) {
        const std::string id = update_id(entry);
        updates.push_back(_source(entry, "update '" + id + "'"));
        for (PublishedDeletion& deletion : update_deletions(entry, id))
            updates.back().deletions.push_back(std::move(deletion.path));
    }
    // A pack the manifest has replaced since is the next update's to install, not this repair's to restore.
    std::optional<RepairSource> pack;
    const std::string profile = lower_text(chosen_profile(settings));
    const std::string recorded = recorded_pack_hash(settings);
    // The pack is restored only when a profile is chosen, a pack hash is recorded, and that hash
    // equals what the manifest now publishes for the profile, looked up in lower case.
    if (!profile.empty() && !recorded.empty() && recorded == remote_pack_hash(manifest, profile))
        pack = _source(manifest.at("addon_profiles").at(profile), "add-on pack '" + profile + "'");

    const RepairPlan plan = plan_repair(folder_, std::move(client), std::move(updates), std::move(pack));
    const DamagedFiles damaged = _check_files(plan);
    // With nothing damaged, nothing is fetched and the folder is left as it was.
    if (damaged.files.empty())
        return "All " + files_text(plan.files.size()) + " are intact.";

    context_.status("Repairing " + files_text(damaged.files.size()) + " (" + bytes_text(damaged.compressed_bytes) +
                    ")...");
    context_.progress(0);
    _repair_files(plan, damaged);
    // The downloaded count includes archives downloaded whole while indexes were read, not only
    // the members fetched.
    return "Repaired " + files_text(damaged.files.size()) + " (" +
           bytes_text(static_cast<std::uint64_t>(downloaded_bytes_)) + " downloaded).";
}

std::optional<std::string> RepairStep::_repair_target(const Settings& settings)
{
    const RecordedTarget recorded = recorded_target(settings);
    const std::optional<PublishedTarget> newest = newest_target(context_.manifest());
    // Applies only when the record names the same target id and hash that the manifest now
    // publishes as newest.
    if (recorded.id.empty() || !newest || RecordedTarget{newest->id, newest->sha256} != recorded)
        return std::nullopt;
    const fs::path root = fs::weakly_canonical(fs::absolute(folder_));
    const std::optional<TargetList> reached = reached_target(root);
    // Also gives up when the folder reached no known target list, or when the server of its first
    // archive does not serve byte ranges.
    if (!reached || (!reached->archives.empty() &&
                     !serves_ranges(context_.base_url() + reached->archives.front().url, context_.transfer_timeouts())))
        return std::nullopt;

    // Every file hashed afresh: a repair trusts no time stamp.
    FileHashCache cache(root);
    cache.clear();
    InstalledFiles installed(context_.stop(), false, &cache);
    const std::string total = thousands_text(reached->files.size());
    // Set one interval back so the first report shows. A report with checked at 0 always shows;
    // later ones show at most once per interval.
    auto last = std::chrono::steady_clock::now() - STATUS_INTERVAL;
    const TargetPlan plan =
        plan_target(root, *reached, {}, installed, file_names_ignore_case(), [&](std::size_t checked, std::size_t all) {
            const auto now = std::chrono::steady_clock::now();
            if (checked != 0 && now - last < STATUS_INTERVAL)
                return;
            last = now;
            context_.status("Checking files... (" + thousands_text(checked) + " of " + total + ")");
            context_.progress(percent_of(checked, all));
        });
    // Saved right after planning, so the fresh hashes are kept even if the fetch below fails.
    cache.save();
    if (plan.files() == 0)
        return "All " + files_text(reached->files.size()) + " are intact.";
    const std::string repairing = "Repairing " + files_text(plan.files()) + " (" + bytes_text(plan.bytes) + ")...";
    context_.status(repairing);
    context_.progress(0);
    // Room for the files written, plus copies of kept files unless the disk can hard-link them
    // instead. It is checked before anything is fetched.
    const std::uint64_t need = plan.written + (disk_makes_hard_links(root) ? 0 : plan.copied());
    check_free_space({{root, static_cast<long long>(need)}}, context_.config().free_space);
    long long fetched = 0;
    try {
        fetched = reach_target(context_, *reached, plan, root, {repairing, repairing}, &cache);
    } catch (const DiskFull& full) {
        qCWarning(lcJobs).noquote() << full.what();
        // A disk that fills during the fetch is reported as the same shortfall the check above
        // measured, after the low-level message is logged.
        throw disk_full_error({root, static_cast<long long>(need)}, context_.config().free_space);
    }
    cache.save();
    return "Repaired " + files_text(plan.files()) + " (" + bytes_text(static_cast<std::uint64_t>(fetched)) +
           " downloaded).";
}

RepairSource RepairStep::_source(const Settings& entry, const std::string& what)
{
    // A stop requested between archives ends the job before the next index is read.
    throw_if_stopped(context_.stop());
    const PublishedArchive published =
        published_archive(context_.base_url(), entry, trimmed_text(required_url(entry, what)));
    const std::string& url = published.url;
    const std::optional<long long>& size = published.size;
    const std::string& sha256 = published.sha256;
    // A published index needs both its URL and its hash.
    if (!published.index_url.empty() && !published.index_sha256.empty())
        return {url, fetch_published_index(published, context_.transfer_timeouts()), {}};
    // The directory at the archive's end is the server's word alone; a signed manifest pins only the whole archive.
    std::optional<long long> archive_size = size;
    // With signed content no directory is read by ranges, so the archive is downloaded whole and
    // checked against the manifest's hash.
    if (const std::optional<ZipDirectory> directory =
            !context_.signed_content() ? read_remote_directory(url, context_.transfer_timeouts(), archive_size)
                                       : std::nullopt) {
        // When the manifest names a size, any other archive_size after the read refuses the
        // archive.
        if (size && archive_size != size)
            throw LauncherError("The archive at " + url + " is not the size the manifest names.");
        ArchiveIndex index = index_from_directory(*directory);
        index.archive_sha256 = sha256; // checks the whole archive should the server stop serving ranges
        return {url, std::move(index), {}};
    }
    // The last resort, used when there is no published index and no directory was read.
    return {url, _downloaded_index(url, size, sha256), {}};
}

ArchiveIndex RepairStep::_downloaded_index(const std::string& url, std::optional<long long> size,
                                           const std::string& sha256)
{
    const fs::path temp_parent =
        context_.config().temp_root.empty() ? to_path(QDir::tempPath()) : context_.config().temp_root;
    // Room on the disk of the temporary folder for the whole archive; a manifest without a size
    // checks for 0 bytes.
    check_free_space({{temp_parent, size.value_or(0)}}, context_.config().free_space);
    Downloaded download{url, std::make_unique<InstallTempDir>(context_.config().temp_root, "ehl_repair_"), {}};
    download.file = download.folder->file("archive.zip");
    // Bytes only: the percent shown is the indexing step's.
    Downloader downloader([](int) {}, context_.config().tuning, context_.stop(), context_.config().lane);
    downloader.set_byte_progress([this](long long received, long long total) { context_.transfer(received, total); });
    downloader._download_with_progress(url, download.file, size);
    downloader._verify_size_and_sha(download.file, size, sha256);
    // Counted here, so _repair_sources adds nothing more when it later unpacks from this file.
    downloaded_bytes_ += static_cast<long long>(fs::file_size(download.file));
    ArchiveIndex index = index_archive(download.file);
    // The index is taken before the move. The download and its temporary folder are kept for the
    // life of the step and found again by URL in _repair_sources.
    downloaded_.push_back(std::move(download));
    return index;
}

DamagedFiles RepairStep::_check_files(const RepairPlan& plan)
{
    const std::string total = thousands_text(plan.files.size());
    auto last = std::chrono::steady_clock::now() - STATUS_INTERVAL;
    const auto progress = [&](std::size_t checked, std::size_t all) {
        const auto now = std::chrono::steady_clock::now();
        // The final count always shows; other counts show at most once per interval. Because last
        // starts one interval back, the opening count shows too.
        if (checked != all && now - last < STATUS_INTERVAL)
            return;
        last = now;
        context_.status("Checking files... (" + thousands_text(checked) + " of " + total + ")");
        context_.progress(percent_of(checked, all));
    };
    // Shows "0 of N" before any hashing starts.
    progress(0, plan.files.size());
    return find_damaged_files(plan, progress, context_.stop());
}

void RepairStep::_repair_files(const RepairPlan& plan, const DamagedFiles& damaged)
{
    // Damaged files grouped by the archive they come from, as member and target pairs.
    std::vector<std::vector<MemberToFetch>> by_source(plan.sources.size());
    for (const std::size_t i : damaged.files)
        by_source[plan.files[i].source].push_back({plan.files[i].member, plan.files[i].target});

    const DeliveryConfig& config = context_.config();
    if (!config.temp_root.empty())
        safe_mkdir(config.temp_root); // where an archive goes should the server ignore Range
    const fs::path install_root = fs::weakly_canonical(fs::absolute(folder_));
    // Each archive's files are staged and swapped in by turns; counted together, a repair never starts short.
    std::vector<std::uint64_t> room;
    const bool links = disk_makes_hard_links(install_root);
    for (const std::vector<MemberToFetch>& members : by_source) {
        // Computed per archive and joined into one list, so a single check below covers every
        // archive before any is fetched.
        const std::vector<std::uint64_t> source_room = staging_room(members, KeptMembers(install_root), links);
        room.insert(room.end(), source_room.begin(), source_room.end());
    }
    const SpaceNeed need{install_root, space_need_of(room)};
    check_free_space({need}, config.free_space);
    try {
        _repair_sources(plan, damaged, by_source, install_root);
    } catch (const DiskFull& full) {
        qCWarning(lcJobs).noquote() << full.what();
        throw disk_full_error(need, config.free_space);
    }
}

void RepairStep::_repair_sources(const RepairPlan& plan, const DamagedFiles& damaged,
                                 const std::vector<std::vector<MemberToFetch>>& by_source, const fs::path& install_root)
{
    const DeliveryConfig& config = context_.config();
    std::uint64_t done = 0;
    // Sources are handled in plan order, so each archive's members are in place before the next
    // archive is fetched.
    for (std::size_t s = 0; s < plan.sources.size(); ++s) {
        const std::vector<MemberToFetch>& members = by_source[s];
        if (members.empty())
            continue;
        throw_if_stopped(context_.stop());
        const RepairSource& source = plan.sources[s];
        // This archive's share of the damaged compressed bytes; it scales the overall progress.
        std::uint64_t share = 0;
        for (const MemberToFetch& fetch : members)
            share += fetch.member.compressed_size;
        const auto kept = std::find_if(downloaded_.begin(), downloaded_.end(),
                                       [&](const Downloaded& d) { return d.url == source.url; });
        // An archive already downloaded whole is unpacked from disk and adds nothing to
        // downloaded_bytes_.
        if (kept != downloaded_.end()) {
            unpack_members_from_file(kept->file, members, context_.stop(), install_root);
        } else {
            MemberFetchOptions options;
            options.timeouts = context_.transfer_timeouts();
            context_.use_sources(options, source.url);
            options.archive_size = source.index.archive_size;
            options.archive_sha256 = source.index.archive_sha256;
            options.temp_root = config.temp_root;
            options.root = install_root;
            // Maps this fetch's bytes onto its share, clamped so an overshoot cannot spill into
            // the next archive's range. Example: with done at 400, a share of 600 and 50 of 100
            // bytes received, part is 300, so 700 of 1000 damaged bytes shows as 70%.
            options.progress = [&](long long received, long long total) {
                const auto part =
                    total > 0 ? static_cast<std::uint64_t>(received) * share / static_cast<std::uint64_t>(total) : 0;
                context_.progress(percent_of(done + std::min(part, share), damaged.compressed_bytes));
                context_.transfer(received, total);
            };
            downloaded_bytes_ += fetch_members(source.url, members, options).bytes_downloaded;
        }
        // Advanced whether the archive was fetched or unpacked, so progress reaches its end after
        // the last source.
        done += share;
        context_.progress(percent_of(done, damaged.compressed_bytes));
    }
}
