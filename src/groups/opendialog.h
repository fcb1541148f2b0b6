#pragma once

#include "widgets/fixeddialog.h"
#include "widgets/messagewindow.h"

class QListWidget;
class QPushButton;

namespace Korvale {

class GroupSession;

// Lists the stored groups and loads the selected one into the empty grid.
// Application-modal (shown with show(), never exec()): while it waits no other window
// takes input, so the grid stays empty until a group is loaded or the dialog is closed.
class OpenDialog final : public FixedDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(OpenDialog)

public:
    explicit OpenDialog(GroupSession &session, QWidget *parent = nullptr);
    ~OpenDialog() override;

private:
    void onOpen();

    GroupSession &m_session;
    QListWidget *m_list = nullptr;
    QPushButton *m_open = nullptr;
    MessageWindow m_messages{this};
};

} // namespace Korvale
