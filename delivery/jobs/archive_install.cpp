/*
 * Installs one archive into a folder by one of three routes, chosen in install. An archive with a
 * published index, on a server that serves ranges, comes member by member. Otherwise it is
 * streamed and unpacked as it arrives when the remote ZIP directory allows that. Failing both, it
 * is downloaded whole to a temporary file, verified and then extracted. Each route checks free
 * space before it writes, reports status and progress through the job context, and returns the
 * archive's SHA-256 in lower case. Streaming passes bytes through RefusalHeldBack into a
 * StreamedArchive, so the size and hash are verified before any content refusal is raised or any
 * file moves into place.
 */
#include "archive_install.h"

#include "archive_index.h"
#include "delivery_log.h"
#include "file_commit.h"
#include "free_space.h"
#include "install_temp_dir.h"
#include "job_context.h"
#include "kept_members.h"
#include "launcher_error.h"
#include "member_fetch.h"
#include "member_targets.h"
#include "path_text.h"
#include "range_fetch.h"
#include "remote_directory.h"
#include "sha256.h"
#include "streamed_archive.h"
#include "update_delta.h"
#include "worker_manifest_fields.h"
#include "zip_directory.h"
#include "zip_extract.h"

#include <QDir>

#include <exception>
#include <utility>

namespace {

// Holds back the archive's refusal of its own content until the download has ended, so that a download
// whose size or hash is wrong (a file replaced on the server meanwhile) says that first, as it always has.
class RefusalHeldBack : public TransferSink {
public:
    explicit RefusalHeldBack(StreamedArchive& archive)
        : archive_(archive)
    {
    }
    // When the transfer starts over, a refusal held from the earlier bytes is dropped along with
    // the archive's state, so only the new attempt's bytes decide.
    void restart() override
    {
        refusal_ = nullptr;
        archive_.restart();
    }
    // Once a refusal is held, later bytes are dropped silently rather than refused, so the
    // transfer still runs to its end and its size and hash can be checked.
    void write(const char* data, std::size_t size) override
    {
        if (refusal_)
            return;
        try {
            archive_.write(data, size);
        } catch (const StagingWriteFailed&) {
            throw; // the disk, not the archive: no reason to download the rest
        } catch (const TransferRefused&) {
            // Kept, not thrown: the download goes on, and finish raises this only after the caller
            // has verified the whole transfer.
            refusal_ = std::current_exception();
        }
    }
    // Called after size and hash verification: a held refusal surfaces here first; otherwise the
    // archive completes its unpacking.
    void finish()
    {
        if (refusal_)
            std::rethrow_exception(refusal_);
        archive_.finish();
    }

private:
    StreamedArchive& archive_;
    std::exception_ptr refusal_;
};

} // namespace

ArchiveInstall::ArchiveInstall(const JobContext& context, std::filesystem::path folder)
    : context_(context)
    , folder_(std::move(folder))
    , downloader_(context.downloader())
{
}

std::string ArchiveInstall::install(const Settings& entry, const std::string& path, const ArchiveSteps& steps,
                                    bool flatten_client)
{
    const PublishedArchive published = published_archive(context_.base_url(), entry, path);
    const std::string& url = published.url;
    const std::optional<long long>& size = published.size;
    const std::string& sha256 = published.sha256;
    const DeliveryConfig& config = context_.config();
    // A caller that already shows the downloading text keeps its status and progress as they are.
    if (!steps.announced) {
        context_.status(steps.downloading);
        context_.progress(0);
    }
    // The member route needs the index URL, the index's pinned hash and a server that answers
    // ranges; lacking any of them, the archive goes to streaming or a whole download.
    if (!published.index_url.empty() && !published.index_sha256.empty() &&
        serves_ranges(url, context_.transfer_timeouts())) {
        const ArchiveIndex index =
            fetch_published_index(published, context_.document_timeouts(std::chrono::seconds(10)));
        return _by_members(published, index, steps, flatten_client);
    }

    // Kept apart from the published `size`: read_remote_directory receives this copy, and the
    // temporary folder's space check uses it, while the transfer and verification use the
    // published value.
    std::optional<long long> archive_size = size;
    std::optional<ZipDirectory> directory = read_remote_directory(url, context_.transfer_timeouts(), archive_size);
    // Without a readable directory, the unpacked size falls back to the archive's size, or to 0
    // when that is unknown too, so the folder check then asks only for the margin.
    const long long unpacked =
        directory ? static_cast<long long>(directory->unpacked_size()) : archive_size.value_or(0);
    // Parts from several sources at once beat one stream; the pinned SHA-256 then checks the file before unpacking.
    const bool in_parts = downloader_._in_parts(context_.sources(), size, sha256);
    if (in_parts)
        qCInfo(lcJobs) << "downloading" << url.c_str() << "to a file in parts from" << context_.sources().size()
                       << "sources";
    // Streaming is tried only with a directory in hand and a single-stream download; a download in
    // parts always lands in a file.
    if (directory && !in_parts) {
        const std::string why_not = directory->why_not_streamable();
        // A signed archive is pinned only by its index: without one, or without ranges, it is checked whole first.
        if (why_not.empty() && context_.signed_content()) {
            qCInfo(lcJobs) << "downloading" << url.c_str() << "to a file: a signed archive streams only by its index";
        } else if (why_not.empty()) {
            // A streamed archive writes only into the install folder, so only its unpacked size is
            // checked there.
            check_free_space({{folder_, unpacked}}, config.free_space);
            try {
                return _stream(path, std::move(*directory), size, sha256, steps, flatten_client);
            } catch (const LengthUnknown&) {
                qCInfo(lcJobs) << "downloading" << url.c_str() << "to a file: the server sends no length";
            }
        } else {
            qCInfo(lcJobs) << "downloading" << url.c_str() << "to a file:" << why_not.c_str();
        }
    }

    // The whole download needs room twice: the archive file in the temporary folder and its
    // unpacked files in the install folder. When both are on one disk, check_free_space adds the
    // two sizes.
    const std::filesystem::path temp_parent = config.temp_root.empty() ? to_path(QDir::tempPath()) : config.temp_root;
    check_free_space({{temp_parent, archive_size.value_or(0)}, {folder_, unpacked}}, config.free_space);
    const InstallTempDir temp(config.temp_root, steps.temp_prefix);
    const std::filesystem::path archive = temp.file(steps.archive_name);
    downloader_._download_from(context_.sources(), path, archive, size, sha256);

    context_.status(steps.verifying);
    // The file is checked against the pinned size and hash before any of it is unpacked.
    downloader_._verify_size_and_sha(archive, size, sha256);

    context_.status(steps.extracting);
    context_.progress(0);
    safe_extract_zip(archive, folder_, context_.stop(), file_names_ignore_case(), flatten_client);
    // With no pinned hash, the downloaded file is hashed here, so the caller still gets a SHA-256.
    return lower_text(sha256.empty() ? sha256_file(archive, context_.stop()) : sha256);
}

