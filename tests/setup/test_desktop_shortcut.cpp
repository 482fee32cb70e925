/*
 * Tests the desktop shortcut helpers and the one-time offer to create a shortcut. The pure helpers
 * are checked against tables: the shortcut file name, the Windows parent folder of an executable
 * path, and the defaults shortcut_target fills in for working folder and icon. The offer tests
 * give each case its own TestHome and use a ModalScript to answer or count the prompt. They then
 * read the saved config to see whether shortcut_prompted was set and whether other settings were
 * kept. Off Windows, creation must throw and removal must start nothing through the fake process
 * runner.
 */
#include "desktop_shortcut.h"
#include "setup_fixtures.h"
#include "shortcut_offer.h"
#include "test_home.h"

#include "config_store.h"
#include "launcher_error.h"
#include "locations.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QMessageBox>
#include <QPushButton>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

TEST(DesktopShortcut, FileNameAndParentFolder)
{
    EXPECT_EQ(shortcut_file_name(QString::fromLatin1(SHORTCUT_NAME)), "Emberhollow.lnk");
    // Forward slashes become backslashes. A drive root keeps its trailing backslash, a UNC path
    // keeps its server and share, a path at the root gives a lone backslash, and a bare file name
    // gives an empty folder.
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("C:\\Games\\Ember\\emberhollow.exe"), QStringLiteral("C:\\Games\\Ember")},
        {QStringLiteral("C:/Spiele \u00C4 \u0436 \u6E38\u620F/emberhollow.exe"),
         QStringLiteral("C:\\Spiele \u00C4 \u0436 \u6E38\u620F")},
        {QStringLiteral("C:\\emberhollow.exe"), QStringLiteral("C:\\")},
        {QStringLiteral("\\\\server\\share\\Ember\\emberhollow.exe"), QStringLiteral("\\\\server\\share\\Ember")},
        {QStringLiteral("\\emberhollow.exe"), QStringLiteral("\\")},
        {QStringLiteral("emberhollow.exe"), QString()},
    };
    for (const auto& [path, folder] : cases) {
        SCOPED_TRACE(path.toStdString());
        EXPECT_EQ(windows_parent_folder(path), folder);
    }
}

