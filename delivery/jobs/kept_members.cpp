/*
 * Keeps checked members under their digest in a folder of the install folder and puts them back
 * later. keep stores a hard link or, failing that, a copy renamed into place once complete; place
 * hashes again before using a kept file and drops one that no longer matches, while holds checks
 * only name and size. forget and clear remove what is kept, and keep, forget, clear and bytes
 * swallow every exception. disk_makes_hard_links probes a disk once per nearest existing folder
 * and caches the answer.
 */
#include "kept_members.h"

#include "delivery_log.h"
#include "file_open.h"
#include "launcher_error.h"
#include "path_text.h"
#include "sha256.h"

#include <QUuid>

#include <map>
#include <mutex>
#include <system_error>

namespace fs = std::filesystem;

KeptMembers::KeptMembers(const fs::path& root)
    : folder_(root / FOLDER)
{
}

fs::path KeptMembers::_file(const std::string& sha256) const
{
    return folder_ / path_from_utf8(sha256);
}

bool KeptMembers::place(std::uint64_t size, const std::string& sha256, const fs::path& dest, const StopFlag* stop,
                        bool may_link) const
{
    // The name comes from an index; only a digest may name a kept file.
    if (!is_sha256_hex(sha256))
        return false;
    const fs::path kept = _file(sha256);
    std::error_code error;
    // symlink_status keeps a symbolic link at the name from being followed: it counts as nothing
    // kept.
    if (!fs::is_regular_file(fs::symlink_status(kept, error)))
        return false;
    std::string actual;
    // A wrong size skips hashing; a hash that fails for any reason but a stop leaves `actual`
    // empty, so the file is handled as damaged.
    if (fs::file_size(kept, error) == size && !error) {
        try {
            actual = sha256_file(kept, stop);
        } catch (const JobStopped&) {
            throw;
        } catch (const LauncherError&) {
        }
    }
    if (actual != sha256) {
        qCWarning(lcJobs).noquote() << "A kept member no longer holds its bytes:" << normal_path_text(kept);
        fs::remove(kept, error);
        return false;
    }
    // The destination is removed first because a hard link can't be made over an existing file.
    fs::remove(dest, error);
    if (may_link)
        fs::create_hard_link(kept, dest, error);
    // The copy is the fallback when linking is not allowed or failed; its result replaces the
    // link's error.
    if ((!may_link || error) && !fs::copy_file(kept, dest, fs::copy_options::overwrite_existing, error))
        return false;
    return !error;
}

bool KeptMembers::holds(std::uint64_t size, const std::string& sha256) const noexcept
{
    if (!is_sha256_hex(sha256))
        return false;
    std::error_code error;
    const fs::path kept = _file(sha256);
    return fs::is_regular_file(fs::symlink_status(kept, error)) && fs::file_size(kept, error) == size && !error;
}

void KeptMembers::keep(const fs::path& file, const std::string& sha256) const noexcept
{
    if (!is_sha256_hex(sha256))
        return;
    try {
        const fs::path kept = _file(sha256);
        std::error_code error;
        // A name already taken is left as is: each kept name is only ever made whole.
        if (fs::exists(fs::symlink_status(kept, error)))
            return;
        fs::create_directories(folder_, error);
        fs::create_hard_link(file, kept, error);
        if (!error)
            return;
        // A disk without hard links: a copy, complete before it takes the name.
        const fs::path part = folder_ / path_from_utf8(sha256 + ".part");
        // The copy goes to a ".part" name and is renamed, so a half-written copy never sits under
        // the digest name.
        if (fs::copy_file(file, part, fs::copy_options::overwrite_existing, error) && !error)
            fs::rename(part, kept, error);
        if (error) {
            qCWarning(lcJobs).noquote() << "Could not keep" << normal_path_text(file) << ":"
                                        << QString::fromStdString(error.message());
            // Reuses `error`, whose value is no longer needed once it has been logged.
            fs::remove(part, error);
        }
    } catch (...) {
    }
}

void KeptMembers::forget(const std::string& sha256) const noexcept
{
    if (!is_sha256_hex(sha256))
        return;
    try {
        std::error_code error;
        fs::remove(_file(sha256), error);
        // The folder goes with its last member (a folder that still holds some stays).
        fs::remove(folder_, error);
    } catch (...) {
    }
}

void KeptMembers::clear() const noexcept
{
    try {
        std::error_code error;
        fs::remove_all(folder_, error);
    } catch (...) {
    }
}

std::uint64_t KeptMembers::bytes() const noexcept
{
    std::uint64_t total = 0;
    try {
        std::error_code error;
        // Only top-level entries are counted, leftover ".part" files included; an entry whose size
        // can't be read adds nothing.
        for (fs::directory_iterator it(folder_, error), end; !error && it != end; it.increment(error)) {
            std::error_code size_error;
            const std::uintmax_t size = it->file_size(size_error);
            if (!size_error)
                total += size;
        }
    } catch (...) {
    }
    return total;
}

bool disk_makes_hard_links(const fs::path& folder)
{
    // One cache for all threads, keyed by the nearest existing folder and guarded by the mutex.
    static std::mutex mutex;
    static std::map<fs::path, bool> answers;
    std::error_code error;
    fs::path existing = fs::absolute(folder, error);
    if (error)
        return false;
    // Walks up to a folder that exists: for "/games/new/sub" with only "/games" present the probe
    // runs in "/games". Reaching a root that is not a folder answers false.
    while (!fs::is_directory(existing, error)) {
        if (!existing.has_relative_path())
            return false;
        existing = existing.parent_path();
    }
    const std::lock_guard lock(mutex);
    if (const auto known = answers.find(existing); known != answers.end())
        return known->second;
    const std::string name = ".emberhollow-link-" + QUuid::createUuid().toString(QUuid::Id128).toStdString();
    const fs::path probe = existing / path_from_utf8(name);
    const fs::path link = existing / path_from_utf8(name + "-2");
    std::FILE* file = open_file(probe, "wb");
    if (!file)
        return false; // a folder we cannot write in: asked again next time
    std::fclose(file);
    fs::create_hard_link(probe, link, error);
    const bool links = !error;
    fs::remove(link, error);
    fs::remove(probe, error);
    // Only an answer from a real probe is cached.
    answers.emplace(existing, links);
    qCInfo(lcJobs).noquote() << "The disk of" << normal_path_text(existing)
                             << (links ? "makes hard links" : "makes no hard links: kept members are copies");
    return links;
}
