/*
 * Edits the school calendar held by a CalendarKeeper. It shows a month view coloured by entry
 * kind, a sortable list of entries, a form for one entry and a choice of the usual timetable
 * group. Every change goes to the keeper with an answer callback that shows the outcome. The
 * keeper's change signals call refresh, which first reads the group names from the GroupBackend
 * and then rebuilds the lists, the month colours and the day texts. Deleting takes two presses:
 * the first arms m_removeAsked and relabels the button, and a second press on the same entry
 * deletes it.
 */
#include "calendardialog.h"

#include "calendarcolors.h"
#include "calendarimportdialog.h"
#include "calendarkeeper.h"
#include "groups/groupbackend.h"
#include "widgets/controls.h"
#include "widgets/songfont.h"
#include "widgets/twips.h"

#include <QCalendarWidget>
#include <QComboBox>
#include <QDateEdit>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTableView>
#include <QTextCharFormat>
#include <QTreeWidget>
#include <utility>

namespace Korvale {

namespace {

using Kind = CalendarEntry::Kind;

QString dateText(const QDate &date)
{
    return date.toString(QStringLiteral("yyyy-MM-dd"));
}

QString rangeText(const CalendarEntry &entry)
{
    // A one-day entry shows one date; a longer one shows its first and last dates joined by 至.
    return entry.first == entry.last ? dateText(entry.first)
                                     : dateText(entry.first) + QStringLiteral(" 至 ") + dateText(entry.last);
}

// The colour of a date in the month view: a silent day shows as silent whatever else
// covers it, then a make-up day, then a timetable range.
std::optional<Kind> shownKind(const SchoolCalendar &calendar, const QDate &date)
{
    // Returns the first kind in this order that decides the date. If none does, the date keeps the
    // widget's own look.
    for (Kind kind : {Kind::NoBells, Kind::RingsAs, Kind::Timetable}) {
        if (calendar.deciding(kind, date))
            return kind;
    }
    return std::nullopt;
}

} // namespace

CalendarDialog::CalendarDialog(CalendarKeeper &keeper, GroupBackend &groups, QWidget *parent)
    : FixedDialog(QStringLiteral("FormCalendar"), QStringLiteral("校历"), OuterWidthTwips, OuterHeightTwips,
                  parent),
      m_keeper(keeper), m_groups(groups)
{
    setFont(songFont(12));
    buildControls();
    // A change to the calendar or to the plan rebuilds the whole dialog.
    connect(&m_keeper, &CalendarKeeper::calendarChanged, this, &CalendarDialog::refresh);
    connect(&m_keeper, &CalendarKeeper::planChanged, this, &CalendarDialog::refresh);
    // The calendar's clock says what today is, not the widget's.
    const QDate today = m_keeper.todayPlan().date;
    m_month->setSelectedDate(today);
    m_month->setCurrentPage(today.year(), today.month());
    refresh();
    // The form starts as a blank entry whose first and last dates are both today.
    CalendarEntry blank;
    blank.first = blank.last = today;
    showEntry(blank);
}

CalendarDialog::~CalendarDialog() = default;

bool CalendarDialog::eventFilter(QObject *watched, QEvent *event)
{
    // Only key presses in the two date boxes are handled here; everything else goes to the base
    // class.
    auto *edit = qobject_cast<QDateEdit *>(watched);
    if (!edit || event->type() != QEvent::KeyPress)
        return FixedDialog::eventFilter(watched, event);
    const QString typed = static_cast<QKeyEvent *>(event)->text();
    const bool digit = !typed.isEmpty() && typed.at(0).isDigit();
    // m_digitTypedIn holds the box that took the last key if that key was a digit, and null
    // otherwise. afterDigit is true only when the previous key in this same box was a digit. For
    // example, in "2025-", the dash finds afterDigit true.
    const bool afterDigit = std::exchange(m_digitTypedIn, digit ? edit : nullptr) == edit;
    if (digit) {
        // A date typed over the whole selected text starts at the year: the box would
        // otherwise put the first digits into another section and keep the old year.
        const auto *text = edit->findChild<QLineEdit *>();
        if (text && text->hasSelectedText() && text->selectedText() == text->text())
            edit->setSelectedSection(QDateTimeEdit::YearSection);
        // The section before the digit is kept, so the next key can tell whether the digit filled
        // its section and moved the cursor on.
        m_sectionBeforeDigit = static_cast<int>(edit->currentSection());
        return FixedDialog::eventFilter(watched, event);
    }
    // A full section moves on by itself: the "-" typed after it must not skip the next one.
    if (typed == QStringLiteral("-") && afterDigit &&
        static_cast<int>(edit->currentSection()) != m_sectionBeforeDigit)
        return true;
    return FixedDialog::eventFilter(watched, event);
}

void CalendarDialog::buildControls()
{
    m_today =
        makeControl<QLabel>(this, QStringLiteral("LabelToday"), QString(), pxRect(120, 120, 10400, 330));
    m_today->setFont(songFont(15, true));

    m_month = new QCalendarWidget(this);
    m_month->setObjectName(QStringLiteral("MonthView"));
    // Positions and sizes throughout pass through pxRect or px rather than being given in pixels.
    m_month->setGeometry(pxRect(120, 540, 4800, 3480));
    // The Chinese locale gives the month and weekday names, and the week starts on Monday.
    m_month->setLocale(QLocale(QLocale::Chinese, QLocale::China));
    m_month->setFirstDayOfWeek(Qt::Monday);
    m_month->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    // The style's smallest column is wider than a seventh of the fixed width at this font:
    // a week would no longer fit and one weekday would scroll out of view.
    if (auto *days = m_month->findChild<QTableView *>()) {
        days->horizontalHeader()->setMinimumSectionSize(1);
        days->verticalHeader()->setMinimumSectionSize(1);
    }
    // Turning the page recolours the days now on screen. Picking a day rewrites that day's plan
    // text.
    connect(m_month, &QCalendarWidget::currentPageChanged, this, &CalendarDialog::fillMonth);
    connect(m_month, &QCalendarWidget::selectionChanged, this, &CalendarDialog::showSelectedDay);

    const QList<QPair<Kind, QString>> legend{{Kind::NoBells, QStringLiteral("放假")},
                                             {Kind::RingsAs, QStringLiteral("调休")},
                                             {Kind::Timetable, QStringLiteral("作息时间")}};
    // Each legend label is 1380 wide and starts 1500 after the one before: at 120, 1620 and 3120.
    // The three sit side by side under the month view.
    for (int i = 0; i < legend.size(); ++i) {
        auto *label = makeControl<QLabel>(this, QStringLiteral("Legend_%1").arg(i), legend.at(i).second,
                                          pxRect(120 + 1500 * i, 4110, 1380, 300));
        label->setAlignment(Qt::AlignCenter);
        // A label paints its Window colour only when it fills its own background.
        label->setAutoFillBackground(true);
        QPalette palette = label->palette();
        palette.setColor(QPalette::Window, calendarColor(legend.at(i).first));
        label->setPalette(palette);
    }
    m_dayPlan =
        makeControl<QLabel>(this, QStringLiteral("LabelDayPlan"), QString(), pxRect(120, 4500, 4800, 330));

    makeControl<QLabel>(this, QStringLiteral("LabelUsual"), QStringLiteral("平时作息："),
                        pxRect(120, 4980, 1200, 360));
    m_usual = new QComboBox(this);
    m_usual->setObjectName(QStringLiteral("ComboUsual"));
    m_usual->setGeometry(pxRect(1320, 4980, 3600, 360));
    // activated fires only on the operator's choice, not when showCalendar refills the box, so
    // rebuilding it sends nothing to the keeper.
    connect(m_usual, &QComboBox::activated, this, &CalendarDialog::onUsualGroupChosen);

    m_entries = new QTreeWidget(this);
    m_entries->setObjectName(QStringLiteral("ListEntries"));
    m_entries->setGeometry(pxRect(5100, 540, 5500, 2820));
    m_entries->setRootIsDecorated(false);
    m_entries->setColumnCount(4);
    m_entries->setHeaderLabels(
        {QStringLiteral("类别"), QStringLiteral("日期"), QStringLiteral("内容"), QStringLiteral("备注")});
    m_entries->header()->setStretchLastSection(true);
    // By date unless the operator clicks another heading; ISO dates sort as text.
    m_entries->setSortingEnabled(true);
    m_entries->sortByColumn(1, Qt::AscendingOrder);
    m_entries->setColumnWidth(0, px(900));
    m_entries->setColumnWidth(1, px(2250));
    m_entries->setColumnWidth(2, px(1350));
    // Selecting a row loads that entry into the form.
    connect(m_entries, &QTreeWidget::itemSelectionChanged, this, &CalendarDialog::onEntrySelected);

    makeControl<QLabel>(this, QStringLiteral("LabelKind"), QStringLiteral("类别"),
                        pxRect(5100, 3480, 600, 360));
    m_kind = new QComboBox(this);
    m_kind->setObjectName(QStringLiteral("ComboKind"));
    m_kind->setGeometry(pxRect(5700, 3480, 1500, 360));
    // Each kind's number is stored as the item data. showEntry and editedEntry work through that
    // data, not through the item's position.
    for (Kind kind : {Kind::NoBells, Kind::RingsAs, Kind::Timetable})
        m_kind->addItem(CalendarEntry::kindName(kind), static_cast<int>(kind));
    connect(m_kind, &QComboBox::currentIndexChanged, this, &CalendarDialog::onKindChanged);

    m_detailLabel =
        makeControl<QLabel>(this, QStringLiteral("LabelDetail"), QString(), pxRect(7350, 3480, 900, 360));
    m_weekday = new QComboBox(this);
    m_weekday->setObjectName(QStringLiteral("ComboWeekday"));
    m_weekday->setGeometry(pxRect(8250, 3480, 2350, 360));
    // No weekday is taken for granted: a 放假 entry turned into 调休 has none yet.
    m_weekday->addItem(QStringLiteral("请选择"), -1);
    // The weekday items carry 0 to 6 as data, after the placeholder's -1.
    for (int w = 0; w < 7; ++w)
        m_weekday->addItem(CalendarEntry::weekdayName(w), w);
    m_group = new QComboBox(this);
    m_group->setObjectName(QStringLiteral("ComboGroup"));
    // The group box takes the weekday box's place; onKindChanged shows at most one of the two.
    m_group->setGeometry(pxRect(8250, 3480, 2350, 360));

    makeControl<QLabel>(this, QStringLiteral("LabelFirst"), QStringLiteral("开始"),
                        pxRect(5100, 3960, 600, 360));
    m_first = new QDateEdit(this);
    m_first->setObjectName(QStringLiteral("DateFirst"));
    m_first->setGeometry(pxRect(5700, 3960, 1950, 360));
    makeControl<QLabel>(this, QStringLiteral("LabelLast"), QStringLiteral("结束"),
                        pxRect(7800, 3960, 600, 360));
    m_last = new QDateEdit(this);
    m_last->setObjectName(QStringLiteral("DateLast"));
    m_last->setGeometry(pxRect(8400, 3960, 1950, 360));
    // Both date boxes pass their keys through this dialog's eventFilter.
    for (QDateEdit *edit : {m_first, m_last}) {
        edit->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
        edit->setCalendarPopup(true);
        edit->installEventFilter(this);
    }
    // A one-day entry is the common case: the end follows a start moved past it.
    connect(m_first, &QDateEdit::dateChanged, this, [this](QDate date) {
        if (m_last->date() < date)
            m_last->setDate(date);
    });

    makeControl<QLabel>(this, QStringLiteral("LabelNote"), QStringLiteral("备注"),
                        pxRect(5100, 4440, 600, 360));
    m_note = new QLineEdit(this);
    m_note->setObjectName(QStringLiteral("TextNote"));
    m_note->setGeometry(pxRect(5700, 4440, 4650, 360));

    m_add = makeControl<QPushButton>(this, QStringLiteral("CommandAdd"), QStringLiteral("添加"),
                                     pxRect(5100, 4980, 1200, 420));
    m_change = makeControl<QPushButton>(this, QStringLiteral("CommandChange"), QStringLiteral("修改"),
                                        pxRect(6420, 4980, 1200, 420));
    m_remove = makeControl<QPushButton>(this, QStringLiteral("CommandRemove"), QStringLiteral("删除"),
                                        pxRect(7740, 4980, 1200, 420));
    m_import = makeControl<QPushButton>(this, QStringLiteral("CommandImport"), QStringLiteral("导入…"),
                                        pxRect(9060, 4980, 1290, 420));
    connect(m_add, &QPushButton::clicked, this, &CalendarDialog::onAdd);
    connect(m_change, &QPushButton::clicked, this, &CalendarDialog::onChange);
    connect(m_remove, &QPushButton::clicked, this, &CalendarDialog::onRemove);
    connect(m_import, &QPushButton::clicked, this, &CalendarDialog::openImport);

    m_missing =
        makeControl<QLabel>(this, QStringLiteral("LabelMissing"), QString(), pxRect(120, 5520, 10400, 330));
    m_message =
        makeControl<QLabel>(this, QStringLiteral("LabelMessage"), QString(), pxRect(120, 5880, 10400, 660));
    // Long operation messages wrap over the two lines the label is high enough for.
    m_message->setWordWrap(true);
    // The missing-group warning and the operation messages are both drawn in dark red.
    for (QLabel *label : {m_missing, m_message}) {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, Qt::darkRed);
        label->setPalette(palette);
    }
}

