/*
 * Gives each test a throwaway home. The constructor saves the per-user variables listed in kVars,
 * points them into a temporary folder through test_home_variables and reloads locations. The
 * destructor restores the saved values and reloads again. Because each object restores what it saw
 * at construction, nested homes unwind correctly only in reverse order. write_bytes and read_bytes
 * move raw bytes in and out of files.
 */
#include "test_home.h"

#include "locations.h"
#include "path_text.h"

#include <QDir>
#include <QFile>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>

namespace {

const char* const kVars[] = {
    "HOME",           "APPDATA",         "LOCALAPPDATA",    "USERPROFILE",  "XDG_CONFIG_HOME",  "XDG_DATA_HOME",
    "XDG_CACHE_HOME", "XDG_RUNTIME_DIR", "XDG_DESKTOP_DIR", "ProgramFiles", "ProgramFiles(x86)"};

// Creates the home and runtime folders first, then sets or unsets every variable, then reloads
// locations so the launcher's folders follow the new values.
void point_vars_at(const QString& root)
{
#ifdef Q_OS_WIN
    const bool windows = true;
#else
    const bool windows = false;
#endif
    QDir(root).mkpath(QStringLiteral("home"));
    // Qt wants a private runtime folder; without one it warns on every start.
    QDir(root).mkpath(QStringLiteral("runtime"));
    // The runtime folder is limited to its owner, as Qt's private runtime folder must be.
    QFile::setPermissions(root + QStringLiteral("/runtime"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    for (const auto& [name, value] : test_home_variables(root, windows)) {
        if (value)
            qputenv(name.constData(), value->toLocal8Bit());
        else
            qunsetenv(name.constData());
    }
    reload_locations();
}

} // namespace

TestHome::TestHome()
{
    EXPECT_TRUE(dir_.isValid());
    // Saved before point_vars_at overwrites them.
    for (const char* var : kVars)
        saved_.emplace_back(var, qgetenv(var));
    point_vars_at(dir_.path());
}

TestHome::~TestHome()
{
    for (const auto& [name, value] : saved_) {
        // An empty saved value is unset, so a variable that was set to empty before the test comes
        // back unset.
        if (value.isEmpty())
            qunsetenv(name.constData());
        else
            qputenv(name.constData(), value);
    }
    reload_locations();
}

std::filesystem::path TestHome::root() const
{
    return to_path(dir_.path());
}

std::filesystem::path TestHome::path(const std::string& relative) const
{
    return root() / relative;
}

void TestHome::isolate_process()
{
    // One folder for the whole process, created on the first call and removed at exit; later calls
    // point the variables at that same folder again.
    static QTemporaryDir process_home;
    process_home.setAutoRemove(true);
    point_vars_at(process_home.path());
}

std::vector<std::pair<QByteArray, std::optional<QString>>> test_home_variables(const QString& root, bool windows)
{
    // Qt takes the Windows home from the user's profile, whatever HOME and USERPROFILE say: there the
    // settings and cache folders must come from variables inside the test home. Elsewhere they stay unset,
    // so the tests see the home-folder fallback.
    const auto windows_only = [&](const QString& folder) -> std::optional<QString> {
        if (windows)
            return root + folder;
        return std::nullopt;
    };
    const QString home = root + QStringLiteral("/home");
    // XDG_DESKTOP_DIR is always unset and both Program Files variables always point inside the
    // root, so no test reaches the real desktop or Program Files.
    return {
        {"HOME", home},
        {"USERPROFILE", home},
        {"XDG_CONFIG_HOME", home + QStringLiteral("/.config")},
        {"XDG_DATA_HOME", home + QStringLiteral("/.local/share")},
        {"XDG_CACHE_HOME", home + QStringLiteral("/.cache")},
        {"XDG_RUNTIME_DIR", root + QStringLiteral("/runtime")},
        {"APPDATA", windows_only(QStringLiteral("/AppData/Roaming"))},
        {"LOCALAPPDATA", windows_only(QStringLiteral("/AppData/Local"))},
        {"XDG_DESKTOP_DIR", std::nullopt},
        {"ProgramFiles", root + QStringLiteral("/ProgramFiles")},
        {"ProgramFiles(x86)", root + QStringLiteral("/ProgramFilesX86")},
    };
}

void write_bytes(const std::filesystem::path& path, const std::string& bytes)
{
    // Parent folders are created so a test can write any nested path in one call, and trunc
    // replaces any earlier contents.
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string read_bytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    // Reads the whole file. A missing or unreadable file gives an empty string, the same as an
    // empty file.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
