/*
 * Gathers the groups the operator selects and writes them to an .xlsx or .csv file. Row 0 of the
 * list is the grid as it is now; the rows after it are stored groups. A button calls onExport,
 * which gathers the selection through chooseGroups and opens a save dialog named after the first
 * group. Choosing a file calls exportTo, which gathers the selection again and writes it on a
 * worker. chooseGroups builds the shown group from m_grid at once and fetches each stored group's
 * rows in turn through readRows, one asynchronous GroupSession request after another.
 */
#include "exportdialog.h"

#include "filechooser.h"
#include "grid/bellgrid.h"
#include "groups/grouplist.h"
#include "groups/groupsession.h"
#include "timetablefile.h"
#include "widgets/twips.h"
#include "workerrun.h"

#include <QFileDialog>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <memory>

namespace Korvale {

namespace {

// A group's name as a file name: no folder separators.
QString fileNameFor(const QString &group)
{
    // Only the first 60 UTF-16 units are kept.
    QString name = group.left(60);
    // Every slash and backslash becomes an underscore, so "早/晚" becomes "早_晚".
    name.replace(QLatin1Char('/'), QLatin1Char('_')).replace(QLatin1Char('\\'), QLatin1Char('_'));
    return name;
}

QString shownTimetableCaption(const GroupSession &session)
{
    // The caption of list row 0; it carries the name of the group currently shown in the grid.
    return QStringLiteral("（当前表格：%1）").arg(session.currentGroup());
}

} // namespace

ExportDialog::ExportDialog(BellGrid &grid, GroupSession &session, QWidget *parent)
    : FixedDialog(QStringLiteral("ExportDialog"), QStringLiteral("导出"), 4800, 3600, parent), m_grid(grid),
      m_session(session)
{
    auto *prompt = new QLabel(QStringLiteral("请选择要导出的铃声组（可多选）："), this);
    prompt->setObjectName(QStringLiteral("Label1"));
    prompt->setGeometry(pxRect(240, 120, 4215, 255));

    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("List1"));
    m_list->setGeometry(pxRect(240, 400, 4215, 1620));
    // Extended selection lets the operator pick several rows with Shift or Ctrl.
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // The grid as shown, unsaved edits included, comes first and is chosen at the start.
    m_list->addItem(shownTimetableCaption(session));
    // The stored groups come after row 0, and chooseGroups takes each one's item text as its group
    // name.
    fillGroupList(m_list, m_session, this, m_messages);
    // Preselecting row 0 means an export with no other choice writes the grid as shown.
    m_list->item(0)->setSelected(true);

    m_message = new QLabel(this);
    m_message->setObjectName(QStringLiteral("Label2"));
    m_message->setGeometry(pxRect(240, 2040, 4215, 540));
    m_message->setWordWrap(true);

    auto *workbook = new QPushButton(QStringLiteral("导出为 xlsx"), this);
    workbook->setObjectName(QStringLiteral("Command1"));
    workbook->setGeometry(pxRect(240, 2640, 1335, 375));
    connect(workbook, &QPushButton::clicked, this, [this] { onExport(true); });

    auto *csv = new QPushButton(QStringLiteral("导出为 csv"), this);
    csv->setObjectName(QStringLiteral("Command2"));
    csv->setGeometry(pxRect(1680, 2640, 1335, 375));
    connect(csv, &QPushButton::clicked, this, [this] { onExport(false); });

    auto *cancel = new QPushButton(QStringLiteral("关闭"), this);
    cancel->setObjectName(QStringLiteral("Command3"));
    cancel->setGeometry(pxRect(3120, 2640, 1335, 375));
    connect(cancel, &QPushButton::clicked, this, &QWidget::close);
}

ExportDialog::~ExportDialog() = default;

