/*
 * Turns the errno of a failed write into a thrown error whose message names the path, with
 * DiskFull for a full disk or an exhausted quota.
 */
#include "write_error.h"

#include "file_open.h"
#include "launcher_error.h"
#include "path_text.h"

#include <cerrno>

bool means_disk_full(int code)
{
#ifdef EDQUOT
    if (code == EDQUOT)
        return true;
#endif
    return code == ENOSPC;
}

void throw_write_error(const std::filesystem::path& path, int code)
{
    const std::string message = "Cannot write " + to_qstring(path).toStdString() + ": " + errno_text(code);
    if (means_disk_full(code))
        throw DiskFull(message);
    throw LauncherError(message);
}
