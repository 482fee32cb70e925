/*
 * Unpacks chosen members of a ZIP archive into a FileCommit, reading either a copy already on disk
 * or one downloaded whole. The first overload turns each MemberToFetch into a MemberInFile holding
 * its offset, expected content and target. It then passes them to the lower-level reader under the
 * label "its index". The second overload wraps that in its own FileCommit and commits only when no
 * stop was requested. stage_members_from_whole_archive downloads into a QTemporaryDir, which
 * removes the folder when it leaves scope, and checks the file before unpacking from it.
 */
#include "whole_archive_members.h"

#include "downloader.h"
#include "file_commit.h"
#include "launcher_error.h"
#include "path_text.h"
#include "zip_extract.h"

#include <QTemporaryDir>

#include <optional>

namespace fs = std::filesystem;

void unpack_members_from_file(const fs::path& archive, const std::vector<MemberToFetch>& members, const StopFlag* stop,
                              FileCommit& commit)
{
    std::vector<MemberInFile> in_file;
    in_file.reserve(members.size());
    for (const MemberToFetch& fetch : members)
        in_file.push_back({fetch.member.offset, expected_member(fetch.member), fetch.target});
    unpack_members_from_file(archive, in_file, "its index", stop, commit);
}

int unpack_members_from_file(const fs::path& archive, const std::vector<MemberToFetch>& members, const StopFlag* stop,
                             const fs::path& root)
{
    FileCommit commit(root);
    unpack_members_from_file(archive, members, stop, commit);
    // A stop after reading throws here, before commit() is reached.
    throw_if_stopped(stop);
    commit.commit();
    // The count is that of the members asked for, since this line is only reached when the reading
    // and the commit did not throw.
    return static_cast<int>(members.size());
}

long long stage_members_from_whole_archive(const std::string& url, const std::vector<MemberToFetch>& members,
                                           const MemberFetchOptions& options, FileCommit& commit)
{
    // An empty temp_root falls back to the system's temporary folder.
    const fs::path root = options.temp_root.empty() ? fs::temp_directory_path() : options.temp_root;
    QTemporaryDir folder(to_qstring(root / "emberhollow-repair-XXXXXX"));
    if (!folder.isValid())
        throw LauncherError("Cannot create a temporary folder in " + to_qstring(root).toStdString() + ": " +
                            folder.errorString().toStdString());
    const fs::path file = to_path(folder.path()) / "archive.zip";
    TransferTuning tuning;
    tuning.connect_timeout = options.timeouts.connect;
    tuning.read_timeout = options.timeouts.read;
    Downloader downloader([](int) {}, tuning, options.timeouts.stop, options.timeouts.lane);
    downloader.set_byte_progress([&](long long received, long long total) {
        if (options.progress)
            options.progress(received, total);
    });
    // An archive_size of 0 means unknown, so neither the download nor the check is given a size.
    const std::optional<long long> size = options.archive_size != 0
                                              ? std::optional<long long>(static_cast<long long>(options.archive_size))
                                              : std::nullopt;
    downloader._download_with_progress(url, file, size);
    // The size is taken before verification, so the returned count is what arrived even if the
    // check then throws.
    const auto downloaded = static_cast<long long>(fs::file_size(file));
    downloader._verify_size_and_sha(file, size, options.archive_sha256);
    unpack_members_from_file(file, members, options.timeouts.stop, commit);
    return downloaded;
}
