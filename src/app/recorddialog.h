#pragma once

#include "store/recordpage.h"
#include "widgets/fixeddialog.h"

#include <QDate>
#include <QString>
#include <optional>

class QComboBox;
class QLabel;
class QTableView;

namespace Korvale {

class RecordModel;
class ServerLink;

// The bell record window, "铃声记录": records by date and time, newest first, filtered by day. The records
// are read off the window's thread: this PC's own from the file over a connection of the reader's own (a
// year of them takes seconds), or, with a shared server, every PC's through the link, with each record's
// place and a filter by place; while the server is away, this PC's own records.
class RecordDialog final : public FixedDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(RecordDialog)

public:
    static constexpr int OuterWidthTwips = 10800;
    static constexpr int OuterHeightTwips = 7200;

    // recordFile: the file store holding this PC's record; empty: the dialog says the store is
    // unavailable. link may be null: the local record only. day, when given, is the day chosen
    // first in place of every day.
    explicit RecordDialog(const QString &recordFile, ServerLink *link = nullptr, QWidget *parent = nullptr,
                          const QDate &day = {});
    ~RecordDialog() override;

    // Reads the day list, the place list and the entries of the chosen day and place again.
    void refresh();
    RecordModel *model() const { return m_model; }
    QComboBox *dayFilter() const { return m_days; }
    QComboBox *placeFilter() const { return m_places; }
    QString message() const;
    // A read is under way.
    bool isReading() const { return m_reading > 0; }

    static QString readingText() { return QStringLiteral("正在读取服务器上的记录……"); }
    static QString readingLocalText() { return QStringLiteral("正在读取记录……"); }
    static QString allPlacesText() { return QStringLiteral("全部地点"); }

signals:
    // A read has been shown (from the server, or this PC's records in its place).
    void shown();

private:
    void fitColumns();
    void read();
    void readLocal(int generation, const QString &serverError);
    void onServerRead(int generation, const QVariant &result, const QString &error);
    void onLocalRead(int generation, const QString &note, const std::optional<RecordPage> &page,
                     const QString &error);
    void startReading();
    void endReading();
    void showPage(const RecordPage &page);

    QString m_recordFile;
    ServerLink *m_link = nullptr;
    RecordModel *m_model = nullptr;
    QComboBox *m_days = nullptr;
    QLabel *m_placeLabel = nullptr;
    QComboBox *m_places = nullptr;
    QTableView *m_view = nullptr;
    QLabel *m_message = nullptr;
    // Reads under way; only the newest one's answer is shown.
    int m_reading = 0;
    int m_generation = 0;
};

} // namespace Korvale
