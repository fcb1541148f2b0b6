/*
 * Builds the menu's actions anew on each aboutToShow, from the names SoundFolders gives at that
 * moment. A click turns into ringRequested, or into previewRequested from the 试听 submenu, with the
 * sound's name.
 */
#include "ringnowmenu.h"

namespace Korvale {

RingNowMenu::RingNowMenu(const SoundFolders &folders, QWidget *parent)
    : QMenu(QStringLiteral("立即响铃"), parent), m_folders(folders)
{
    setObjectName(QStringLiteral("RingNowMenu"));
    connect(this, &QMenu::aboutToShow, this, &RingNowMenu::fill);
}

RingNowMenu::~RingNowMenu() = default;

void RingNowMenu::fill()
{
    // Clearing first keeps the last opening's actions, and its submenu, from piling up.
    clear();
    const QStringList names = m_folders.names();
    if (names.isEmpty()) {
        // With no names the menu holds only a disabled line, and no preview submenu.
        addAction(QStringLiteral("（没有铃声文件）"))->setEnabled(false);
        return;
    }
    for (const QString &name : names)
        connect(addAction(name), &QAction::triggered, this, [this, name] { emit ringRequested(name); });
    addSeparator();
    QMenu *preview = addMenu(QStringLiteral("试听"));
    preview->setObjectName(QStringLiteral("PreviewMenu"));
    for (const QString &name : names)
        connect(preview->addAction(name), &QAction::triggered, this,
                [this, name] { emit previewRequested(name); });
}

} // namespace Korvale
