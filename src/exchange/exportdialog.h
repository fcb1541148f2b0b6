#pragma once

#include "exchangegroup.h"
#include "widgets/fixeddialog.h"
#include "widgets/messagewindow.h"

#include <optional>
#include <vector>

class QLabel;
class QListWidget;

namespace Korvale {

class BellGrid;
class GroupSession;
class GroupStore;

// "导出": the grid as shown, or groups chosen from the stored list, to an .xlsx workbook
// or a .csv file chosen in the standard file dialog.
class ExportDialog final : public FixedDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ExportDialog)

public:
    ExportDialog(BellGrid &grid, GroupSession &session, GroupStore &store, QWidget *parent = nullptr);
    ~ExportDialog() override;

    // The chosen groups, in list order; nullopt with the message shown when none is
    // chosen or the store fails.
    std::optional<std::vector<ExchangeGroup>> chosenGroups();
    // Writes the chosen groups to path; the outcome stands on the message line.
    bool exportTo(const QString &path);

private:
    void onExport(bool workbook);

    BellGrid &m_grid;
    GroupSession &m_session;
    GroupStore &m_store;
    QListWidget *m_list = nullptr;
    QLabel *m_message = nullptr;
    MessageWindow m_messages{this};
};

} // namespace Korvale
