/*
 * Lists the stored groups through fillGroupList and opens the selected one with the session's
 * open(). The open button stays disabled until the answer; success closes the dialog and failure
 * shows errorString() through m_messages.
 */
#include "opendialog.h"

#include "grouplist.h"
#include "groupsession.h"
#include "widgets/twips.h"

#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>

namespace Korvale {

OpenDialog::OpenDialog(GroupSession &session, QWidget *parent)
    : FixedDialog(QStringLiteral("Form7"), QStringLiteral("打开"), 4800, 3600, parent), m_session(session)
{
    // Blocks input to every other window while it is shown.
    setWindowModality(Qt::ApplicationModal);

    auto *prompt = new QLabel(QStringLiteral("请选择要打开的铃声组："), this);
    prompt->setObjectName(QStringLiteral("Label1"));
    prompt->setGeometry(pxRect(420, 120, 3915, 195));

    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("List1"));
    m_list->setGeometry(pxRect(413, 300, 3855, 2220));

    m_open = new QPushButton(QStringLiteral("打开"), this);
    m_open->setObjectName(QStringLiteral("Command1"));
    m_open->setGeometry(pxRect(600, 2640, 1395, 315));
    connect(m_open, &QPushButton::clicked, this, &OpenDialog::onOpen);

    auto *cancel = new QPushButton(QStringLiteral("取消"), this);
    cancel->setObjectName(QStringLiteral("Command2"));
    cancel->setGeometry(pxRect(2700, 2640, 1455, 315));
    connect(cancel, &QPushButton::clicked, this, &QWidget::close);

    fillGroupList(m_list, m_session, this, m_messages);
}

OpenDialog::~OpenDialog() = default;

void OpenDialog::onOpen()
{
    const QList<QListWidgetItem *> selected = m_list->selectedItems();
    // Clicking open with nothing selected does nothing.
    if (selected.isEmpty())
        return;
    m_open->setEnabled(false);
    // The item's text is the group name; the QPointer drops the answer when the dialog is gone by
    // then.
    m_session.open(selected.first()->text(), [dialog = QPointer<OpenDialog>(this)](bool opened) {
        if (!dialog)
            return;
        dialog->m_open->setEnabled(true);
        if (opened)
            dialog->close();
        else
            dialog->m_messages.show(dialog->m_session.errorString());
    });
}

} // namespace Korvale
