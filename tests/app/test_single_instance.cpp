/*
 * Tests the single-instance guard: the key is derived from the settings folder only, a second
 * claim inside one process fails and asks the first holder to show itself, and real launcher
 * processes hand over to one already running. Launcher runs the launcher executable on the
 * offscreen platform and kills it if it is still running at the end. listening probes the local
 * socket named by the key. The last test shows that the lock and socket left by a killed launcher
 * do not stop the next one from starting.
 */
#include "locations.h"
#include "path_text.h"
#include "single_instance.h"
#include "test_home.h"

#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include <vector>

namespace {

// The key a launcher started in the current (test) home uses.
QString current_key()
{
    // CONFIG_DIR reflects the environment that TestHome set, so the key matches the one the child
    // launchers compute.
    return single_instance_key(locations().CONFIG_DIR);
}

// A real launcher process in the test's home (the environment TestHome set), on the offscreen platform.
class Launcher {
public:
    Launcher()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Offscreen lets the child create its window with no display; its error output is
        // forwarded so failures show up in the test log.
        env.insert("QT_QPA_PLATFORM", "offscreen");
        process.setProcessEnvironment(env);
        process.setProgram(QStringLiteral(EMBERHOLLOW_EXE));
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    }
    // The process is killed and waited on for up to 10 s, so no launcher outlives its test and
    // keeps holding the key.
    ~Launcher()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(10000);
        }
    }
    QProcess process;
};

bool listening(const QString& key)
{
    QLocalSocket socket;
    socket.connectToServer(key);
    // A connection within 200 ms means some process is serving the key.
    return socket.waitForConnected(200);
}

} // namespace

TEST(SingleInstance, KeyDependsOnTheSettingsFolderOnly)
{
    const QString a = single_instance_key("/home/ann/.config/Emberhollow");
    // Doubled and trailing slashes give the same key, so spellings of one folder count as one
    // instance.
    EXPECT_EQ(a, single_instance_key("/home/ann/.config//Emberhollow/"));
    EXPECT_NE(a, single_instance_key("/home/bob/.config/Emberhollow"));
    // The key has no path separators or colons.
    EXPECT_FALSE(a.contains('/') || a.contains('\\') || a.contains(':'));
}

TEST(SingleInstance, SecondClaimLetsTheFirstComeToTheFrontAndAsksItToShow)
{
    TestHome home;
    const QString key = current_key();
    std::vector<qint64> granted;
    const auto record = [&](qint64 pid) { granted.push_back(pid); };
    // record collects the process id that the claim lets come to the front.
    SingleInstance first(key, nullptr, record);
    ASSERT_TRUE(first.claim());
    EXPECT_TRUE(granted.empty()) << "the launcher that runs has nobody to let in front";
    QSignalSpy shown(&first, &SingleInstance::activation_requested);
    SingleInstance second(key, nullptr, record);
    EXPECT_FALSE(second.claim());
    // The failed second claim makes the first holder emit activation_requested within 5 s.
    EXPECT_TRUE(shown.wait(5000));
    // The lock names the holder; here both are this process.
    EXPECT_EQ(granted, std::vector<qint64>{QCoreApplication::applicationPid()});
}

TEST(SingleInstance, SecondLauncherProcessHandsOverAndExits)
{
    TestHome home;
    const QString key = current_key();
    Launcher first;
    first.process.start();
    ASSERT_TRUE(first.process.waitForStarted(10000));
    // The second launcher is started only after the first is listening, otherwise it could win the
    // claim itself.
    ASSERT_TRUE(QTest::qWaitFor([&] { return listening(key); }, 20000)) << "the first launcher never listened";

    Launcher second;
    second.process.start();
    // The second launcher must hand over and exit within 20 s with code 0, while the first keeps
    // running.
    ASSERT_TRUE(second.process.waitForFinished(20000)) << "the second launcher kept running";
    EXPECT_EQ(second.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.process.exitCode(), 0);
    EXPECT_EQ(first.process.state(), QProcess::Running);

    // A launcher that died leaves its lock and socket behind; the next start takes over.
    first.process.kill();
    ASSERT_TRUE(first.process.waitForFinished(10000));
    Launcher third;
    third.process.start();
    ASSERT_TRUE(third.process.waitForStarted(10000));
    // After the kill, the third launcher must take over the stale lock and socket and listen in
    // place of the first.
    EXPECT_TRUE(QTest::qWaitFor([&] { return listening(key); }, 20000));
    EXPECT_EQ(third.process.state(), QProcess::Running);
}
