/*
 * Chooses the stub in the versions root as a shortcut's target when that file exists, and
 * otherwise the running executable.
 */
#include "launcher_root.h"

namespace fs = std::filesystem;

fs::path launcher_shortcut_program(const fs::path& exe)
{
    const std::optional<fs::path> root = versions_root_above(exe.parent_path());
    if (!root)
        return exe;
    const fs::path stub = *root / exe.filename();
    std::error_code error;
    return fs::is_regular_file(stub, error) ? stub : exe;
}
