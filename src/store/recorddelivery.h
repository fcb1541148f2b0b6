#pragma once

#include "recordentry.h"

#include <QObject>
#include <QString>
#include <QStringList>

class QTimer;

namespace Korvale {

class BellRecord;
class ServerLink;

// Takes this PC's bell records to the shared server, each exactly once. The local record
// stays the first home of every entry: a keyed entry not yet delivered is sent in a batch
// through the link, and marked delivered locally only after the server's commit has
// answered. A failure or a timeout leaves the batch for a later try; a batch that reached
// the server but whose answer was lost is sent again and stores nothing the second time,
// since the server keeps one row per key; a key the server holds for a different record
// is never taken as delivered.
class RecordDelivery final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(RecordDelivery)

public:
    static constexpr int BatchSize = 200;
    // The waits after a failure: doubled each time up to the longest.
    static constexpr int FirstRetryMs = 2000;
    static constexpr int LongestRetryMs = 30000;

    // record may be null while the local store is away; nothing is sent then.
    RecordDelivery(BellRecord *record, ServerLink &link, QObject *parent = nullptr);
    ~RecordDelivery() override;

    void setRecord(BellRecord *record);
    // Sends what is undelivered now, or right after the batch under way has answered.
    void deliver();
    bool isSending() const { return m_sending; }
    // The last failure; empty after a delivery went through.
    QString errorString() const { return m_error; }

signals:
    // count entries were stored on the server and marked delivered here.
    void delivered(int count);
    // The server held other records under keys of this PC's; note, written to the record
    // here as well, names them. The entries go again under new keys.
    void keysTaken(const RecordEntry &note);

private:
    void send();
    void onAnswered(QStringList keys, const QStringList &taken, const QString &place, const QString &error);
    void failed(const QString &error);

    BellRecord *m_record = nullptr;
    ServerLink &m_link;
    QTimer *m_retry = nullptr;
    int m_backoff = FirstRetryMs;
    bool m_sending = false;
    // Asked again while a batch was under way.
    bool m_again = false;
    QString m_error;
};

} // namespace Korvale
