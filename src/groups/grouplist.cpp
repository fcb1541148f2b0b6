/*
 * Fills a dialog's list with the stored group names once the session answers, which may be after
 * this returns.
 */
#include "grouplist.h"

#include "groupsession.h"
#include "widgets/messagewindow.h"

#include <QListWidget>
#include <QPointer>
#include <QTimer>

namespace Korvale {

void fillGroupList(QListWidget *list, GroupSession &session, QWidget *dialog, MessageWindow &messages)
{
    session.listGroups([list = QPointer<QListWidget>(list), dialog = QPointer<QWidget>(dialog), &messages,
                        &session](const std::optional<QStringList> &groups) {
        // A list or dialog destroyed before the answer reads null here, and the answer is dropped.
        if (!list || !dialog)
            return;
        if (groups) {
            list->addItems(*groups);
            return;
        }
        // A zero timer on the dialog shows the message once the dialog's event loop runs. The
        // error text is taken now, before later calls replace it.
        QTimer::singleShot(0, dialog,
                           [&messages, message = session.errorString()] { messages.show(message); });
    });
}

} // namespace Korvale
