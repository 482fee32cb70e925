#include "test_home.h"

#include <QApplication>
#include <gtest/gtest.h>

namespace {

QtMessageHandler g_default_handler = nullptr;

// The launcher's info lines belong in its log file; in test output only warnings and worse, unless asked for.
void warnings_only(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (type == QtDebugMsg || type == QtInfoMsg)
        return;
    g_default_handler(type, context, text);
}

} // namespace

int main(int argc, char** argv)
{
    // Headless unless a display server was chosen explicitly (for screenshots under Xvfb).
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Nothing a test does may reach the real home folder.
    TestHome::isolate_process();
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    if (qEnvironmentVariableIsEmpty("EMBERHOLLOW_LOG_STDERR"))
        g_default_handler = qInstallMessageHandler(warnings_only);
    return RUN_ALL_TESTS();
}
