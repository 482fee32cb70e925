/*
 * Checks that the disks under the install and temporary folders can hold what a job will write.
 * disk_space_of climbs from a path to its nearest existing ancestor and reads that volume's free
 * bytes. check_free_space groups the needs by volume, adds a margin once per volume, and throws
 * for the first that falls short. space_need_of and disk_full_error turn byte counts, and a write
 * that failed, into the same figures and messages.
 */
#include "free_space.h"

#include "checked_size.h"
#include "launcher_error.h"
#include "path_text.h"
#include "transfer_progress.h"

#include <QDir>
#include <QStorageInfo>

#include <climits>
#include <map>
#include <system_error>

std::optional<DiskSpace> disk_space_of(const std::filesystem::path& path)
{
    std::error_code error;
    std::filesystem::path existing = std::filesystem::absolute(path, error);
    if (error)
        return std::nullopt;
    // A folder not yet created is measured on the disk of its nearest existing parent. Reaching
    // the root without finding one gives up.
    while (!std::filesystem::exists(existing, error)) {
        if (!existing.has_relative_path())
            return std::nullopt;
        existing = existing.parent_path();
    }
    const QStorageInfo storage(to_qstring(existing));
    if (!storage.isValid() || !storage.isReady())
        return std::nullopt;
    DiskSpace disk;
    // Device and root path together identify a volume, so two folders on one disk add to one
    // total.
    disk.id = storage.device().toStdString() + '\n' + storage.rootPath().toStdString();
    disk.name = QDir::toNativeSeparators(storage.rootPath()).toStdString();
    disk.available = storage.bytesAvailable();
    return disk;
}

namespace {

std::string size_text(long long bytes)
{
    return byte_size_text(static_cast<double>(bytes)).toStdString();
}

LauncherError not_enough(const DiskSpace& space, long long needed)
{
    return LauncherError("Not enough free space on " + space.name + ": " + size_text(needed) + " needed, " +
                         size_text(space.available) + " free.");
}

} // namespace

void check_free_space(const std::vector<SpaceNeed>& needs, const FreeSpaceQuery& query)
{
    struct Disk {
        DiskSpace space;
        long long needed = 0;
    };
    std::map<std::string, Disk> disks;
    std::vector<std::string> order;
    // A negative need comes from a size that did not fit: counted as nothing it would let any install through.
    const auto uncountable = [](const SpaceNeed& need) {
        return LauncherError("Cannot check the free space for " + normal_path_text(need.folder).toStdString() +
                             ": the sizes the server gives add up to more than can be counted.");
    };
    for (const SpaceNeed& need : needs) {
        if (need.bytes < 0)
            throw uncountable(need);
        // A disk whose space can't be read is skipped, not refused.
        const std::optional<DiskSpace> space = query ? query(need.folder) : std::nullopt;
        if (!space || space->available < 0)
            continue;
        // The margin is counted once per disk: needs of 3 GB and 2 GB on one disk ask for the
        // margin plus 5 GB.
        auto [at, added] = disks.try_emplace(space->id, Disk{*space, FREE_SPACE_MARGIN});
        if (added)
            order.push_back(space->id);
        const std::optional<long long> sum = checked_add(at->second.needed, need.bytes);
        if (!sum)
            throw uncountable(need);
        at->second.needed = *sum;
    }
    // Disks are checked in the order their first need was given, so the error names the earliest
    // that falls short.
    for (const std::string& id : order) {
        const Disk& disk = disks.at(id);
        if (disk.needed > disk.space.available)
            throw not_enough(disk.space, disk.needed);
    }
}

long long space_need_of(const std::vector<std::uint64_t>& bytes)
{
    long long total = 0;
    for (const std::uint64_t part : bytes) {
        // A part above LLONG_MAX, or a sum that overflows, gives -1, which check_free_space
        // refuses as uncountable.
        const std::optional<long long> sum = part <= static_cast<std::uint64_t>(LLONG_MAX)
                                                 ? checked_add(total, static_cast<long long>(part))
                                                 : std::nullopt;
        if (!sum)
            return -1;
        total = *sum;
    }
    return total;
}

LauncherError disk_full_error(const SpaceNeed& need, const FreeSpaceQuery& query)
{
    // Adds the margin the check used; if that overflows, the bare need is shown instead.
    const long long needed = checked_add(need.bytes, FREE_SPACE_MARGIN).value_or(need.bytes);
    const std::optional<DiskSpace> space = query ? query(need.folder) : std::nullopt;
    if (space && space->available >= 0)
        return not_enough(*space, needed);
    return LauncherError("Not enough free space for " + normal_path_text(need.folder).toStdString() + ": " +
                         size_text(needed) + " needed.");
}
