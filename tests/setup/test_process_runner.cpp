#include "process_runner.h"

#include <QElapsedTimer>
#include <gtest/gtest.h>

#ifndef Q_OS_WIN
namespace {

struct ChildCase {
    const char* name;
    QString program;
    QStringList arguments;
    int timeout_seconds;
    ProcessRunner::Result expected;
};

} // namespace

// Real children through the system's runner: none may hang the caller.
TEST(ProcessRunner, RealChildren)
{
    const ChildCase cases[] = {
        // Ends only at the end of its input: the null device, not a pipe left open.
        {"reads its input to the end", "sh", {"-c", "cat >/dev/null; exit 3"}, 20, {true, 3, false}},
        {"exit status", "sh", {"-c", "exit 7"}, 20, {true, 7, false}},
        {"floods its output", "sh", {"-c", "head -c 20000000 /dev/zero"}, 20, {true, 0, false}},
        {"killed by a signal", "sh", {"-c", "kill -9 $$"}, 20, {true, -1, false}},
        {"runs past its limit", "sleep", {"30"}, 1, {true, -1, true}},
        {"no such program", "/nonexistent/emberhollow-no-such-program", {}, 20, {false, -1, false}},
    };
    for (const ChildCase& c : cases) {
        SCOPED_TRACE(c.name);
        QElapsedTimer clock;
        clock.start();
        const ProcessRunner::Result result = process_runner().run_and_wait(c.program, c.arguments, c.timeout_seconds);
        EXPECT_EQ(result.started, c.expected.started);
        EXPECT_EQ(result.exit_code, c.expected.exit_code);
        EXPECT_EQ(result.timed_out, c.expected.timed_out);
        // Generous: proves the wait ended on its own or at the limit, not after the child's 30 seconds.
        EXPECT_LT(clock.elapsed(), 25000);
    }
}
#endif
