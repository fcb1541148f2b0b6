#include "recorddelivery.h"

#include "bellrecord.h"
#include "database.h"
#include "serverlink.h"

#include <QDateTime>
#include <QTimer>

namespace Korvale {

RecordDelivery::RecordDelivery(BellRecord *record, ServerLink &link, QObject *parent)
    : QObject(parent), m_record(record), m_link(link), m_retry(new QTimer(this))
{
    m_retry->setSingleShot(true);
    connect(m_retry, &QTimer::timeout, this, &RecordDelivery::deliver);
    // A server that is back takes what waited for it at once.
    connect(&m_link, &ServerLink::availableChanged, this, [this](bool available) {
        if (available)
            deliver();
    });
}

RecordDelivery::~RecordDelivery() = default;

void RecordDelivery::setRecord(BellRecord *record)
{
    m_record = record;
    if (m_record)
        deliver();
}

void RecordDelivery::deliver()
{
    if (m_sending) {
        m_again = true;
        return;
    }
    m_retry->stop();
    send();
}

void RecordDelivery::send()
{
    m_again = false;
    if (!m_record)
        return;
    const auto batch = m_record->undelivered(BatchSize);
    if (!batch) {
        // The local file is busy: the records stay where they are.
        failed(m_record->errorString());
        return;
    }
    if (batch->isEmpty())
        return;
    QStringList keys;
    keys.reserve(batch->size());
    for (const RecordEntry &entry : *batch)
        keys << entry.key;
    m_sending = true;
    m_link.run(
        [entries = *batch](Database &database) {
            BellRecord server(database);
            QStringList taken;
            return server.append(entries, &taken) ? QVariant(taken) : QVariant();
        },
        this,
        [this, keys, place = batch->first().place](const QVariant &taken, const QString &error) {
            onAnswered(keys, taken.toStringList(), place,
                       error.isEmpty() && !taken.isValid() ? QStringLiteral("服务器未保存记录。") : error);
        });
}

void RecordDelivery::onAnswered(QStringList keys, const QStringList &taken, const QString &place,
                                const QString &error)
{
    m_sending = false;
    if (!error.isEmpty()) {
        failed(error);
        return;
    }
    const bool full = keys.size() >= BatchSize;
    // A key the server holds for another record is not this one's delivery: the entry goes
    // again under a new key, and the record says so on every PC.
    for (const QString &key : taken)
        keys.removeAll(key);
    if (!taken.isEmpty() && m_record) {
        RecordEntry note = RecordEntry::event(QDateTime::currentDateTime(), BellOutcome::DeliveryKeyTaken);
        note.place = place;
        note.detail = taken.join(QStringLiteral("、"));
        if (!m_record->renewKeys(taken) || !m_record->append({note})) {
            failed(m_record->errorString());
            return;
        }
        emit keysTaken(note);
    }
    // Should the mark fail, the batch goes again and the server ignores it.
    if (!m_record || !m_record->markDelivered(keys)) {
        failed(m_record ? m_record->errorString() : QString());
        return;
    }
    m_error.clear();
    m_backoff = FirstRetryMs;
    emit delivered(static_cast<int>(keys.size()));
    // A full batch may have more behind it, and renewed keys wait to go.
    if (full || m_again || !taken.isEmpty())
        send();
}

void RecordDelivery::failed(const QString &error)
{
    m_error = error;
    m_again = false;
    m_retry->start(m_backoff);
    m_backoff = std::min(m_backoff * 2, LongestRetryMs);
}

} // namespace Korvale
