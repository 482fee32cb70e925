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
#include <QRegularExpression>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

TEST(PsEscape, Table)
{
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("C:\\Games\\Emberhollow.exe"), QStringLiteral("C:\\Games\\Emberhollow.exe")},
        {QStringLiteral("a`b"), QStringLiteral("a``b")},
        {QStringLiteral("$env:TEMP"), QStringLiteral("`$env:TEMP")},
        {QStringLiteral("say \"hi\""), QStringLiteral("say `\"hi`\"")},
        {QStringLiteral("\u201Cq\u201D \u201E"), QStringLiteral("`\u201Cq`\u201D `\u201E")},
        {QStringLiteral("`$"), QStringLiteral("```$")},
        {QStringLiteral("`\""), QStringLiteral("```\"")},
        {QString(), QString()},
    };
    for (const auto& [raw, escaped] : cases) {
        SCOPED_TRACE(raw.toStdString());
        EXPECT_EQ(ps_escape(raw), escaped);
    }
}

TEST(ShortcutScripts, CreationLineByLine)
{
    const QString target = QStringLiteral("C:\\Pay$day `Games\\\u201Cbest\u201D \"x\"\\Emberhollow.exe");
    const QString dir = QStringLiteral("C:\\Pay$day `Games\\\u201Cbest\u201D \"x\"");
    const QString script = shortcut_creation_script(QStringLiteral("Ember$hollow"), target, QString(), dir, target);
    const QString t = ps_escape(target);
    const QStringList expected = {
        QString(),
        QStringLiteral("$desktop = [Environment]::GetFolderPath(\"Desktop\")"),
        QStringLiteral("$lnkPath = Join-Path $desktop \"Ember`$hollow.lnk\""),
        QStringLiteral("$WshShell = New-Object -ComObject WScript.Shell"),
        QStringLiteral("$Shortcut = $WshShell.CreateShortcut($lnkPath)"),
        QStringLiteral("$Shortcut.TargetPath = \"C:\\Pay`$day ``Games\\`\u201Cbest`\u201D `\"x`\"\\Emberhollow.exe\""),
        QStringLiteral("$Shortcut.Arguments = \"\""),
        QStringLiteral("$Shortcut.WorkingDirectory = \"%1\"").arg(ps_escape(dir)),
        QStringLiteral("$Shortcut.IconLocation = \"%1\"").arg(t),
        QStringLiteral("$Shortcut.Save()"),
    };
    ASSERT_TRUE(script.endsWith(QLatin1Char('\n')));
    EXPECT_FALSE(script.contains(QLatin1Char('\r')));
    QStringList lines = script.split(QLatin1Char('\n'));
    EXPECT_EQ(lines.takeLast(), QString());
    EXPECT_EQ(lines, expected);
}

TEST(ShortcutScripts, Removal)
{
    EXPECT_EQ(shortcut_removal_script(QStringLiteral("Emberhollow")),
              QStringLiteral("\n$desktop = [Environment]::GetFolderPath(\"Desktop\")\n"
                             "$lnkPath = Join-Path $desktop \"Emberhollow.lnk\"\n"
                             "if (Test-Path -LiteralPath $lnkPath) { Remove-Item -LiteralPath $lnkPath -Force }\n"));
}

// Brackets are wildcards to -Path: a desktop under "C:\Users\[x]" or a name with them must be taken literally.
TEST(ShortcutScripts, PathsWithBracketsQuotesAndDollarsAreLiteral)
{
    const std::pair<QString, QString> names[] = {
        {QStringLiteral("Ember[1]"), QStringLiteral("Ember[1].lnk")},
        {QStringLiteral("O'Neil's $HOME [x]"), QStringLiteral("O'Neil's `$HOME [x].lnk")},
        {QStringLiteral("[a-z]*?"), QStringLiteral("[a-z]*?.lnk")},
    };
    const QString target = QStringLiteral("C:\\Users\\O'Neil [x]\\$Games\\Emberhollow.exe");
    for (const auto& [name, escaped] : names) {
        SCOPED_TRACE(name.toStdString());
        const QString removal = shortcut_removal_script(name);
        EXPECT_EQ(removal.split(QLatin1Char('\n')).value(2),
                  QStringLiteral("$lnkPath = Join-Path $desktop \"%1\"").arg(escaped));
        const QString creation = shortcut_creation_script(name, target, QString(), QStringLiteral("C:\\[w]"), target);
        EXPECT_TRUE(creation.contains(
            QStringLiteral("$Shortcut.TargetPath = \"C:\\Users\\O'Neil [x]\\`$Games\\Emberhollow.exe\"\n")));
        EXPECT_TRUE(creation.contains(QStringLiteral("$Shortcut.WorkingDirectory = \"C:\\[w]\"\n")));
        // Every path that reaches Test-Path or Remove-Item goes as -LiteralPath.
        for (const QString& script : {removal, creation}) {
            for (const QString& line : script.split(QLatin1Char('\n'))) {
                for (const QString& command : {QStringLiteral("Test-Path "), QStringLiteral("Remove-Item ")}) {
                    qsizetype at = line.indexOf(command);
                    for (; at >= 0; at = line.indexOf(command, at + 1))
                        EXPECT_EQ(line.mid(at + command.size(), 13), QStringLiteral("-LiteralPath "))
                            << line.toStdString();
                }
                EXPECT_FALSE(line.contains(QRegularExpression(QStringLiteral("\\s-Path\\s")))) << line.toStdString();
            }
        }
    }
}

