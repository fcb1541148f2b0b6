#pragma once

#include "engine/soundfolders.h"

#include <QMenu>

namespace Korvale {

// 立即响铃: the sound names of every sound folder, read again each time the menu opens; a
// click rings that sound at once. Its last entry, 试听, lists them again to hear one on the
// output without ringing it. The main window's menu and the tray's each have one.
class RingNowMenu final : public QMenu
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(RingNowMenu)

public:
    explicit RingNowMenu(const SoundFolders &folders, QWidget *parent = nullptr);
    ~RingNowMenu() override;

    // Fills the menu as it is when it opens.
    void fill();

signals:
    void ringRequested(const QString &soundName);
    void previewRequested(const QString &soundName);

private:
    SoundFolders m_folders;
};

} // namespace Korvale
