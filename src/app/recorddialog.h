#pragma once

#include "widgets/fixeddialog.h"

#include <QDate>
#include <QString>

class QComboBox;
class QLabel;
class QTableView;

namespace Korvale {

class BellRecord;
class RecordModel;
class ServerLink;
struct RecordPage;

// The bell record window, "铃声记录": records by date and time, newest first, filtered by day. With a shared
// server it shows every PC's records, read through the link off the window's thread, with each record's place
// and a filter by place; while the server is away, this PC's own records.
class RecordDialog final : public FixedDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(RecordDialog)

public:
    static constexpr int OuterWidthTwips = 10800;
    static constexpr int OuterHeightTwips = 7200;

    // record may be null: the dialog then says the store is unavailable.
    explicit RecordDialog(BellRecord *record, QWidget *parent = nullptr);
    // link may be null: the local record only, as above. day, when given, is the day
    // chosen first in place of every day.
    RecordDialog(BellRecord *record, ServerLink *link, QWidget *parent = nullptr, const QDate &day = {});
    ~RecordDialog() override;

    // Reads the day list, the place list and the entries of the chosen day and place again.
    void refresh();
    RecordModel *model() const { return m_model; }
    QComboBox *dayFilter() const { return m_days; }
    QComboBox *placeFilter() const { return m_places; }
    QString message() const;
    // A read from the server is under way.
    bool isReading() const { return m_reading > 0; }

    static QString readingText() { return QStringLiteral("正在读取服务器上的记录……"); }
    static QString allPlacesText() { return QStringLiteral("全部地点"); }

signals:
    // A read has been shown (from the server, or this PC's records in its place).
    void shown();

private:
    void fitColumns();
    void read();
    void readLocal(const QString &serverError);
    void onServerRead(int generation, const QVariant &result, const QString &error);
    void showPage(const RecordPage &page);

    BellRecord *m_record = nullptr;
    ServerLink *m_link = nullptr;
    RecordModel *m_model = nullptr;
    QComboBox *m_days = nullptr;
    QLabel *m_placeLabel = nullptr;
    QComboBox *m_places = nullptr;
    QTableView *m_view = nullptr;
    QLabel *m_message = nullptr;
    // Reads from the server under way; only the newest one's answer is shown.
    int m_reading = 0;
    int m_generation = 0;
};

} // namespace Korvale