void CalendarDialog::refresh()
{
    // The group names come back later. The QPointer drops the answer if the dialog is gone by
    // then.
    m_groups.listGroups([dialog = QPointer<CalendarDialog>(this)](const std::optional<QStringList> &names,
                                                                  const QString &error) {
        if (!dialog)
            return;
        // The groups last read stay offered when they cannot be read again.
        if (names)
            dialog->m_storedGroups = *names;
        else
            dialog->showMessage(QStringLiteral("读取铃声组失败：") + error);
        // The calendar is redrawn whether or not the groups could be read.
        dialog->showCalendar();
    });
}

void CalendarDialog::showCalendar()
{
    const SchoolCalendar &calendar = m_keeper.calendar();

    // The chosen group is kept by name across the refill. A name that is no longer listed gives
    // index -1, so no group is chosen.
    const QString chosenGroup = m_group->currentText();
    m_group->clear();
    m_group->addItems(m_storedGroups);
    m_group->setCurrentIndex(m_group->findText(chosenGroup));

    m_usual->clear();
    // The first item has empty data and stands for no usual group.
    m_usual->addItem(QStringLiteral("（不指定）"), QString());
    for (const QString &name : std::as_const(m_storedGroups))
        m_usual->addItem(name, name);
    const QString usual = calendar.usualGroup();
    // A usual group that has since been deleted is still listed, with a mark, so the box shows the
    // calendar's real setting.
    if (!usual.isEmpty() && !m_storedGroups.contains(usual))
        m_usual->addItem(usual + QStringLiteral("（已不存在）"), usual);
    // findData gives -1 when the group is not listed, and max then falls back to the first item.
    // An empty usual group matches that first item directly.
    m_usual->setCurrentIndex(std::max(0, m_usual->findData(usual)));

    m_today->setText(m_keeper.todayPlan().describe());
    fillEntries();
    fillMonth();
    // The day text is rewritten too, since the plan for the selected date may have changed.
    showSelectedDay();
}

