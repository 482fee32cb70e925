/*
 * Builds the options dialog's style sheet. The shared dialog sheet from fel_dialog_style_sheet
 * comes first and the dialog's own rules are appended after it. Where a rule here has the same
 * specificity as a shared one, Qt lets the later one win. Most rules are keyed on object names and
 * on dynamic properties that the dialog's widgets set, such as SetupHint with warning, ProfileCard
 * with selected, and SetupRepair while disabled.
 */
#include "options_dialog.h"

#include "fel_theme.h"

// Builds the whole text anew on every call; nothing is cached.
QString options_dialog_style_sheet()
{
    // The %1 placeholder appears twice, once for labels and once for check boxes. QString::arg
    // replaces every occurrence of the lowest-numbered marker, so both take
    // fel::kDialogFont.text_px, while titles, hints and profile labels keep their fixed pixel
    // sizes. Property selectors such as [selected="true"] and [warning="true"] are matched again
    // only when the widget is re-polished; ProfileCard::set_selected does this itself after it
    // changes its property.
    return fel_dialog_style_sheet(QStringLiteral("QDialog"), QStringLiteral("rgba(102, 255, 102, 0.22)"),
                                  QStringLiteral("SetupUninstall")) +
           QStringLiteral(
               "QLabel { color: #e9fff3; font-size: %1px; }\n"
               "QLabel#SetupTitle { font-size: 22px; font-weight: 800; letter-spacing: 0.6px; color: #f4fff8; }\n"
               "QLabel#SetupHint { color: rgba(233, 255, 243, 0.80); font-size: 13px; }\n"
               "QLabel#SetupHint[warning=\"true\"] { color: #ffcf6b; }\n"
               "QGroupBox { border: 1px solid rgba(102, 255, 102, 0.22); border-radius: 14px; margin-top: 14px;"
               " padding: 14px; background: rgba(0, 0, 0, 0.32); }\n"
               "QGroupBox::title { subcontrol-origin: margin; left: 12px; padding: 0 8px;"
               " color: rgba(233, 255, 243, 0.95); font-weight: 700; font-size: 15px; }\n"
               "QLineEdit { border: 1px solid rgba(102, 255, 102, 0.22); }\n"
               "QLineEdit:focus { border-color: rgba(98, 255, 190, 0.45); background: rgba(255, 255, 255, 0.08); }\n"
               "QDoubleSpinBox { background: rgba(255, 255, 255, 0.06); border: 1px solid rgba(102, 255, 102, 0.22);"
               " border-radius: 10px; padding: 7px 10px; color: #f1fff7; }\n"
               "QDoubleSpinBox:focus { border-color: rgba(98, 255, 190, 0.45); background: rgba(255, 255, 255, 0.08); "
               "}\n"
               "QDoubleSpinBox:disabled { color: rgba(233, 255, 243, 0.38); border-color: rgba(102, 255, 102, 0.10); "
               "}\n"
               "QCheckBox { color: #e9fff3; spacing: 8px; font-size: %1px; }\n"
               "QPushButton { padding: 9px 14px; }\n"
               "QPushButton#SetupSave { background: rgba(98, 255, 190, 0.22); border-color: rgba(98, 255, 190, 0.48);"
               " font-weight: 750; }\n"
               "QPushButton#SetupRepair:disabled { color: rgba(233, 255, 243, 0.38);"
               " border-color: rgba(102, 255, 102, 0.10); background: rgba(0, 0, 0, 0.20); }\n"
               "QPushButton#SetupLogs { background: transparent; border: none; padding: 9px 4px;"
               " color: rgba(233, 255, 243, 0.72); text-decoration: underline; }\n"
               "QPushButton#SetupLogs:hover { color: #f4fff8; }\n"
               "QPushButton#SetupLogs:focus { color: #f4fff8; }\n"
               "QPushButton#SetupClose { background: rgba(0,0,0,0.15); border: 1px solid rgba(120, 255, 120, 0.26);"
               " border-radius: 10px; padding: 0; }\n"
               "QPushButton#SetupClose:hover { background: rgba(255, 100, 100, 0.16);"
               " border-color: rgba(255, 100, 100, 0.38); }\n"
               "QPushButton#SetupCloseImg { border: none; background: transparent; padding: 0; }\n"
               "QFrame#ProfileCard { border-radius: 14px; border: 1px solid rgba(102, 255, 102, 0.22);"
               " background: rgba(0,0,0,0.28); }\n"
               "QFrame#ProfileCard[selected=\"true\"] { border: 1px solid rgba(98, 255, 190, 0.55);"
               " background: rgba(98, 255, 190, 0.12); }\n"
               "QLabel#ProfileTitle { font-size: 16px; font-weight: 800; color: rgba(244,255,248,0.98); }\n"
               "QLabel#ProfileSub { font-size: 13px; color: rgba(233,255,243,0.85); }\n"
               "QLabel#ProfileBullets { font-size: 12px; color: rgba(233,255,243,0.78); }\n")
               .arg(fel::kDialogFont.text_px);
}
