#pragma once

#include "calendarentry.h"
#include "calendarkeeper.h"
#include "widgets/fixeddialog.h"

#include <QStringList>

class QCalendarWidget;
class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;

namespace Korvale {

class CalendarImportDialog;
class GroupBackend;

// The school calendar window: a month view coloured by kind, today's plan in words, the
// entries with add, change and remove, the usual group, and the .ics import. Every
// change goes through the keeper, which stores it and renews the plan; its outcome shows
// on the message line when the store has answered.
class CalendarDialog final : public FixedDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CalendarDialog)

public:
    static constexpr int OuterWidthTwips = 10800;
    static constexpr int OuterHeightTwips = 7500;

    CalendarDialog(CalendarKeeper &keeper, GroupBackend &groups, QWidget *parent = nullptr);
    ~CalendarDialog() override;

    // The entry the editor fields describe; its key is the selected entry's.
    CalendarEntry editedEntry() const;
    QString message() const;
    CalendarImportDialog *importDialog() const;

public slots:
    void openImport();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildControls();
    // Reads the stored groups, then shows them with the calendar.
    void refresh();
    void showCalendar();
    void fillEntries();
    void fillMonth();
    void showSelectedDay();
    void showEntry(const CalendarEntry &entry);
    void onKindChanged();
    void onEntrySelected();
    // A 调休 entry is stored only with the weekday the operator chose.
    bool refuseWithoutWeekday(const CalendarEntry &entry, const QString &refused);
    void onAdd();
    void onChange();
    void onRemove();
    void cancelRemove();
    void onUsualGroupChosen(int index);
    void showMessage(const QString &text);
    // Shows a change's outcome when it arrives: the line cleared, or refused and why.
    CalendarKeeper::Done answer(const QString &refused, bool refreshOnFailure = false);
    int selectedId() const;

    CalendarKeeper &m_keeper;
    GroupBackend &m_groups;
    QStringList m_storedGroups;
    QLabel *m_today = nullptr;
    QCalendarWidget *m_month = nullptr;
    QLabel *m_dayPlan = nullptr;
    QTreeWidget *m_entries = nullptr;
    QComboBox *m_kind = nullptr;
    QLabel *m_detailLabel = nullptr;
    QComboBox *m_weekday = nullptr;
    QComboBox *m_group = nullptr;
    QDateEdit *m_first = nullptr;
    QDateEdit *m_last = nullptr;
    QLineEdit *m_note = nullptr;
    QPushButton *m_add = nullptr;
    QPushButton *m_change = nullptr;
    QPushButton *m_remove = nullptr;
    QPushButton *m_import = nullptr;
    QComboBox *m_usual = nullptr;
    QLabel *m_missing = nullptr;
    QLabel *m_message = nullptr;
    QList<QDate> m_coloured;
    // Typing a date: the box a digit was last typed in, and its section before that digit.
    QDateEdit *m_digitTypedIn = nullptr;
    int m_sectionBeforeDigit = 0;
    // The entry whose removal waits for the second press of 删除; 0 when none.
    int m_removeAsked = 0;
    DialogSlot<CalendarImportDialog> m_importDialog;
};

} // namespace Korvale
