/*
 * Creates the file dialogs behind FileChooser::open and remembers, while the program runs, the
 * folder of the last file chosen, so the next dialog opens there.
 */
#include "filechooser.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QStandardPaths>

namespace Korvale {

namespace {

// The folder is a function-local static, set on first use to Documents, or to the home folder when
// Documents does not exist.
QString &lastFolder()
{
    // A fresh account may have no Documents folder yet.
    static QString folder = [] {
        const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        return QDir(documents).exists() ? documents : QDir::homePath();
    }();
    return folder;
}

} // namespace

QFileDialog *FileChooser::open(QWidget *parent, Mode mode, const QString &caption, const QString &filter,
                               const QString &fileName)
{
    auto *dialog = new QFileDialog(parent, caption, lastFolder(), filter);
    dialog->setObjectName(QStringLiteral("fileChooser"));
    // The dialog deletes itself when closed, so callers never own it.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    if (mode == Mode::Save) {
        dialog->setAcceptMode(QFileDialog::AcceptSave);
        dialog->setFileMode(QFileDialog::AnyFile);
        // The suggested name is placed in the starting folder.
        if (!fileName.isEmpty())
            dialog->selectFile(QDir(lastFolder()).filePath(fileName));
    } else {
        dialog->setAcceptMode(QFileDialog::AcceptOpen);
        dialog->setFileMode(QFileDialog::ExistingFile);
    }
    // Using the dialog as the context object ties this connection to the dialog's lifetime.
    QObject::connect(dialog, &QFileDialog::fileSelected, dialog,
                     [](const QString &path) { lastFolder() = QFileInfo(path).absolutePath(); });
    // open() shows it window-modal and returns at once.
    dialog->open();
    return dialog;
}

} // namespace Korvale
