/*
 * Checks SHA-256 hashing of files and the downloader's size-and-hash check, using Qt's
 * QCryptographicHash as the independent reference. Each test writes its files into its own
 * temporary directory. One test downloads from a loopback server and then rewrites the file, to
 * show that the check hashes the file as it is on disk. Others show that a stop flag ends hashing
 * with JobStopped, both when passed directly to sha256_file and when handed to a Downloader.
 */
#include "downloader.h"
#include "failure_of.h"
#include "launcher_error.h"
#include "loopback_server.h"
#include "sha256.h"
#include "stop_request.h"
#include "test_home.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QTemporaryDir>

#include <algorithm>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::string reference_sha256(const std::string& bytes)
{
    // Lower-case hex, as the expected digests are written.
    return QCryptographicHash::hash(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())),
                                    QCryptographicHash::Sha256)
        .toHex()
        .toStdString();
}

std::string upper(std::string text)
{
    // Cast to unsigned char, because std::toupper on a negative char value is undefined.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

class VerifyTest : public ::testing::Test {
protected:
    // Removed with the fixture, so each test starts in an empty directory.
    QTemporaryDir tmp;
    fs::path file(const char* name) const { return fs::path(tmp.path().toStdString()) / name; }
    Downloader downloader{[](int) {}, TransferTuning{1000ms, 1000ms, 10ms}};
};

} // namespace

TEST_F(VerifyTest, Sha256FileMatchesReferenceAcrossBlockBoundaries)
{
    // Three MiB plus 17 bytes, so the content spans several whole MiB blocks and a short tail.
    std::string big(3 * 1048576 + 17, '\0');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>((i * 131) ^ (i >> 9));
    const std::pair<const char*, std::string> cases[] = {
        {"empty", ""},
        {"abc", "abc"},
        {"one block exactly", std::string(1048576, 'z')},
        {"several blocks and a tail", big},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        write_bytes(file("data.bin"), bytes);
        EXPECT_EQ(sha256_file(file("data.bin")), reference_sha256(bytes));
    }
    // 64 hex characters for the 32-byte digest of the last file written.
    EXPECT_EQ(sha256_file(file("data.bin")).size(), 64u);
    // A missing file is reported as LauncherError.
    EXPECT_THROW(sha256_file(file("absent.bin")), LauncherError);
}

TEST_F(VerifyTest, SizeIsCheckedBeforeHashAndCaseIsIgnored)
{
    write_bytes(file("a.zip"), "12345");
    const std::string right = reference_sha256("12345");
    struct Case {
        const char* name;
        std::optional<long long> size;
        std::string sha;
        std::string failure;
    };
    // The size-6 case has a wrong hash too; only the size failure is reported, so size is checked
    // first.
    const Case cases[] = {
        {"size and hash match", 5, right, ""},
        {"upper-case expected hash", 5, upper(right), ""},
        {"nothing expected", std::nullopt, "", ""},
        {"size 0 means no size check", 0, right, ""},
        {"wrong size and wrong hash: size reported", 6, std::string(64, '0'), "Size mismatch: got 5, expected 6"},
        {"wrong hash", 5, reference_sha256("12346"), "SHA256 mismatch (download corrupted or tampered)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string failure = failure_of([&] { downloader._verify_size_and_sha(file("a.zip"), c.size, c.sha); });
        // failure_of yields "(no failure)" when the call does not throw.
        EXPECT_EQ(failure, c.failure.empty() ? "(no failure)" : c.failure);
    }
}

TEST_F(VerifyTest, NothingExpectedNeverTouchesTheFile)
{
    // The file does not exist: any read would fail.
    EXPECT_NO_THROW(downloader._verify_size_and_sha(file("absent.zip"), std::nullopt, ""));
    // A size of 0 counts as no size, so with an empty hash the missing file is still never opened.
    EXPECT_NO_THROW(downloader._verify_size_and_sha(file("absent.zip"), 0, ""));
}

TEST_F(VerifyTest, DigestFromTheDownloadIsOnlyTrustedWhileTheFileIsUnchanged)
{
    LoopbackServer srv;
    const std::string body(700000, 'q');
    srv.server().Get("/pack.zip", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(body, "application/zip");
    });
    const fs::path dest = file("pack.zip");
    downloader._download_with_progress(srv.base_url() + "/pack.zip", dest, std::nullopt);
    // The download fetches 700000 bytes, so the check passes right after it.
    EXPECT_NO_THROW(downloader._verify_size_and_sha(dest, 700000, reference_sha256(body)));

    // Same size, other bytes: the hash must come from the file, not from the finished download.
    // Time stamps tick coarsely; let the rewrite land on a later one, as any real change would.
    std::this_thread::sleep_for(50ms);
    std::string tampered = body;
    // One byte changed, size unchanged, so only the hash can catch it.
    tampered[12345] = 'X';
    write_bytes(dest, tampered);
    EXPECT_EQ(failure_of([&] { downloader._verify_size_and_sha(dest, 700000, reference_sha256(body)); }),
              "SHA256 mismatch (download corrupted or tampered).");
    // The tampered file's own digest is accepted, so the check rehashes the current bytes.
    EXPECT_NO_THROW(downloader._verify_size_and_sha(dest, 700000, reference_sha256(tampered)));
}

TEST_F(VerifyTest, StopEndsHashingBetweenBlocks)
{
    // 4 GiB of holes: nothing on disk, and far more than can be hashed before the flag is set.
    const fs::path big = file("sparse.bin");
    write_bytes(big, "");
    // Growing an empty file makes 4 GiB of holes without writing data.
    fs::resize_file(big, 4ull << 30);
    StopFlag stop{false};
    std::thread player([&] {
        std::this_thread::sleep_for(50ms);
        stop = true;
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(sha256_file(big, &stop), JobStopped);
    player.join();
    // Far under the time a full 4 GiB hash would need.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);

    // The digest the job verifies with takes the same flag.
    const auto flag = std::make_shared<StopFlag>(true);
    Downloader stopped{[](int) {}, TransferTuning{1000ms, 1000ms, 10ms}, flag.get()};
    write_bytes(file("a.zip"), "12345");
    // JobStopped even though size and hash would both match.
    EXPECT_THROW(stopped._verify_size_and_sha(file("a.zip"), 5, reference_sha256("12345")), JobStopped);
}
