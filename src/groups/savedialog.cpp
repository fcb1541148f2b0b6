/*
 * Builds the fixed-size dialog that takes a group name and asks the session to save the grid under
 * it. Save is disabled while the session works, and the session's callback either closes the
 * dialog or puts the session's error text on the message line.
 */
#include "savedialog.h"

#include "grid/gridlineedit.h"
#include "groupsession.h"
#include "widgets/twips.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

namespace Korvale {

SaveDialog::SaveDialog(GroupSession &session, QWidget *parent)
    : FixedDialog(QStringLiteral("Form4"), GroupSession::saveCaption(), 4110, 2790, parent),
      m_session(session)
{
    auto *prompt = new QLabel(QStringLiteral("请输入铃声组名："), this);
    prompt->setObjectName(QStringLiteral("Label1"));
    prompt->setGeometry(pxRect(120, 480, 1455, 375));

    m_name = new QLineEdit(this);
    m_name->setObjectName(QStringLiteral("Text1"));
    m_name->setToolTip(QStringLiteral("铃声组名"));
    GridLineEdit::limitText(*m_name);
    m_name->setGeometry(pxRect(1560, 480, 2295, 270));

    m_message = new QLabel(this);
    m_message->setObjectName(QStringLiteral("Label2"));
    m_message->setGeometry(pxRect(120, 960, 3615, 255));

    m_save = new QPushButton(QStringLiteral("保存"), this);
    m_save->setObjectName(QStringLiteral("Command1"));
    m_save->setGeometry(pxRect(480, 1440, 1095, 375));
    connect(m_save, &QPushButton::clicked, this, &SaveDialog::onSave);

    auto *cancel = new QPushButton(QStringLiteral("取消"), this);
    cancel->setObjectName(QStringLiteral("Command2"));
    cancel->setGeometry(pxRect(2400, 1440, 1095, 375));
    connect(cancel, &QPushButton::clicked, this, &QWidget::close);
}

SaveDialog::~SaveDialog() = default;

void SaveDialog::onSave()
{
    // Until the answer the dialog stays as it is, and a second click cannot save twice.
    m_save->setEnabled(false);
    // The answer may arrive after the dialog has been deleted; the QPointer is then null and the
    // callback does nothing.
    m_session.saveAs(m_name->text(), [dialog = QPointer<SaveDialog>(this)](bool saved) {
        if (!dialog)
            return;
        // Save is enabled again on either outcome, so a refused name can be corrected and tried
        // again.
        dialog->m_save->setEnabled(true);
        if (saved)
            dialog->close();
        else
            dialog->m_message->setText(dialog->m_session.errorString());
    });
}

} // namespace Korvale
