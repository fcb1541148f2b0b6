/*
 * Builds the record window's day and place filters, table and message line, and reads records
 * without blocking the window. Each read takes a new generation number, and answers carrying an
 * older number are dropped. With a server link, the read goes through the link first; on an error
 * or an empty answer it falls back to this PC's file, read on a file worker. Every answer that is
 * shown goes through showPage, which rebuilds both lists while keeping the operator's choice. A
 * counter of reads in flight drives the busy cursor.
 */
#include "recorddialog.h"

#include "recordmodel.h"
#include "store/bellrecord.h"
#include "store/recordpage.h"
#include "store/serverlink.h"
#include "store/storework.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QTableView>
#include <QVBoxLayout>

namespace Korvale {

RecordDialog::RecordDialog(const QString &recordFile, ServerLink *link, QWidget *parent, const QDate &day)
    : FixedDialog(QStringLiteral("Form9"), QStringLiteral("铃声记录"), OuterWidthTwips, OuterHeightTwips,
                  parent),
      m_recordFile(recordFile), m_link(link), m_model(new RecordModel(this))
{
    auto *layout = new QVBoxLayout(this);
    auto *bar = new QHBoxLayout;
    bar->addWidget(new QLabel(QStringLiteral("日期："), this));
    m_days = new QComboBox(this);
    m_days->setObjectName(QStringLiteral("Combo1"));
    m_days->setMinimumContentsLength(12);
    // The null date stands for every day; a valid day passed in is added and selected as item 1
    // before the first read.
    m_days->addItem(QStringLiteral("全部"), QDate());
    if (day.isValid()) {
        m_days->addItem(day.toString(QStringLiteral("yyyy-MM-dd")), day);
        m_days->setCurrentIndex(1);
    }
    bar->addWidget(m_days);
    m_placeLabel = new QLabel(QStringLiteral("地点："), this);
    bar->addWidget(m_placeLabel);
    m_places = new QComboBox(this);
    m_places->setObjectName(QStringLiteral("Combo2"));
    m_places->setMinimumContentsLength(10);
    // The empty string stands for every place; showPage treats an empty place as nothing chosen.
    m_places->addItem(allPlacesText(), QString());
    bar->addWidget(m_places);
    auto *refreshButton = new QPushButton(QStringLiteral("刷新"), this);
    refreshButton->setObjectName(QStringLiteral("Command1"));
    bar->addWidget(refreshButton);
    bar->addStretch();
    layout->addLayout(bar);

    m_view = new QTableView(this);
    m_view->setObjectName(QStringLiteral("Table1"));
    m_view->setModel(m_model);
    m_view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_view->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_view->verticalHeader()->hide();
    // Fixed heights: measuring every row would cost a year of records.
    m_view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Places mean something only where several PCs share one record.
    m_view->setColumnHidden(RecordModel::Place, !m_link);
    m_placeLabel->setVisible(m_link);
    m_places->setVisible(m_link);
    fitColumns();
    layout->addWidget(m_view);

    m_message = new QLabel(this);
    m_message->setObjectName(QStringLiteral("Label1"));
    m_message->setWordWrap(true);
    layout->addWidget(m_message);

    // Any change to either filter starts a new read; showPage blocks these signals while it
    // refills the lists, so that a refill does not start another read.
    connect(m_days, &QComboBox::currentIndexChanged, this, &RecordDialog::read);
    connect(m_places, &QComboBox::currentIndexChanged, this, &RecordDialog::read);
    connect(refreshButton, &QPushButton::clicked, this, &RecordDialog::refresh);
    refresh();
}

RecordDialog::~RecordDialog() = default;

void RecordDialog::fitColumns()
{
    // Widths come from the font, not from the rows: measuring every row's contents would
    // cost a year of records. The columns of short, fixed forms get what their widest text
    // needs; the outcome takes what is left, so every column is in sight at the dialog's
    // fixed size, and a text cut short shows whole in its tool tip.
    QHeaderView *header = m_view->horizontalHeader();
    const QFontMetrics cells(m_view->font());
    const QFontMetrics titles(header->font());
    // The margins a cell's text and a title keep on either side, as the style draws them.
    QStyle *style = m_view->style();
    const int cellMargin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, m_view) + 2;
    const int titleMargin = style->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header) + 2;
    const auto fit = [&](int column, const QString &widest) {
        const QString title = m_model->headerData(column, Qt::Horizontal).toString();
        // The column gets whichever width is larger, the sample cell text or the title, each with
        // its margins. For example, a 50 px sample with a cell margin of 3 needs 56 px, and a 40
        // px title with a margin of 5 needs 50 px, so the column is 56 px wide.
        m_view->setColumnWidth(column, std::max(cells.horizontalAdvance(widest) + 2 * cellMargin,
                                                titles.horizontalAdvance(title) + 2 * titleMargin));
    };
    fit(RecordModel::Date, QStringLiteral("0000-00-00"));
    fit(RecordModel::Weekday, QStringLiteral("星期六"));
    fit(RecordModel::Time, QStringLiteral("00:00:00"));
    fit(RecordModel::Late, QStringLiteral("00000"));
    fit(RecordModel::Place, QStringLiteral("教学楼"));
    fit(RecordModel::Group, QStringLiteral("冬季作息"));
    fit(RecordModel::Period, QStringLiteral("第一节"));
    fit(RecordModel::Sound, QStringLiteral("上课铃"));
    // A column dragged narrow stops at the width of an ellipsis plus the title margins.
    header->setMinimumSectionSize(titles.horizontalAdvance(QStringLiteral("…")) + 2 * titleMargin);
    header->setSectionResizeMode(QHeaderView::Interactive);
    // Stretch on the last section is turned off, so only the outcome column takes the room left
    // over, wherever it sits among the columns.
    header->setSectionResizeMode(RecordModel::Outcome, QHeaderView::Stretch);
    header->setStretchLastSection(false);
}

