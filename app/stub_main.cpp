// The stub at the top of a launcher that updates itself: starts the version its record names and waits for it,
// going back to the previous version when a new one never comes up. Nothing else, so it never needs replacing.
#include "launcher_versions.h"
#include "stub_command_line.h"

#include <filesystem>
#include <optional>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <spawn.h>
#include <sys/wait.h>
extern char** environ;
#endif

namespace fs = std::filesystem;

namespace {

#ifdef _WIN32

fs::path own_folder()
{
    std::wstring buffer(32768, L'\0');
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    buffer.resize(length);
    return fs::path(buffer).parent_path();
}

std::optional<int> start_and_wait(const fs::path& executable)
{
    std::wstring line =
        windows_child_command_line(executable.native(), windows_arguments_after_program(GetCommandLineW()));
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(executable.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process))
        return std::nullopt;
    CloseHandle(process.hThread);
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 1;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    return static_cast<int>(code);
}

void say(const std::string& text)
{
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
    MessageBoxW(nullptr, wide.c_str(), L"Emberhollow", MB_OK | MB_ICONERROR);
}

#else

fs::path own_folder(const char* argv0)
{
    std::error_code error;
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    return (error ? fs::absolute(argv0) : self).parent_path();
}

std::optional<int> start_and_wait(const fs::path& executable, char** argv)
{
    argv[0] = const_cast<char*>(executable.c_str());
    pid_t child = 0;
    if (posix_spawn(&child, executable.c_str(), nullptr, nullptr, argv, environ) != 0)
        return std::nullopt;
    int status = 0;
    while (waitpid(child, &status, 0) != child) {
        // Anything but an interruption means the child was reaped elsewhere: its end is unknown, and an unknown end
        // is not counted against its version.
        if (errno != EINTR)
            return 0;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void say(const std::string& text)
{
    std::fprintf(stderr, "%s\n", text.c_str());
}

#endif

} // namespace

#ifdef _WIN32
int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    const StubOutcome outcome = run_stub(own_folder(), true, start_and_wait);
#else
int main(int, char** argv)
{
    // Started with SIGCHLD ignored (some desktops and shells do), the launcher would be reaped unseen and waitpid
    // could never tell its exit; the launcher gets the default disposition too.
    std::signal(SIGCHLD, SIG_DFL);
    const StubOutcome outcome = run_stub(
        own_folder(argv[0]), false, [argv](const fs::path& executable) { return start_and_wait(executable, argv); });
#endif
    if (!outcome.error.empty())
        say(outcome.error);
    return outcome.exit_code;
}
