/*
 * Puts files in place and removes trees where another program or a read-only mark may get in the
 * way. A rename is retried through rename_with_patience, and a lasting failure becomes a
 * LauncherError carrying the player's message. A tree removal that fails clears each file's
 * read-only mark and tries once more.
 */
#include "replace_file.h"

#include "launcher_error.h"
#include "path_text.h"

namespace fs = std::filesystem;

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
    const std::error_code error = rename_with_patience(from, to, sleep);
    if (error)
        throw LauncherError(replace_failure_message(normal_path_text(to), error,
                                                    rename_may_succeed_later(error, running_on_windows())));
}

void clear_read_only(const fs::path& file)
{
    std::error_code error;
    // symlink_status does not follow a link, so only a regular file itself ever has its mark
    // changed.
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
    // Marks are cleared only after a plain removal fails, so the usual case walks the tree once.
    if (fs::remove_all(root, error) != static_cast<std::uintmax_t>(-1) && !error)
        return;
    for (fs::recursive_directory_iterator it(root, error), end; !error && it != end; it.increment(error))
        clear_read_only(it->path());
    fs::remove_all(root, error);
}
