#include "config_store.h"
#include "locations.h"
#include "path_text.h"
#include "settings_writer_maps.h"
#include "test_home.h"

#include <QProcess>
#include <gtest/gtest.h>

#include <random>

namespace fs = std::filesystem;

namespace {

std::vector<fs::path> other_entries(const fs::path& dir)
{
    std::vector<fs::path> others;
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (entry.path().filename() != fs::path("config.json"))
            others.push_back(entry.path().filename());
    }
    return others;
}

} // namespace

#ifdef Q_OS_WIN
TEST(KilledSave, LeavesOneCompleteFile)
{
    GTEST_SKIP() << "the writer is forked and killed with SIGKILL";
}
#else
// A writer killed at any moment leaves the old or the new file whole; the next save clears what it left.
TEST(KilledSave, LeavesOneCompleteFile)
{
    TestHome home;
    qputenv("APPDATA", to_qstring(home.path("appdata")).toLocal8Bit());
    reload_locations();
    const Settings maps[] = {settings_writer_map(0), settings_writer_map(1)};
    const std::string texts[] = {settings_file_text(maps[0]), settings_file_text(maps[1])};
    save_config(maps[0]);

    QProcess killer;
    killer.start(QString::fromUtf8(SETTINGS_WRITER_CHILD), {});
    ASSERT_TRUE(killer.waitForStarted(30000)) << killer.errorString().toStdString();
    std::mt19937 random(20250301);
    // Wide enough that saves complete between kills even in a sanitizer build, where one takes milliseconds.
    std::uniform_int_distribution<int> delay_us(0, 50000);
    int seen[2] = {0, 0};
    constexpr int KILLS = 200;
    for (int round = 0; round < KILLS; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        killer.write(QByteArray::number(delay_us(random)) + '\n');
        while (!killer.canReadLine())
            ASSERT_TRUE(killer.waitForReadyRead(30000)) << killer.readAllStandardError().toStdString();
        ASSERT_EQ(killer.readLine().trimmed(), "killed") << killer.readAllStandardError().toStdString();

        const std::string text = read_bytes(locations().CONFIG_PATH);
        const int which = text == texts[0] ? 0 : text == texts[1] ? 1 : -1;
        ASSERT_NE(which, -1) << "cut or empty settings file of " << text.size() << " bytes";
        ++seen[which];
        EXPECT_EQ(load_config(), maps[which]);
        EXPECT_LE(other_entries(locations().CONFIG_DIR).size(), 1u) << "temporary files pile up";
    }
    killer.closeWriteChannel();
    EXPECT_TRUE(killer.waitForFinished(30000));
    // Not a timing goal: only that the kills did land among the saves.
    EXPECT_GT(seen[1], 0);

    save_config(maps[1]);
    EXPECT_EQ(other_entries(locations().CONFIG_DIR), std::vector<fs::path>{});
    EXPECT_EQ(load_config(), maps[1]);
}
#endif
