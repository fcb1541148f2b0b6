#include "messagewindow.h"

#include <QMessageBox>

namespace Korvale {

MessageWindow::MessageWindow(QWidget *parent, const QString &objectName, const QString &caption)
    : m_parent(parent), m_objectName(objectName), m_caption(caption)
{
}

// The window is a child of the parent and goes with it.
MessageWindow::~MessageWindow() = default;

QMessageBox *MessageWindow::window() const
{
    return m_box.data();
}

QMessageBox *MessageWindow::show(const QString &message, QMessageBox::Icon icon)
{
    m_lastMessage = message;
    if (!m_box) {
        m_box = new QMessageBox(QMessageBox::Warning, m_caption, QString(), QMessageBox::Ok, m_parent);
        m_box->setObjectName(m_objectName);
        m_box->setAttribute(Qt::WA_DeleteOnClose);
        // Modeless like every other window here: the operator can go on working.
        m_box->setWindowModality(Qt::NonModal);
    }
    m_box->setIcon(icon);
    m_box->setText(message);
    m_box->show();
    m_box->raise();
    return m_box.data();
}

} // namespace Korvale
