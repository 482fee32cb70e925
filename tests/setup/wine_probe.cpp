// The Windows program the Wine tests build with MinGW at test time; never part of the Linux build. Its only
// argument is a UTF-8 request file (command line first, one field per line); the answer goes, in UTF-8, to
// the same name with ".out" added. Files rather than the command line: Wine turns arguments into Unicode
// through the locale, which a test cannot count on.
//   link-create FILE TARGET ARGUMENTS WORKING_DIR ICON   makes the link FILE on the desktop; answers its path
//   link-read FILE                                       answers path, target, arguments, working dir, icon
//   link-remove FILE                                     deletes the link FILE; answers its path
//   start PROGRAM ARGUMENTS WORKING_DIR [NAME=VALUE...]  starts PROGRAM as the launcher's runner does on Windows
//   argv COMMAND_LINE                                    answers the words CommandLineToArgvW reads in it
//   open-shared FILE MODE                                opens FILE with open_file in MODE, then again for reading
//                                                        and writing through another handle, both ways round
#ifdef _WIN32

#include "file_open.h"
#include "shell_link.h"

#include <windows.h>

#include <shellapi.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

namespace {

std::wstring from_utf8(const std::string& text)
{
    if (text.empty())
        return {};
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
    return wide;
}

std::string to_utf8(const std::wstring& text)
{
    if (text.empty())
        return {};
    const int size =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), narrow.data(), size, nullptr, nullptr);
    return narrow;
}

bool read_lines(const std::wstring& path, std::vector<std::wstring>& lines)
{
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    std::string bytes;
    char chunk[4096];
    DWORD got = 0;
    while (ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got > 0)
        bytes.append(chunk, got);
    CloseHandle(file);
    std::size_t from = 0;
    while (from < bytes.size()) {
        std::size_t end = bytes.find('\n', from);
        if (end == std::string::npos)
            end = bytes.size();
        lines.push_back(from_utf8(bytes.substr(from, end - from)));
        from = end + 1;
    }
    return true;
}

bool write_lines(const std::wstring& path, const std::vector<std::wstring>& lines)
{
    std::string bytes;
    for (const std::wstring& line : lines)
        bytes += to_utf8(line) + "\n";
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    const bool ok =
        WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) && written == bytes.size();
    CloseHandle(file);
    return ok;
}

std::wstring field(const std::vector<std::wstring>& lines, std::size_t index)
{
    return index < lines.size() ? lines[index] : std::wstring();
}

// As QProcess::startDetached with the runner's changes: the program quoted, the arguments as they are, no
// console window, no inherited handles, this process's environment with the variables set over it.
std::wstring start(const std::vector<std::wstring>& request, std::vector<std::wstring>& answer)
{
    const std::wstring program = field(request, 1);
    std::wstring command = L"\"" + program + L"\" " + field(request, 2);
    const std::wstring dir = field(request, 3);
    std::vector<std::wstring> variables;
    LPWCH block = GetEnvironmentStringsW();
    for (LPWCH at = block; at && *at; at += wcslen(at) + 1) {
        const std::wstring entry = at;
        bool replaced = false;
        for (std::size_t i = 4; i < request.size() && !request[i].empty(); ++i) {
            const std::wstring name = request[i].substr(0, request[i].find(L'=') + 1);
            replaced = replaced || _wcsnicmp(entry.c_str(), name.c_str(), name.size()) == 0;
        }
        if (!replaced)
            variables.push_back(entry);
    }
    FreeEnvironmentStringsW(block);
    for (std::size_t i = 4; i < request.size() && !request[i].empty(); ++i)
        variables.push_back(request[i]);
    std::wstring environment;
    for (const std::wstring& entry : variables)
        environment += entry + L'\0';
    environment += L'\0';
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE,
                        CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW, environment.data(), dir.c_str(), &startup,
                        &process))
        return L"CreateProcessW failed (" + std::to_wstring(GetLastError()) + L")";
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    answer.push_back(L"started");
    return {};
}

// The program's name and its arguments as a Windows program reads its command line.
std::wstring split_command_line(const std::wstring& line, std::vector<std::wstring>& answer)
{
    int count = 0;
    LPWSTR* words = CommandLineToArgvW(line.c_str(), &count);
    if (!words)
        return L"CommandLineToArgvW failed (" + std::to_wstring(GetLastError()) + L")";
    for (int i = 0; i < count; ++i)
        answer.push_back(words[i]);
    LocalFree(words);
    return {};
}

HANDLE open_other(const std::wstring& path)
{
    return CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, 0, nullptr);
}

std::wstring open_shared(const std::wstring& path, const std::wstring& mode, std::vector<std::wstring>& answer)
{
    const std::string narrow_mode(mode.begin(), mode.end());
    std::FILE* ours = open_file(path, narrow_mode.c_str());
    if (!ours)
        return L"open_file failed (errno " + std::to_wstring(errno) + L")";
    const HANDLE theirs = open_other(path);
    const DWORD error = theirs == INVALID_HANDLE_VALUE ? GetLastError() : 0;
    if (theirs != INVALID_HANDLE_VALUE)
        CloseHandle(theirs);
    std::fclose(ours);
    if (error)
        return L"another handle was refused while open_file held it (" + std::to_wstring(error) + L")";
    // The other way round: the viewer first, then the launcher.
    const HANDLE first = open_other(path);
    if (first == INVALID_HANDLE_VALUE)
        return L"CreateFileW failed (" + std::to_wstring(GetLastError()) + L")";
    std::FILE* second = open_file(path, narrow_mode.c_str());
    const int second_errno = second ? 0 : errno;
    if (second)
        std::fclose(second);
    CloseHandle(first);
    if (!second)
        return L"open_file was refused while another handle held the file (errno " + std::to_wstring(second_errno) +
               L")";
    answer.push_back(L"read and write shared");
    return {};
}

std::wstring serve(const std::vector<std::wstring>& request, std::vector<std::wstring>& answer)
{
    const std::wstring command = field(request, 0);
    if (command == L"start")
        return start(request, answer);
    if (command == L"argv")
        return split_command_line(field(request, 1), answer);
    if (command == L"open-shared")
        return open_shared(field(request, 1), field(request, 2), answer);
    std::wstring path;
    if (std::wstring error = desktop_file_path(field(request, 1), path); !error.empty())
        return error;
    answer.push_back(path);
    if (command == L"link-create") {
        const ShellLinkFields fields{field(request, 2), field(request, 3), field(request, 4), field(request, 5), 0};
        return save_shell_link(path, fields);
    }
    if (command == L"link-read") {
        ShellLinkFields fields;
        std::wstring error = load_shell_link(path, fields);
        answer.insert(answer.end(), {fields.target, fields.arguments, fields.working_dir, fields.icon});
        return error;
    }
    if (command == L"link-remove")
        return delete_shell_link(path);
    return L"unknown command " + command;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc != 2)
        return 2;
    std::vector<std::wstring> request;
    if (!read_lines(argv[1], request))
        return 3;
    std::vector<std::wstring> answer;
    const std::wstring error = serve(request, answer);
    answer.insert(answer.begin(), error.empty() ? L"ok" : error);
    return write_lines(std::wstring(argv[1]) + L".out", answer) && error.empty() ? 0 : 1;
}

#endif
