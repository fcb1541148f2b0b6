#pragma once

#include <QString>

class QListWidget;
class QMessageBox;
class QWidget;

namespace Korvale {

class GroupSession;

// For a store failure where no dialog has a message line of its own (Save of a named
// group, start-up, the list dialogs): a small message window that blocks nothing.
// It deletes itself when closed.
QMessageBox *showStoreMessage(QWidget *parent, const QString &message);

// Fills the list of a dialog with the stored groups; a store that cannot list them is
// said in a message window once the dialog is on screen.
void fillGroupList(QListWidget *list, GroupSession &session, QWidget *dialog);

} // namespace Korvale