void CalendarDialog::fillEntries()
{
    // The selected entry is remembered by id across the rebuild. The blocker keeps clear() and the
    // re-selection from reaching onEntrySelected, which would otherwise reload the form and disarm
    // a pending delete.
    const int selected = selectedId();
    const QSignalBlocker blocker(m_entries);
    m_entries->clear();
    // Each deleted group is listed here once, whether an entry or the usual group uses it.
    QStringList missing;
    for (const CalendarEntry &entry : m_keeper.calendar().entries()) {
        QString content;
        switch (entry.kind) {
        case Kind::NoBells:
            content = QStringLiteral("不响铃");
            break;
        case Kind::RingsAs:
            content =
                QStringLiteral("按") + CalendarEntry::weekdayName(entry.weekday) + QStringLiteral("响铃");
            break;
        case Kind::Timetable:
            content = entry.group;
            if (!m_storedGroups.contains(entry.group)) {
                content += QStringLiteral("（已不存在）");
                if (!missing.contains(entry.group))
                    missing << entry.group;
            }
            break;
        }
        auto *item = new QTreeWidgetItem(
            m_entries, {CalendarEntry::kindName(entry.kind), rangeText(entry), content, entry.note});
        // The entry's id rides on column 0, where selectedId reads it back.
        item->setData(0, Qt::UserRole, entry.id);
        // Only the kind cell takes the kind's colour, matching the legend and the month view.
        item->setBackground(0, calendarColor(entry.kind));
        if (entry.id == selected)
            item->setSelected(true);
    }
    const QString usual = m_keeper.calendar().usualGroup();
    if (!usual.isEmpty() && !m_storedGroups.contains(usual) && !missing.contains(usual))
        missing << usual;
    // A deleted group's entries are kept: the operator decides what becomes of them.
    m_missing->setText(missing.isEmpty() ? QString()
                                         : QStringLiteral("校历用到的铃声组已被删除：") +
                                               missing.join(QStringLiteral("、")) +
                                               QStringLiteral("，这些日子不会换作息时间。"));
}