TEST(DesktopShortcut, DefaultsForWorkingFolderAndIcon)
{
    const QString exe = QStringLiteral("C:\\Spiele \u00C4\\Ember\\emberhollow.exe");
    const struct {
        const char* name;
        QString working_dir;
        QString icon;
        ShortcutTarget expected;
    } cases[] = {
        {"both default", QString(), QString(), {exe, "--repair", QStringLiteral("C:\\Spiele \u00C4\\Ember"), exe}},
        {"both given, in Windows form",
         QStringLiteral("D:/Work"),
         QStringLiteral("D:/Icons/e.ico"),
         {exe, "--repair", QStringLiteral("D:\\Work"), QStringLiteral("D:\\Icons\\e.ico")}},
        {"icon given",
         QString(),
         QStringLiteral("D:\\e.ico"),
         {exe, "--repair", QStringLiteral("C:\\Spiele \u00C4\\Ember"), QStringLiteral("D:\\e.ico")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The executable is passed with forward slashes, so every expected field also checks the
        // conversion to backslashes. An empty working folder falls back to the executable's
        // folder, and an empty icon falls back to the executable itself.
        const ShortcutTarget made =
            shortcut_target(QString(exe).replace('\\', '/'), QStringLiteral("--repair"), c.working_dir, c.icon);
        EXPECT_EQ(made.target, c.expected.target);
        EXPECT_EQ(made.arguments, c.expected.arguments);
        EXPECT_EQ(made.working_dir, c.expected.working_dir);
        EXPECT_EQ(made.icon, c.expected.icon);
    }
}

#ifndef Q_OS_WIN
TEST(DesktopShortcut, OtherSystemsMakeNoShortcut)
{
    FakeRunner runner;
    // Installs the fake runner for this scope, so any process the code tried to start would be
    // recorded instead of run.
    ScopedProcessRunner scoped(runner);
    try {
        create_windows_desktop_shortcut(QStringLiteral("Emberhollow"), QStringLiteral("/opt/eh/emberhollow"));
        ADD_FAILURE() << "must fail off Windows";
    } catch (const LauncherError& e) {
        EXPECT_STREQ(e.what(), "Desktop shortcut creation is only supported on Windows.");
    }
    // Removal must not throw off Windows, and neither call may reach the runner.
    remove_windows_desktop_shortcut(QStringLiteral("Emberhollow"));
    EXPECT_TRUE(runner.detached_native.empty());
    EXPECT_TRUE(runner.opened.isEmpty());
}
#endif

TEST(ShortcutOffer, AlreadyPromptedShowsNothingAndWritesNothing)
{
    // A truthy value of any of these three types counts as already asked.
    const std::pair<const char*, Settings> set_values[] = {{"true", true}, {"one", 1}, {"text", "yes"}};
    for (const auto& [name, value] : set_values) {
        SCOPED_TRACE(name);
        TestHome home;
        save_config({{"shortcut_prompted", value}});
        const std::string before = read_bytes(locations().CONFIG_PATH);
        // Setting the file's time an hour back makes any rewrite visible, even one with identical
        // content written within the clock's resolution.
        fs::last_write_time(locations().CONFIG_PATH, fs::file_time_type::clock::now() - std::chrono::hours(1));
        const auto stamp = fs::last_write_time(locations().CONFIG_PATH);
        QWidget window;
        ModalScript script;
        // Zero dialogs: the prompt is skipped entirely.
        EXPECT_EQ(script.run([&] { offer_desktop_shortcut(&window, true); }), 0);
        EXPECT_EQ(read_bytes(locations().CONFIG_PATH), before);
        EXPECT_EQ(fs::last_write_time(locations().CONFIG_PATH), stamp);
    }
}

TEST(ShortcutOffer, FalseLikeValuesCountAsNotPrompted)
{
    // Values that are false, zero, empty or null are read as never asked.
    const std::pair<const char*, Settings> unset_values[] = {{"false", false},
                                                             {"zero", 0},
                                                             {"empty text", ""},
                                                             {"empty array", Settings::array()},
                                                             {"empty object", Settings::object()},
                                                             {"null", nullptr}};
    for (const auto& [name, value] : unset_values) {
        SCOPED_TRACE(name);
        TestHome home;
        save_config({{"other", 1}, {"shortcut_prompted", value}});
        QWidget window;
        ModalScript script;
        // With false as the second argument, no prompt appears, yet the flag is still written.
        EXPECT_EQ(script.run([&] { offer_desktop_shortcut(&window, false); }), 0);
        const Settings settings = load_config();
        // The exact dump shows that the unrelated key was kept and the flag was replaced by true.
        EXPECT_EQ(settings.dump(), R"({"other":1,"shortcut_prompted":true})");
    }
}

TEST(ShortcutOffer, PromptTextsAndNoAnswer)
{
    TestHome home;
    QWidget window;
    ModalScript script;
    script.then([&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->parentWidget(), &window);
        EXPECT_EQ(box->windowTitle(), "Create Desktop Shortcut?");
        EXPECT_EQ(box->text(), "Would you like a Desktop shortcut for Emberhollow?");
        EXPECT_EQ(box->textFormat(), Qt::PlainText);
        EXPECT_EQ(box->icon(), QMessageBox::Question);
        EXPECT_EQ(box->standardButtons(), QMessageBox::Yes | QMessageBox::No);
        // defaultButton() returns a QPushButton; the cast lets it compare with the QAbstractButton
        // that button() returns.
        EXPECT_EQ(static_cast<QAbstractButton*>(box->defaultButton()), box->button(QMessageBox::Yes));
        ASSERT_NE(box->checkBox(), nullptr);
        EXPECT_EQ(box->checkBox()->text(), QStringLiteral("Don\u2019t ask again"));
        // The box opens with its check box already ticked.
        EXPECT_TRUE(box->checkBox()->isChecked());
        EXPECT_EQ(box->styleSheet(), shortcut_prompt_style_sheet());
        EXPECT_TRUE(box->styleSheet().contains("QCheckBox { color: rgba(233,255,243,0.86); padding-top: 6px; }"));
        box->button(QMessageBox::No)->click();
    });
    EXPECT_EQ(script.run([&] { offer_desktop_shortcut(&window, true); }), 1);
    // Answering No still records that the question was asked.
    EXPECT_EQ(load_config().value("shortcut_prompted", false), true);
}

TEST(ShortcutOffer, SettingsSavedDuringThePromptSurvive)
{
    TestHome home;
    save_config({{"profile", "minimal"}});
    QWidget window;
    ModalScript script;
    // Settings are written while the prompt is open. The flag saved afterwards must join these
    // settings rather than overwrite them.
    script.then([](QWidget* modal) {
        // An install job finishing while the question is open.
        update_config([](Settings& s) {
            s["profile_locked"] = true;
            s["last_motd"] = "hello";
        });
        qobject_cast<QMessageBox*>(modal)->button(QMessageBox::No)->click();
    });
    script.run([&] { offer_desktop_shortcut(&window, true); });
    const Settings settings = load_config();
    EXPECT_EQ(settings.value("profile_locked", false), true);
    EXPECT_EQ(settings.value("last_motd", ""), "hello");
    EXPECT_EQ(settings.value("shortcut_prompted", false), true);
}

#ifndef Q_OS_WIN
TEST(ShortcutOffer, YesWithoutAShortcutFacilityShowsTheFailure)
{
    TestHome home;
    QWidget window;
    SeenMessage failed;
    ModalScript script;
    // Yes leads to a second dialog, the failure message, which read_message records and then
    // closes with its default button.
    script.then([](QWidget* modal) { qobject_cast<QMessageBox*>(modal)->button(QMessageBox::Yes)->click(); })
        .then(read_message(failed));
    // Two dialogs appear: the question and the warning.
    EXPECT_EQ(script.run([&] { offer_desktop_shortcut(&window, true); }), 2);
    EXPECT_EQ(failed.title, "Shortcut Failed");
    EXPECT_EQ(failed.text,
              "Could not create Desktop shortcut:\nDesktop shortcut creation is only supported on Windows.");
    EXPECT_EQ(failed.icon, QMessageBox::Warning);
    EXPECT_EQ(failed.textFormat, Qt::PlainText);
    // Even a failed creation keeps the question from being asked again.
    EXPECT_EQ(load_config().value("shortcut_prompted", false), true);
}
#endif
