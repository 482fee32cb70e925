#pragma once

#include <QTemporaryDir>
#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

// A temporary home for one test: HOME, APPDATA, LOCALAPPDATA, USERPROFILE and the XDG folders point
// into it, and the location constants are recomputed. The previous values come back on destruction.
class TestHome {
public:
    TestHome();
    ~TestHome();
    TestHome(const TestHome&) = delete;
    TestHome& operator=(const TestHome&) = delete;

    std::filesystem::path root() const;
    std::filesystem::path path(const std::string& relative) const;

    // Points the per-user variables of the whole test process at a fresh temporary folder.
    static void isolate_process();

private:
    QTemporaryDir dir_;
    std::vector<std::pair<QByteArray, QByteArray>> saved_;
};

// The per-user variables a test home under `root` sets, for Windows or elsewhere; no value unsets one.
std::vector<std::pair<QByteArray, std::optional<QString>>> test_home_variables(const QString& root, bool windows);

// Writes `bytes` to `path`, creating parent folders.
void write_bytes(const std::filesystem::path& path, const std::string& bytes);
std::string read_bytes(const std::filesystem::path& path);