void CalendarDialog::fillMonth()
{
    // Only the dates coloured before are cleared: clearing every format would drop the
    // widget's own weekend colours.
    for (const QDate &date : std::as_const(m_coloured))
        m_month->setDateTextFormat(date, QTextCharFormat());
    // The dates now coloured are remembered, so the next call can clear exactly these.
    m_coloured.clear();
    // Coloured from 7 days before the 1st to 42 days after it, 50 days in all. That covers every
    // date a six-week page can show.
    const QDate firstOfMonth(m_month->yearShown(), m_month->monthShown(), 1);
    const SchoolCalendar &calendar = m_keeper.calendar();
    // The six weeks on screen reach into the months on either side.
    for (QDate date = firstOfMonth.addDays(-7); date <= firstOfMonth.addDays(42); date = date.addDays(1)) {
        const std::optional<Kind> kind = shownKind(calendar, date);
        if (!kind)
            continue;
        QTextCharFormat format;
        format.setBackground(calendarColor(*kind));
        m_month->setDateTextFormat(date, format);
        m_coloured << date;
    }
}

void CalendarDialog::showSelectedDay()
{
    const QDate date = m_month->selectedDate();
    // The selected date is passed to describe as month and day, for use in its text.
    m_dayPlan->setText(m_keeper.plan(date).describe(date.toString(QStringLiteral("M月d日"))));
}

