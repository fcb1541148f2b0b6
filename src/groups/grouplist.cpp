#include "grouplist.h"

#include "groupsession.h"
#include "widgets/messagewindow.h"

#include <QListWidget>
#include <QTimer>

namespace Korvale {

void fillGroupList(QListWidget *list, GroupSession &session, QWidget *dialog, MessageWindow &messages)
{
    if (const std::optional<QStringList> groups = session.listGroups()) {
        list->addItems(*groups);
        return;
    }
    QTimer::singleShot(0, dialog, [&messages, message = session.errorString()] { messages.show(message); });
}

} // namespace Korvale
