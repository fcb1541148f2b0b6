#pragma once

#include <QString>

class QMessageBox;
class QWidget;

namespace Korvale {

// For a store failure where no dialog has a message line of its own (Save of a named
// group, start-up, the list dialogs): a small message window that blocks nothing.
// It deletes itself when closed.
QMessageBox *showStoreMessage(QWidget *parent, const QString &message);

} // namespace Korvale
