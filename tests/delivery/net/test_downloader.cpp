/*
 * Tests Downloader._download_with_progress against a LoopbackServer or RawResponder. The tests
 * cover percentage and byte progress, Content-Length handling, retries whose waits grow by
 * retry_unit, restarting from an empty file, failure messages that name the last error, redirects,
 * and stopping through a StopFlag. DownloaderTest gives each test its own temporary directory,
 * destination path and server. Recorder collects the percentage callbacks under a mutex.
 */
#include "downloader.h"
#include "failure_of.h"
#include "launcher_error.h"
#include "loopback_server.h"
#include "stop_request.h"
#include "test_home.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

// The stop test passes its per-case read timeout as the second field, and the retry assertions use
// the third as retry_unit. At 40 ms, the waits between attempts stay short.
const TransferTuning FAST{1000ms, 1000ms, 40ms};

struct Recorder {
    std::mutex mutex;
    std::vector<int> values;
    std::function<void(int)> receiver()
    {
        return [this](int value) {
            std::lock_guard lock(mutex);
            values.push_back(value);
        };
    }
};

// Sends `parts` as separate chunks with a pause between them, so each reaches the client as its own block.
httplib::Server::Handler chunked(const LoopbackServer& srv, std::vector<std::string> parts)
{
    // The server is captured by reference, so it must outlive the handler. parts is copied into
    // both lambdas.
    return [&srv, parts](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("application/zip", [&srv, parts](size_t, httplib::DataSink& sink) {
            for (const std::string& part : parts) {
                sink.write(part.data(), part.size());
                // Pausing 120 ms between chunks makes each one reach the client as a separate
                // block. stall returns early once the server is being destroyed.
                srv.stall(120);
            }
            sink.done();
            return true;
        });
    };
}

class DownloaderTest : public ::testing::Test {
protected:
    QTemporaryDir tmp;
    // tmp is declared before dest, so its path exists when dest is built from it.
    fs::path dest = fs::path(tmp.path().toStdString()) / "client.zip";
    LoopbackServer srv;
    Recorder progress;
};

} // namespace

TEST_F(DownloaderTest, ProgressFollowsContentLengthOrExpectedSize)
{
    const std::string half(400, 'a');
    struct Case {
        const char* name;
        std::optional<long long> expected;
        std::vector<int> values;
        long long total; // as the byte receiver is told it
    };
    // Two 400-byte chunks arrive. With 800 expected, progress is 50 then 100. With no size known
    // there are no percentages and the total is 0. With 500 expected, 400/500 gives 80, and 800
    // bytes is capped at 100.
    const Case cases[] = {
        {"expected size 800", 800, {50, 100}, 800},
        {"no size known", std::nullopt, {}, 0},
        {"more bytes than expected", 500, {80, 100}, 500},
    };
    srv.server().Get("/chunked", chunked(srv, {half, half}));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One Recorder serves all cases, so its values are cleared before each one.
        progress.values.clear();
        std::vector<std::pair<long long, long long>> bytes;
        Downloader downloader(progress.receiver(), FAST);
        downloader.set_byte_progress([&](long long received, long long total) { bytes.emplace_back(received, total); });
        downloader._download_with_progress(srv.base_url() + "/chunked", dest, c.expected);
        EXPECT_EQ(read_bytes(dest), half + half);
        EXPECT_EQ(progress.values, c.values);
        // The byte callback gets running totals after each chunk (400, then 800), with the total
        // passed unchanged.
        const std::vector<std::pair<long long, long long>> expected_bytes = {{400, c.total}, {800, c.total}};
        EXPECT_EQ(bytes, expected_bytes);
    }
}

TEST_F(DownloaderTest, ContentLengthWinsAndProgressNeverPassesHundred)
{
    // Three full blocks plus 5 bytes give several progress updates before the end.
    const std::string body(3 * DOWNLOAD_BLOCK_SIZE + 5, 'x');
    srv.server().Get(
        "/file", [&](const httplib::Request&, httplib::Response& res) { res.set_content(body, "application/zip"); });
    // A body longer than its Content-Length: the client stops at the declared length.
    RawResponder overlong("HTTP/1.1 200 OK\r\nContent-Length: 10\r\nConnection: close\r\n\r\n" +
                          std::string(1000, 'y'));

    // The expected size of 7 is far below the body's length. Progress still ends at exactly 100
    // and never goes back down, because the server's Content-Length takes precedence.
    Downloader(progress.receiver(), FAST)._download_with_progress(srv.base_url() + "/file", dest, 7);
    EXPECT_EQ(read_bytes(dest), body);
    ASSERT_FALSE(progress.values.empty());
    EXPECT_EQ(progress.values.back(), 100);
    EXPECT_TRUE(std::is_sorted(progress.values.begin(), progress.values.end()));

    progress.values.clear();
    Downloader(progress.receiver(), FAST)
        ._download_with_progress(overlong.base_url() + "/overlong", dest, std::nullopt);
    EXPECT_EQ(read_bytes(dest), std::string(10, 'y'));
    // Only the 10 declared bytes are kept, and progress jumps straight to 100.
    EXPECT_EQ(progress.values, std::vector<int>{100});
}

