#pragma once

#include <QTemporaryDir>

#include <filesystem>
#include <string>

// A download folder with a unique name beginning with `prefix`; removed with its content when it
// goes out of scope, on success and on failure, so no archive is left behind.
class InstallTempDir {
public:
    // `root` empty: the system's temporary folder. Throws LauncherError when it can't be created.
    InstallTempDir(const std::filesystem::path& root, const std::string& prefix);
    InstallTempDir(const InstallTempDir&) = delete;
    InstallTempDir& operator=(const InstallTempDir&) = delete;

    std::filesystem::path path() const;
    std::filesystem::path file(const std::string& name) const;

private:
    QTemporaryDir dir_;
};
