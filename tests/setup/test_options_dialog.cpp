/*
 * Drives OptionsDialog through its public widgets and members, with the files under a TestHome for
 * each test. Setting path_edit text re-runs folder validation. That validation sets path_status
 * text, its warning property, and whether Save and Repair are enabled. get_values returns the
 * trimmed path and the normalised profile name. Modal message boxes are answered by a ModalScript,
 * with SeenMessage capturing their contents. A FakeRunner records open-folder requests in place of
 * launching anything. folder_picker is swapped for a lambda so browsing never shows a real dialog.
 */
#include "options_dialog.h"
#include "profile_card.h"
#include "setup_fixtures.h"
#include "test_home.h"

#include "locations.h"
#include "path_text.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

// Expected status hints: kFresh is for a path that does not exist yet, and kEmpty for an existing
// empty folder.
const QString kPick = QStringLiteral("Pick an install folder (can be empty for a fresh install).");
const QString kClient = QStringLiteral("Looks good \u2714 (WoW client detected)");
const QString kFresh = QStringLiteral("Looks good \u2714 (fresh install folder)");
const QString kEmpty = QStringLiteral("Looks good \u2714 (empty folder for fresh install)");
// Shown both for a non-empty folder without a client and for a path that names a file.
const QString kNotWow =
    QStringLiteral("Folder is not empty and doesn't look like WoW. Choose an empty folder or an existing WoW folder.");

// Converts without normalising, so tests can check where the dialog itself normalises, by
// comparing against normal_path_text.
QString text_of(const fs::path& path)
{
    return to_qstring(path);
}

} // namespace

TEST(OptionsDialog, ValidationTable)
{
    TestHome home;
    // The client is recognised beside other files, and in the second folder under the other
    // capitalisation of the executable name.
    write_bytes(home.path("client/Wow.exe"), "x");
    write_bytes(home.path("client/Data/common.MPQ"), "x");
    write_bytes(home.path("client/readme.txt"), "x");
    write_bytes(home.path("client2/WoW.exe"), "x");
    fs::create_directories(home.path("empty"));
    write_bytes(home.path("stuff/notes.txt"), "x");
    write_bytes(home.path("afile.txt"), "x");

    struct Case {
        const char* name;
        QString text;
        QString hint;
        bool save;
    };
    const Case cases[] = {
        {"blank", QString(), kPick, false},
        {"white space", QStringLiteral("   \t"), kPick, false},
        {"client among other files", text_of(home.path("client")), kClient, true},
        {"client as WoW.exe", text_of(home.path("client2")), kClient, true},
        {"nothing there", text_of(home.path("new/WoW")), kFresh, true},
        {"empty folder", text_of(home.path("empty")), kEmpty, true},
        {"empty folder with blanks", QStringLiteral("  ") + text_of(home.path("empty")) + QStringLiteral(" "), kEmpty,
         true},
        {"folder with entries", text_of(home.path("stuff")), kNotWow, false},
        {"a file", text_of(home.path("afile.txt")), kNotWow, false},
    };
    // One dialog serves every row, so each setText must fully replace the previous validation
    // result; the checks rely on validation running synchronously on the text change.
    OptionsDialog dialog;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dialog.path_edit->setText(c.text);
        EXPECT_EQ(dialog.path_status->text(), c.hint);
        EXPECT_EQ(dialog.btn_ok->isEnabled(), c.save);
        // The stored path follows path_from_user_text of the raw text, blank input included.
        EXPECT_EQ(dialog._wow_path, path_from_user_text(c.text));
        // The returned path is the trimmed text, so surrounding blanks never reach the caller.
        EXPECT_EQ(dialog.get_values().first, c.text.trimmed());
    }
}

