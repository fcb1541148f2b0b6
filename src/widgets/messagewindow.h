#pragma once

#include <QMessageBox>
#include <QPointer>
#include <QString>

class QWidget;

namespace Korvale {

// A failure with no message line of its own is shown in a small window that blocks
// nothing. One window per owner, reused: a failure that repeats on an unattended machine
// updates the window already open instead of piling up new ones. The window deletes
// itself when closed; the next message opens a new one.
class MessageWindow final
{
    Q_DISABLE_COPY_MOVE(MessageWindow)

public:
    explicit MessageWindow(QWidget *parent, const QString &objectName = QStringLiteral("storeMessage"),
                           const QString &caption = QStringLiteral("Korvale"));
    ~MessageWindow();

    // A failure carries the warning icon; a success the information icon.
    QMessageBox *show(const QString &message, QMessageBox::Icon icon = QMessageBox::Warning);
    // The window on screen, or null.
    QMessageBox *window() const;
    // The message shown last; empty if none.
    QString lastMessage() const { return m_lastMessage; }

private:
    QPointer<QWidget> m_parent;
    QString m_objectName;
    QString m_caption;
    QPointer<QMessageBox> m_box;
    QString m_lastMessage;
};

} // namespace Korvale
