#pragma once

#include "widgets/fixeddialog.h"

class QLabel;
class QPushButton;

namespace Korvale {

class GroupSession;

// Shown when "保存" was refused because another PC saved or deleted the current group since
// this PC loaded or saved it: says which place did when, and lets the operator keep that
// version (the grid takes it, its own changes are dropped) or save the grid over it. Closing
// it changes nothing: the grid keeps its changes, unsaved.
class NewerVersionDialog final : public FixedDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(NewerVersionDialog)

public:
    explicit NewerVersionDialog(GroupSession &session, QWidget *parent = nullptr);
    ~NewerVersionDialog() override;

    // The refusal as the session told it.
    void setMessage(const QString &message);

signals:
    // The grid was saved over the other version.
    void savedOver();

private:
    void onKeep();
    void onSaveOver();
    // While a choice waits for its answer neither button takes a click.
    void setWaiting(bool waiting);
    // A failed choice leaves the dialog open with the reason.
    void finish(bool done);

    GroupSession &m_session;
    QLabel *m_message = nullptr;
    QPushButton *m_keep = nullptr;
    QPushButton *m_saveOver = nullptr;
};

} // namespace Korvale
