#include "recorddialog.h"

#include "recordmodel.h"
#include "store/bellrecord.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

namespace Korvale {

RecordDialog::RecordDialog(BellRecord *record, QWidget *parent)
    : FixedDialog(QStringLiteral("Form9"), QStringLiteral("铃声记录"), OuterWidthTwips, OuterHeightTwips,
                  parent),
      m_record(record), m_model(new RecordModel(this))
{
    auto *layout = new QVBoxLayout(this);
    auto *bar = new QHBoxLayout;
    bar->addWidget(new QLabel(QStringLiteral("日期："), this));
    m_days = new QComboBox(this);
    m_days->setObjectName(QStringLiteral("Combo1"));
    m_days->setMinimumContentsLength(12);
    bar->addWidget(m_days);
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
    // Fixed widths: measuring every row's contents would cost a year of records.
    m_view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_view->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    m_view->horizontalHeader()->setStretchLastSection(false);
    const int widths[] = {84, 54, 64, 90, 74, 60, 200, 62};
    for (int c = 0; c < RecordModel::ColumnCount; ++c)
        m_view->setColumnWidth(c, widths[c]);
    layout->addWidget(m_view);

    m_message = new QLabel(this);
    m_message->setObjectName(QStringLiteral("Label1"));
    layout->addWidget(m_message);

    connect(m_days, &QComboBox::currentIndexChanged, this, &RecordDialog::showDay);
    connect(refreshButton, &QPushButton::clicked, this, &RecordDialog::refresh);
    refresh();
}

RecordDialog::~RecordDialog() = default;

QString RecordDialog::message() const
{
    return m_message->text();
}

void RecordDialog::refresh()
{
    const QDate chosen = m_days->currentData().toDate();
    {
        const QSignalBlocker blocker(m_days);
        m_days->clear();
        m_days->addItem(QStringLiteral("全部"), QDate());
        if (m_record) {
            if (const auto days = m_record->days()) {
                for (const QDate &day : *days)
                    m_days->addItem(day.toString(QStringLiteral("yyyy-MM-dd")), day);
            }
        }
        m_days->setCurrentIndex(std::max(0, m_days->findData(chosen)));
    }
    showDay(m_days->currentIndex());
}

void RecordDialog::showDay(int index)
{
    if (!m_record) {
        m_model->setEntries({});
        m_message->setText(QStringLiteral("数据库不可用。"));
        return;
    }
    const auto entries = m_record->entries(m_days->itemData(index).toDate());
    if (!entries) {
        m_model->setEntries({});
        m_message->setText(m_record->errorString());
        return;
    }
    m_message->clear();
    m_model->setEntries(*entries);
}

} // namespace Korvale