std::string ArchiveInstall::_by_members(const PublishedArchive& archive, const ArchiveIndex& index,
                                        const ArchiveSteps& steps, bool flatten_client)
{
    std::vector<std::string> names;
    for (const IndexedMember& member : index.members)
        names.push_back(member.name);
    const ArchivePlan plan =
        plan_archive(folder_, names, std::vector<bool>(names.size(), false), file_names_ignore_case(), flatten_client);
    InstalledFiles installed(context_.stop());
    std::vector<MemberToFetch> members;
    long long to_fetch = 0;
    for (const PlannedFile& file : plan.files) {
        const IndexedMember& member = index.members[file.member];
        // A file already in the folder with the member's size and hash is skipped. to_fetch sums
        // only the members left, by their `length`, and progress is counted against that total.
        if (installed.holds(file.target, member.size, member.sha256))
            continue;
        members.push_back({member, file.target});
        to_fetch += static_cast<long long>(member.length);
    }
    // The room asked for is the staging room of the members to fetch, given what kept members hold
    // and whether the disk makes hard links.
    const SpaceNeed need{
        folder_, space_need_of(staging_room(members, KeptMembers(plan.root), disk_makes_hard_links(plan.root)))};
    check_free_space({need}, context_.config().free_space);
    qCInfo(lcJobs).noquote() << "Installing" << QString::fromStdString(archive.url)
                             << "member by member:" << members.size() << "of" << plan.files.size() << "files to fetch";

    MemberFetchOptions options;
    options.timeouts = context_.transfer_timeouts();
    options.archive_size = index.archive_size;
    options.archive_sha256 = index.archive_sha256;
    options.temp_root = context_.config().temp_root;
    options.root = plan.root;
    context_.use_sources(options, archive.url);
    // Received bytes are capped at to_fetch, so the percentage never passes 100: 150 of 100 bytes
    // shows 100%. With nothing to fetch, 100 is shown at once.
    options.progress = [&](long long received, long long) {
        const long long so_far = std::min(received, to_fetch);
        context_.transfer(so_far, to_fetch);
        context_.progress(to_fetch > 0 ? static_cast<int>(so_far * 100 / to_fetch) : 100);
    };
    // Runs once all members are staged: the planned folders join the commit, and the status turns
    // to extracting for the swap.
    options.before_commit = [&](FileCommit& commit, const std::vector<std::filesystem::path>&) {
        for (const std::filesystem::path& folder : plan.folders)
            commit.add_folder(folder);
        context_.status(steps.extracting);
        context_.progress(0);
    };
    FetchReport report;
    try {
        report = fetch_members(archive.url, members, options);
    } catch (const DiskFull& full) {
        qCWarning(lcJobs).noquote() << full.what();
        throw disk_full_error(need, context_.config().free_space);
    }
    qCInfo(lcJobs).noquote() << "Installed" << QString::fromStdString(archive.url) << ":" << report.bytes_downloaded
                             << "bytes fetched," << report.bytes_kept << "taken from kept members";
    // The pinned hash wins; without one, the index's record of the whole archive is returned.
    return lower_text(archive.sha256.empty() ? index.archive_sha256 : archive.sha256);
}

std::string ArchiveInstall::_stream(const std::string& path, ZipDirectory directory,
                                    const std::optional<long long>& size, const std::string& sha256,
                                    const ArchiveSteps& steps, bool flatten_client)
{
    // Used only to name the archive in the log lines.
    const std::string url = context_.base_url() + path;
    StreamedArchive archive(std::move(directory), folder_, context_.stop(), file_names_ignore_case(), flatten_client);
    RefusalHeldBack sink(archive);
    const TransferResult received =
        downloader_._transfer_from(context_.sources(), path, sink, size, sha256, TransferOptions{true});

    context_.status(steps.verifying);
    try {
        // Verification comes before finish, so a replaced file on the server is reported as a size
        // or hash mismatch rather than as bad content.
        verify_size_and_sha(received.size, received.sha256, size, sha256);
    } catch (const std::exception& error) {
        qCWarning(lcDelivery).noquote() << "Verification of" << QString::fromStdString(url)
                                        << "failed:" << error.what();
        throw;
    }
    qCInfo(lcDelivery).noquote() << "Verified" << QString::fromStdString(url) << received.size << "bytes, SHA-256"
                                 << QString::fromStdString(received.sha256);
    sink.finish();

    context_.status(steps.extracting);
    context_.progress(0);
    // Files go into place only after the hash has passed and the archive has finished.
    archive.move_into_place();
    return lower_text(received.sha256);
}
