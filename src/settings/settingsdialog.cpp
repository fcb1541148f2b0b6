/*
 * Builds the 设置 window, fills it from the settings store and the group backend, and stores what it
 * shows on 确定. The group names come back through a callback from listGroups, so showGroups may
 * refill the combo after load has set its text and has to keep that text. Errors found before the
 * window is visible wait in m_loadError until showEvent shows them. The 随系统启动 box writes or
 * removes the autostart entry at once, and reject puts the entry back to the stored choice.
 */
#include "settingsdialog.h"

#include "autostart.h"
#include "groups/groupbackend.h"
#include "store/groupstore.h"
#include "widgets/controls.h"
#include "widgets/songfont.h"
#include "widgets/twips.h"

#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>

namespace Korvale {

// Signals are connected before load runs, so the check states load sets go through the toggled
// handlers just as clicks would.
SettingsDialog::SettingsDialog(SettingsStore &settings, GroupBackend &groups, Autostart &autostart,
                               QWidget *parent)
    : FixedDialog(QStringLiteral("Form3"), QStringLiteral("设置"), 3000, 3000, parent), m_settings(settings),
      m_groups(groups), m_autostart(autostart)
{
    setFont(songFont(9));
    m_startWithSystem = makeControl<QCheckBox>(this, QStringLiteral("Check1_0"), QStringLiteral("随系统启动"),
                                               pxRect(240, 180, 1335, 375));
    // The group box covers the ten blanks of this caption.
    m_openGroup =
        makeControl<QCheckBox>(this, QStringLiteral("Check1_1"), QStringLiteral("启动打开          铃声组"),
                               pxRect(240, 600, 2475, 375));
    m_group = new QComboBox(this);
    m_group->setObjectName(QStringLiteral("Combo1"));
    // Editable with NoInsert: a typed name stays only in the edit field and is never added as an
    // item, and shownSettings reads it through currentText.
    m_group->setEditable(true);
    m_group->setInsertPolicy(QComboBox::NoInsert);
    m_group->setGeometry(pxRect(1320, 600, 735, 300));
    m_group->raise();
    m_speak = makeControl<QCheckBox>(this, QStringLiteral("Check1_2"), QStringLiteral("机器声朗读节次"),
                                     pxRect(240, 960, 1575, 375));
    m_startRunning = makeControl<QCheckBox>(this, QStringLiteral("Check1_3"),
                                            QStringLiteral("启动后开始运行"), pxRect(240, 1320, 1575, 375));
    m_ok = makeControl<QPushButton>(this, QStringLiteral("Command1_0"), QStringLiteral("确定"),
                                    pxRect(240, 1800, 1155, 495));
    m_cancel = makeControl<QPushButton>(this, QStringLiteral("Command1_1"), QStringLiteral("取消"),
                                        pxRect(1440, 1800, 1155, 495));

    connect(m_startWithSystem, &QCheckBox::toggled, this, &SettingsDialog::onStartWithSystemToggled);
    connect(m_openGroup, &QCheckBox::toggled, this, &SettingsDialog::onOpenGroupToggled);
    connect(m_ok, &QPushButton::clicked, this, &SettingsDialog::onOkClicked);
    connect(m_cancel, &QPushButton::clicked, this, &SettingsDialog::reject);

    load();
}

SettingsDialog::~SettingsDialog() = default;

void SettingsDialog::load()
{
    // Cleared before listGroups is called, since a callback that fails at once may already leave
    // its message here for the joining at the end.
    m_loadError.clear();
    // The QPointer turns null if the dialog is destroyed before the groups arrive, and the
    // callback then does nothing.
    m_groups.listGroups([dialog = QPointer<SettingsDialog>(this)](const std::optional<QStringList> &names,
                                                                  const QString &error) {
        if (dialog)
            dialog->showGroups(names, error);
    });

    QStringList errors;

    const std::optional<Settings> stored = m_settings.load();
    if (!stored)
        errors << QStringLiteral("读取设置失败：") + m_settings.errorString();
    const Settings values = stored.value_or(Settings{});
    if (stored)
        m_loadedStartWithSystem = stored->startWithSystem;

    // The boxes go through their change handling as if clicked: a stored start-with-system writes the
    // autostart entry again.
    for (QCheckBox *box : {m_startWithSystem, m_openGroup, m_speak, m_startRunning})
        box->setChecked(false);
    // With the box cleared just above, a stored true always emits toggled, so the autostart entry
    // is written again even when the box already showed true.
    m_startWithSystem->setChecked(values.startWithSystem);
    m_openGroup->setChecked(values.openGroupAtStart);
    m_speak->setChecked(values.speakPeriods);
    m_startRunning->setChecked(values.runAtStart);

    // findText gives -1 for a name the list lacks, for instance before the groups have arrived;
    // setEditText still shows the stored name.
    m_group->setCurrentIndex(
        m_group->findText(values.startGroup, Qt::MatchFixedString | Qt::MatchCaseSensitive));
    m_group->setEditText(values.startGroup);
    // Needed here too: a stored false after the clearing emits no toggled, so onOpenGroupToggled
    // would not run for it.
    m_group->setEnabled(m_openGroup->isChecked());

    if (!errors.isEmpty()) {
        // A group error already waiting comes first; removing empty texts drops it when there is
        // none, so the join adds no blank line. With group error A and settings error B the result
        // is A, a newline, then B.
        errors.prepend(m_loadError);
        errors.removeAll(QString());
        m_loadError = errors.join(u'\n');
    }
}

void SettingsDialog::showGroups(const std::optional<QStringList> &names, const QString &error)
{
    if (!names) {
        const QString message = QStringLiteral("读取铃声组失败：") + error;
        // Before the dialog is on screen the message waits for it.
        if (isVisible())
            showMessage(message);
        else
            m_loadError = message;
        return;
    }
    // Clearing and refilling the items can change the shown text, so it is kept and put back
    // afterwards.
    const QString text = m_group->currentText();
    QStringList list = *names;
    list.removeAll(GroupStore::scratchName());
    m_group->clear();
    m_group->addItems(list);
    m_group->setCurrentIndex(m_group->findText(text, Qt::MatchFixedString | Qt::MatchCaseSensitive));
    m_group->setEditText(text);
}

Settings SettingsDialog::shownSettings() const
{
    return Settings{.startWithSystem = m_startWithSystem->isChecked(),
                    .openGroupAtStart = m_openGroup->isChecked(),
                    .speakPeriods = m_speak->isChecked(),
                    .runAtStart = m_startRunning->isChecked(),
                    .startGroup = m_group->currentText()};
}

void SettingsDialog::onStartWithSystemToggled(bool checked)
{
    if (checked)
        m_autostart.write();
    else
        m_autostart.remove();
}

void SettingsDialog::onOpenGroupToggled(bool checked)
{
    m_group->setEnabled(checked);
}

void SettingsDialog::onOkClicked()
{
    const Settings settings = shownSettings();
    // On a failed save the dialog stays open; the autostart entry keeps what the box set until
    // reject restores it.
    if (!m_settings.save(settings)) {
        showMessage(QStringLiteral("设置未保存：") + m_settings.errorString());
        return;
    }
    emit settingsChanged(settings);
    accept();
}

void SettingsDialog::reject()
{
    restoreAutostart();
    FixedDialog::reject();
}

void SettingsDialog::restoreAutostart()
{
    // The entry follows the stored setting, not the box the operator dropped.
    std::optional<bool> startWithSystem = m_loadedStartWithSystem;
    // A fresh read of the store wins; if it fails, the value read when the dialog opened is used,
    // and with neither known the entry is left as it is.
    if (const std::optional<Settings> stored = m_settings.load())
        startWithSystem = stored->startWithSystem;
    if (!startWithSystem)
        return;
    if (*startWithSystem)
        m_autostart.write();
    else
        m_autostart.remove();
}

void SettingsDialog::showEvent(QShowEvent *event)
{
    FixedDialog::showEvent(event);
    if (!m_loadError.isEmpty()) {
        showMessage(m_loadError);
        m_loadError.clear();
    }
}

void SettingsDialog::showMessage(const QString &text)
{
    m_message.show(text);
}

} // namespace Korvale