TEST(ShortcutScripts, PowerShellRunAndItsFailures)
{
    FakeRunner runner;
    ScopedProcessRunner scoped(runner);
    run_powershell_script(QStringLiteral("script"));
    ASSERT_EQ(runner.waited.size(), 1u);
    EXPECT_EQ(runner.waited[0].program, "powershell");
    EXPECT_EQ(runner.waited[0].arguments,
              (QStringList{"-NoProfile", "-ExecutionPolicy", "Bypass", "-Command", "script"}));
    EXPECT_EQ(runner.waited[0].timeout_seconds, POWERSHELL_TIMEOUT_SECONDS);

    runner.wait_result = {true, 3};
    try {
        run_powershell_script(QStringLiteral("script"));
        ADD_FAILURE() << "exit status 3 must fail";
    } catch (const LauncherError& e) {
        EXPECT_NE(std::string(e.what()).find("exit status 3"), std::string::npos) << e.what();
    }
    runner.wait_result = {true, -1, true};
    try {
        run_powershell_script(QStringLiteral("script"));
        ADD_FAILURE() << "a PowerShell that was killed at its time limit must fail";
    } catch (const LauncherError& e) {
        EXPECT_STREQ(e.what(), "PowerShell did not finish within 60 seconds.");
    }
    runner.wait_result = {false, -1};
    try {
        run_powershell_script(QStringLiteral("script"));
        ADD_FAILURE() << "a missing PowerShell must fail";
    } catch (const LauncherError& e) {
        EXPECT_NE(std::string(e.what()).find("could not be started"), std::string::npos) << e.what();
    }
}

#ifndef Q_OS_WIN
TEST(ShortcutScripts, OtherSystemsMakeNoShortcut)
{
    FakeRunner runner;
    ScopedProcessRunner scoped(runner);
    try {
        create_windows_desktop_shortcut(QStringLiteral("Emberhollow"), QStringLiteral("/opt/eh/emberhollow"));
        ADD_FAILURE() << "must fail off Windows";
    } catch (const LauncherError& e) {
        EXPECT_STREQ(e.what(), "Desktop shortcut creation is only supported on Windows.");
    }
    remove_windows_desktop_shortcut(QStringLiteral("Emberhollow"));
    EXPECT_TRUE(runner.waited.empty());
}
#endif

TEST(ShortcutOffer, AlreadyPromptedShowsNothingAndWritesNothing)
{
    const std::pair<const char*, Settings> set_values[] = {{"true", true}, {"one", 1}, {"text", "yes"}};
    for (const auto& [name, value] : set_values) {
        SCOPED_TRACE(name);
        TestHome home;
        save_config({{"shortcut_prompted", value}});
        const std::string before = read_bytes(locations().CONFIG_PATH);
        fs::last_write_time(locations().CONFIG_PATH, fs::file_time_type::clock::now() - std::chrono::hours(1));
        const auto stamp = fs::last_write_time(locations().CONFIG_PATH);
        QWidget window;
        ModalScript script;
        EXPECT_EQ(script.run([&] { offer_desktop_shortcut(&window, true); }), 0);
        EXPECT_EQ(read_bytes(locations().CONFIG_PATH), before);
        EXPECT_EQ(fs::last_write_time(locations().CONFIG_PATH), stamp);
    }
}

TEST(ShortcutOffer, FalseLikeValuesCountAsNotPrompted)
{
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
        EXPECT_EQ(script.run([&] { offer_desktop_shortcut(&window, false); }), 0);
        const Settings settings = load_config();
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
        EXPECT_EQ(static_cast<QAbstractButton*>(box->defaultButton()), box->button(QMessageBox::Yes));
        ASSERT_NE(box->checkBox(), nullptr);
        EXPECT_EQ(box->checkBox()->text(), QStringLiteral("Don\u2019t ask again"));
        EXPECT_TRUE(box->checkBox()->isChecked());
        EXPECT_EQ(box->styleSheet(), shortcut_prompt_style_sheet());
        EXPECT_TRUE(box->styleSheet().contains("QCheckBox { color: rgba(233,255,243,0.86); padding-top: 6px; }"));
        box->button(QMessageBox::No)->click();
    });
    EXPECT_EQ(script.run([&] { offer_desktop_shortcut(&window, true); }), 1);
    EXPECT_EQ(load_config().value("shortcut_prompted", false), true);
}

TEST(ShortcutOffer, SettingsSavedDuringThePromptSurvive)
{
    TestHome home;
    save_config({{"profile", "minimal"}});
    QWidget window;
    ModalScript script;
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
    script.then([](QWidget* modal) { qobject_cast<QMessageBox*>(modal)->button(QMessageBox::Yes)->click(); })
        .then(read_message(failed));
    EXPECT_EQ(script.run([&] { offer_desktop_shortcut(&window, true); }), 2);
    EXPECT_EQ(failed.title, "Shortcut Failed");
    EXPECT_EQ(failed.text,
              "Could not create Desktop shortcut:\nDesktop shortcut creation is only supported on Windows.");
    EXPECT_EQ(failed.icon, QMessageBox::Warning);
    EXPECT_EQ(failed.textFormat, Qt::PlainText);
    EXPECT_EQ(load_config().value("shortcut_prompted", false), true);
}
#endif
