#include "gridlineedit.h"

#include "textlimit.h"

#include <QFocusEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>

namespace Korvale {

namespace {

// A key that types a character into the box. Navigation keys and shortcuts with Ctrl
// are not typing: Tab still moves on, Delete still deletes, Ctrl+C still copies (a
// paste of non-digits is refused by the model's rules, not here).
bool typesCharacter(const QKeyEvent *event)
{
    if (event->text().isEmpty())
        return false;
    if (event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier))
        return false;
    switch (event->key()) {
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
    case Qt::Key_Delete:
        return false;
    default:
        return true;
    }
}

bool isDigitOrBackspace(const QString &text)
{
    if (text.size() != 1)
        return false;
    const QChar c = text.front();
    return c == QChar(8) || (c >= QLatin1Char('0') && c <= QLatin1Char('9'));
}

} // namespace

GridLineEdit::GridLineEdit(KeyFilter filter, QWidget *parent) : QLineEdit(parent), m_filter(filter)
{
    setFrame(false);
    setTextMargins(0, 0, 0, 0);
    if (m_filter != KeyFilter::None)
        setAttribute(Qt::WA_InputMethodEnabled, false);
}

GridLineEdit::~GridLineEdit() = default;

void GridLineEdit::limitText(QLineEdit &box)
{
    // Counted in code units, the box never takes more characters than the limit allows.
    box.setMaxLength(TextLimit::MaxLength);
    box.setToolTip(box.toolTip() + QStringLiteral("最多 %1 个字。").arg(TextLimit::MaxLength));
}

void GridLineEdit::keyPressEvent(QKeyEvent *event)
{
    if (m_filter != KeyFilter::None && typesCharacter(event)) {
        if (m_filter == KeyFilter::Swallow) {
            if (event->text() == QLatin1String(" "))
                emit spacePressed();
            event->accept();
            return;
        }
        if (!isDigitOrBackspace(event->text())) {
            event->accept();
            return;
        }
    }
    QLineEdit::keyPressEvent(event);
}

void GridLineEdit::inputMethodEvent(QInputMethodEvent *event)
{
    // A filtered box takes no composed text either.
    if (m_filter != KeyFilter::None && !event->commitString().isEmpty()) {
        event->accept();
        return;
    }
    QLineEdit::inputMethodEvent(event);
}

void GridLineEdit::focusInEvent(QFocusEvent *event)
{
    QLineEdit::focusInEvent(event);
    emit focusEntered(event->reason());
}

void GridLineEdit::focusOutEvent(QFocusEvent *event)
{
    QLineEdit::focusOutEvent(event);
    // Left alone, the box shows its text from the start, as every other unfocused box does.
    setCursorPosition(0);
    emit focusLeft(event->reason());
}

void GridLineEdit::mouseDoubleClickEvent(QMouseEvent *event)
{
    QLineEdit::mouseDoubleClickEvent(event);
    emit doubleClicked();
}

void GridLineEdit::contextMenuEvent(QContextMenuEvent *event)
{
    QMenu *menu = createStandardContextMenu();
    menu->setAttribute(Qt::WA_DeleteOnClose);
    if (m_previewable) {
        QAction *first = menu->actions().value(0);
        auto *preview = new QAction(QStringLiteral("试听"), menu);
        preview->setObjectName(QStringLiteral("previewAction"));
        preview->setEnabled(!text().isEmpty());
        connect(preview, &QAction::triggered, this, [this] { emit previewRequested(text()); });
        menu->insertAction(first, preview);
        menu->insertSeparator(first);
    }
    // Opened without an event loop of its own; it deletes itself once closed.
    menu->popup(event->globalPos());
    event->accept();
}

} // namespace Korvale
