#include "replace_file.h"

#include "launcher_error.h"
#include "path_text.h"

#include <thread>

namespace fs = std::filesystem;

namespace {

// Win32 error values, as std::filesystem reports them there.
constexpr int WIN_ACCESS_DENIED = 5;
constexpr int WIN_SHARING_VIOLATION = 32;
constexpr int WIN_LOCK_VIOLATION = 33;
constexpr std::chrono::milliseconds FIRST_WAIT{50};
constexpr int RETRIES = 7; // 50 ms doubling: 6.35 s at most

bool running_on_windows()
{
#ifdef _WIN32
    return true;
#else
    return false;
#endif
}

} // namespace

bool rename_may_succeed_later(const std::error_code& error, bool windows)
{
    if (!windows || error.category() != std::system_category())
        return false;
    const int value = error.value();
    return value == WIN_SHARING_VIOLATION || value == WIN_LOCK_VIOLATION || value == WIN_ACCESS_DENIED;
}

std::optional<std::chrono::milliseconds> rename_retry_wait(int attempt)
{
    if (attempt < 1 || attempt > RETRIES)
        return std::nullopt;
    return FIRST_WAIT * (1 << (attempt - 1));
}

std::string replace_failure_message(const QString& path_text, const std::error_code& error, bool held_by_another)
{
    std::string text = "Cannot put " + path_text.toStdString() + " in place: " + error.message() + ".";
    if (held_by_another)
        text += " Another program holds the file (the game, or an antivirus scanning it): close it and press UPDATE "
                "again.";
    return text;
}

void rename_patiently(const fs::path& from, const fs::path& to, const SleepFor& sleep)
{
    const bool windows = running_on_windows();
    for (int attempt = 1;; ++attempt) {
        std::error_code error;
        fs::rename(from, to, error);
        if (!error)
            return;
        const bool held = rename_may_succeed_later(error, windows);
        const std::optional<std::chrono::milliseconds> wait = held ? rename_retry_wait(attempt) : std::nullopt;
        if (!wait)
            throw LauncherError(replace_failure_message(normal_path_text(to), error, held));
        if (sleep)
            sleep(*wait);
        else
            std::this_thread::sleep_for(*wait);
    }
}

void clear_read_only(const fs::path& file)
{
    std::error_code error;
    const fs::file_status status = fs::symlink_status(file, error);
    if (error || !fs::is_regular_file(status))
        return;
    // On Windows owner_write is the read-only attribute.
    if ((status.permissions() & fs::perms::owner_write) == fs::perms::none)
        fs::permissions(file, fs::perms::owner_write, fs::perm_options::add, error);
}

void remove_tree(const fs::path& root)
{
    std::error_code error;
    if (fs::remove_all(root, error) != static_cast<std::uintmax_t>(-1) && !error)
        return;
    for (fs::recursive_directory_iterator it(root, error), end; !error && it != end; it.increment(error))
        clear_read_only(it->path());
    fs::remove_all(root, error);
}
