/*
 * Lets the operator rename the groups read from a file and then stores them all. Each group is a
 * table row with an editable name and a read-only row count. Import first asks the session for the
 * stored names, and on the reply import checks every edited name. If all names pass, it hands all
 * the groups to the session in one call; on success it emits imported and closes. The Import
 * button is disabled while a request is pending, and each reply is guarded by a QPointer in case
 * the dialog has gone.
 */
#include "importdialog.h"

#include "groups/groupsession.h"
#include "widgets/twips.h"

#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>

namespace Korvale {

ImportDialog::ImportDialog(GroupSession &session, std::vector<ExchangeGroup> groups, const QString &fileName,
                           QWidget *parent)
    : FixedDialog(QStringLiteral("ImportDialog"), QStringLiteral("导入"), 4800, 3600, parent),
      m_session(session), m_groups(std::move(groups))
{
    auto *prompt = new QLabel(QStringLiteral("“%1”中的铃声组（可改名）：").arg(fileName), this);
    prompt->setObjectName(QStringLiteral("Label1"));
    prompt->setGeometry(pxRect(240, 120, 4215, 255));

    // There is one table row per group, in the same order, so table row r matches m_groups[r];
    // import depends on this.
    m_table = new QTableWidget(static_cast<int>(m_groups.size()), 2, this);
    m_table->setObjectName(QStringLiteral("Table1"));
    m_table->setGeometry(pxRect(240, 400, 4215, 1620));
    m_table->setHorizontalHeaderLabels({QStringLiteral("铃声组名"), QStringLiteral("行数")});
    m_table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    m_table->horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    for (int r = 0; r < m_table->rowCount(); ++r) {
        const ExchangeGroup &group = m_groups[static_cast<size_t>(r)];
        m_table->setItem(r, 0, new QTableWidgetItem(group.name));
        auto *count = new QTableWidgetItem(QString::number(group.rows.size()));
        // The row count is shown for information and cannot be edited.
        count->setFlags(count->flags() & ~Qt::ItemIsEditable);
        m_table->setItem(r, 1, count);
    }

    m_message = new QLabel(this);
    m_message->setObjectName(QStringLiteral("Label2"));
    m_message->setGeometry(pxRect(240, 2040, 4215, 540));
    m_message->setWordWrap(true);

    m_import = new QPushButton(QStringLiteral("导入"), this);
    m_import->setObjectName(QStringLiteral("Command1"));
    m_import->setGeometry(pxRect(480, 2640, 1215, 375));
    connect(m_import, &QPushButton::clicked, this, &ImportDialog::onImport);

    auto *cancel = new QPushButton(QStringLiteral("取消"), this);
    cancel->setObjectName(QStringLiteral("Command2"));
    cancel->setGeometry(pxRect(3000, 2640, 1215, 375));
    connect(cancel, &QPushButton::clicked, this, &QWidget::close);
}

ImportDialog::~ImportDialog() = default;

// Shows the row 1-based in the message and makes that name cell current so the operator lands on
// it.
void ImportDialog::refuse(int row, const QString &message)
{
    m_message->setText(QStringLiteral("第 %1 个铃声组：%2").arg(row + 1).arg(message));
    m_table->setCurrentCell(row, 0);
}

void ImportDialog::onImport()
{
    m_message->clear();
    // Disabling the button stops a second click from starting another request before the reply
    // arrives.
    m_import->setEnabled(false);
    m_session.listGroups([dialog = QPointer<ImportDialog>(this)](const std::optional<QStringList> &stored) {
        if (!dialog)
            return;
        dialog->m_import->setEnabled(true);
        // A store that cannot be read is no fault of any one name.
        if (!stored)
            dialog->m_message->setText(dialog->m_session.errorString());
        else
            dialog->import(*stored);
    });
}

void ImportDialog::import(const QStringList &stored)
{
    QStringList names;
    for (int r = 0; r < m_table->rowCount(); ++r) {
        // Names are trimmed before checking, so the trimmed text is what gets stored.
        const QString name = m_table->item(r, 0)->text().trimmed();
        // An empty error string means the name passes the session's checks against the stored
        // names.
        if (const QString error = GroupSession::nameError(name, stored); !error.isEmpty())
            return refuse(r, error);
        // Two sheets under one name would merge into one group.
        if (names.contains(name))
            return refuse(r, QStringLiteral("铃声组名重复，请重新命名！！"));
        names << name;
    }
    // The names are set on a copy, so m_groups keeps the names from the file if storing fails and
    // the operator tries again.
    std::vector<ExchangeGroup> groups = m_groups;
    for (size_t g = 0; g < groups.size(); ++g)
        groups[g].name = names.at(static_cast<qsizetype>(g));
    m_import->setEnabled(false);
    m_session.importGroups(std::move(groups), [dialog = QPointer<ImportDialog>(this), names](bool saved) {
        if (!dialog)
            return;
        dialog->m_import->setEnabled(true);
        if (!saved) {
            dialog->m_message->setText(dialog->m_session.errorString());
            return;
        }
        // The signal goes out before the dialog closes, so receivers get the final names.
        emit dialog->imported(names);
        dialog->close();
    });
}

} // namespace Korvale
