/*
 * Gives the import preview combo-box editors for the kind and weekday columns, and leaves every
 * other column to the default editors. createEditor fills the list with items whose data is the
 * stored value. setEditorData selects the item matching the cell's edit value. setModelData writes
 * the selected item's data back to the model.
 */
#include "calendarimportdelegate.h"

#include "calendarentry.h"
#include "calendarimportmodel.h"

#include <QComboBox>

namespace Korvale {

namespace {

using Kind = CalendarEntry::Kind;

} // namespace

CalendarImportDelegate::CalendarImportDelegate(QObject *parent) : QStyledItemDelegate(parent) {}

CalendarImportDelegate::~CalendarImportDelegate() = default;

QWidget *CalendarImportDelegate::createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                                              const QModelIndex &index) const
{
    if (index.column() != CalendarImportModel::KindColumn &&
        index.column() != CalendarImportModel::WeekdayColumn)
        return QStyledItemDelegate::createEditor(parent, option, index);
    auto *list = new QComboBox(parent);
    list->setObjectName(index.column() == CalendarImportModel::KindColumn ? QStringLiteral("ComboKind")
                                                                          : QStringLiteral("ComboWeekday"));
    if (index.column() == CalendarImportModel::KindColumn) {
        // Only 放假 and 调休 are offered; 作息时间 cannot be chosen in the preview.
        for (Kind kind : {Kind::NoBells, Kind::RingsAs})
            list->addItem(CalendarEntry::kindName(kind), static_cast<int>(kind));
    } else {
        // The first item carries -1, so a cell with no weekday yet shows 请选择.
        list->addItem(QStringLiteral("请选择"), -1);
        for (int w = 0; w < 7; ++w)
            list->addItem(CalendarEntry::weekdayName(w), w);
    }
    // commitData and closeEditor are emitted from this const method, so the delegate is cast to
    // non-const to be the receiver.
    auto *self = const_cast<CalendarImportDelegate *>(this);
    // activated fires on a choice by the user, so the value is committed and the list closed at
    // once, without waiting for focus to leave.
    connect(list, &QComboBox::activated, self, [self, list] {
        emit self->commitData(list);
        emit self->closeEditor(list);
    });
    return list;
}

void CalendarImportDelegate::setEditorData(QWidget *editor, const QModelIndex &index) const
{
    auto *list = qobject_cast<QComboBox *>(editor);
    if (!list) {
        QStyledItemDelegate::setEditorData(editor, index);
        return;
    }
    // A value not in the list gives findData -1, and max turns that into item 0, which for
    // weekdays is 请选择.
    list->setCurrentIndex(std::max(0, list->findData(index.data(Qt::EditRole))));
}

void CalendarImportDelegate::setModelData(QWidget *editor, QAbstractItemModel *model,
                                          const QModelIndex &index) const
{
    auto *list = qobject_cast<QComboBox *>(editor);
    if (!list) {
        QStyledItemDelegate::setModelData(editor, model, index);
        return;
    }
    model->setData(index, list->currentData(), Qt::EditRole);
}

} // namespace Korvale
