/*
 * Lists the stored bell groups and deletes the one chosen, asking first when calendar entries use
 * it. A selection copies its text into a hidden name box; onDelete reads the name from that box,
 * looks it up through m_calendarUses if one is set, and either opens a non-modal question or
 * deletes at once. Deleting disables the button and hands the name to the session with a callback
 * that reaches onDeleted only while the dialog lives; onDeleted re-enables the button and either
 * shows the session's error or removes the entry whose text was chosen at the press.
 */
#include "deletedialog.h"

#include "grouplist.h"
#include "groupsession.h"
#include "widgets/twips.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

#include <memory>

namespace Korvale {

DeleteDialog::DeleteDialog(GroupSession &session, QWidget *parent)
    : FixedDialog(QStringLiteral("Form5"), QStringLiteral("删除"), 4800, 3600, parent), m_session(session)
{
    auto *prompt = new QLabel(QStringLiteral("请选择要删除的铃声组："), this);
    prompt->setObjectName(QStringLiteral("Label1"));
    prompt->setGeometry(pxRect(240, 240, 4215, 255));

    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("List1"));
    m_list->setGeometry(pxRect(240, 480, 4215, 1860));
    connect(m_list, &QListWidget::itemSelectionChanged, this, &DeleteDialog::onSelectionChanged);

    // The hidden box carries the name sent to the session; each new selection overwrites it.
    m_name = new QLineEdit(QStringLiteral("Text1"), this);
    m_name->setObjectName(QStringLiteral("Text1"));
    m_name->setGeometry(pxRect(2040, 2520, 735, 375));
    m_name->hide();

    m_remove = new QPushButton(QStringLiteral("删除"), this);
    m_remove->setObjectName(QStringLiteral("Command1"));
    m_remove->setGeometry(pxRect(480, 2520, 1215, 375));
    // Deleting takes a click: Enter on a selected entry must not delete it.
    m_remove->setAutoDefault(false);
    connect(m_remove, &QPushButton::clicked, this, &DeleteDialog::onDelete);

    auto *cancel = new QPushButton(QStringLiteral("取消"), this);
    cancel->setObjectName(QStringLiteral("Command2"));
    cancel->setGeometry(pxRect(3000, 2520, 1215, 375));
    cancel->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, this, &QWidget::close);

    fillGroupList(m_list, m_session, this, m_messages);
}

DeleteDialog::~DeleteDialog() = default;

void DeleteDialog::onSelectionChanged()
{
    const QList<QListWidgetItem *> selected = m_list->selectedItems();
    if (!selected.isEmpty())
        m_name->setText(selected.first()->text());
}

void DeleteDialog::onDelete()
{
    const QList<QListWidgetItem *> selected = m_list->selectedItems();
    if (selected.isEmpty())
        return;
    // A question still open was about an earlier choice: this press replaces it.
    if (m_question)
        m_question->close();
    const QString selectedText = selected.first()->text();
    const QString name = m_name->text();
    // The calendar lookup gets the trimmed name while the session gets the box text as it stands;
    // with no lookup set, deletion goes ahead without asking.
    const QStringList uses = m_calendarUses ? m_calendarUses(name.trimmed()) : QStringList();
    if (!uses.isEmpty()) {
        // The selected text is captured now, so a later answer removes the entry chosen at this
        // press even if the selection has moved.
        askFirst(selectedText, name, uses);
        return;
    }
    deleteGroup(selectedText, name);
}

void DeleteDialog::askFirst(const QString &selectedText, const QString &name, const QStringList &uses)
{
    // A long calendar would push the buttons off the screen: the first lines name the rest.
    constexpr int ShownLines = 8;
    // With 12 uses, lines holds the first 8 and then a ninth line giving the total of 12.
    QStringList lines = uses.mid(0, ShownLines);
    if (uses.size() > ShownLines)
        lines << QStringLiteral("……等共%1条").arg(uses.size());
    // Not modal: the bells and the main window go on while the question waits.
    auto *question = new QMessageBox(QMessageBox::Question, QStringLiteral("删除"),
                                     QStringLiteral("校历中以下条目使用铃声组“%1”：\n%2\n删除后这些日子找不到"
                                                    "这个铃声组。仍要删除吗？")
                                         .arg(name.trimmed(), lines.join(QLatin1Char('\n'))),
                                     QMessageBox::Yes | QMessageBox::No, this);
    question->setObjectName(QStringLiteral("deleteQuestion"));
    question->button(QMessageBox::Yes)->setText(QStringLiteral("删除"));
    question->button(QMessageBox::No)->setText(QStringLiteral("取消"));
    // No is the default, so Enter on the question cancels rather than deletes.
    question->setDefaultButton(QMessageBox::No);
    question->setAttribute(Qt::WA_DeleteOnClose);
    question->setWindowModality(Qt::NonModal);
    // Only a Yes answer deletes; any other way of finishing the question leaves the group alone.
    connect(question, &QMessageBox::finished, this, [this, selectedText, name](int answer) {
        if (answer == QMessageBox::Yes)
            deleteGroup(selectedText, name);
    });
    m_question = question;
    question->show();
}

void DeleteDialog::deleteGroup(const QString &selectedText, const QString &name)
{
    // Disabled until the session answers, so a second press cannot start another delete meanwhile.
    m_remove->setEnabled(false);
    // The QPointer turns the callback into nothing if the dialog has been destroyed before the
    // session answers.
    m_session.deleteGroup(name, [dialog = QPointer<DeleteDialog>(this), selectedText](bool deleted) {
        if (dialog)
            dialog->onDeleted(selectedText, deleted);
    });
}

void DeleteDialog::onDeleted(const QString &selectedText, bool deleted)
{
    m_remove->setEnabled(true);
    // The entry goes only once the store has let the group go: a failure keeps both.
    if (!deleted) {
        m_messages.show(m_session.errorString());
        return;
    }
    // The entry is found by the text captured at the press, not by the current selection, which
    // may have changed while the session worked.
    for (int i = 0; i < m_list->count(); ++i) {
        if (m_list->item(i)->text() == selectedText) {
            // takeItem gives up the item, and the unique_ptr deletes it at the end of this block.
            std::unique_ptr<QListWidgetItem> removed(m_list->takeItem(i));
            break;
        }
    }
    // With nothing selected, another press returns early until a new entry is chosen.
    m_list->clearSelection();
    m_list->setCurrentItem(nullptr);
}

} // namespace Korvale
