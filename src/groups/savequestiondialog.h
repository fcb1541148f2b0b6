#pragma once

#include "groupsession.h"
#include "widgets/fixeddialog.h"

#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace Korvale {

// Asks whether to save the grid before New or Open replaces it. The caption shows the
// question; the buttons hand the question itself back to the session.
class SaveQuestionDialog final : public FixedDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SaveQuestionDialog)

public:
    explicit SaveQuestionDialog(GroupSession &session, QWidget *parent = nullptr);
    ~SaveQuestionDialog() override;

    // Sets the caption, shows or hides the name prompt and box, and puts the question's
    // message (if any) on the message line.
    void setQuestion(const GroupSession::Question &question);

private:
    void onYes();
    void onNo();
    void onAnswer(GroupSession::Answer answer);
    // While "是" waits for its answer neither button takes a click.
    void setWaiting(bool waiting);

    GroupSession &m_session;
    std::optional<GroupSession::Question> m_question;
    QLabel *m_prompt = nullptr;
    QLineEdit *m_name = nullptr;
    QLabel *m_message = nullptr;
    QPushButton *m_yes = nullptr;
    QPushButton *m_no = nullptr;
};

} // namespace Korvale