TEST_F(DownloaderTest, RefusedFirstAttemptThenServedHoldsOnlySecondBody)
{
    // No server is listening on this port yet, so the first connection is refused.
    const int port = refused_port();
    // This stale content is longer than the new body, so the check shows the file is rewritten
    // from empty rather than overwritten in place.
    write_bytes(dest, "stale content from an earlier run, longer than the body");
    // A retry_unit of 600 ms is longer than the 200 ms before the late server listens, so the
    // retry finds it running.
    const TransferTuning tuning{1000ms, 1000ms, 600ms};
    const auto start = Clock::now();
    std::atomic<Clock::time_point> served{};
    httplib::Server late;
    late.Get("/client.zip", [&](const httplib::Request&, httplib::Response& res) {
        served = Clock::now();
        res.set_content("second body", "application/zip");
    });
    std::thread later([&] {
        // The first attempt is refused at once; the server is up long before the retry.
        std::this_thread::sleep_for(200ms);
        late.listen("127.0.0.1", port);
    });
    Downloader(progress.receiver(), tuning)
        ._download_with_progress("http://127.0.0.1:" + std::to_string(port) + "/client.zip", dest, std::nullopt);
    late.stop();
    later.join();
    EXPECT_EQ(read_bytes(dest), "second body");
    // The body was served at least one retry_unit after the start, which shows the downloader
    // waited before retrying.
    EXPECT_GE(served.load() - start, tuning.retry_unit);
}

TEST_F(DownloaderTest, BrokenFirstAttemptIsRestartedFromNothing)
{
    std::atomic<int> calls{0};
    srv.server().Get("/flaky", [&](const httplib::Request&, httplib::Response& res) {
        if (++calls == 1) {
            // The first call promises 1000 bytes, sends 300, then fails the provider so the
            // connection drops mid-body.
            res.set_content_provider(1000, "application/zip", [](size_t, size_t, httplib::DataSink& sink) {
                sink.write(std::string(300, 'p').data(), 300);
                return false; // drop the connection mid-body
            });
            return;
        }
        res.set_content("complete", "application/zip");
    });
    Downloader(progress.receiver(), FAST)._download_with_progress(srv.base_url() + "/flaky", dest, std::nullopt);
    EXPECT_EQ(calls, 2);
    // The file holds only the second body, with none of the first attempt's 300 bytes.
    EXPECT_EQ(read_bytes(dest), "complete");
}

TEST_F(DownloaderTest, ThreeFailedAttemptsWaitLongerEachTimeAndNameTheLastError)
{
    std::mutex mutex;
    std::vector<Clock::time_point> arrivals;
    srv.server().Get("/missing.zip", [&](const httplib::Request&, httplib::Response& res) {
        std::lock_guard lock(mutex);
        arrivals.push_back(Clock::now());
        // The server answers 404, 404, then 503, so the message must name the last status.
        res.status = arrivals.size() < 3 ? 404 : 503;
    });
    const std::string url = srv.base_url() + "/missing.zip";
    const auto start = Clock::now();
    const std::string message =
        failure_of([&] { Downloader(progress.receiver(), FAST)._download_with_progress(url, dest, 100); });
    const auto elapsed = Clock::now() - start;

    EXPECT_EQ(message, "Download failed after 3 attempts: HTTP Error 503 for " + url);
    ASSERT_EQ(arrivals.size(), 3u);
    // The waits grow as retry_unit times 1, 2 and 3, so three attempts take at least 6 units in
    // total.
    EXPECT_GE(arrivals[1] - arrivals[0], FAST.retry_unit * 1);
    EXPECT_GE(arrivals[2] - arrivals[1], FAST.retry_unit * 2);
    // The wait after the third failure happens too.
    EXPECT_GE(elapsed, FAST.retry_unit * 6);
    EXPECT_FALSE(fs::exists(dest)) << "an error status must not create the file";
}