TEST(OptionsDialog, FirstValidationAndTextAtConstruction)
{
    TestHome home;
    const fs::path folder = home.path("Games/WoW");
    // The trailing "//" must be normalised away by the constructor. The last argument false leaves
    // the profile unlocked.
    OptionsDialog dialog(text_of(folder) + QStringLiteral("//"), QStringLiteral("minimal"), false);
    EXPECT_EQ(dialog.path_edit->text(), normal_path_text(folder));
    EXPECT_EQ(dialog.path_status->text(), kFresh);
    EXPECT_TRUE(dialog.btn_ok->isEnabled());
    // The placeholder shows the normalised default guess, prefixed with "e.g. ".
    EXPECT_EQ(dialog.path_edit->placeholderText(),
              QStringLiteral("e.g. ") + normal_path_text(locations().DEFAULT_WOW_GUESS));
    EXPECT_EQ(dialog.windowFlags(), Qt::FramelessWindowHint | Qt::Dialog);
    EXPECT_TRUE(dialog.isModal());
    EXPECT_EQ(dialog.minimumSize(), QSize(720, 420));
    // With no default or autoDefault button, pressing Enter in the path field clicks nothing, Save
    // included.
    for (QPushButton* button : dialog.findChildren<QPushButton*>())
        EXPECT_FALSE(button->isDefault() || button->autoDefault()) << button->text().toStdString();

    // A default-built dialog starts blank, so it asks for a folder and Save is off.
    OptionsDialog blank;
    EXPECT_EQ(blank.path_status->text(), kPick);
    EXPECT_FALSE(blank.btn_ok->isEnabled());
}

TEST(OptionsDialog, FolderUnderProgramFilesIsWarnedAboutUnlessElevated)
{
    TestHome home;
    const fs::path root = home.path("Program Files");
    OptionsDialog dialog(text_of(root / "WoW"), QStringLiteral("minimal"), false);
    // set_program_files re-validates at once. With the second argument false, a folder below a
    // listed root gets the administrators warning and the warning property.
    dialog.set_program_files({text_of(root)}, false);
    EXPECT_TRUE(dialog.path_status->text().contains("only administrators")) << dialog.path_status->text().toStdString();
    EXPECT_TRUE(dialog.path_status->property("warning").toBool());

    // Moving outside the roots clears both the text and the warning property.
    dialog.path_edit->setText(text_of(home.path("Games/WoW")));
    EXPECT_EQ(dialog.path_status->text(), kFresh);
    EXPECT_FALSE(dialog.path_status->property("warning").toBool());

    dialog.path_edit->setText(text_of(root / "WoW"));
    // With the second argument true, the same folder below the root validates as a plain fresh
    // install.
    dialog.set_program_files({text_of(root)}, true);
    EXPECT_EQ(dialog.path_status->text(), kFresh);
}

TEST(OptionsDialog, ProfileNamesAreNormalised)
{
    struct Case {
        QString given;
        QString expected;
    };
    // Matching ignores case, and any other name, the empty one included, falls back to minimal.
    const Case cases[] = {{"FULL", "full"},       {"Full", "full"},    {"full", "full"}, {"minimal", "minimal"},
                          {"MINIMAL", "minimal"}, {"epic", "minimal"}, {"", "minimal"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given.toStdString());
        OptionsDialog dialog(QString(), c.given, false);
        EXPECT_EQ(dialog.get_values().second, c.expected);
        EXPECT_EQ(dialog.card_full->is_selected(), c.expected == "full");
        EXPECT_EQ(dialog.card_min->is_selected(), c.expected == "minimal");
        // The "selected" property is kept in step with is_selected.
        EXPECT_EQ(dialog.card_full->property("selected").toBool(), c.expected == "full");
    }
}

TEST(OptionsDialog, CardClickAndReset)
{
    TestHome home;
    const QString path = text_of(home.path("fresh"));
    OptionsDialog dialog(path, QStringLiteral("minimal"), false);
    // Gives the cards a laid-out size, since QTest::mouseClick clicks at the widget's centre.
    dialog.resize(800, 500);
    QTest::mouseClick(dialog.card_full, Qt::LeftButton);
    EXPECT_EQ(dialog.get_values().second, "full");
    EXPECT_TRUE(dialog.card_full->is_selected());
    EXPECT_FALSE(dialog.card_min->is_selected());
    // Only the left button selects, so a right click leaves the choice alone.
    QTest::mouseClick(dialog.card_full, Qt::RightButton);
    EXPECT_EQ(dialog.get_values().second, "full");

    dialog.btn_reset->click();
    EXPECT_EQ(dialog.get_values().second, "minimal");
    EXPECT_TRUE(dialog.card_min->is_selected());
    // Reset restores the constructor's path in normalised form, not a blank field.
    EXPECT_EQ(dialog.path_edit->text(), normal_path_text(path));
}

