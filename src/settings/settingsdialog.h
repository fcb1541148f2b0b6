#pragma once

#include "store/settingsstore.h"
#include "widgets/fixeddialog.h"
#include "widgets/messagewindow.h"

#include <QPointer>
#include <optional>

class QCheckBox;
class QComboBox;
class QPushButton;

namespace Korvale {

class Autostart;
class GroupBackend;

// The "设置" window: the start-up choices kept in the settings table sz. "确定" stores them;
// "取消", Escape and the close box store nothing and put the autostart entry back as the
// stored choice (qd) says, since "随系统启动" writes or removes the entry the moment it
// changes.
class SettingsDialog final : public FixedDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SettingsDialog)

public:
    SettingsDialog(SettingsStore &settings, GroupBackend &groups, Autostart &autostart,
                   QWidget *parent = nullptr);
    ~SettingsDialog() override;

    // The settings the boxes show now.
    Settings shownSettings() const;

signals:
    // After "确定" has stored them; the dialog closes right after.
    void settingsChanged(const Korvale::Settings &settings);

public slots:
    void reject() override;

protected:
    void showEvent(QShowEvent *event) override;

private slots:
    void onStartWithSystemToggled(bool checked);
    void onOpenGroupToggled(bool checked);
    void onOkClicked();

private:
    void load();
    // Offers the stored groups; the text in the box stays.
    void showGroups(const std::optional<QStringList> &names, const QString &error);
    void restoreAutostart();
    void showMessage(const QString &text);

    SettingsStore &m_settings;
    GroupBackend &m_groups;
    Autostart &m_autostart;

    QCheckBox *m_startWithSystem = nullptr;
    QCheckBox *m_openGroup = nullptr;
    QComboBox *m_group = nullptr;
    QCheckBox *m_speak = nullptr;
    QCheckBox *m_startRunning = nullptr;
    QPushButton *m_ok = nullptr;
    QPushButton *m_cancel = nullptr;
    MessageWindow m_message{this, QStringLiteral("Form3Message"), QStringLiteral("设置")};

    std::optional<bool> m_loadedStartWithSystem;
    QString m_loadError;
};

} // namespace Korvale

Q_DECLARE_METATYPE(Korvale::Settings)
