#include "file_open.h"

#include "launcher_error.h"
#include "path_text.h"

#include <cerrno>

#ifdef _WIN32
#include <share.h>
#endif
#include <system_error>

std::FILE* open_file(const std::filesystem::path& path, const char* mode)
{
#ifdef _WIN32
    // Not _wfopen_s: it denies other handles while the file is open. _wfsopen with _SH_DENYNO shares as _wfopen
    // did, and MSVC does not deprecate it.
    return _wfsopen(path.c_str(), wide_open_mode(mode).c_str(), _SH_DENYNO);
#else
    return std::fopen(path.c_str(), mode);
#endif
}

std::wstring wide_open_mode(const char* mode)
{
    std::wstring wide;
    for (const char* c = mode; *c; ++c)
        wide.push_back(static_cast<wchar_t>(static_cast<unsigned char>(*c)));
    return wide;
}

std::string errno_text(int code)
{
    return std::generic_category().message(code);
}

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
