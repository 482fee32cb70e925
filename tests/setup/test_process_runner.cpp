#include "process_runner.h"
#include "test_home.h"

#include "path_text.h"

#include <QDeadlineTimer>
#include <QThread>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

#ifndef Q_OS_WIN
// A real detached child through the system's runner: the variables reach it on top of ours, and it runs in
// the folder it was given.
TEST(ProcessRunner, DetachedChildGetsItsEnvironmentAndFolder)
{
    TestHome home;
    const fs::path dir = home.path("work & \xC3\xA4");
    fs::create_directories(dir);
    qputenv("EH_INHERITED", "from the parent");
    const EnvironmentVariables environment = {{QStringLiteral("EH_VALUE"), QStringLiteral("a & b %x% ! \u00E4")},
                                              {QStringLiteral("EH_INHERITED"), QStringLiteral("replaced")}};
    write_bytes(dir / "child.sh",
                "printf '%s|%s|%s|%s' \"$EH_VALUE\" \"$EH_INHERITED\" \"$HOME\" \"$PWD\" >out.tmp && mv out.tmp out\n");
    // Named relative to the working folder: found only when the child runs there.
    ASSERT_TRUE(process_runner().start_detached_native(QStringLiteral("sh"), QStringLiteral("child.sh"),
                                                       to_qstring(dir), environment));
    qunsetenv("EH_INHERITED");
    // Waits for the child's answer; the limit only keeps a lost child from hanging the test.
    QDeadlineTimer deadline(60000);
    while (!fs::exists(dir / "out") && !deadline.hasExpired())
        QThread::msleep(20);
    ASSERT_TRUE(fs::exists(dir / "out"));
    EXPECT_EQ(QString::fromStdString(read_bytes(dir / "out")),
              QStringLiteral("a & b %x% ! \u00E4|replaced|%1|%2").arg(qEnvironmentVariable("HOME"), to_qstring(dir)));
}
#endif
