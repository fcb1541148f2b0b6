/*
 * Shows store failures in a self-deleting, non-modal warning box, and fills a dialog's group list
 * or reports why it cannot.
 */
#include "storemessage.h"

#include "groupsession.h"

#include <QListWidget>
#include <QMessageBox>
#include <QTimer>

namespace Korvale {

QMessageBox *showStoreMessage(QWidget *parent, const QString &message)
{
    auto *box =
        new QMessageBox(QMessageBox::Warning, QStringLiteral("Korvale"), message, QMessageBox::Ok, parent);
    box->setObjectName(QStringLiteral("storeMessage"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Modeless like every other window here: the operator can go on working.
    box->setWindowModality(Qt::NonModal);
    box->show();
    return box;
}

void fillGroupList(QListWidget *list, GroupSession &session, QWidget *dialog)
{
    if (const std::optional<QStringList> groups = session.listGroups()) {
        list->addItems(*groups);
        return;
    }
    // The zero-delay timer shows the box only once the event loop runs again, after the caller has
    // put the dialog on screen; the error text is taken now, and the dialog as context drops the
    // call if it is deleted first.
    QTimer::singleShot(0, dialog,
                       [dialog, message = session.errorString()] { showStoreMessage(dialog, message); });
}

} // namespace Korvale
