#pragma once

#include <QStyledItemDelegate>

namespace Korvale {

// The drop-down lists of the import preview's 类别 and 按星期 columns: one list exists
// only while a cell is being edited, and a choice is taken as soon as it is made.
class CalendarImportDelegate final : public QStyledItemDelegate
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CalendarImportDelegate)

public:
    explicit CalendarImportDelegate(QObject *parent = nullptr);
    ~CalendarImportDelegate() override;

    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                          const QModelIndex &index) const override;
    void setEditorData(QWidget *editor, const QModelIndex &index) const override;
    void setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const override;
};

} // namespace Korvale
