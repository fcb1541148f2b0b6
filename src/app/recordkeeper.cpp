#include "recordkeeper.h"

#include "engine/clock.h"
#include "engine/recordwriter.h"
#include "store/bellrecord.h"
#include "store/database.h"

namespace Korvale {

RecordKeeper::RecordKeeper(Clock &clock, Writing writing, QObject *parent) : QObject(parent), m_clock(clock)
{
    if (writing == Writing::HereOnly) {
        makeWriter();
    } else {
        // Made there, so that its timers run there. This thread waits once, here, for a
        // thread that has nothing else to do yet.
        m_thread = std::make_unique<QThread>();
        m_thread->setObjectName(QStringLiteral("record"));
        m_thread->start();
        QObject maker;
        maker.moveToThread(m_thread.get());
        QMetaObject::invokeMethod(
            &maker, [this] { makeWriter(); }, Qt::BlockingQueuedConnection);
    }
    connect(m_writer.get(), &RecordWriter::added, this, &RecordKeeper::added);
    connect(m_writer.get(), &RecordWriter::written, this, &RecordKeeper::written);
}

RecordKeeper::~RecordKeeper()
{
    if (!m_thread) {
        dropWriter();
        return;
    }
    if (m_writer)
        endWriterThread(false);
}

void RecordKeeper::endWriterThread(bool flushFirst)
{
    QThread *thread = m_thread.get();
    QMetaObject::invokeMethod(m_writer.get(), [this, thread, flushFirst] {
        if (flushFirst)
            m_writer->flush();
        dropWriter();
        thread->quit();
    });
    // A writer stuck on the file is left behind rather than waited for: the program still ends.
    if (!thread->wait(EndWaitMs)) {
        (void)m_writer.release();
        (void)m_writeRecord.release();
        (void)m_writeDatabase.release();
        (void)m_thread.release();
    }
}

void RecordKeeper::makeWriter()
{
    m_writer = std::make_unique<RecordWriter>(nullptr, m_clock);
}

void RecordKeeper::dropWriter()
{
    m_writer.reset();
    m_writeRecord.reset();
    m_writeDatabase.reset();
}

bool RecordKeeper::open(const QString &filePath)
{
    m_filePath = filePath;
    m_record.reset();
    m_readDatabase = std::make_unique<Database>(filePath);
    // A read on the window's thread never waits for a lock: it fails and is tried again.
    m_readDatabase->setBusyTimeout(0);
    if (!m_readDatabase->open())
        return false;
    m_record = std::make_unique<BellRecord>(*m_readDatabase);
    return true;
}

bool RecordKeeper::isBusy() const
{
    return m_readDatabase && m_readDatabase->isBusy();
}

QString RecordKeeper::errorString() const
{
    return m_readDatabase ? m_readDatabase->errorString() : QString();
}

std::optional<QSet<qint64>> RecordKeeper::begin(const QDateTime &startedAt)
{
    if (!m_record)
        return std::nullopt;
    m_begun = true;
    const auto last = m_record->lastEntry();
    if (last && *last && (*last)->outcome != BellOutcome::ProgramEnded) {
        RecordEntry unclean = RecordEntry::event(startedAt, BellOutcome::UncleanEnd);
        unclean.detail =
            QDateTime((*last)->date, (*last)->time).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        add(unclean);
    }
    add(RecordEntry::event(startedAt, BellOutcome::ProgramStarted));
    const auto minutes = m_record->bellMinutes(startedAt.date().addDays(-1));
    QMetaObject::invokeMethod(m_writer.get(), [this, today = startedAt.date()] {
        attachWriter();
        m_writeRecord->dropOld(today);
    });
    return minutes;
}

void RecordKeeper::attachWriter()
{
    if (!m_writeDatabase) {
        m_writeDatabase = std::make_unique<Database>(m_filePath);
        // On its own thread the writer may wait a moment for a lock: nobody waits for it.
        m_writeDatabase->setBusyTimeout(m_thread ? Database::DefaultBusyTimeout : 0);
        m_writeRecord = std::make_unique<BellRecord>(*m_writeDatabase);
    }
    // Should the file not open now, the writer's next try opens it.
    m_writeDatabase->open();
    m_writer->setRecord(m_writeRecord.get());
}

void RecordKeeper::end(const QDateTime &when, const QString &group)
{
    if (!m_writer)
        return;
    add(RecordEntry::event(when, BellOutcome::ProgramEnded, group));
    if (!m_thread) {
        m_writer->flush();
        return;
    }
    endWriterThread(true);
}

void RecordKeeper::add(const RecordEntry &entry)
{
    if (!m_writer)
        return;
    RecordWriter *writer = m_writer.get();
    QMetaObject::invokeMethod(writer, [writer, entry] { writer->add(entry); });
}

void RecordKeeper::flush()
{
    if (!m_writer)
        return;
    RecordWriter *writer = m_writer.get();
    QMetaObject::invokeMethod(writer, [writer] { writer->flush(); });
}

void RecordKeeper::setPlace(const QString &place)
{
    if (!m_writer)
        return;
    RecordWriter *writer = m_writer.get();
    QMetaObject::invokeMethod(writer, [writer, place] { writer->setPlace(place); });
}

void RecordKeeper::release(std::function<void()> released)
{
    if (m_readDatabase)
        m_readDatabase->closeForReplacement();
    if (!m_writer) {
        released();
        return;
    }
    // Back on this thread once the writer has let go; not at all should this keeper be gone.
    QMetaObject::invokeMethod(m_writer.get(), [this, released = std::move(released)] {
        m_writer->setRecord(nullptr);
        if (m_writeDatabase)
            m_writeDatabase->closeForReplacement();
        QMetaObject::invokeMethod(this, released);
    });
}

void RecordKeeper::reopen()
{
    // A file refused at start-up may be usable now that another is in its place.
    if (m_readDatabase && m_readDatabase->open() && !m_record)
        m_record = std::make_unique<BellRecord>(*m_readDatabase);
    if (!m_begun || !m_writer)
        return;
    QMetaObject::invokeMethod(m_writer.get(), [this] { attachWriter(); });
}

} // namespace Korvale