TEST_F(DownloaderTest, EachKindOfBrokenTransferFailsAllAttempts)
{
    srv.server().Get("/stall", [&](const httplib::Request&, httplib::Response& res) {
        // /stall sends 100 bytes, then goes quiet for 3000 ms, longer than FAST's 1000 ms read
        // timeout.
        res.set_content_provider(1000, "application/zip", [&](size_t offset, size_t, httplib::DataSink& sink) {
            if (offset == 0)
                sink.write(std::string(100, 's').data(), 100);
            srv.stall(3000);
            return false;
        });
    });
    // /drop sends 300 of the 1000 promised bytes and then closes the connection.
    srv.server().Get("/drop", [](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(1000, "application/zip", [](size_t, size_t, httplib::DataSink& sink) {
            sink.write(std::string(300, 'd').data(), 300);
            return false;
        });
    });
    // The Content-Length value is not a plain number.
    RawResponder bad_length("HTTP/1.1 200 OK\r\nContent-Length: 12abc\r\nConnection: close\r\n\r\ntwelve bytes");
    struct Case {
        std::string url;
        const char* error_part;
    };
    const Case cases[] = {
        {srv.base_url() + "/stall", "no data"},
        {srv.base_url() + "/drop", "remaining"},
        {bad_length.base_url() + "/pack.zip", "Content-Length"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        const std::string message =
            failure_of([&] { Downloader(progress.receiver(), FAST)._download_with_progress(c.url, dest, 1000); });
        // rfind at position 0 checks that the message starts with this prefix.
        EXPECT_EQ(message.rfind("Download failed after 3 attempts: ", 0), 0u) << message;
        EXPECT_NE(message.find(c.error_part), std::string::npos) << message;
    }
}

TEST_F(DownloaderTest, RedirectsAreFollowedButNeverToLocalFiles)
{
    srv.server().Get("/old", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/new"); });
    srv.server().Get("/new", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("moved here", "application/zip");
    });
    const fs::path secret = fs::path(tmp.path().toStdString()) / "secret.txt";
    write_bytes(secret, "local secret");
    srv.server().Get("/to-file", [&](const httplib::Request&, httplib::Response& res) {
        // The redirect points to a local file. Every attempt must fail, and the file's text must
        // never reach dest.
        res.set_redirect("file://" + secret.string());
    });

    Downloader(progress.receiver(), FAST)._download_with_progress(srv.base_url() + "/old", dest, std::nullopt);
    EXPECT_EQ(read_bytes(dest), "moved here");

    const std::string message = failure_of(
        [&] { Downloader(progress.receiver(), FAST)._download_with_progress(srv.base_url() + "/to-file", dest, 5); });
    EXPECT_EQ(message.rfind("Download failed after 3 attempts: ", 0), 0u) << message;
    EXPECT_NE(read_bytes(dest), "local secret");
}

TEST_F(DownloaderTest, StopEndsTheDownloadWithoutRetryAndRemovesTheFile)
{
    // The flag is shared with the handlers and passed to the downloader as a raw pointer, so it
    // must outlive every download below.
    const auto flag = std::make_shared<StopFlag>(false);
    std::atomic<int> calls{0};
    // Keeps sending for far longer than a stop may take.
    srv.server().Get("/endless.zip", [&](const httplib::Request&, httplib::Response& res) {
        ++calls;
        res.set_chunked_content_provider("application/zip", [&](size_t, httplib::DataSink& sink) {
            const std::string block(65536, 'e');
            const auto until = Clock::now() + 30s;
            // The loop ends when the client stops reading (write fails), when the server stops, or
            // after 30 s.
            while (Clock::now() < until && !srv.stopping() && sink.write(block.data(), block.size()))
                srv.stall(20);
            sink.done();
            return true;
        });
    });
    srv.server().Get("/silent.zip", [&](const httplib::Request&, httplib::Response& res) {
        ++calls;
        res.set_content_provider(1000, "application/zip", [&](size_t, size_t, httplib::DataSink& sink) {
            sink.write(std::string(100, 's').data(), 100);
            srv.stall(60000);
            return false;
        });
    });
    srv.server().Get("/busy.zip", [&](const httplib::Request&, httplib::Response& res) {
        ++calls;
        *flag = true; // the player quits while the server answers with an error
        res.status = 503;
    });
    struct Case {
        const char* name;
        std::string url;
        std::chrono::milliseconds read_timeout;
    };
    // The silent case uses a 30 s read timeout, so only the flag can end it inside the 20 s bound
    // checked below.
    const Case cases[] = {
        {"stop while the body streams", srv.base_url() + "/endless.zip", 1000ms},
        {"stop while no data arrives", srv.base_url() + "/silent.zip", 30000ms},
        {"stop while an attempt fails", srv.base_url() + "/busy.zip", 1000ms},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        *flag = false;
        // The flag and the call count are reset before each case, because the busy handler sets
        // the flag itself.
        calls = 0;
        std::atomic<bool> finished{false};
        // The player sets the flag as soon as dest holds data, or once the download has ended, so
        // the thread always exits.
        std::thread player([&] {
            std::error_code ignored;
            while (!finished && !(fs::exists(dest, ignored) && fs::file_size(dest, ignored) > 0))
                std::this_thread::sleep_for(1ms);
            *flag = true;
        });
        const auto start = Clock::now();
        const TransferTuning tuning{1000ms, c.read_timeout, 1000ms};
        EXPECT_THROW(Downloader(progress.receiver(), tuning, flag.get())._download_with_progress(c.url, dest, 1000),
                     JobStopped);
        finished = true;
        player.join();
        EXPECT_LT(Clock::now() - start, 20s);
        EXPECT_EQ(calls, 1) << "a stopped download is not retried";
        EXPECT_FALSE(fs::exists(dest)) << "the partial file must go";
    }
}
