#include "safe_rmtree.h"

#include "path_text.h"
#include "process_runner.h"

#include <QFileInfo>

#include <algorithm>
#include <vector>

namespace fs = std::filesystem;

bool is_link_entry(const fs::path& path)
{
    std::error_code ec;
    if (fs::is_symlink(fs::symlink_status(path, ec)))
        return true;
#ifdef Q_OS_WIN
    return QFileInfo(to_qstring(path)).isJunction();
#else
    return false;
#endif
}

namespace {

void remove_entry(const fs::path& path)
{
    std::error_code ec;
    fs::remove(path, ec);
}

std::vector<fs::path> collect_entries(const fs::path& root)
{
    std::vector<fs::path> entries;
    std::error_code ec;
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        entries.push_back(it->path());
        // Junctions are not symlinks to the iterator on every standard library; never descend into one.
        if (it->is_directory(ec) && is_link_entry(it->path()))
            it.disable_recursion_pending();
    }
    return entries;
}

} // namespace

void safe_rmtree(const fs::path& path)
{
    try {
        std::error_code ec;
        if (path.empty() || !fs::exists(path, ec))
            return;
#ifdef Q_OS_WIN
        // Read-only files and folders would refuse to go.
        process_runner().run_and_wait(QStringLiteral("attrib"),
                                      {QStringLiteral("-R"), to_qstring(path) + QStringLiteral("\\*"),
                                       QStringLiteral("/S"), QStringLiteral("/D")});
#endif
        if (is_link_entry(path) || !fs::is_directory(fs::symlink_status(path, ec))) {
            remove_entry(path);
            return;
        }
        std::vector<fs::path> entries = collect_entries(path);
        // Longest paths first: every folder comes after everything inside it.
        std::stable_sort(entries.begin(), entries.end(), [](const fs::path& a, const fs::path& b) {
            return a.native().size() > b.native().size();
        });
        // A file or link goes as an entry; a folder is empty by now, or stays when something in it stayed.
        for (const fs::path& entry : entries)
            remove_entry(entry);
        fs::remove(path, ec);
    } catch (...) {
        // Best effort by design: what cannot be deleted stays.
    }
}
