#include "file_open.h"

#include <cstring>

std::FILE* open_file(const std::filesystem::path& path, const char* mode)
{
#ifdef _WIN32
    return _wfopen(path.c_str(), wide_open_mode(mode).c_str());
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