QString RecordDialog::message() const
{
    return m_message->text();
}

void RecordDialog::refresh()
{
    read();
}

void RecordDialog::startReading()
{
    // Reads can overlap: the first one sets the busy cursor and the last one to end removes it.
    // Each answer handler calls endReading, including for superseded answers.
    if (m_reading++ == 0)
        setCursor(Qt::BusyCursor);
}

void RecordDialog::endReading()
{
    if (--m_reading == 0)
        unsetCursor();
}

void RecordDialog::read()
{
    // The counter is raised before branching, so an answer from any earlier read, local or server,
    // no longer matches.
    const int generation = ++m_generation;
    if (!m_link) {
        readLocal(generation, {});
        return;
    }
    // The table keeps what it shows until the answer comes; the window never waits for it.
    m_message->setText(readingText());
    startReading();
    // The filters are captured by value as they are now; the job reads with the database it is
    // handed and yields a null QVariant when there is no page.
    m_link->run(
        [day = m_days->currentData().toDate(),
         place = m_places->currentData().toString()](Database &database) {
            BellRecord server(database);
            const std::optional<RecordPage> page = RecordPage::read(server, day, place);
            return page ? QVariant::fromValue(*page) : QVariant();
        },
        this,
        [this, generation](const QVariant &result, const QString &error) {
            onServerRead(generation, result, error);
        });
}

void RecordDialog::onServerRead(int generation, const QVariant &result, const QString &error)
{
    // The busy count is lowered before the generation check, so a superseded answer still releases
    // its share of the cursor.
    endReading();
    // The operator chose again meanwhile: a newer read is under way.
    if (generation != m_generation)
        return;
    // A server error, or a result that is not a page, leads to reading this PC's file instead,
    // with the error (or a fixed text when the error is empty) shown as a note first.
    if (!error.isEmpty() || !result.canConvert<RecordPage>()) {
        readLocal(generation, error.isEmpty() ? QStringLiteral("服务器未返回记录。") : error);
        return;
    }
    m_message->clear();
    showPage(result.value<RecordPage>());
    emit shown();
}

void RecordDialog::readLocal(int generation, const QString &serverError)
{
    const QString note =
        serverError.isEmpty()
            ? QString()
            : QStringLiteral("无法读取服务器上的记录：%1只显示本机的记录。").arg(serverError);
    // With no file, no worker is started: the table is emptied and the message says the database
    // is unavailable.
    if (m_recordFile.isEmpty()) {
        m_model->setEntries({});
        m_message->setText(note + QStringLiteral("数据库不可用。"));
        emit shown();
        return;
    }
    m_message->setText(note + readingLocalText());
    startReading();
    // The file is read on a worker of its own; the answer arrives back on this dialog with its
    // value and error.
    StoreWork::run(
        StorePlace::fileWorker(m_recordFile), this,
        [day = m_days->currentData().toDate(),
         place = m_places->currentData().toString()](Database &database) {
            BellRecord record(database);
            return RecordPage::read(record, day, place);
        },
        [this, generation, note](const StoreAnswer<RecordPage> &page) {
            onLocalRead(generation, note, page.value, page.error);
        });
}

void RecordDialog::onLocalRead(int generation, const QString &note, const std::optional<RecordPage> &page,
                               const QString &error)
{
    endReading();
    if (generation != m_generation)
        return;
    // When there is no page, the table is emptied rather than left showing the previous filter's
    // entries.
    if (!page) {
        m_model->setEntries({});
        m_message->setText(note + error);
        emit shown();
        return;
    }
    // The note is empty after a plain local read; after a server failure it stays above this PC's
    // records.
    m_message->setText(note);
    showPage(*page);
    emit shown();
}

void RecordDialog::showPage(const RecordPage &page)
{
    // The lists follow what the store has; what the operator chose stays chosen.
    const QDate day = m_days->currentData().toDate();
    const QString place = m_places->currentData().toString();
    {
        // Without these blockers, clearing and refilling would change the current index and each
        // change would start another read.
        const QSignalBlocker dayBlocker(m_days);
        const QSignalBlocker placeBlocker(m_places);
        m_days->clear();
        m_days->addItem(QStringLiteral("全部"), QDate());
        for (const QDate &d : page.days)
            m_days->addItem(d.toString(QStringLiteral("yyyy-MM-dd")), d);
        m_places->clear();
        m_places->addItem(allPlacesText(), QString());
        for (const QString &p : page.places)
            m_places->addItem(p, p);
        // A chosen day or place that has no records (yet) stays chosen, so the entries
        // shown match the filter.
        if (!day.isNull() && m_days->findData(day) < 0)
            m_days->addItem(day.toString(QStringLiteral("yyyy-MM-dd")), day);
        if (!place.isEmpty() && m_places->findData(place) < 0)
            m_places->addItem(place, place);
        // When a choice is not found, findData gives -1 and the index falls back to 0, the
        // every-day or every-place item.
        m_days->setCurrentIndex(std::max(0, m_days->findData(day)));
        m_places->setCurrentIndex(std::max(0, m_places->findData(place)));
    }
    // The entries are set only after the lists are rebuilt, with the signals unblocked again.
    m_model->setEntries(page.entries);
}

} // namespace Korvale
