#pragma once

#include "widgets/fixeddialog.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace Korvale {

class GroupSession;

// Asks for the name of a new group and saves the grid under it. The opener sets
// the caption ("保存" or "另存为"); both behave alike.
class SaveDialog final : public FixedDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SaveDialog)

public:
    explicit SaveDialog(GroupSession &session, QWidget *parent = nullptr);
    ~SaveDialog() override;

private:
    void onSave();

    GroupSession &m_session;
    QLineEdit *m_name = nullptr;
    QLabel *m_message = nullptr;
    QPushButton *m_save = nullptr;
};

} // namespace Korvale
