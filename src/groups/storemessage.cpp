#include "storemessage.h"

#include <QMessageBox>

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

} // namespace Korvale
