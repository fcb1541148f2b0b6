#pragma once

#include <QString>

class QFileDialog;
class QObject;
class QWidget;

namespace Korvale {

// The standard file dialog, shown without blocking anything: the choice arrives through
// QFileDialog::fileSelected. Saving asks before an existing file is replaced. The dialog
// starts in the folder used last and deletes itself when closed.
class FileChooser final
{
public:
    enum class Mode { Open, Save };

    static QFileDialog *open(QWidget *parent, Mode mode, const QString &caption, const QString &filter,
                             const QString &fileName = {});
};

} // namespace Korvale
