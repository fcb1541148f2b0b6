#pragma once

#include "store/recordentry.h"

#include <QList>
#include <QObject>
#include <QString>
#include <memory>

namespace Korvale {

class BellRecord;
class Clock;
class ClockTimer;

// Writes the bell record a moment after the entries come, never at the moment of a bell: the
// engine reports a ring once its sound flows, and that record is committed at once, so that a
// crash right after a bell cannot ring it again at the restart; other entries are queued and
// written together a little later. A write that fails (file locked, read-only,
// disk full) keeps its entries in memory and is tried again. The writer is used on the thread
// it lives on, beside the bells' and the window's: entries reach it by queued signals.
class RecordWriter final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(RecordWriter)

public:
    static constexpr int FlushDelayMs = 300;
    // A bell's record goes once the entries already on their way are taken along: its sound
    // flows already, and the writer has a thread of its own beside the bells'.
    static constexpr int BellFlushDelayMs = 0;
    static constexpr int RetryDelayMs = 10000;
    // Beyond this the oldest queued entries give way: memory must not grow without end.
    static constexpr int MaxPending = 5000;

    // record may be null: entries are then kept in memory only.
    RecordWriter(BellRecord *record, Clock &clock, QObject *parent = nullptr);
    ~RecordWriter() override;

    // The store comes when it has been opened; until then entries wait in memory.
    void setRecord(BellRecord *record);
    // The place written into entries that carry none, from the next write on: this PC's
    // place name when its records also go to a shared server. From then on every entry
    // written gets a key of its own for the server, whatever record it goes to.
    void setPlace(const QString &place);
    void add(const RecordEntry &entry);
    // Writes what is queued now; false when it failed and is kept for a retry.
    bool flush();
    int pendingCount() const { return static_cast<int>(m_pending.size()); }
    // The last write's failure; empty after a success.
    QString errorString() const { return m_error; }

signals:
    void added(const RecordEntry &entry);
    // Entries have reached the store.
    void written();

private:
    BellRecord *m_record = nullptr;
    std::unique_ptr<ClockTimer> m_timer;
    QList<RecordEntry> m_pending;
    QString m_place;
    QString m_error;
    bool m_forServer = false;
    // The last write failed: the next try waits its turn.
    bool m_retrying = false;
};

} // namespace Korvale
