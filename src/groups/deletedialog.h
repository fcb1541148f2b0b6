#pragma once

#include "widgets/fixeddialog.h"
#include "widgets/messagewindow.h"

class QLineEdit;
class QListWidget;
class QPushButton;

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
    void onDeleted(const QString &selectedText, bool deleted);

    GroupSession &m_session;
    QListWidget *m_list = nullptr;
    QPushButton *m_remove = nullptr;
    MessageWindow m_messages{this};
    // Never shown: the name of the entry last selected.
    QLineEdit *m_name = nullptr;
};

} // namespace Korvale
