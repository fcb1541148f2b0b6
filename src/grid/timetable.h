#pragma once

#include "bellgrid.h"
#include "soundlist.h"

#include <QObject>

namespace Korvale {

// The one timetable document: the bell grid, the sound list its boxes cycle through, and
// whether the bells are running. The program owns it; windows, dialogs, the group session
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

signals:
    void runningChanged(bool running);

private:
    bool m_running = false;
    BellGrid m_grid{this};
    SoundList m_sounds;
};

} // namespace Korvale
