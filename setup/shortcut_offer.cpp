/*
 * Offers, once per settings file, to create a desktop shortcut to the launcher.
 * offer_desktop_shortcut returns early when the settings already carry the shortcut_prompted flag.
 * Otherwise it asks, if allowed, creates the shortcut on Yes, and then sets the flag whatever the
 * answer. Any exception before the flag is saved leaves it unset.
 */
#include "shortcut_offer.h"

#include "config_store.h"
#include "desktop_shortcut.h"
#include "fel_theme.h"
#include "launcher_root.h"
#include "launcher_settings.h"
#include "path_text.h"
#include "setup_log.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QMessageBox>

namespace {

void mark_prompted()
{
    // Sets the flag inside update_config's callback rather than on a settings copy taken earlier.
    update_config([](Settings& settings) { set_shortcut_prompted(settings); });
}

bool ask(QWidget* parent)
{
    QMessageBox box(parent);
    box.setWindowTitle(QStringLiteral("Create Desktop Shortcut?"));
    box.setTextFormat(Qt::PlainText);
    box.setText(QStringLiteral("Would you like a Desktop shortcut for Emberhollow?"));
    box.setIcon(QMessageBox::Question);
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    box.setDefaultButton(QMessageBox::Yes);
    auto* dont_ask = new QCheckBox(QStringLiteral("Don\u2019t ask again"), &box);
    dont_ask->setChecked(true);
    box.setCheckBox(dont_ask);
    box.setStyleSheet(shortcut_prompt_style_sheet());
    // Only Yes counts; No or closing the box returns false.
    return box.exec() == QMessageBox::Yes;
}

void create_launcher_shortcut(QWidget* parent)
{
    const std::filesystem::path program = launcher_shortcut_program(to_path(QCoreApplication::applicationFilePath()));
    const QString exe = normal_path_text(program);
    const QString dir = normal_path_text(program.parent_path());
    // A failure is logged and shown but not rethrown, so the caller still marks the offer as done.
    try {
        create_windows_desktop_shortcut(QString::fromLatin1(SHORTCUT_NAME), exe, QString(), dir, exe);
    } catch (const std::exception& e) {
        qCWarning(lcSetup) << "Desktop shortcut not created:" << e.what();
        fel_message(parent, QStringLiteral("Shortcut Failed"),
                    QStringLiteral("Could not create Desktop shortcut:\n") + QString::fromStdString(e.what()),
                    MessageKind::Warning);
        return;
    }
    qCInfo(lcSetup).noquote() << "Desktop shortcut created for" << exe;
    fel_message(parent, QStringLiteral("Shortcut Created"), QStringLiteral("Desktop shortcut created successfully."),
                MessageKind::Info);
}

} // namespace

QString shortcut_prompt_style_sheet()
{
    return fel_message_style_sheet() +
           QStringLiteral("QCheckBox { color: rgba(233,255,243,0.86); padding-top: 6px; }\n");
}

bool shortcut_already_prompted()
{
    // The :: qualifier selects the global shortcut_prompted function.
    return ::shortcut_prompted(load_config());
}

void offer_desktop_shortcut(QWidget* parent, bool prompt)
{
    try {
        if (shortcut_already_prompted())
            return;
        // With `prompt` false nothing is asked, but the offer is still marked as done.
        if (prompt && ask(parent))
            create_launcher_shortcut(parent);
        // Read afresh: a job may have saved while the prompt was open.
        mark_prompted();
    } catch (...) {
        // The offer simply comes again at the next start.
    }
}
