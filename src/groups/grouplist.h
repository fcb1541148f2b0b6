#pragma once

class QListWidget;
class QWidget;

namespace Korvale {

class GroupSession;
class MessageWindow;

// Fills the list of a dialog with the stored groups when they arrive; a store that cannot
// list them is said in the dialog's message window once the dialog is on screen.
void fillGroupList(QListWidget *list, GroupSession &session, QWidget *dialog, MessageWindow &messages);

} // namespace Korvale
