#include "safe_rmtree.h"

#include "path_text.h"
#include "setup_log.h"

#include <QFileInfo>

#include <algorithm>
#include <vector>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace fs = std::filesystem;

bool attributes_mark_reparse_point(quint32 attributes)
{
    constexpr quint32 INVALID_ATTRIBUTES = 0xFFFFFFFF;
    constexpr quint32 REPARSE_POINT = 0x400;
    return attributes != INVALID_ATTRIBUTES && (attributes & REPARSE_POINT) != 0;
}

std::optional<quint32> attributes_without_read_only(quint32 attributes)
{
    constexpr quint32 INVALID_ATTRIBUTES = 0xFFFFFFFF;
    constexpr quint32 READ_ONLY = 0x1;
    constexpr quint32 NORMAL = 0x80;
    // Hidden, system, archive, normal, temporary, offline, not content indexed: the rest SetFileAttributesW
    // cannot set.
    constexpr quint32 SETTABLE = 0x2 | 0x4 | 0x20 | 0x80 | 0x100 | 0x1000 | 0x2000;
    // A link is left as it is: its target is not ours to change.
    if (attributes == INVALID_ATTRIBUTES || (attributes & READ_ONLY) == 0 || attributes_mark_reparse_point(attributes))
        return std::nullopt;
    const quint32 kept = attributes & SETTABLE & ~NORMAL;
    return kept == 0 ? NORMAL : kept;
}

bool is_link_entry(const fs::path& path)
{
    std::error_code ec;
    if (fs::is_symlink(fs::symlink_status(path, ec)))
        return true;
#ifdef Q_OS_WIN
    // MinGW's standard library does not see Windows symbolic links, and Qt not every kind of reparse point.
    if (attributes_mark_reparse_point(GetFileAttributesW(path.native().c_str())))
        return true;
    return QFileInfo(to_qstring(path)).isJunction();
#else
    return false;
#endif
}

namespace {

// A read-only file or folder would refuse to go.
void clear_read_only(const fs::path& path)
{
#ifdef Q_OS_WIN
    if (const std::optional<quint32> attributes = attributes_without_read_only(GetFileAttributesW(path.c_str())))
        SetFileAttributesW(path.c_str(), *attributes);
#else
    Q_UNUSED(path);
#endif
}

bool remove_entry(const fs::path& path)
{
    std::error_code ec;
    fs::remove(path, ec);
    if (ec)
        qCWarning(lcSetup).noquote() << "Cannot delete" << normal_path_text(path) << ":"
                                     << QString::fromStdString(ec.message());
    return !ec;
}

std::vector<fs::path> collect_entries(const fs::path& root)
{
    std::vector<fs::path> entries;
    std::error_code ec;
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        entries.push_back(it->path());
        clear_read_only(it->path());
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
        clear_read_only(path);
        if (is_link_entry(path) || !fs::is_directory(fs::symlink_status(path, ec))) {
            remove_entry(path);
            return;
        }
        std::vector<fs::path> entries = collect_entries(path);
        // Longest paths first: every folder comes after everything inside it.
        std::stable_sort(entries.begin(), entries.end(),
                         [](const fs::path& a, const fs::path& b) { return a.native().size() > b.native().size(); });
        // A file or link goes as an entry; a folder is empty by now, or stays when something in it stayed.
        std::size_t removed = 0;
        for (const fs::path& entry : entries)
            removed += remove_entry(entry) ? 1 : 0;
        fs::remove(path, ec);
        qCInfo(lcSetup).noquote() << "Deleted" << normal_path_text(path) << ":" << removed << "of" << entries.size()
                                  << "entries" << (ec ? "(the folder stays)" : "");
    } catch (...) {
        // Best effort by design: what cannot be deleted stays.
    }
}

void safe_rmtree_keeping(const fs::path& dir, const fs::path& kept)
{
    std::error_code ec;
    if (is_link_entry(dir) || !fs::is_directory(fs::symlink_status(dir, ec)) ||
        !fs::exists(fs::symlink_status(dir / kept, ec))) {
        safe_rmtree(dir);
        return;
    }
    std::vector<fs::path> entries;
    for (fs::directory_iterator it(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
        if (it->path().filename() != kept)
            entries.push_back(it->path());
    for (const fs::path& entry : entries)
        safe_rmtree(entry);
    qCInfo(lcSetup).noquote() << "Kept" << normal_path_text(dir / kept);
}
