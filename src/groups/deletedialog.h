#pragma once

#include "widgets/fixeddialog.h"
#include "widgets/messagewindow.h"

#include <QPointer>
#include <QStringList>
#include <functional>

class QLineEdit;
class QListWidget;
class QMessageBox;
class QPushButton;

namespace Korvale {

class GroupSession;

// Lists the stored groups and deletes the selected one; stays open for more.
class DeleteDialog final : public FixedDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DeleteDialog)

public:
    explicit DeleteDialog(GroupSession &session, QWidget *parent = nullptr);
    ~DeleteDialog() override;

    // The school calendar's uses of a group, one line each: such a group is deleted only
    // once the operator has answered that it may be.
    using CalendarUses = std::function<QStringList(const QString &group)>;
    void setCalendarUses(CalendarUses uses) { m_calendarUses = std::move(uses); }

private:
    void onSelectionChanged();
    void onDelete();
    void askFirst(const QString &selectedText, const QString &name, const QStringList &uses);
    void deleteGroup(const QString &selectedText, const QString &name);
    void onDeleted(const QString &selectedText, bool deleted);

    GroupSession &m_session;
    QListWidget *m_list = nullptr;
    QPushButton *m_remove = nullptr;
    MessageWindow m_messages{this};
    // Never shown: the name of the entry last selected.
    QLineEdit *m_name = nullptr;
    CalendarUses m_calendarUses;
    QPointer<QMessageBox> m_question;
};

} // namespace Korvale
