/*
 * Declares a table model over a list of RecordEntry values, one row per entry in the order given
 * to setEntries, with the columns of Column.
 */
#pragma once

#include "store/recordentry.h"

#include <QAbstractTableModel>
#include <QList>

namespace Korvale {

// The bell record as a table, newest first; missed and failed bells stand out.
class RecordModel final : public QAbstractTableModel
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(RecordModel)

public:
    // ColumnCount stays last, so its value (nine) is the number of columns columnCount() reports;
    // a new column goes before it and needs its title in headerData().
    enum Column { Date, Weekday, Time, Place, Group, Period, Sound, Outcome, Late, ColumnCount };

    explicit RecordModel(QObject *parent = nullptr);
    ~RecordModel() override;

    // Takes the list by value and moves it in, resetting the whole model.
    void setEntries(QList<RecordEntry> entries);
    const QList<RecordEntry> &entries() const { return m_entries; }

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    // Shared by the display and tool tip roles, so a tool tip shows the same text as its cell.
    QString text(const RecordEntry &entry, int column) const;

    QList<RecordEntry> m_entries;
};

} // namespace Korvale
