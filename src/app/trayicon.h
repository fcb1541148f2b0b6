#pragma once

#include <QObject>
#include <QString>

class QAction;
class QMenu;
class QSystemTrayIcon;

namespace Korvale {

// The program's icon in the desktop's tray: the bell, marked grey while the bells are
// stopped and red while the speaker shows a problem; its tool tip is the next bell. Its
// menu shows the main window, starts or stops the bells as the window's button does, rings a sound
// at once and opens the bell record. It keeps nothing running: closing the main window
// still ends the program.
class TrayIcon final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TrayIcon)

public:
    // ringNowMenu becomes the menu's 立即响铃; the tray is shown at once.
    explicit TrayIcon(QMenu *ringNowMenu, QObject *parent = nullptr);
    ~TrayIcon() override;

    QSystemTrayIcon *systemTrayIcon() const { return m_tray; }
    QMenu *menu() const { return m_menu; }
    bool isRunning() const { return m_running; }
    bool hasProblem() const { return m_problem; }

public slots:
    void setRunning(bool running);
    void setProblem(bool problem);
    void setNextBell(const QString &text);

signals:
    void showWindowRequested();
    void startStopRequested();
    void recordRequested();

private:
    void updateIcon();

    QMenu *m_menu = nullptr;
    QSystemTrayIcon *m_tray = nullptr;
    QAction *m_startStop = nullptr;
    bool m_running = false;
    bool m_problem = false;
};

} // namespace Korvale
