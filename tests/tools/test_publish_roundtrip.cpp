#include "config_store.h"
#include "content_paths.h"
#include "install_worker.h"
#include "launcher_versions.h"
#include "manifest_check.h"
#include "path_text.h"
#include "publish_cli.h"
#include "publish_fixtures.h"
#include "release.h"
#include "test_home.h"
#include "update_servers.h"
#include "worker_signals.h"

#include <QProcess>

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <thread>

namespace fs = std::filesystem;

namespace {

// Serves a content folder the way any static server does, on an ephemeral loopback port.
class StaticServer {
public:
    explicit StaticServer(const fs::path& dir)
    {
        // Maps URL paths straight onto files in the content folder.
        EXPECT_TRUE(server_.set_mount_point("/", dir.string()));
        // Binding first yields the port before any request can arrive; a port at or below zero
        // means the bind failed.
        port_ = server_.bind_to_any_port("127.0.0.1");
        EXPECT_GT(port_, 0);
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // stop() does nothing until the accept loop runs.
        while (!server_.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // stop() must come before join(), since the accept loop only returns once stopped.
    ~StaticServer()
    {
        server_.stop();
        thread_.join();
    }
    // Not copyable: the server thread captures `this`.
    StaticServer(const StaticServer&) = delete;
    StaticServer& operator=(const StaticServer&) = delete;

    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    int port() const { return port_; }

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
};

// `dones` counts done signals so tests can require exactly one per run.
struct JobOutcome {
    int dones = 0;
    bool ok = false;
    std::string message;
};

// Runs an install of the "full" profile to completion on the calling thread and returns how its
// done signal reported it.
JobOutcome run_install(const fs::path& install, const std::string& base_url, const fs::path& temp_root,
                       const std::string& manifest_key = std::string())
{
    WorkerSignals notifier;
    JobOutcome outcome;
    // Direct connection runs the lambda inside the emitting call, so no event loop is needed and
    // `outcome` is filled before run() returns.
    QObject::connect(
        &notifier, &WorkerSignals::done, &notifier,
        [&](bool ok, const QString& message) {
            ++outcome.dones;
            outcome.ok = ok;
            outcome.message = message.toStdString();
        },
        Qt::DirectConnection);
    DeliveryConfig config;
    config.base_urls = {base_url};
    config.temp_root = temp_root;
    // A 1 ms retry unit keeps any retry waits short in tests.
    config.tuning.retry_unit = std::chrono::milliseconds(1);
    config.manifest_key = manifest_key;
    InstallerWorker worker(install, QStringLiteral("full"), &notifier, config);
    worker.run();
    return outcome;
}

// Members initialize in declaration order, so home_ must stay first: the paths after it are built
// from it.
class PublishRoundTrip : public ::testing::Test {
protected:
    TestHome home_;
    fs::path dir_ = home_.path("content");
    fs::path install_ = home_.path("install");
    fs::path temp_ = home_.path("tmp");
    std::string key_file_ = utf8_file_name(home_.path("keys/main.key"));

    // Publishes the demo content signed with a new key; returns the public key a launcher is built with.
    std::string publish_signed()
    {
        publish_everything(dir_, make_demo_inputs(home_.path("inputs")));
        fs::create_directories(home_.path("keys"));
        std::string public_key;
        // The key file's folder must exist before keygen writes into it.
        EXPECT_EQ(publish_cmd({"keygen", key_file_}, &public_key), EXIT_OK);
        EXPECT_EQ(publish_cmd({"resign", utf8_file_name(dir_), "--key", key_file_}), EXIT_OK);
        return public_key.substr(0, public_key.find('\n'));
    }
};

} // namespace

TEST_F(PublishRoundTrip, EveryServedFileMatchesItsManifestEntry)
{
    publish_everything(dir_, make_demo_inputs(home_.path("inputs")));
    StaticServer server(dir_);
    httplib::Client client("127.0.0.1", server.port());

    auto manifest_response = client.Get(MANIFEST_URL);
    ASSERT_TRUE(manifest_response);
    ASSERT_EQ(manifest_response->status, 200);
    const Manifest manifest = Manifest::parse(manifest_response->body);

    std::vector<Manifest> entries = {manifest["client"], manifest["addon_profiles"]["minimal"],
                                     manifest["addon_profiles"]["full"]};
    for (const Manifest& update : manifest["updates"])
        entries.push_back(update);
    // The client, two addon profiles and the demo's two updates make 5 downloadable entries.
    ASSERT_EQ(entries.size(), 5u);
    for (const Manifest& entry : entries) {
        const std::string url = entry["url"];
        SCOPED_TRACE(url);
        auto response = client.Get(url);
        ASSERT_TRUE(response);
        ASSERT_EQ(response->status, 200);
        // Each served file must match its manifest entry in both size and SHA-256.
        EXPECT_EQ(response->body.size(), entry["size"].get<std::size_t>());
        const fs::path fetched = home_.path("fetched.zip");
        write_bytes(fetched, response->body);
        EXPECT_EQ(qt_sha256(fetched), entry["sha256"]);
    }
    for (const char* text_url : {"/realmlist/lan.wtf", "/realmlist/tailscale.wtf", "/motd.txt"}) {
        SCOPED_TRACE(text_url);
        auto response = client.Get(text_url);
        ASSERT_TRUE(response);
        EXPECT_EQ(response->status, 200);
        EXPECT_FALSE(response->body.empty());
    }
}

TEST_F(PublishRoundTrip, TheInstallJobInstallsWhatWasPublishedAndThenItsUpdate)
{
    const DemoInputs in = make_demo_inputs(home_.path("inputs"));
    publish_everything(dir_, in);
    StaticServer server(dir_);

    const JobOutcome first = run_install(install_, server.base_url(), temp_);
    EXPECT_EQ(first.dones, 1);
    ASSERT_TRUE(first.ok) << first.message;
    EXPECT_EQ(first.message, "Installed/updated 'full' successfully.");

    // The client's one top folder was flattened; the later update's file wins; the full pack is there.
    EXPECT_EQ(file_text(install_ / "Wow.exe"), "client exe");
    // The client's top folder was flattened, so its files sit directly in the install.
    EXPECT_FALSE(fs::exists(install_ / "WoW-3.3.5"));
    EXPECT_EQ(file_text(install_ / "Data" / "common.MPQ"), std::string(5000, 'c'));
    EXPECT_EQ(file_text(install_ / "Data" / "patch-4.MPQ"), "patch four, fixed");
    EXPECT_EQ(file_text(install_ / "Data" / "patch-5.MPQ"), "patch five");
    EXPECT_TRUE(fs::exists(install_ / "Interface" / "AddOns" / "Maps" / "Maps.toc"));
    // The realmlist installed is the one for the mode the launcher picks for this server's base
    // URL.
    const std::string mode = choose_mode_for_base(server.base_url());
    EXPECT_EQ(file_text(install_ / "Data" / "enUS" / "realmlist.wtf"), file_text(dir_ / "realmlist" / (mode + ".wtf")));

    const Settings settings = load_config();
    const Manifest manifest = read_manifest(dir_);
    EXPECT_TRUE(settings["applied_updates"].contains("u1"));
    EXPECT_TRUE(settings["applied_updates"].contains("u2"));
    EXPECT_EQ(settings["installed_pack_sha256"], manifest["addon_profiles"]["full"]["sha256"]);
    EXPECT_EQ(settings["last_motd"], "Welcome to Emberhollow");

    // The operator publishes one more update; the next run applies just that one.
    make_zip(home_.path("inputs/u3.zip"), {{"Data/patch-6.MPQ", "patch six"}});
    ASSERT_EQ(publish_cmd({"update", dir_.string(), "u3", home_.path("inputs/u3.zip").string()}), EXIT_OK);
    const JobOutcome second = run_install(install_, server.base_url(), temp_);
    ASSERT_TRUE(second.ok) << second.message;
    EXPECT_EQ(second.message, "Update applied successfully.");
    EXPECT_EQ(file_text(install_ / "Data" / "patch-6.MPQ"), "patch six");
    EXPECT_TRUE(load_config()["applied_updates"].contains("u3"));
}

// A signed folder fed by releases: a signed launcher installs everything, then applies the next release by its
// patch and deletion alone.
TEST_F(PublishRoundTrip, ReleasesFromAFolderReachASignedLauncherMemberByMember)
{
    const std::string public_key = publish_signed();
    // The private key from the key file, no second key, and the default expiry, used to sign each
    // release.
    const SigningKeys keys{file_text(path_from_utf8(key_file_)), {}, DEFAULT_EXPIRES_IN_DAYS};

    // The client as published, plus a large data file.
    const fs::path folder = home_.path("release");
    const std::map<std::string, std::string> client = {{"Wow.exe", "client exe"},
                                                       {"Data/common.MPQ", std::string(5000, 'c')},
                                                       {"Data/enUS/locale-enUS.MPQ", "locale"},
                                                       {"Data/patch-4.MPQ", "patch four, fixed"},
                                                       {"Data/patch-5.MPQ", "patch five"}};
    // 200000 deterministic bytes that vary along the file, large enough above the 1024-byte
    // threshold used here.
    std::string big(200000, '\0');
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>((i * 2654435761u) >> 13);
    for (const auto& [name, bytes] : client)
        write_bytes(folder / path_from_utf8(name), bytes);
    write_bytes(folder / "Data/big.MPQ", big);
    // The folder matches the client plus its two updates except for the new big file, so that is
    // the only addition.
    ASSERT_EQ(publish_release(dir_, {"r1", folder, std::string("Big data"), 1024, {}}, keys).added,
              std::vector<std::string>{"Data/big.MPQ"});

    StaticServer server(dir_);
    const JobOutcome first = run_install(install_, server.base_url(), temp_, public_key);
    ASSERT_TRUE(first.ok) << first.message;
    EXPECT_EQ(file_text(install_ / "Data" / "big.MPQ"), big);

    // Overwrites 300 bytes at offset 1000, a small edit that qualifies for a patch.
    big.replace(1000, 300, std::string(300, 'x'));
    write_bytes(folder / "Data/big.MPQ", big);
    fs::remove(folder / "Data/enUS/locale-enUS.MPQ");
    // Removing the locale file makes this release carry a deletion as well as the patch.
    const ReleaseResult second = publish_release(dir_, {"r2", folder, std::nullopt, 1024, {}}, keys);
    EXPECT_EQ(second.patched, std::vector<std::string>{"Data/big.MPQ"});
    EXPECT_EQ(second.deleted, std::vector<std::string>{"Data/enUS/locale-enUS.MPQ"});

    const JobOutcome update = run_install(install_, server.base_url(), temp_, public_key);
    ASSERT_TRUE(update.ok) << update.message;
    EXPECT_EQ(update.message, "Update applied successfully.");
    EXPECT_EQ(file_text(install_ / "Data" / "big.MPQ"), big);
    // The deletion was applied on the player's side, not just listed.
    EXPECT_FALSE(fs::exists(install_ / "Data" / "enUS" / "locale-enUS.MPQ"));
    EXPECT_TRUE(load_config()["applied_updates"].contains("r2"));
}

// The operator publishes a launcher with the tool; a player's launcher of the tar.gz kind makes it ready and its
// stub starts it next, with the previous version kept.
TEST_F(PublishRoundTrip, ALauncherPublishedWithTheToolRunsAtThePlayersNextStart)
{
#ifndef Q_OS_LINUX
    GTEST_SKIP() << "the two launcher builds are Linux programs";
#else
    const std::string public_key = publish_signed();
    const std::string new_launcher = file_text(LAUNCHER_STANDIN_1_1_0);
    const fs::path archive = home_.path("inputs/emberhollow-1.1.0-linux.zip");
    make_zip(archive, {{"emberhollow", new_launcher}});
    std::string said;
    // Output and errors go to one string so either can be shown if publishing fails.
    ASSERT_EQ(publish_cmd({"launcher", utf8_file_name(dir_), "1.1.0", "linux-x86_64", utf8_file_name(archive), "--key",
                           key_file_},
                          &said, &said),
              EXIT_OK)
        << said;
    StaticServer server(dir_);

    const fs::path root = home_.path("Emberhollow");
    // Lays out a player's install: the stub at the root and version 1.0.0 in its app folder,
    // recorded as current and healthy.
    fs::create_directories(root / "app-1.0.0");
    fs::copy_file(LAUNCHER_STUB, root / "emberhollow");
    fs::copy_file(LAUNCHER_STANDIN_1_0_0, root / "app-1.0.0" / "emberhollow");
    LauncherVersions installed;
    installed.current = "1.0.0";
    installed.healthy = true;
    ASSERT_FALSE(write_launcher_versions(root, installed));
    const auto start = [&](bool with_server) {
        QProcess stub;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        if (with_server) {
            environment.insert("STANDIN_SERVER", QString::fromStdString(server.base_url()));
            environment.insert("STANDIN_KEY", QString::fromStdString(public_key));
        }
        stub.setProcessEnvironment(environment);
        stub.start(to_qstring(root / "emberhollow"), {});
        EXPECT_TRUE(stub.waitForFinished(60000));
        EXPECT_EQ(stub.exitCode(), 0);
        const std::string log = file_text(root / "standin.log");
        fs::remove(root / "standin.log");
        return log;
    };
    // The first start runs 1.0.0, which readies 1.1.0 from the server; the second start, without a
    // server, runs 1.1.0 directly.
    EXPECT_EQ(start(true), "started 1.0.0\nready 1.1.0\n");
    EXPECT_EQ(start(false), "started 1.1.0\n");
    EXPECT_EQ(file_text(root / "app-1.1.0" / "emberhollow"), new_launcher);
    // The previous version stays on disk and in the record after the switch.
    EXPECT_TRUE(fs::exists(root / "app-1.0.0" / "emberhollow"));
    const std::optional<LauncherVersions> record = read_launcher_versions(root);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->current, "1.1.0");
    EXPECT_EQ(record->previous, "1.0.0");
    EXPECT_TRUE(record->healthy);
#endif
}
