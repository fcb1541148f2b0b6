#pragma once

#include "importitem.h"

#include <QAbstractTableModel>
#include <QList>

namespace Korvale {

// The lines of an .ics import as the preview shows and edits them: a check, the dates, the
// name, the kind and, for a working day, the weekday it rings as. A file may hold thousands
// of lines, so the view paints them and opens an editor only on the cell being edited.
class CalendarImportModel final : public QAbstractTableModel
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CalendarImportModel)

public:
    enum Column { CheckColumn, DateColumn, SummaryColumn, KindColumn, WeekdayColumn, ColumnCount };

    explicit CalendarImportModel(QObject *parent = nullptr);
    ~CalendarImportModel() override;

    void setItems(const QList<ImportItem> &items);
    const QList<ImportItem> &items() const { return m_items; }

    // "2026-10-01 至 10-07", or the date alone.
    static QString rangeText(const ImportItem &item);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    QList<ImportItem> m_items;
};

} // namespace Korvale