void ExportDialog::chooseGroups(Chosen done)
{
    std::vector<ExchangeGroup> groups;
    for (int i = 0; i < m_list->count(); ++i) {
        if (!m_list->item(i)->isSelected())
            continue;
        // A stored group starts with its name only; readRows fills in its rows later.
        if (i > 0) {
            groups.push_back({m_list->item(i)->text(), {}});
            continue;
        }
        // The shown group takes the current group's name and every grid row as it is now, unsaved
        // edits included.
        ExchangeGroup shown{m_session.currentGroup(), {}};
        shown.rows.reserve(static_cast<size_t>(m_grid.rowCount()));
        for (int r = 0; r < m_grid.rowCount(); ++r)
            shown.rows.push_back(RowRecord::fromGrid(m_grid, r));
        groups.push_back(std::move(shown));
    }
    if (groups.empty()) {
        m_message->setText(QStringLiteral("请先选择要导出的铃声组。"));
        return;
    }
    // Rows come out in list order, so a selected row 0 is always groups[0], and its rows are
    // already filled. For example, with rows 0 and 2 selected, groups is [shown, stored] and
    // reading starts at index 1.
    readRows(std::move(groups), m_list->item(0)->isSelected() ? 1 : 0, std::move(done));
}

// Fetches the rows of groups[next] and calls itself from the reply until every group has its rows;
// then done gets them all. Only one request is pending at a time.
void ExportDialog::readRows(std::vector<ExchangeGroup> groups, size_t next, Chosen done)
{
    if (next == groups.size())
        return done(std::move(groups));
    const QString name = groups[next].name;
    // The vector moves into the callback, so only the pending request holds it. The QPointer lets
    // the reply see whether the dialog still exists.
    m_session.groupRows(name, [dialog = QPointer<ExportDialog>(this), groups = std::move(groups), next,
                               done](std::optional<std::vector<RowRecord>> rows) mutable {
        // If the dialog was destroyed before the reply came, the chain stops and done is never
        // called.
        if (!dialog)
            return;
        // If a group fails to load, the session's error goes on the message line and the export
        // stops without calling done.
        if (!rows) {
            dialog->m_message->setText(dialog->m_session.errorString());
            return;
        }
        groups[next].rows = *std::move(rows);
        dialog->readRows(std::move(groups), next + 1, std::move(done));
    });
}

void ExportDialog::exportTo(const QString &path)
{
    chooseGroups([this, path](std::vector<ExchangeGroup> groups) {
        // Thousands of rows take a while to write: the window goes on meanwhile.
        m_message->setText(QStringLiteral("正在导出到“%1”……").arg(path));
        setCursor(Qt::BusyCursor);
        // The worker writes the outcome text here and the finishing callback shows it. Sharing it
        // keeps the string alive for both lambdas.
        auto outcome = std::make_shared<QString>();
        WorkerRun::start(
            this,
            [outcome, path, groups = std::move(groups)] {
                // TimetableFile picks the format from the path's suffix.
                TimetableFile file;
                *outcome = file.write(path, groups) ? QStringLiteral("已导出到“%1”。").arg(path)
                                                    : file.errorString();
            },
            [this, outcome] {
                unsetCursor();
                m_message->setText(*outcome);
                // The signal is emitted after a failure as well as after a success; the message
                // line tells which happened.
                emit exported();
            });
    });
}

void ExportDialog::onExport(bool workbook)
{
    // Clears the previous message so that only this attempt's result shows.
    m_message->clear();
    chooseGroups([this, workbook](std::vector<ExchangeGroup> groups) {
        // A CSV file holds a single group, so this is checked before asking for a path.
        // TimetableFile::write checks it again when the file is written.
        if (!workbook && groups.size() != 1) {
            m_message->setText(
                QStringLiteral("一个 CSV 文件只能保存一个铃声组，请只选一个，或导出为 xlsx。"));
            return;
        }
        const QString suffix = workbook ? QStringLiteral("xlsx") : QStringLiteral("csv");
        const QString filter = workbook ? QStringLiteral("Excel 工作簿 (*.xlsx)")
                                        : QStringLiteral("CSV 文件（逗号分隔） (*.csv)");
        // The chooser returns at once, and the choice arrives later through fileSelected. The
        // suggested name comes from the first selected group plus the format's suffix.
        QFileDialog *chooser =
            FileChooser::open(this, FileChooser::Mode::Save, QStringLiteral("导出"), filter,
                              fileNameFor(groups.front().name) + QLatin1Char('.') + suffix);
        // A typed name with no extension gets the format's suffix, which TimetableFile needs to
        // pick the writer.
        chooser->setDefaultSuffix(suffix);
        // The list is read again when the file is chosen: what is chosen then is exported.
        connect(chooser, &QFileDialog::fileSelected, this, &ExportDialog::exportTo);
    });
}

} // namespace Korvale
