/*
 * Builds the tray icon and its context menu, and redraws the icon from two flags. setRunning and
 * setProblem each store their flag and repaint. The menu entries and a click on the icon are
 * passed on as signals. The menu has no parent, so the destructor deletes it, and with it the
 * ring-now menu it has taken in.
 */
#include "trayicon.h"

#include "bellicon.h"

#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>

namespace Korvale {

namespace {

constexpr int IconPx = 64;

} // namespace

TrayIcon::TrayIcon(QMenu *ringNowMenu, QObject *parent)
    : QObject(parent), m_menu(new QMenu), m_tray(new QSystemTrayIcon(this))
{
    m_menu->setObjectName(QStringLiteral("TrayMenu"));
    connect(m_menu->addAction(QStringLiteral("显示主窗口")), &QAction::triggered, this,
            &TrayIcon::showWindowRequested);
    m_startStop = m_menu->addAction(QStringLiteral("开始运行"));
    connect(m_startStop, &QAction::triggered, this, &TrayIcon::startStopRequested);
    // Setting a widget parent resets the window flags, so the menu's own flags are passed back to
    // keep it a popup.
    ringNowMenu->setParent(m_menu, ringNowMenu->windowFlags());
    m_menu->addMenu(ringNowMenu);
    connect(m_menu->addAction(QStringLiteral("铃声记录")), &QAction::triggered, this,
            &TrayIcon::recordRequested);
    m_tray->setContextMenu(m_menu);
    // A click on the icon itself brings the window up, as the first entry does.
    connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
            emit showWindowRequested();
    });
    updateIcon();
    m_tray->show();
}

TrayIcon::~TrayIcon()
{
    m_tray->hide();
    delete m_menu;
}

void TrayIcon::setRunning(bool running)
{
    m_running = running;
    // The start/stop entry names the action the next click performs.
    m_startStop->setText(running ? QStringLiteral("停止运行") : QStringLiteral("开始运行"));
    updateIcon();
}

void TrayIcon::setProblem(bool problem)
{
    m_problem = problem;
    updateIcon();
}

void TrayIcon::setNextBell(const QString &text)
{
    // The tool tip is the program name, a line break, then the caller's text.
    m_tray->setToolTip(QStringLiteral("Korvale\n") + text);
}

void TrayIcon::updateIcon()
{
    QPixmap pixmap = BellIcon::icon().pixmap(IconPx, IconPx, m_running ? QIcon::Normal : QIcon::Disabled);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // Each mark is three eighths of the icon: 64 * 3 / 8 = 24 px. The pause bars are then 24 / 3 =
    // 8 px wide, with one bar's width between them.
    const int mark = IconPx * 3 / 8;
    if (!m_running) {
        // Two bars, as a pause sign, bottom left.
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0x50, 0x50, 0x50));
        const int bar = mark / 3;
        painter.drawRect(2, IconPx - mark - 2, bar, mark);
        painter.drawRect(2 + 2 * bar, IconPx - mark - 2, bar, mark);
    }
    if (m_problem) {
        painter.setPen(QPen(Qt::white, 2));
        painter.setBrush(QColor(0xc0, 0x00, 0x00));
        // The problem dot sits in the top-right corner, 2 px in from each edge, with a white rim.
        painter.drawEllipse(IconPx - mark - 2, 2, mark, mark);
    }
    // The painter must be done with the pixmap before the pixmap is turned into the icon.
    painter.end();
    m_tray->setIcon(QIcon(pixmap));
}

} // namespace Korvale
