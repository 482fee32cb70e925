/*
 * Tells whether an install folder's game client is running by listing the executable image of each
 * visible process and matching it against the folder. On Windows the list comes from a Toolhelp
 * process snapshot and each process's full image name. On Linux it comes from the /proc/<pid>/exe
 * links. On other platforms it stays empty, so game_runs answers false there. process_runs checks
 * one pid instead, and refuse_while_game_runs turns a running game into a LauncherError.
 */
#include "running_game.h"

#include "launcher_error.h"
#include "locations.h"
#include "path_text.h"
#include "same_file_groups.h"

#include <QString>

#include <iterator>

#ifdef _WIN32
#include <windows.h>
// after windows.h, whose types it uses
#include <tlhelp32.h>
#else
#include <cerrno>
#include <csignal>
#endif

namespace fs = std::filesystem;

bool is_game_of_folder(const fs::path& image, const fs::path& folder, bool ignore_case)
{
    const Qt::CaseSensitivity cs = ignore_case ? Qt::CaseInsensitive : Qt::CaseSensitive;
    const QString name = to_qstring(image.filename());
    // Where names keep their case, two exact spellings are accepted; where they ignore it, the one
    // name matches in any case.
    const bool executable = ignore_case ? name.compare(QLatin1String(WOW_EXE_NAME), Qt::CaseInsensitive) == 0
                                        : name == QLatin1String(WOW_EXE_NAME) || name == QLatin1String("WoW.exe");
    if (!executable)
        return false;
    // The image's own folder must be the install folder itself, so a client one level deeper does
    // not count.
    return normal_path_text(image.parent_path().lexically_normal())
               .compare(normal_path_text(folder.lexically_normal()), cs) == 0;
}

std::vector<fs::path> running_executables()
{
    std::vector<fs::path> images;
#ifdef _WIN32
    // A failed snapshot yields an empty list, so game_runs then reports the game as not running.
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return images;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        // Processes this user may not query are skipped, not reported.
        HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID);
        if (!process)
            continue;
        wchar_t buffer[32768];
        DWORD size = static_cast<DWORD>(std::size(buffer));
        // On success `size` is reset to the characters written, so the wstring holds exactly the
        // path.
        if (QueryFullProcessImageNameW(process, 0, buffer, &size))
            images.emplace_back(std::wstring(buffer, size));
        CloseHandle(process);
    }
    CloseHandle(snapshot);
#elif defined(__linux__)
    std::error_code error;
    for (fs::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
        const std::string pid = it->path().filename().native();
        // Only all-digit entries of /proc are processes.
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::error_code unreadable;
        // Links the user cannot read, such as those of other users' processes, are skipped.
        const fs::path image = fs::read_symlink(it->path() / "exe", unreadable);
        if (!unreadable)
            images.push_back(image);
    }
#endif
    return images;
}

bool game_runs(const fs::path& folder)
{
    std::error_code error;
    // The folder is resolved like the image paths are, so a relative or linked folder still
    // matches; if resolving fails, it is compared as given.
    const fs::path resolved = fs::weakly_canonical(fs::absolute(folder), error);
    for (const fs::path& image : running_executables()) {
        if (is_game_of_folder(image, error ? folder : resolved, file_names_ignore_case()))
            return true;
    }
    return false;
}

bool process_runs(long long pid)
{
    if (pid <= 0)
        return false;
#ifdef _WIN32
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (!process)
        return false;
    // With a zero wait, WAIT_TIMEOUT means the process is not yet signalled, so it still runs; an
    // exited process whose handle opens reports signalled.
    const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return running;
#else
    // Signal 0 only asks whether the process is there; EPERM means it is, owned by someone else.
    return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
#endif
}

void refuse_while_game_runs(const fs::path& folder)
{
    if (game_runs(folder))
        throw LauncherError(GAME_RUNNING_MESSAGE);
}