void CalendarDialog::showEntry(const CalendarEntry &entry)
{
    m_kind->setCurrentIndex(m_kind->findData(static_cast<int>(entry.kind)));
    m_first->setDate(entry.first);
    m_last->setDate(entry.last);
    // The weekday box shows the entry's weekday only for a 调休 entry. Any other kind, or a weekday
    // not in the list, gives -1 and selects the 请选择 item.
    m_weekday->setCurrentIndex(
        std::max(0, m_weekday->findData(entry.kind == Kind::RingsAs ? entry.weekday : -1)));
    // A deleted group stays choosable for its own entry, so changing the dates keeps it.
    if (entry.kind == Kind::Timetable && m_group->findText(entry.group) < 0)
        m_group->addItem(entry.group);
    // For other kinds, a group name that is not listed gives index -1, so no group is chosen.
    m_group->setCurrentIndex(m_group->findText(entry.group));
    m_note->setText(entry.note);
    // Called directly because the kind box emits currentIndexChanged only when its index actually
    // changes, and the detail controls must match the entry either way.
    onKindChanged();
}

void CalendarDialog::onKindChanged()
{
    const auto kind = static_cast<Kind>(m_kind->currentData().toInt());
    m_weekday->setVisible(kind == Kind::RingsAs);
    m_group->setVisible(kind == Kind::Timetable);
    m_detailLabel->setText(kind == Kind::RingsAs     ? QStringLiteral("按")
                           : kind == Kind::Timetable ? QStringLiteral("铃声组")
                                                     : QString());
}

int CalendarDialog::selectedId() const
{
    const QList<QTreeWidgetItem *> items = m_entries->selectedItems();
    // Returns 0 when nothing is selected; only the first selected row counts.
    return items.isEmpty() ? 0 : items.first()->data(0, Qt::UserRole).toInt();
}

void CalendarDialog::onEntrySelected()
{
    const int id = selectedId();
    // Selecting another entry while a delete is armed disarms it and clears the question.
    if (id != m_removeAsked && m_removeAsked != 0) {
        cancelRemove();
        showMessage(QString());
    }
    // The form and the month view follow the entry with this id. If no entry has it, the form is
    // left as it was.
    for (const CalendarEntry &entry : m_keeper.calendar().entries()) {
        if (entry.id == id) {
            showEntry(entry);
            // A new selected date emits selectionChanged, so the day's plan text follows too.
            m_month->setSelectedDate(entry.first);
            return;
        }
    }
}

CalendarEntry CalendarDialog::editedEntry() const
{
    CalendarEntry entry;
    // The id of the selected row, or 0 if none. onChange needs it, and onAdd overwrites it.
    entry.id = selectedId();
    entry.kind = static_cast<Kind>(m_kind->currentData().toInt());
    entry.first = m_first->date();
    entry.last = m_last->date();
    if (entry.kind == Kind::RingsAs)
        entry.weekday = m_weekday->currentIndex() < 0 ? -1 : m_weekday->currentData().toInt();
    if (entry.kind == Kind::Timetable)
        entry.group = m_group->currentText();
    // The note is trimmed, so a note of only spaces is stored as empty.
    entry.note = m_note->text().trimmed();
    return entry;
}

