#pragma once

#include "widgets/fixeddialog.h"
#include "widgets/twips.h"

#include <QMainWindow>
#include <array>
#include <memory>

class QAction;
class QCheckBox;
class QComboBox;
class QMenu;
class QPushButton;
class QWidget;

namespace Korvale {

class AboutDialog;
class BellGrid;
class CalendarSign;
class ClockSign;
class GridView;
class MenuCorner;
class Timetable;
class SpeakerIndicator;
class WebPanel;

// The main window, the operator's whole working surface. It shows the program's
// timetable, lays out the controls at their fixed places, drives the grid's selection and
// forwards every other command as a signal that the program wires to the part that
// carries it out.
class MainWindow final : public QMainWindow
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MainWindow)

public:
    static constexpr int ClientWidthTwips = 15240;
    static constexpr int ClientHeightTwips = 10170;
    static constexpr int OuterWidthTwips = 15360;
    static constexpr int OuterHeightTwips = 11055;
    static constexpr int LeftTwips = 0;
    static constexpr int TopTwips = -15;
    // The signs at the right end of the menu bar: the most room each is given, and which
    // gives way first when the room is short (the lowest priority). A sign added later takes
    // its own budget and priority here.
    static constexpr int ClockSignBudgetPx = 120;
    static constexpr int ClockSignPriority = 30;
    static constexpr int CalendarSignBudgetPx = 360;
    static constexpr int CalendarSignPriority = 20;
    // The start-up waiting for a locked store: rare, and what the operator must see first.
    static constexpr int StoreSignBudgetPx = 240;
    static constexpr int StoreSignPriority = 40;
    // The next bell: looked at every day, so it gives way after the calendar's sign.
    static constexpr int NextBellSignBudgetPx = 300;
    static constexpr int NextBellSignPriority = 25;
    // The shared server away: the bells ring from this PC's copies meanwhile.
    static constexpr int ServerSignBudgetPx = 240;
    static constexpr int ServerSignPriority = 35;

    explicit MainWindow(Timetable &timetable, QWidget *parent = nullptr);
    ~MainWindow() override;

    Timetable &timetable() { return m_timetable; }
    BellGrid &grid();
    GridView *gridView() const { return m_gridView; }
    WebPanel *webPanel() const { return m_webPanel; }
    QComboBox *voiceCombo() const { return m_voiceCombo; }
    SpeakerIndicator *speaker() const { return m_speaker; }
    CalendarSign *calendarSign() const { return m_calendarSign; }
    // Shown while this PC's clock is more than a second from the shared server's.
    ClockSign *clockSign() const { return m_clockSign; }
    // The right end of the menu bar, where every sign of the window stands.
    MenuCorner *menuCorner() const { return m_corner; }
    // Puts a sign of the program's in the menu bar's corner.
    void addCornerSign(QWidget *sign, int budgetPx, int priority);
    // Puts a menu of the program's (立即响铃) at the end of the menu z "铃声组".
    void addGroupsSubmenu(QMenu *menu);

    // The title carries the current group: "<name>-Korvale", or "新建-Korvale".
    QString title() const { return windowTitle(); }
    void setTitle(const QString &title) { setWindowTitle(title); }

    // The speech voices in the hidden voice selector, the current one chosen.
    void setVoices(const QStringList &voices, int current);
    // Fills the interval list ("间隔") with "0" to "9"; a step of the start-up.
    void setUpIntervalList();

    AboutDialog *aboutDialog() const;

public slots:
    // The start/stop button names what its next click does: "开始运行" while stopped.
    void setRunningCaption(bool running);
    // As a click on the start/stop button, for the tray's menu.
    void clickRunButton();
    // The loudspeaker shows whether a bell sound is playing.
    void setPlaying(bool playing);
    AboutDialog *openAboutDialog();
    // The "时间选框" menu shows or hides the panel that checks every n-th row; its caption
    // tells which.
    void toggleIntervalPanel();

signals:
    // Each command is emitted after the edit under way has been finished (padding, the
    // time rules), so whatever carries it out sees the grid as the operator left it.
    // The buttons beside the grid and the menu entries of the same names ask for them;
    // "保存入组" and the group menu's "保存" both ask for a save.
    void addRowsRequested();
    void removeRowsRequested();
    void saveRequested();
    void startStopRequested();
    void newRequested();
    void openRequested();
    void saveAsRequested();
    void deleteRequested();
    void settingsRequested();
    void exportRequested();
    void importRequested();
    void backupRequested();
    void restoreRequested();
    void recordRequested();
    void serverRequested();
    void calendarRequested();
    // The operator picked a speech voice in the voice selector.
    void voiceChosen(int index);
    // The window is being closed through its frame, before the program ends: the program
    // closes the add-rows dialog and removes the wheel handling.
    void closing();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    template <typename Sender, typename Signal>
    void forwardCommand(Sender *sender, Signal signal, void (MainWindow::*command)())
    {
        connect(sender, signal, this, [this, command] {
            finishEditing();
            (this->*command)();
        });
    }
    void finishEditing();
    void buildControls(QWidget *client);
    void buildIntervalPanel(QWidget *client);
    void buildMenus();
    void connectGrid();
    void syncWeekdayBoxes();
    void syncToggleCaptions();
    void onSortClicked();
    void onIntervalChosen(int index);
    void onStartChosen(int index);
    QPoint homePosition() const;

    Timetable &m_timetable;
    BellGrid &m_grid;
    QPushButton *m_addButton = nullptr;
    QPushButton *m_removeButton = nullptr;
    QPushButton *m_saveButton = nullptr;
    QPushButton *m_runButton = nullptr;
    QPushButton *m_rowToggle = nullptr;
    QPushButton *m_rowInvert = nullptr;
    QPushButton *m_sortButton = nullptr;
    QPushButton *m_weekdayToggle = nullptr;
    QPushButton *m_weekdayInvert = nullptr;
    std::array<QCheckBox *, 8> m_weekdayBoxes{};
    SpeakerIndicator *m_speaker = nullptr;
    CalendarSign *m_calendarSign = nullptr;
    ClockSign *m_clockSign = nullptr;
    MenuCorner *m_corner = nullptr;
    QComboBox *m_voiceCombo = nullptr;
    WebPanel *m_webPanel = nullptr;
    GridView *m_gridView = nullptr;
    QWidget *m_intervalPanel = nullptr;
    QComboBox *m_intervalCombo = nullptr;
    QComboBox *m_startCombo = nullptr;
    QAction *m_intervalMenu = nullptr;
    QMenu *m_groupsMenu = nullptr;
    bool m_intervalPanelShown = false;
    DialogSlot<AboutDialog> m_about;
};

} // namespace Korvale
