#pragma once

#include "bellgrid.h"
#include "soundlist.h"
#include "store/rowrecord.h"

#include <QObject>
#include <vector>

namespace Korvale {

// The one timetable document: the bell grid, the sound list its boxes cycle through,
// whether the bells are running, and the rows the grid was last loaded or saved with, which
// tell whether it has changed. The program owns it; windows, dialogs, the group session
// and the engine get it by reference. The engine drives the running flag; the grid reads
// it when it recolours.
class Timetable final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Timetable)

public:
    explicit Timetable(QObject *parent = nullptr);
    ~Timetable() override;

    BellGrid &grid() { return m_grid; }
    const BellGrid &grid() const { return m_grid; }
    SoundList &sounds() { return m_sounds; }
    const SoundList &sounds() const { return m_sounds; }

    bool isRunning() const { return m_running; }
    // Recolours the grid whether or not the flag changes.
    void setRunning(bool running);

    // The grid's rows as they are stored.
    std::vector<RowRecord> rows() const;
    // The rows of the group as stored, in their stored order, when the grid was loaded
    // from it or saved to it; none for a new timetable.
    void setStoredRows(std::vector<RowRecord> rows);
    const std::vector<RowRecord> &storedRows() const { return m_storedRows; }
    // Whether the grid's rows differ from the stored ones: the sixteen stored fields, row
    // by row, in order. Colours, checks and the running flag are no change. Reads memory
    // only, so asking never touches a store.
    bool isModified() const;

signals:
    void runningChanged(bool running);
    // The grid's rows or the stored rows changed: isModified() may answer otherwise now.
    void modifiedChanged();

private:
    bool m_running = false;
    BellGrid m_grid{this};
    SoundList m_sounds;
    std::vector<RowRecord> m_storedRows;
};

} // namespace Korvale
