/*
 * Lets the operator settle a refused save: the keep button calls keepStored() and the save-over
 * button calls saveOver() on the session. Both buttons stay disabled until the answer, then
 * finish() closes the dialog on success or shows the session's error on failure. Completions hold
 * a QPointer, so an answer arriving after the dialog is gone does nothing.
 */
#include "newerversiondialog.h"

#include "groupsession.h"
#include "widgets/twips.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>

namespace Korvale {

NewerVersionDialog::NewerVersionDialog(GroupSession &session, QWidget *parent)
    : FixedDialog(QStringLiteral("NewerVersionDialog"), QStringLiteral("保存"), 5400, 2790, parent),
      m_session(session)
{
    m_message = new QLabel(this);
    m_message->setObjectName(QStringLiteral("Label1"));
    m_message->setWordWrap(true);
    m_message->setGeometry(pxRect(120, 240, 5040, 960));

    m_keep = new QPushButton(QStringLiteral("保留对方的版本"), this);
    m_keep->setObjectName(QStringLiteral("Command1"));
    m_keep->setToolTip(QStringLiteral("表格换成服务器上的版本，本机未保存的修改不再保留"));
    m_keep->setGeometry(pxRect(240, 1440, 2055, 375));
    connect(m_keep, &QPushButton::clicked, this, &NewerVersionDialog::onKeep);

    m_saveOver = new QPushButton(QStringLiteral("覆盖保存"), this);
    m_saveOver->setObjectName(QStringLiteral("Command2"));
    m_saveOver->setToolTip(QStringLiteral("用本机表格覆盖服务器上的版本"));
    m_saveOver->setGeometry(pxRect(2880, 1440, 2055, 375));
    connect(m_saveOver, &QPushButton::clicked, this, &NewerVersionDialog::onSaveOver);
}

NewerVersionDialog::~NewerVersionDialog() = default;

void NewerVersionDialog::setMessage(const QString &message)
{
    // The fixed prompt follows the session's refusal text on its own line.
    m_message->setText(message + QStringLiteral("\n请选择保留对方的版本，或用本机的表格覆盖它。"));
}

void NewerVersionDialog::setWaiting(bool waiting)
{
    m_keep->setEnabled(!waiting);
    m_saveOver->setEnabled(!waiting);
}

void NewerVersionDialog::onKeep()
{
    setWaiting(true);
    m_session.keepStored([dialog = QPointer<NewerVersionDialog>(this)](bool kept) {
        if (dialog)
            dialog->finish(kept);
    });
}

void NewerVersionDialog::onSaveOver()
{
    setWaiting(true);
    m_session.saveOver([dialog = QPointer<NewerVersionDialog>(this)](GroupSession::SaveOutcome outcome) {
        if (!dialog)
            return;
        // Only Saved counts: Newer again or Failed leaves the dialog open with the reason, and
        // savedOver is not emitted.
        const bool saved = outcome == GroupSession::SaveOutcome::Saved;
        if (saved)
            emit dialog->savedOver();
        dialog->finish(saved);
    });
}

void NewerVersionDialog::finish(bool done)
{
    setWaiting(false);
    if (done)
        close();
    else
        m_message->setText(m_session.errorString());
}

} // namespace Korvale
