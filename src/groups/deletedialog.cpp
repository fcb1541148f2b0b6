#include "deletedialog.h"

#include "grouplist.h"
#include "groupsession.h"
#include "widgets/twips.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include <memory>

namespace Korvale {

DeleteDialog::DeleteDialog(GroupSession &session, QWidget *parent)
    : FixedDialog(QStringLiteral("Form5"), QStringLiteral("删除"), 4800, 3600, parent), m_session(session)
{
    auto *prompt = new QLabel(QStringLiteral("请选择要删除的铃声组："), this);
    prompt->setObjectName(QStringLiteral("Label1"));
    prompt->setGeometry(pxRect(240, 240, 4215, 255));

    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("List1"));
    m_list->setGeometry(pxRect(240, 480, 4215, 1860));
    connect(m_list, &QListWidget::itemSelectionChanged, this, &DeleteDialog::onSelectionChanged);

    m_name = new QLineEdit(QStringLiteral("Text1"), this);
    m_name->setObjectName(QStringLiteral("Text1"));
    m_name->setGeometry(pxRect(2040, 2520, 735, 375));
    m_name->hide();

    auto *remove = new QPushButton(QStringLiteral("删除"), this);
    remove->setObjectName(QStringLiteral("Command1"));
    remove->setGeometry(pxRect(480, 2520, 1215, 375));
    // Deleting takes a click: Enter on a selected entry must not delete it.
    remove->setAutoDefault(false);
    connect(remove, &QPushButton::clicked, this, &DeleteDialog::onDelete);

    auto *cancel = new QPushButton(QStringLiteral("取消"), this);
    cancel->setObjectName(QStringLiteral("Command2"));
    cancel->setGeometry(pxRect(3000, 2520, 1215, 375));
    cancel->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, this, &QWidget::close);

    fillGroupList(m_list, m_session, this, m_messages);
}

DeleteDialog::~DeleteDialog() = default;

void DeleteDialog::onSelectionChanged()
{
    const QList<QListWidgetItem *> selected = m_list->selectedItems();
    if (!selected.isEmpty())
        m_name->setText(selected.first()->text());
}

void DeleteDialog::onDelete()
{
    const QList<QListWidgetItem *> selected = m_list->selectedItems();
    if (selected.isEmpty())
        return;
    const QString selectedText = selected.first()->text();
    // The entry goes only once the store has let the group go: a failure keeps both.
    if (!m_session.deleteGroup(m_name->text())) {
        m_messages.show(m_session.errorString());
        return;
    }
    for (int i = 0; i < m_list->count(); ++i) {
        if (m_list->item(i)->text() == selectedText) {
            std::unique_ptr<QListWidgetItem> removed(m_list->takeItem(i));
            break;
        }
    }
    m_list->clearSelection();
    m_list->setCurrentItem(nullptr);
}

} // namespace Korvale
