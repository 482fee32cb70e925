#include "test_home.h"

#include "locations.h"
#include "path_text.h"

#include <QDir>
#include <QFile>
#include <fstream>
#include <iterator>
#include <gtest/gtest.h>

namespace {

const char* const kVars[] = {"HOME", "APPDATA", "LOCALAPPDATA", "USERPROFILE", "XDG_CONFIG_HOME",
                             "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR", "XDG_DESKTOP_DIR", "ProgramFiles",
                             "ProgramFiles(x86)"};

void point_vars_at(const QString& root)
{
    QDir(root).mkpath(QStringLiteral("home"));
    const QByteArray home = (root + QStringLiteral("/home")).toLocal8Bit();
    qputenv("HOME", home);
    qputenv("USERPROFILE", home);
    qputenv("XDG_CONFIG_HOME", home + "/.config");
    qputenv("XDG_DATA_HOME", home + "/.local/share");
    qputenv("XDG_CACHE_HOME", home + "/.cache");
    // Qt wants a private runtime folder; without one it warns on every start.
    const QString runtime = root + QStringLiteral("/runtime");
    QDir(root).mkpath(QStringLiteral("runtime"));
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", runtime.toLocal8Bit());
    qunsetenv("APPDATA");
    qunsetenv("LOCALAPPDATA");
    qunsetenv("XDG_DESKTOP_DIR");
    qputenv("ProgramFiles", (root + QStringLiteral("/ProgramFiles")).toLocal8Bit());
    qputenv("ProgramFiles(x86)", (root + QStringLiteral("/ProgramFilesX86")).toLocal8Bit());
    reload_locations();
}

} // namespace

TestHome::TestHome()
{
    EXPECT_TRUE(dir_.isValid());
    for (const char* var : kVars)
        saved_.emplace_back(var, qgetenv(var));
    point_vars_at(dir_.path());
}

TestHome::~TestHome()
{
    for (const auto& [name, value] : saved_) {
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
    static QTemporaryDir process_home;
    process_home.setAutoRemove(true);
    point_vars_at(process_home.path());
}

void write_bytes(const std::filesystem::path& path, const std::string& bytes)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string read_bytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
