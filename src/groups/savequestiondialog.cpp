/*
 * Builds the dialog that answers a GroupSession::Question, shown before New or Open replaces the
 * grid. setQuestion must come first: it stores the question and shapes the window, and until then
 * both buttons do nothing. "是" hands the question and the typed name to answerYes, which answers
 * through a callback; "否" gets its answer back at once from answerNo. Both answers end in
 * onAnswer, which closes the dialog, shows the error or leaves it as it is.
 */
#include "savequestiondialog.h"

#include "grid/gridlineedit.h"
#include "groupsession.h"
#include "widgets/songfont.h"
#include "widgets/twips.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

namespace Korvale {

SaveQuestionDialog::SaveQuestionDialog(GroupSession &session, QWidget *parent)
    : FixedDialog(QStringLiteral("Form6"), QStringLiteral("新建和打开"), 4800, 3600, parent),
      m_session(session)
{
    const QFont song = songFont(12);

    m_prompt = new QLabel(QStringLiteral("请输入铃声组名："), this);
    m_prompt->setObjectName(QStringLiteral("Label1"));
    m_prompt->setFont(song);
    m_prompt->setGeometry(pxRect(180, 600, 1935, 315));

    m_name = new QLineEdit(this);
    m_name->setObjectName(QStringLiteral("Text1"));
    m_name->setToolTip(QStringLiteral("铃声组名"));
    GridLineEdit::limitText(*m_name);
    m_name->setFont(song);
    m_name->setGeometry(pxRect(2040, 540, 2475, 315));

    m_message = new QLabel(this);
    m_message->setObjectName(QStringLiteral("Label2"));
    m_message->setFont(song);
    m_message->setGeometry(pxRect(180, 1200, 4335, 375));

    m_yes = new QPushButton(QStringLiteral("是"), this);
    m_yes->setObjectName(QStringLiteral("Command1"));
    m_yes->setGeometry(pxRect(420, 1860, 1515, 555));
    connect(m_yes, &QPushButton::clicked, this, &SaveQuestionDialog::onYes);

    m_no = new QPushButton(QStringLiteral("否"), this);
    m_no->setObjectName(QStringLiteral("Command2"));
    m_no->setGeometry(pxRect(2760, 1860, 1575, 555));
    connect(m_no, &QPushButton::clicked, this, &SaveQuestionDialog::onNo);
}

SaveQuestionDialog::~SaveQuestionDialog() = default;

void SaveQuestionDialog::setQuestion(const GroupSession::Question &question)
{
    // Kept so that each button hands the same question back to the session.
    m_question = question;
    setWindowTitle(question.caption);
    m_prompt->setVisible(question.nameBoxVisible);
    m_name->setVisible(question.nameBoxVisible);
    m_message->setText(question.message);
}

void SaveQuestionDialog::setWaiting(bool waiting)
{
    m_yes->setEnabled(!waiting);
    m_no->setEnabled(!waiting);
}

void SaveQuestionDialog::onYes()
{
    if (!m_question)
        return;
    // Both buttons stay disabled until onAnswer runs, so one question is not answered twice.
    setWaiting(true);
    m_session.answerYes(*m_question, m_name->text(),
                        [dialog = QPointer<SaveQuestionDialog>(this)](GroupSession::Answer answer) {
                            // The dialog may be gone before the answer comes; the QPointer then
                            // drops it.
                            if (dialog)
                                dialog->onAnswer(answer);
                        });
}

void SaveQuestionDialog::onNo()
{
    // answerNo returns its answer directly, so no waiting state is set.
    if (m_question)
        onAnswer(m_session.answerNo(*m_question));
}

void SaveQuestionDialog::onAnswer(GroupSession::Answer answer)
{
    // Buttons are enabled on every answer, Ignored included, so the question can be answered
    // again.
    setWaiting(false);
    switch (answer) {
    case GroupSession::Answer::Done:
        close();
        break;
    case GroupSession::Answer::Failed:
        m_message->setText(m_session.errorString());
        break;
    case GroupSession::Answer::Ignored:
        break;
    }
}

} // namespace Korvale
