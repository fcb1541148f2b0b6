#pragma once

#include "widgets/fixeddialog.h"
#include "widgets/messagewindow.h"

class QLineEdit;
class QListWidget;

namespace Korvale {

class GroupSession;

// Form5: lists the stored groups and deletes the selected one; stays open for more.
class DeleteDialog final : public FixedDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DeleteDialog)

public:
    explicit DeleteDialog(GroupSession &session, QWidget *parent = nullptr);
    ~DeleteDialog() override;

private:
    void onSelectionChanged();
    void onDelete();

    GroupSession &m_session;
    QListWidget *m_list = nullptr;
    MessageWindow m_messages{this};
    // Never shown: the name of the entry last selected.
    QLineEdit *m_name = nullptr;
};

} // namespace Korvale
