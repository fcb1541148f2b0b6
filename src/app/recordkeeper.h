#pragma once

#include "store/recordentry.h"

#include <QDateTime>
#include <QObject>
#include <QSet>
#include <QString>
#include <QThread>
#include <functional>
#include <memory>
#include <optional>

namespace Korvale {

class BellRecord;
class Clock;
class Database;
class RecordWriter;

// The bell record's life in the program: its start, its end, and an end that was never
// written (a crash, a power cut) noticed at the next start. The record is written by a
// RecordWriter over a connection of its own; with a thread of its own, a bell's row reaches
// the file while the window is busy, and a lock on the file holds up neither the window nor
// the bells. What the program reads of the record (the last entry at start-up, the day's
// notes, what waits for a server) goes over a second connection, on this object's thread,
// which never waits for a lock.
class RecordKeeper final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(RecordKeeper)

public:
    // Where the writer writes: on the thread that makes the keeper (with a fake clock, which
    // is used on one thread only), or on a thread of its own (the system's clock).
    enum class Writing { HereOnly, OwnThread };
    // How long the program's end waits for its record to be written.
    static constexpr int EndWaitMs = 5000;

    RecordKeeper(Clock &clock, Writing writing, QObject *parent = nullptr);
    // Ends the writer without writing what still waits, as a crash would: only end()
    // records the program's end.
    ~RecordKeeper() override;

    // One try of the start-up: opens the record's file for reading. False when it could not;
    // isBusy() tells whether another connection held it locked, which passes.
    bool open(const QString &filePath);
    bool isBusy() const;
    QString errorString() const;
    // For reading on this thread. Null until open() succeeded.
    BellRecord *record() { return m_record.get(); }
    // Connect signals to it, and use it only on its own thread (this one with HereOnly).
    RecordWriter &writer() { return *m_writer; }
    QThread *writerThread() const { return m_thread.get(); }

    // Records the program's start at startedAt, after a note of an unclean end naming the last
    // record when that is not the program's own end; from here on the writer writes to the
    // file, and drops what is older than the record keeps. Returns the minutes
    // (RecordEntry::minuteKey) of the bells recorded since the day before: they never ring
    // again. Nothing without a record that opened.
    std::optional<QSet<qint64>> begin(const QDateTime &startedAt);
    // Records the program's end, and returns once it is written or the writer has failed or
    // taken EndWaitMs; the writer ends with it. Call it once the bells have ended.
    void end(const QDateTime &when, const QString &group);

    // From any thread of the program: the entry is taken on the writer's thread.
    void add(const RecordEntry &entry);
    // Writes what waits now, on the writer's thread.
    void flush();
    // This PC's place, for the records that also go to a shared server (RecordWriter::setPlace).
    void setPlace(const QString &place);

    // Before the file is replaced (a restore): both connections let go of it, and released
    // runs on this thread once the writer's has. Entries meanwhile wait in the writer.
    void release(std::function<void()> released);
    // After the file was replaced, or was not after all: both connections take it up again,
    // and what waited is written.
    void reopen();

signals:
    // An entry has reached the writer; on this thread.
    void added(const RecordEntry &entry);
    // Entries have reached the file; on this thread.
    void written();

private:
    void makeWriter();
    // Opens the writer's own connection, on the writer's thread.
    void attachWriter();
    // Deletes what lives on the writer's thread, there.
    void dropWriter();
    // Ends the writer's thread, writing what waits first if asked.
    void endWriterThread(bool flushFirst);

    Clock &m_clock;
    QString m_filePath;
    // Reading, on this thread.
    std::unique_ptr<Database> m_readDatabase;
    std::unique_ptr<BellRecord> m_record;
    // Made, used and deleted on the writer's thread.
    std::unique_ptr<Database> m_writeDatabase;
    std::unique_ptr<BellRecord> m_writeRecord;
    std::unique_ptr<RecordWriter> m_writer;
    std::unique_ptr<QThread> m_thread;
    // The start is recorded: the writer writes to the file.
    bool m_begun = false;
};

} // namespace Korvale
