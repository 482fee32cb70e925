#include "launcher_root.h"

#include "launcher_versions.h"
#include "path_text.h"

namespace fs = std::filesystem;

std::optional<fs::path> versions_root_above(const fs::path& launcher_dir)
{
    const fs::path dir = launcher_dir.lexically_normal();
    const fs::path folder = dir.has_filename() ? dir : dir.parent_path();
    const std::string name = utf8_file_name(folder.filename());
    const std::string prefix = APP_FOLDER_PREFIX;
    if (name.rfind(prefix, 0) != 0 || !is_version_text(name.substr(prefix.size())) || !folder.has_parent_path())
        return std::nullopt;
    const fs::path root = folder.parent_path();
    std::error_code error;
    if (!fs::is_regular_file(root / LAUNCHER_VERSIONS_FILE, error))
        return std::nullopt;
    return root;
}

fs::path launcher_shortcut_program(const fs::path& exe)
{
    const std::optional<fs::path> root = versions_root_above(exe.parent_path());
    if (!root)
        return exe;
    const fs::path stub = *root / exe.filename();
    std::error_code error;
    return fs::is_regular_file(stub, error) ? stub : exe;
}
