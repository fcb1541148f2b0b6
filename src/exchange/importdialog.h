#pragma once

#include "exchangegroup.h"
#include "widgets/fixeddialog.h"

#include <vector>

class QLabel;
class QPushButton;
class QTableWidget;

namespace Korvale {

class GroupSession;

// "导入": the groups read from a file, each under a name the operator may change. The
// names pass the save dialog's checks, and all groups are stored in one transaction.
class ImportDialog final : public FixedDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ImportDialog)

public:
    ImportDialog(GroupSession &session, std::vector<ExchangeGroup> groups, const QString &fileName,
                 QWidget *parent = nullptr);
    ~ImportDialog() override;

signals:
    // The groups are stored under these names.
    void imported(const QStringList &names);

private:
    void onImport();
    // The names checked against the stored ones, then all groups stored.
    void import(const QStringList &stored);
    void refuse(int row, const QString &message);

    GroupSession &m_session;
    std::vector<ExchangeGroup> m_groups;
    QTableWidget *m_table = nullptr;
    QLabel *m_message = nullptr;
    QPushButton *m_import = nullptr;
};

} // namespace Korvale
