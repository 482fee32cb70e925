#include "file_open.h"

#include <cerrno>
#include <system_error>

std::FILE* open_file(const std::filesystem::path& path, const char* mode)
{
#ifdef _WIN32
    std::FILE* file = nullptr;
    if (const errno_t error = _wfopen_s(&file, path.c_str(), wide_open_mode(mode).c_str())) {
        // _wfopen_s returns the error; callers read errno as after fopen.
        errno = error;
        return nullptr;
    }
    return file;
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
