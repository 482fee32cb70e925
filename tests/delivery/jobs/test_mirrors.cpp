// Installs whose archives come from the manifest's mirrors, of which one lies and one stalls: every byte
// installed is the published one.
#include "chaos_server.h"
#include "path_text.h"
#include "test_install_worker_fixture.h"

#include <gtest/gtest.h>

#include <map>

using namespace std::chrono_literals;

namespace {

// Gives the liar a copy with one byte changed and the same length.
std::string flipped(std::string bytes, std::size_t at)
{
    bytes[at] = static_cast<char>(bytes[at] ^ 0x20);
    return bytes;
}

// What the install folder holds, by name, without the job's own files.
std::map<std::string, std::string> installed(const std::filesystem::path& root, const std::vector<std::string>& names)
{
    std::map<std::string, std::string> files;
    for (const std::string& name : names)
        files[name] = read_bytes(root / to_path(QString::fromStdString(name)));
    return files;
}

} // namespace

TEST(Mirrors, AnInstallTakesOnlyCheckedBytesFromItsMirrors)
{
    ContentScenario s;
    const std::map<std::string, std::string> files = {
        {"Wow.exe", "MZ client"}, {"Data/common.MPQ", noise(600000, 1)}, {"Data/other.MPQ", noise(300000, 2)}};
    std::vector<ZipMember> members;
    for (const auto& [name, bytes] : files)
        members.push_back({name, bytes});
    const std::string client = s.set_client(members);
    const std::string pack = s.set_pack("minimal", {{"Interface/AddOns/Mini/Mini.toc", "## Title: Mini"},
                                                    {"Interface/AddOns/Mini/art.blp", noise(200000, 3)}});
    const std::map<std::string, std::string> archives = {{"/client/client.zip", client}, {"/addons/minimal.zip", pack}};

    // The server itself stalls every whole download early: the archives must come from the mirrors.
    ContentServer liar;
    ContentServer staller;
    ChaosServer honest(7, {}, 0);
    for (const auto& [path, bytes] : archives) {
        s.server.slow(path, {0ms, 1000});
        // The liar's copy has its middle byte flipped and keeps the archive's size.
        liar.put(path, flipped(bytes, bytes.size() / 2));
        staller.put(path, bytes);
        // Right bytes, but a stall after a third of each archive.
        staller.slow(path, {0ms, bytes.size() / 3});
        honest.put(path, bytes);
    }
    // The usable honest server comes last, behind the liar, the staller and an ftp URL.
    s.manifest["mirrors"] = {liar.base_url(), staller.base_url(), "ftp://unusable.example.com", honest.base_url()};
    DeliveryConfig config = s.config();
    // 400ms lets each stall be given up quickly.
    config.tuning.read_timeout = 400ms;
    s.publish();

    const JobResult result = run_job(s.install, QStringLiteral("minimal"), config);
    ASSERT_TRUE(result.ok) << result.message;
    std::vector<std::string> names;
    for (const auto& [name, bytes] : files)
        names.push_back(name);
    // One comparison covers every client file, Wow.exe and both MPQs.
    EXPECT_TRUE(installed(s.install, names) == files);
    EXPECT_EQ(read_bytes(s.install / "Interface" / "AddOns" / "Mini" / "art.blp"), noise(200000, 3));
    // The liar counts whether it was asked for ranges or for the whole archive.
    EXPECT_GT(liar.range_requests("/client/client.zip") + liar.hits("/client/client.zip"), 0) << "the liar was asked";
    EXPECT_GT(staller.stalls(), 0);
    EXPECT_GT(honest.requests(), 0);
}
