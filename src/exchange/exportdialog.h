#pragma once

#include "exchangegroup.h"
#include "widgets/fixeddialog.h"
#include "widgets/messagewindow.h"

#include <functional>
#include <optional>
#include <vector>

class QLabel;
class QListWidget;

namespace Korvale {

class BellGrid;
class GroupSession;

// "导出": the grid as shown, or groups chosen from the stored list, to an .xlsx workbook
// or a .csv file chosen in the standard file dialog.
class ExportDialog final : public FixedDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ExportDialog)

public:
    ExportDialog(BellGrid &grid, GroupSession &session, QWidget *parent = nullptr);
    ~ExportDialog() override;

    // Writes the chosen groups to path on a worker once their rows are read; the outcome
    // stands on the message line, and exported() follows.
    void exportTo(const QString &path);

signals:
    void exported();

private:
    using Chosen = std::function<void(std::vector<ExchangeGroup> groups)>;

    // The chosen groups, in list order, to done once the stored ones are read; when none is
    // chosen or the store fails, the message line says so and done is not called.
    void chooseGroups(Chosen done);
    void readRows(std::vector<ExchangeGroup> groups, size_t next, Chosen done);
    void onExport(bool workbook);

    BellGrid &m_grid;
    GroupSession &m_session;
    QListWidget *m_list = nullptr;
    QLabel *m_message = nullptr;
    MessageWindow m_messages{this};
};

} // namespace Korvale