TEST(OptionsDialog, LockedProfileCannotChange)
{
    // The third argument locks the profile: both cards are disabled and show an arrow cursor.
    OptionsDialog dialog(QString(), QStringLiteral("full"), true);
    for (ProfileCard* card : {dialog.card_min, dialog.card_full}) {
        EXPECT_FALSE(card->isEnabled());
        EXPECT_EQ(card->cursor().shape(), Qt::ArrowCursor);
    }
    EXPECT_TRUE(dialog.card_full->is_selected());

    QTest::mouseClick(dialog.card_min, Qt::LeftButton);
    // Neither a click, a direct _select_profile call nor Reset moves a locked profile.
    dialog._select_profile(QStringLiteral("minimal"));
    dialog.btn_reset->click();
    EXPECT_EQ(dialog.get_values().second, "full");
    EXPECT_TRUE(dialog.card_full->is_selected());
    EXPECT_FALSE(dialog.card_min->is_selected());
}

TEST(OptionsDialog, SaveChecksTheFolderAgain)
{
    TestHome home;
    const fs::path folder = home.path("empty");
    fs::create_directories(folder);
    OptionsDialog dialog(text_of(folder));
    ASSERT_TRUE(dialog.btn_ok->isEnabled());

    // The file appears after validation, and the text does not change, so Save stays enabled; the
    // click must check the disk again.
    write_bytes(folder / "late.txt", "x");
    SeenMessage seen;
    ModalScript script;
    script.then(read_message(seen));
    // The script answers exactly one message box, the warning.
    EXPECT_EQ(script.run([&] { dialog.btn_ok->click(); }), 1);
    EXPECT_EQ(seen.title, "Invalid folder");
    EXPECT_EQ(seen.text,
              "Please select an existing WoW folder (contains Wow.exe)\nOR an empty folder for a fresh install.");
    EXPECT_EQ(seen.icon, QMessageBox::Warning);
    EXPECT_EQ(seen.textFormat, Qt::PlainText);
    EXPECT_NE(dialog.result(), QDialog::Accepted);
    // A failed save does not refresh the status line.
    EXPECT_EQ(dialog.path_status->text(), kEmpty);

    fs::remove(folder / "late.txt");
    // With the folder empty again, Save accepts without showing any box.
    dialog.btn_ok->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

TEST(OptionsDialog, SaveWithBlankField)
{
    OptionsDialog dialog;
    SeenMessage seen;
    ModalScript script;
    script.then(read_message(seen));
    // Called directly because Save is disabled for a blank field, and clicking a disabled button
    // does nothing.
    EXPECT_EQ(script.run([&] { dialog._accept_if_valid(); }), 1);
    EXPECT_EQ(seen.title, "Invalid folder");
    EXPECT_EQ(seen.text, "Please select an install folder.");
    EXPECT_EQ(seen.icon, QMessageBox::Warning);
    EXPECT_EQ(seen.textFormat, Qt::PlainText);
    EXPECT_NE(dialog.result(), QDialog::Accepted);
}

TEST(OptionsDialog, BrowseStartsAtFolderOrHome)
{
    TestHome home;
    OptionsDialog dialog;
    QString start;
    QString caption;
    QString answer;
    // An empty answer stands for a cancelled picker and must leave the field unchanged.
    dialog.folder_picker = [&](QWidget* parent, const QString& cap, const QString& from) {
        EXPECT_EQ(parent, &dialog);
        caption = cap;
        start = from;
        return answer;
    };
    dialog.btn_browse->click();
    EXPECT_EQ(caption, "Select WoW folder");
    // With the field blank, browsing starts at the home folder; after a pick, it starts at the
    // field's folder.
    EXPECT_EQ(start, QDir::homePath());
    EXPECT_TRUE(dialog.path_edit->text().isEmpty());

    answer = text_of(home.path("picked"));
    dialog.btn_browse->click();
    EXPECT_EQ(dialog.path_edit->text(), answer);
    EXPECT_EQ(dialog.path_status->text(), kFresh);

    answer.clear();
    dialog.btn_browse->click();
    EXPECT_EQ(start, text_of(home.path("picked")));
    EXPECT_EQ(dialog.path_edit->text(), text_of(home.path("picked")));
}

TEST(OptionsDialog, OpenFolderOnlyWhereSomethingExists)
{
    TestHome home;
    fs::create_directories(home.path("there"));
    FakeRunner runner;
    // Installs the fake for this scope, so opened records requests instead of launching a file
    // manager.
    ScopedProcessRunner scoped(runner);
    OptionsDialog dialog;
    // Blank text, whitespace and a missing folder must not open anything.
    for (const QString& text : {QString(), QStringLiteral("  "), text_of(home.path("missing"))}) {
        dialog.path_edit->setText(text);
        dialog.btn_open->click();
    }
    EXPECT_TRUE(runner.opened.isEmpty());
    // Surrounding blanks and the trailing slash are dropped before the folder is opened.
    dialog.path_edit->setText(QStringLiteral(" ") + text_of(home.path("there")) + QStringLiteral("/ "));
    dialog.btn_open->click();
    EXPECT_EQ(runner.opened, QStringList{normal_path_text(home.path("there"))});
}

TEST(OptionsDialog, CloseControlRejects)
{
    OptionsDialog dialog;
    auto* image = dialog.findChild<QPushButton*>(QStringLiteral("SetupCloseImg"));
    auto* text = dialog.findChild<QPushButton*>(QStringLiteral("SetupClose"));
    // Exactly one close control exists, either the image button or the text button, and the two
    // have different sizes.
    ASSERT_TRUE((image != nullptr) != (text != nullptr));
    EXPECT_EQ(dialog.btn_close, image ? image : text);
    EXPECT_EQ(dialog.btn_close->size(), image ? QSize(34, 34) : QSize(34, 28));
    if (text) {
        EXPECT_EQ(text->text(), QStringLiteral("\u2715"));
    }
    ModalScript script;
    script.then(click_button(image ? "SetupCloseImg" : "SetupClose"));
    // exec runs the modal loop until the script clicks the close control, which rejects.
    EXPECT_EQ(script.run([&] { dialog.exec(); }), 1);
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
}

TEST(OptionsDialog, RepairNeedsAnInstalledClientAndNoJob)
{
    TestHome home;
    write_bytes(home.path("client/Wow.exe"), "x");
    write_bytes(home.path("client2/WoW.exe"), "x");
    fs::create_directories(home.path("empty"));
    struct Case {
        const char* name;
        fs::path folder;
        bool job_running;
        bool enabled;
    };
    const Case cases[] = {
        {"client", home.path("client"), false, true},
        {"client as WoW.exe", home.path("client2"), false, true},
        {"client while a job runs", home.path("client"), true, false},
        {"empty folder", home.path("empty"), false, false},
        {"nothing there", home.path("missing"), false, false},
        {"no folder", fs::path(), false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Repair needs the client executable in the folder and no running job; an empty path is
        // never enabled.
        EXPECT_EQ(repair_enabled(c.folder, c.job_running), c.enabled);
    }
}

TEST(OptionsDialog, RepairButtonFollowsFieldAndJob)
{
    TestHome home;
    write_bytes(home.path("client/Wow.exe"), "x");
    OptionsDialog dialog(text_of(home.path("client")));
    EXPECT_EQ(dialog.findChild<QPushButton*>(QStringLiteral("SetupRepair")), dialog.btn_repair);
    EXPECT_EQ(dialog.btn_repair->text(), QStringLiteral("Repair"));
    EXPECT_FALSE(dialog.btn_repair->autoDefault());
    EXPECT_TRUE(dialog.btn_repair->isEnabled());
    // set_job_running re-evaluates Repair straight away, without any text change.
    dialog.set_job_running(true);
    EXPECT_FALSE(dialog.btn_repair->isEnabled());
    dialog.set_job_running(false);
    EXPECT_TRUE(dialog.btn_repair->isEnabled());
    dialog.path_edit->setText(text_of(home.path("elsewhere")));
    EXPECT_FALSE(dialog.btn_repair->isEnabled());
    // A folder without a client still passes Save's rule while Repair turns off.
    EXPECT_TRUE(dialog.btn_ok->isEnabled()) << "Save keeps its own rule";
    // Trailing blanks are trimmed before the client check.
    dialog.path_edit->setText(text_of(home.path("client")) + QStringLiteral("  "));
    EXPECT_TRUE(dialog.btn_repair->isEnabled());

    OptionsDialog fresh(text_of(home.path("elsewhere")));
    EXPECT_FALSE(fresh.btn_repair->isEnabled());
}

TEST(OptionsDialog, FooterOrder)
{
    OptionsDialog dialog;
    QStringList texts;
    for (QPushButton* button :
         {dialog.btn_reset, dialog.btn_repair, dialog.btn_uninstall, dialog.btn_cancel, dialog.btn_ok})
        texts << button->text();
    // Footer labels in layout order.
    EXPECT_EQ(texts, (QStringList{"Reset", "Repair", "Uninstall", "Cancel", "Save"}));
    dialog.show();
    QApplication::processEvents();
    // The footer is laid out left to right on one row, and Repair is wide enough for its label.
    EXPECT_LT(dialog.btn_reset->x(), dialog.btn_repair->x());
    EXPECT_LT(dialog.btn_repair->x(), dialog.btn_uninstall->x());
    EXPECT_EQ(dialog.btn_repair->y(), dialog.btn_ok->y());
    EXPECT_GE(dialog.btn_repair->width(), dialog.btn_repair->sizeHint().width()) << "clipped";
}

TEST(OptionsDialog, RepairEndsTheDialogWithItsOwnResult)
{
    TestHome home;
    write_bytes(home.path("client/Wow.exe"), "x");
    OptionsDialog dialog(text_of(home.path("client")));
    ModalScript script;
    script.then(click_button("SetupRepair"));
    EXPECT_EQ(script.run([&] { dialog.exec(); }), 1);
    // Repair closes with its own result code, so callers can tell it apart from Save.
    EXPECT_EQ(dialog.result(), OptionsDialog::REPAIR_REQUESTED);
    EXPECT_NE(dialog.result(), QDialog::Accepted);
}

TEST(OptionsDialog, RepairOfAFolderThatLostItsClientKeepsTheDialogOpen)
{
    TestHome home;
    write_bytes(home.path("client/Wow.exe"), "x");
    OptionsDialog dialog(text_of(home.path("client")));
    ASSERT_TRUE(dialog.btn_repair->isEnabled());
    // The client disappears after Repair was enabled; the click checks again, leaves the dialog
    // open with result 0, and disables the button.
    fs::remove(home.path("client/Wow.exe"));
    dialog.btn_repair->click();
    EXPECT_EQ(dialog.result(), 0);
    EXPECT_FALSE(dialog.btn_repair->isEnabled());
}

TEST(OptionsDialog, TransfersSectionShowsUnlimitedPauseAndRates)
{
    OptionsDialog dialog;
    // The speed field sits directly inside the group box titled "Transfers".
    const auto* box = qobject_cast<QGroupBox*>(dialog.speed_limit->parentWidget());
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->title(), "Transfers");
    EXPECT_EQ(dialog.background_check->text(), "Download updates in the background");
    // The default choices are an unlimited speed, background downloads on, and a pause while
    // playing.
    EXPECT_EQ(dialog.transfer_choices(), TransferChoices{}) << "unlimited, background on, paused while playing";
    EXPECT_EQ(dialog.speed_limit->text(), "Unlimited");
    EXPECT_EQ(dialog.while_playing->text(), "Pause");

    // The fields are the speed limit, background downloads, and the rate while playing. Rates show
    // one decimal place with "MB/s".
    dialog.set_transfer_choices({4, true, 0.5});
    EXPECT_EQ(dialog.speed_limit->text(), "4.0 MB/s");
    EXPECT_EQ(dialog.while_playing->text(), "0.5 MB/s");
    // Unchecking background downloads disables the while-playing field, but its 0.5 value is still
    // returned.
    dialog.background_check->click();
    EXPECT_FALSE(dialog.while_playing->isEnabled()) << "no background downloads, nothing to pause";
    EXPECT_EQ(dialog.transfer_choices(), (TransferChoices{4, false, 0.5}));

    // A rate typed in.
    dialog.speed_limit->selectAll();
    QTest::keyClicks(dialog.speed_limit, QStringLiteral("12.5"));
    // interpretText commits the typed text without waiting for the field to lose focus.
    dialog.speed_limit->interpretText();
    EXPECT_DOUBLE_EQ(dialog.transfer_choices().speed_limit_mbps, 12.5);
    // Or stepped from the keyboard, from "Unlimited" up.
    dialog.speed_limit->setValue(0);
    // A zero value shows "Unlimited", and one step up from it gives 0.5.
    QTest::keyClick(dialog.speed_limit, Qt::Key_Up);
    EXPECT_EQ(dialog.speed_limit->text(), "0.5 MB/s");

    // Reset restores the default choices and re-enables the while-playing field.
    dialog.btn_reset->click();
    EXPECT_EQ(dialog.transfer_choices(), TransferChoices{});
    EXPECT_TRUE(dialog.while_playing->isEnabled());
}