bool CalendarDialog::refuseWithoutWeekday(const CalendarEntry &entry, const QString &refused)
{
    // Only a 调休 entry needs a weekday. Returns true when the entry was refused, after showing why.
    if (entry.kind != Kind::RingsAs || entry.weekday >= 0)
        return false;
    showMessage(refused + QStringLiteral("请选择按星期几响铃。"));
    return true;
}

void CalendarDialog::onAdd()
{
    // An add, like a change, disarms any pending delete.
    cancelRemove();
    CalendarEntry entry = editedEntry();
    // A new entry goes to the keeper with id 0, whatever row is selected.
    entry.id = 0;
    if (refuseWithoutWeekday(entry, QStringLiteral("未添加：")))
        return;
    // A server answers later: a second click meanwhile must not send the entry again.
    m_add->setEnabled(false);
    // The answer callback enables the add button again, whether the add succeeded or failed.
    m_keeper.addEntry(entry, answer(QStringLiteral("未添加：")));
}

void CalendarDialog::onChange()
{
    cancelRemove();
    const CalendarEntry entry = editedEntry();
    // An id of 0 means no row is selected, so there is nothing to change.
    if (entry.id == 0) {
        showMessage(QStringLiteral("请先在列表中选择要修改的条目。"));
        return;
    }
    if (refuseWithoutWeekday(entry, QStringLiteral("未修改：")))
        return;
    m_keeper.updateEntry(entry, answer(QStringLiteral("未修改：")));
}

void CalendarDialog::onRemove()
{
    const int id = selectedId();
    if (id == 0) {
        showMessage(QStringLiteral("请先在列表中选择要删除的条目。"));
        return;
    }
    // Asked on the dialog itself: a second press of the same button deletes.
    if (m_removeAsked != id) {
        const QList<QTreeWidgetItem *> items = m_entries->selectedItems();
        // The armed id ties the confirmation to this entry; choosing another entry disarms it in
        // onEntrySelected.
        m_removeAsked = id;
        m_remove->setText(QStringLiteral("确定删除"));
        // The question quotes the row's kind and date columns.
        showMessage(QStringLiteral("要删除“%1 %2”吗？再按“确定删除”即删除。")
                        .arg(items.first()->text(0), items.first()->text(1)));
        return;
    }
    // Disarmed before the call, so the button reads 删除 again whatever the answer.
    cancelRemove();
    m_keeper.removeEntry(id, answer(QStringLiteral("未删除：")));
}

void CalendarDialog::cancelRemove()
{
    m_removeAsked = 0;
    m_remove->setText(QStringLiteral("删除"));
}

void CalendarDialog::onUsualGroupChosen(int index)
{
    // The item data holds the bare group name, without the deleted mark, or is empty for no usual
    // group.
    const QString group = m_usual->itemData(index).toString();
    // Choosing the group already stored sends nothing.
    if (group == m_keeper.calendar().usualGroup())
        return;
    // On failure this refreshes the dialog, which sets the box back to the stored group.
    m_keeper.setUsualGroup(group, answer(QStringLiteral("平时作息未保存："), true));
}

CalendarKeeper::Done CalendarDialog::answer(const QString &refused, bool refreshOnFailure)
{
    // A server answers later, perhaps after the dialog has closed.
    return
        [dialog = QPointer<CalendarDialog>(this), refused, refreshOnFailure](bool ok, const QString &error) {
            if (!dialog)
                return;
            // Every answer enables the add button again, which onAdd disabled. A success clears
            // the message.
            dialog->m_add->setEnabled(true);
            dialog->showMessage(ok ? QString() : refused + error);
            if (!ok && refreshOnFailure)
                dialog->refresh();
        };
}

void CalendarDialog::openImport()
{
    // The factory makes the import dialog as a child of this one, working on the same keeper.
    m_importDialog.open([this] { return new CalendarImportDialog(m_keeper, this); });
}

CalendarImportDialog *CalendarDialog::importDialog() const
{
    return m_importDialog.current();
}

void CalendarDialog::showMessage(const QString &text)
{
    m_message->setText(text);
}

QString CalendarDialog::message() const
{
    // Returns the text showMessage last set, empty after a success.
    return m_message->text();
}

} // namespace Korvale
