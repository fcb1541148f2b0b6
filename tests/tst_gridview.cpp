/*
 * Checks GridView against the BellGrid and Timetable it shows. The checks cover element positions
 * in twips and the fixed set of row slots that the scroll bar moves over the rows. They also cover
 * key filtering and padding in the time boxes, sound cycling, edits spreading to selected cells,
 * colours, the time adjust panel, the shake offset and the Tab order. Each test builds a Fixture,
 * in which edits made through the grid must show in the widgets and typing in the widgets must
 * reach the grid. Tests that depend on focus first wait for the window to become active. Cells are
 * numbered k = w + 7 r, for weekday w on row r.
 */
#include "exchange/timetablefile.h"
#include "grid/bellgrid.h"
#include "grid/gridview.h"
#include "grid/soundlist.h"
#include "grid/timeadjustpanel.h"
#include "grid/timetable.h"
#include "widgets/twips.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTemporaryDir>
#include <QTest>

using namespace Korvale;

namespace {

// A grid with its view in a shown, active window, so focus events are real.
struct Fixture
{
    // The sound list is set and the rows are appended before the view exists, so the view starts
    // from a filled model.
    explicit Fixture(int rows = 0, const SoundList &soundList = {})
    {
        sounds = soundList;
        grid.appendRows(rows);
        // The view and outside are children of window and are deleted with it. outside sits below
        // the view and takes the focus when a test leaves a box.
        view = new GridView(timetable, &window);
        outside = new QLineEdit(&window);
        outside->setGeometry(0, view->height() + 5, 80, 20);
        // The window is sized to hold the view plus a 30-pixel strip for outside.
        window.resize(view->width(), view->height() + 30);
        window.show();
        window.activateWindow();
    }
    // Tests that send keys or move the focus check this first, because focus events reach the
    // boxes only while the window is active.
    bool active() { return QTest::qWaitForWindowActive(&window); }

    // Members are built in declaration order, so the references below need timetable first. window
    // is destroyed before timetable, so the view goes while its model still exists.
    Timetable timetable;
    BellGrid &grid = timetable.grid();
    SoundList &sounds = timetable.sounds();
    QWidget window;
    GridView *view = nullptr;
    QLineEdit *outside = nullptr;
};

QRect twipRect(const QRect &twips)
{
    // Converts a rectangle in twips with pxRect, the view's own conversion, so the rounding
    // matches the layout.
    return pxRect(twips.x(), twips.y(), twips.width(), twips.height());
}

void doubleClick(QWidget *widget)
{
    // Press and release come before the double-click event, as with a real mouse, so whatever the
    // first click does happens first.
    QTest::mousePress(widget, Qt::LeftButton);
    QTest::mouseRelease(widget, Qt::LeftButton);
    QTest::mouseDClick(widget, Qt::LeftButton);
    QTest::mouseRelease(widget, Qt::LeftButton);
}

// Types into a box as the operator does after selecting its text.
void typeOver(QLineEdit *box, const QString &keys)
{
    box->setFocus();
    box->selectAll();
    QTest::keyClicks(box, keys);
}

QWidget *elementOf(const GridView &view, const QString &kind, int index)
{
    // An unknown kind yields null, which layout rejects.
    if (kind == QLatin1String("hour"))
        return view.hourBox(index);
    if (kind == QLatin1String("colon"))
        return view.colonBox(index);
    if (kind == QLatin1String("minute"))
        return view.minuteBox(index);
    if (kind == QLatin1String("check"))
        return view.rowCheckBox(index);
    if (kind == QLatin1String("bell"))
        return view.bellPicture(index);
    if (kind == QLatin1String("sound"))
        return view.soundBox(index);
    if (kind == QLatin1String("period"))
        return view.periodBox(index);
    return nullptr;
}

} // namespace

class TestGridView : public QObject
{
    Q_OBJECT

private slots:
    void layout_data();
    void layout();
    void windowAndStartState();
    void scrollRange_data();
    void scrollRange();
    void elementZeroCopiesThroughTheView();
    void timeKeys_data();
    void timeKeys();
    void pasteOfNonDigitsIsRefused();
    void soundBoxOffersPreview();
    void paddingOnFocusLoss_data();
    void paddingOnFocusLoss();
    void finishEditingPadsTheFocusedBox();
    void spaceCyclesSoundNames();
    void soundBoxTakesNoTypedCharacter();
    void unfocusedSoundBoxesShowTheirStart();
    void rowNumbersStandWhole();
    void editsSpreadToSelectedBoxesOnly();
    void rowCheckBoxAndColours();
    void panelFollowsFocusAndToggles();
    void panelButtonsStepTheRow();
    void shakeOffset();
    void focusedBoxSurvivesScrolling();
    void recycledBoxIsFinished();
    void textBoxesStopAtTheLimit();
    void tabFollowsTheSlotsMadeLater();
};

void TestGridView::layout_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("index");
    QTest::addColumn<QRect>("twips");

    // Rows 1600 twips apart, weekday columns 1620 apart; k = w + 7 r.
    QTest::newRow("hour r0") << "hour" << 0 << QRect(720, 840, 365, 390);
    QTest::newRow("colon r3") << "colon" << 3 << QRect(720, 5640, 525, 390);
    QTest::newRow("minute r2") << "minute" << 2 << QRect(1159, 4040, 365, 390);
    QTest::newRow("check r5") << "check" << 5 << QRect(120, 8960, 615, 255);
    QTest::newRow("bell k0") << "bell" << 0 << QRect(1680, 120, 1170, 1365);
    // k8 is r1 w1: 1680 + 1620 = 3300 across and 120 + 1600 = 1720 down from k0.
    QTest::newRow("bell k8 (r1 w1)") << "bell" << 8 << QRect(3300, 1720, 1170, 1365);
    QTest::newRow("sound k0") << "sound" << 0 << QRect(2160, 600, 255, 270);
    // k41 is r5 w6: 2160 + 6 × 1620 = 11880 across and 600 + 5 × 1600 = 8600 down.
    QTest::newRow("sound k41 (r5 w6)") << "sound" << 41 << QRect(11880, 8600, 255, 270);
    QTest::newRow("period k13 (r1 w6)") << "period" << 13 << QRect(11720, 2560, 615, 270);
    // k17 is r2 w3: 11720 − 3 × 1620 = 6860 across and 2560 + 1600 = 4160 down, measured from k13.
    QTest::newRow("period k17 (r2 w3)") << "period" << 17 << QRect(6860, 4160, 615, 270);
}

void TestGridView::layout()
{
    QFETCH(QString, kind);
    QFETCH(int, index);
    QFETCH(QRect, twips);

    Fixture f(6);
    QWidget *element = elementOf(*f.view, kind, index);
    QVERIFY(element);
    // Every element lies on the canvas, which moves as a whole when the view scrolls.
    QCOMPARE(element->parentWidget(), f.view->canvas());
    QCOMPARE(element->geometry(), twipRect(twips));
    QVERIFY(element->isVisible());
}

void TestGridView::windowAndStartState()
{
    Fixture f;
    QCOMPARE(f.view->objectName(), QStringLiteral("Picture3"));
    // The view's fixed size in twips, converted with the same rounding as the elements.
    QCOMPARE(f.view->size(), pxSize(14115, 9615));
    QCOMPARE(f.view->canvas()->objectName(), QStringLiteral("Picture1"));
    // The canvas starts 120 twips above the view's top while no row exists.
    QCOMPARE(f.view->canvas()->geometry(), pxRect(0, -120, 13035, 9615));
    QScrollBar *bar = f.view->scrollBar();
    QCOMPARE(bar->objectName(), QStringLiteral("VScroll1"));
    QCOMPARE(bar->geometry(), pxRect(13020, 0, 975, 9550));
    QCOMPARE(bar->minimum(), 1);
    // With no rows, the scroll bar's only value is 1.
    QCOMPARE(bar->maximum(), 1);
    QCOMPARE(bar->value(), 1);
    QVERIFY(f.view->adjustPanel()->isHidden());
    QCOMPARE(f.view->adjustPanel()->adjustRow(), -1);
    QCOMPARE(f.view->adjustPanel()->objectName(), QStringLiteral("Picture4"));
    QCOMPARE(f.view->adjustPanel()->geometry(), pxRect(1440, 2760, 2055, 375));
    // With no row there is no slot for it, so the accessors return null.
    QCOMPARE(f.view->hourBox(0), nullptr);
    // An empty grid shows no box at all.
    const auto boxes = f.view->canvas()->findChildren<QLineEdit *>();
    QVERIFY(
        std::none_of(boxes.cbegin(), boxes.cend(), [](const QLineEdit *box) { return box->isVisible(); }));

    // Element 0's texts and tool tips on the first row.
    f.grid.appendRows(1);
    // A new row's time reads 00:00, and its check box shows the row number counted from 1.
    QCOMPARE(f.view->hourBox(0)->text(), QStringLiteral("00"));
    QCOMPARE(f.view->colonBox(0)->text(), QStringLiteral("00:"));
    QCOMPARE(f.view->minuteBox(0)->text(), QStringLiteral("00"));
    QCOMPARE(f.view->rowCheckBox(0)->text(), QStringLiteral("1"));
    // Element 6 (row 0, weekday 6) starts with these texts.
    QCOMPARE(f.view->soundBox(6)->text(), QStringLiteral("预"));
    QCOMPARE(f.view->periodBox(6)->text(), QStringLiteral("第一节"));
    QCOMPARE(f.view->soundBox(0)->toolTip(), QStringLiteral("输入铃声类型，空格键切换。最多 200 个字。"));
    QCOMPARE(f.view->periodBox(0)->toolTip(), QStringLiteral("输入铃声节次，如“第一节”。最多 200 个字。"));
    QCOMPARE(f.view->hourBox(0)->maxLength(), 2);
    QCOMPARE(f.view->bellPicture(0)->pixmap().size(), pxSize(1170, 1365));
    QCOMPARE(f.view->hourBox(0)->objectName(), QStringLiteral("Text1_0"));
    QCOMPARE(f.view->periodBox(6)->objectName(), QStringLiteral("Text3_6"));
}

void TestGridView::scrollRange_data()
{
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("maximum");
    QTest::addColumn<int>("canvasTop");
    QTest::addColumn<int>("canvasHeight");

    // The cases of the rule are the model's (tst_bellgrid); the limit shows the view
    // follows it without a widget per row.
    QTest::newRow("4681 rows") << 4681 << 4676 << -7480000 << 7489615;
}

void TestGridView::scrollRange()
{
    QFETCH(int, rows);
    QFETCH(int, maximum);
    QFETCH(int, canvasTop);
    QFETCH(int, canvasHeight);

    Fixture f;
    // Widgets counted before any row exists; after appending, only slot widgets may be added.
    const qsizetype widgetsBefore = f.view->findChildren<QWidget *>().size();
    // Even a count of 0 runs the range rule.
    f.grid.appendRows(rows);
    QScrollBar *bar = f.view->scrollBar();
    QCOMPARE(bar->minimum(), 1);
    QCOMPARE(bar->maximum(), maximum);
    // Appending jumps to the end, so the value is the maximum.
    QCOMPARE(bar->value(), maximum);
    QCOMPARE(f.view->canvas()->geometry(), pxRect(0, canvasTop, 13035, canvasHeight));

    // The view jumps to the last six rows; the row above them has no widgets.
    const int top = maximum - 1;
    QCOMPARE(f.view->topRow(), top);
    if (rows > 0) {
        QVERIFY(f.view->hourBox(top));
        QVERIFY(f.view->hourBox(rows - 1));
        const QPoint onScreen = f.view->hourBox(top)->mapTo(f.view, QPoint());
        // The top row's hour box lands 840 twips below the view's top, within one pixel of
        // rounding.
        QVERIFY(qAbs(onScreen.y() - px(840)) <= 1);
    }
    if (top > 0)
        QCOMPARE(f.view->hourBox(top - 1), nullptr);
    // Only the slots that show a row have widgets, never one per row: a slot is the time's
    // three boxes, the check box and each weekday's picture and two boxes.
    constexpr int WidgetsPerSlot = 4 + 3 * BellGrid::Weekdays;
    QCOMPARE(f.view->findChildren<QWidget *>().size(), widgetsBefore + WidgetsPerSlot * std::min(rows, 6));
}

void TestGridView::elementZeroCopiesThroughTheView()
{
    Fixture f(1);
    QVERIFY(f.active());
    // Typing through the view reaches the model's row 0.
    typeOver(f.view->hourBox(0), QStringLiteral("08"));
    QCOMPARE(f.grid.row(0).hour, QStringLiteral("08"));
    // Rows appended afterwards start from row 0's texts, so all six show 08.
    f.grid.appendRows(5);
    for (int r = 0; r < 6; ++r)
        QCOMPARE(f.view->hourBox(r)->text(), QStringLiteral("08"));
}

void TestGridView::timeKeys_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QString>("expected");

    // start is set through the grid and keys are typed at the end. expected is both the box's text
    // and the model's text.
    QTest::newRow("hour: letter dropped") << "hour"
                                          << "1"
                                          << "a"
                                          << "1";
    QTest::newRow("hour: space dropped") << "hour"
                                         << "1"
                                         << " "
                                         << "1";
    QTest::newRow("hour: 23 accepted") << "hour"
                                       << "2"
                                       << "3"
                                       << "23";
    // A key is dropped when the result would leave the range: 25 is no hour, so the text stays 2.
    QTest::newRow("hour: 25 falls back to 2") << "hour"
                                              << "2"
                                              << "5"
                                              << "2";
    QTest::newRow("hour: backspace passes") << "hour"
                                            << "12"
                                            << "\b"
                                            << "1";
    QTest::newRow("minute: letter dropped") << "minute"
                                            << "5"
                                            << "x"
                                            << "5";
    // Starting from empty, '-' is dropped and '5' is taken.
    QTest::newRow("minute: minus dropped") << "minute"
                                           << ""
                                           << "-5"
                                           << "5";
    QTest::newRow("minute: 60 falls back to 6") << "minute"
                                                << "6"
                                                << "0"
                                                << "6";
    QTest::newRow("minute: 59 accepted") << "minute"
                                         << "5"
                                         << "9"
                                         << "59";
}

void TestGridView::timeKeys()
{
    QFETCH(QString, kind);
    QFETCH(QString, start);
    QFETCH(QString, keys);
    QFETCH(QString, expected);

    Fixture f(2);
    QVERIFY(f.active());
    const bool hour = kind == QLatin1String("hour");
    QLineEdit *box = hour ? f.view->hourBox(1) : f.view->minuteBox(1);
    hour ? f.grid.setHourText(1, start) : f.grid.setMinuteText(1, start);
    QCOMPARE(box->text(), start);
    box->setFocus();
    // With the cursor at the end, keys append to start, as in the rows below.
    box->end(false);
    for (const QChar c : keys) {
        // A backspace character in the data stands for the Backspace key.
        if (c == QChar(8))
            QTest::keyClick(box, Qt::Key_Backspace);
        else
            QTest::keyClicks(box, QString(c));
    }
    QCOMPARE(box->text(), expected);
    QCOMPARE(hour ? f.grid.row(1).hour : f.grid.row(1).minute, expected);

    // A Chinese character typed or composed never reaches a time box.
    QTest::sendKeyEvent(QTest::Click, box, Qt::Key_unknown, QStringLiteral("第"), {});
    QCOMPARE(box->text(), expected);
}

void TestGridView::pasteOfNonDigitsIsRefused()
{
    Fixture f(1);
    QVERIFY(f.active());
    QLineEdit *box = f.view->minuteBox(0);
    typeOver(box, QStringLiteral("42"));
    box->selectAll();
    // insert replaces the selection as a paste does. Text with any non-digit is refused whole
    // rather than filtered down to 1.
    box->insert(QStringLiteral("x1")); // what a paste does
    QCOMPARE(box->text(), QStringLiteral("42"));
    QCOMPARE(f.grid.row(0).minute, QStringLiteral("42"));
}

void TestGridView::soundBoxOffersPreview()
{
    Fixture f(1);
    QVERIFY(f.active());
    f.grid.setSoundText(3, QStringLiteral("上课"), BellGrid::Source::Program);
    QSignalSpy preview(f.view, &GridView::previewRequested);
    // 试听 comes first, above Qt's own entries; other boxes have none.
    const auto openMenu = [](QWidget *box) {
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(2, 2), box->mapToGlobal(QPoint(2, 2)));
        QApplication::sendEvent(box, &event);
        return qobject_cast<QMenu *>(QApplication::activePopupWidget());
    };
    QMenu *menu = openMenu(f.view->soundBox(3));
    QVERIFY(menu);
    QAction *first = menu->actions().value(0);
    QCOMPARE(first->text(), QStringLiteral("试听"));
    // More than two entries means the box's standard actions remain after 试听.
    QVERIFY(menu->actions().size() > 2);
    first->trigger();
    QCOMPARE(preview.count(), 1);
    // The signal carries the box's sound text.
    QCOMPARE(preview.first().first().toString(), QStringLiteral("上课"));
    menu->close();
    menu = openMenu(f.view->periodBox(3));
    QVERIFY(menu);
    // Period boxes offer only the standard menu.
    for (const QAction *action : menu->actions())
        QVERIFY(action->text() != QStringLiteral("试听"));
    menu->close();
}

void TestGridView::paddingOnFocusLoss_data()
{
    QTest::addColumn<bool>("hour");
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("padded");
    // How the focus leaves: to another box of the window, or to another window or a popup.
    QTest::addColumn<Qt::FocusReason>("reason");

    // Padding gives two digits: 7 becomes 07, empty becomes 00, and 45 stays as it is.
    QTest::newRow("hour 7") << true << "7"
                            << "07" << Qt::MouseFocusReason;
    QTest::newRow("hour empty") << true << ""
                                << "00" << Qt::MouseFocusReason;
    QTest::newRow("minute empty") << false << ""
                                  << "00" << Qt::MouseFocusReason;
    QTest::newRow("minute 45 stays") << false << "45"
                                     << "45" << Qt::MouseFocusReason;
    QTest::newRow("hour 7, another window") << true << "7"
                                            << "07" << Qt::ActiveWindowFocusReason;
    QTest::newRow("minute 5, a popup") << false << "5"
                                       << "05" << Qt::PopupFocusReason;
}

void TestGridView::paddingOnFocusLoss()
{
    QFETCH(bool, hour);
    QFETCH(QString, start);
    QFETCH(QString, padded);
    QFETCH(Qt::FocusReason, reason);

    Fixture f(3);
    QVERIFY(f.active());
    QLineEdit *box = hour ? f.view->hourBox(2) : f.view->minuteBox(2);
    box->setFocus();
    box->selectAll();
    // Backspace over the selection empties the box, so start is typed from scratch.
    QTest::keyClick(box, Qt::Key_Backspace);
    QTest::keyClicks(box, start);
    QCOMPARE(box->text(), start);
    // For a mouse move, the focus really goes to outside. Other reasons arrive as a bare FocusOut,
    // so no second window or popup is needed.
    if (reason == Qt::MouseFocusReason) {
        f.outside->setFocus(reason);
    } else {
        QFocusEvent leave(QEvent::FocusOut, reason);
        QCoreApplication::sendEvent(box, &leave);
    }
    // The box and the model both hold the padded text.
    QCOMPARE(box->text(), padded);
    QCOMPARE(hour ? f.grid.row(2).hour : f.grid.row(2).minute, padded);
}

void TestGridView::finishEditingPadsTheFocusedBox()
{
    Fixture f(2);
    QVERIFY(f.active());
    QLineEdit *box = f.view->minuteBox(1);
    typeOver(box, QStringLiteral("5"));
    // finishEditing pads the box as leaving it would, yet the focus stays in it.
    f.view->finishEditing();
    QCOMPARE(f.grid.row(1).minute, QStringLiteral("05"));
    QVERIFY(box->hasFocus());
    // Any other box with the focus: nothing to finish.
    typeOver(f.view->periodBox(3), QStringLiteral("x"));
    f.view->finishEditing();
    QCOMPARE(f.grid.cell(3).period, QStringLiteral("x"));
}

void TestGridView::spaceCyclesSoundNames()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Only .mp3 files count, in either case. Names show without the extension and in name order,
    // not creation order.
    for (const char *file : {"bell2.MP3", "bell1.mp3", "bell3.mp3", "notes.txt"}) {
        QFile f(dir.filePath(QString::fromLatin1(file)));
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    Fixture f(2, SoundList(dir.path()));
    QVERIFY(f.active());
    QLineEdit *first = f.view->soundBox(3);
    first->setFocus();
    // Four presses wrap after bell3 back to bell1.
    const QStringList expected{QStringLiteral("bell1"), QStringLiteral("bell2"), QStringLiteral("bell3"),
                               QStringLiteral("bell1")};
    for (const QString &name : expected) {
        QTest::keyClick(first, Qt::Key_Space);
        QCOMPARE(first->text(), name);
        QCOMPARE(f.grid.cell(3).sound, name);
    }
    // One cursor serves every sound box.
    QLineEdit *second = f.view->soundBox(9);
    second->setFocus();
    QTest::keyClick(second, Qt::Key_Space);
    // The shared cursor stood at bell1, so the next box gets bell2 while the first keeps its text.
    QCOMPARE(second->text(), QStringLiteral("bell2"));
    QCOMPARE(first->text(), QStringLiteral("bell1"));
}

void TestGridView::unfocusedSoundBoxesShowTheirStart()
{
    Fixture f(1);
    QVERIFY(f.active());
    f.grid.setSoundText(1, QStringLiteral("上课"), BellGrid::Source::Program);
    f.grid.setSoundText(2, QStringLiteral("下课"), BellGrid::Source::Program);
    QLineEdit *up = f.view->soundBox(1);
    QLineEdit *down = f.view->soundBox(2);
    // The box is narrower than two characters; a line edit scrolls to keep its cursor in
    // view, so the cursor at the start is what shows "上" and "下" rather than "课" twice.
    QVERIFY(up->fontMetrics().horizontalAdvance(up->text()) > up->width());
    QCOMPARE(up->cursorPosition(), 0);
    QCOMPARE(down->cursorPosition(), 0);

    // After the operator leaves a box, it shows the start again.
    down->setFocus();
    down->end(false);
    // Moving to outside puts the cursor back at the start, and the text is untouched.
    f.outside->setFocus();
    QCOMPARE(down->cursorPosition(), 0);
    QCOMPARE(f.grid.cell(2).sound, QStringLiteral("下课"));
}

void TestGridView::rowNumbersStandWhole()
{
    Fixture f(BellGrid::MaxRows);
    QVERIFY(f.active());
    // Scrolls so that row r is on screen. The top row is value − 1, so the value is r + 1, limited
    // to the maximum.
    for (int r : {8, 998, 999, 3994, 4609, BellGrid::MaxRows - 1}) {
        f.view->scrollBar()->setValue(std::min(r + 1, f.view->scrollBar()->maximum()));
        QCheckBox *check = f.view->rowCheckBox(r);
        QVERIFY(check);
        QCOMPARE(check->text(), QString::number(r + 1));
        QStyleOptionButton option;
        option.initFrom(check);
        option.text = check->text();
        // The room the style gives the label beside the box; the whole number must fit there
        // without being cut.
        const QRect room = check->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, check);
        QVERIFY2(check->fontMetrics().horizontalAdvance(check->text()) <= room.width(),
                 qPrintable(check->text()));
    }
}

void TestGridView::soundBoxTakesNoTypedCharacter()
{
    Fixture f(1); // no sound files: the space does nothing either
    QVERIFY(f.active());
    QLineEdit *box = f.view->soundBox(0);
    box->setFocus();
    box->end(false);
    QTest::keyClicks(box, QStringLiteral("ab 1"));
    QTest::keyClick(box, Qt::Key_Backspace);
    QTest::sendKeyEvent(QTest::Click, box, Qt::Key_unknown, QStringLiteral("铃"), {});
    // Letters, space, digits, Backspace and a composed character all leave 预 as it was.
    QCOMPARE(box->text(), QStringLiteral("预"));
    // Keys that type nothing still work: Delete removes a character.
    box->home(false);
    QTest::keyClick(box, Qt::Key_Delete);
    // Delete at the start removes the one character, in the box and in the model.
    QCOMPARE(box->text(), QString());
    QCOMPARE(f.grid.cell(0).sound, QString());
}

void TestGridView::editsSpreadToSelectedBoxesOnly()
{
    Fixture f(3);
    QVERIFY(f.active());
    // Weekday 1 on rows 0 and 2 is selected, which gives cells 1 + 7 × 0 = 1 and 1 + 7 × 2 = 15.
    f.grid.setWeekdayChecked(1, true);
    f.grid.setRowChecked(0, true);
    f.grid.setRowChecked(2, true);
    // Selected: cells 1 and 15. Cell 8 (row 1, Monday) is not.
    typeOver(f.view->periodBox(1), QStringLiteral("x"));
    QCOMPARE(f.view->periodBox(1)->text(), QStringLiteral("x"));
    QCOMPARE(f.view->periodBox(15)->text(), QStringLiteral("x"));
    QCOMPARE(f.view->periodBox(8)->text(), QStringLiteral("第一节"));
    QCOMPARE(f.view->periodBox(0)->text(), QStringLiteral("第一节"));

    // Editing an unselected cell changes only that cell.
    typeOver(f.view->periodBox(8), QStringLiteral("y"));
    QCOMPARE(f.view->periodBox(8)->text(), QStringLiteral("y"));
    QCOMPARE(f.view->periodBox(1)->text(), QStringLiteral("x"));
    QCOMPARE(f.view->periodBox(15)->text(), QStringLiteral("x"));
}

void TestGridView::rowCheckBoxAndColours()
{
    Fixture f(4);
    QVERIFY(f.active());
    const QColor base = QApplication::palette().color(QPalette::Base);
    const QColor button = QApplication::palette().color(QPalette::Button);
    // Element 0's colours until the first recolouring.
    QCOMPARE(f.view->hourBox(0)->palette().color(QPalette::Base), button);
    QCOMPARE(f.view->colonBox(0)->palette().color(QPalette::Base), base);
    QCOMPARE(f.view->soundBox(0)->palette().color(QPalette::Base), QColor(0, 0x80, 0));
    QCOMPARE(f.view->periodBox(0)->palette().color(QPalette::Base), QColor(Qt::white));

    QTest::mouseClick(f.view->rowCheckBox(2), Qt::LeftButton);
    QVERIFY(f.grid.isRowChecked(2));
    QVERIFY(f.view->rowCheckBox(2)->isChecked());
    const QColor selected(0x40, 0x40, 0x40);
    // The checked row's time boxes turn dark grey, while row 1 stays white.
    for (QLineEdit *box : {f.view->hourBox(2), f.view->colonBox(2), f.view->minuteBox(2)})
        QCOMPARE(box->palette().color(QPalette::Base), selected);
    QCOMPARE(f.view->hourBox(1)->palette().color(QPalette::Base), QColor(Qt::white));
    // No weekday checked: the cells of row 2 show a stopped bell, dark red (&HC0).
    QCOMPARE(f.view->periodBox(14)->palette().color(QPalette::Base), QColor(0xC0, 0, 0));
    QCOMPARE(f.view->soundBox(14)->palette().color(QPalette::Base), QColor(0xC0, 0, 0));

    f.grid.setWeekdayChecked(0, true);
    // Checking weekday 0 selects cell 14, which turns grey.
    QCOMPARE(f.view->periodBox(14)->palette().color(QPalette::Base), selected);
    f.timetable.setRunning(true);
    // While running, cell 15 (row 2, weekday 1, unchecked) shows green.
    QCOMPARE(f.view->periodBox(15)->palette().color(QPalette::Base), QColor(0, 0x80, 0));
}

void TestGridView::panelFollowsFocusAndToggles()
{
    Fixture f(8);
    QVERIFY(f.active());
    QScrollBar *bar = f.view->scrollBar();
    // Value 1 puts row 0 at the top, so rows 3 to 5 are on screen.
    bar->setValue(1);
    TimeAdjustPanel *panel = f.view->adjustPanel();

    // Focus alone moves the hidden panel to the row, level with its time boxes and 1440 twips
    // across.
    f.view->hourBox(3)->setFocus();
    QCOMPARE(panel->adjustRow(), 3);
    QCOMPARE(panel->y(), f.view->hourBox(3)->y());
    QCOMPARE(panel->x(), px(1440));
    QVERIFY(panel->isHidden());

    // The first click of a double-click moves the panel; the double-click shows it.
    doubleClick(f.view->minuteBox(4));
    QCOMPARE(panel->adjustRow(), 4);
    QCOMPARE(panel->y(), f.view->minuteBox(4)->y());
    QVERIFY(panel->isVisible());
    // The colon box too; shown becomes hidden, beside its row.
    doubleClick(f.view->colonBox(5));
    QCOMPARE(panel->adjustRow(), 5);
    QCOMPARE(panel->y(), f.view->colonBox(5)->y());
    QVERIFY(panel->isHidden());

    // The panel lies on the canvas and scrolls with it.
    doubleClick(f.view->hourBox(5));
    QVERIFY(panel->isVisible());
    const QPoint before = panel->mapTo(f.view, QPoint());
    bar->setValue(2);
    // One row of scrolling lifts the panel by px(1600) − px(0), the same rounding the view uses.
    QCOMPARE(panel->mapTo(f.view, QPoint()).y(), before.y() - (px(1600) - px(0)));
}

void TestGridView::panelButtonsStepTheRow()
{
    Fixture f(5);
    QVERIFY(f.active());
    f.grid.setHourText(3, QStringLiteral("08"));
    f.grid.setMinuteText(3, QStringLiteral("10"));
    f.view->hourBox(3)->setFocus();
    TimeAdjustPanel *panel = f.view->adjustPanel();
    doubleClick(f.view->hourBox(3));
    QVERIFY(panel->isVisible());

    // Command3_0 is the direction button, Command3_4 the step button that adds 45, and Command3_5
    // is 同上.
    QPushButton *direction = panel->findChild<QPushButton *>(QStringLiteral("Command3_0"));
    QPushButton *step45 = panel->findChild<QPushButton *>(QStringLiteral("Command3_4"));
    QPushButton *same = panel->findChild<QPushButton *>(QStringLiteral("Command3_5"));
    QVERIFY(direction && step45 && same);
    QCOMPARE(same->text(), QStringLiteral("同上"));

    // 08:10 + 45 minutes = 08:55.
    QTest::mouseClick(step45, Qt::LeftButton);
    QCOMPARE(f.view->hourBox(3)->text(), QStringLiteral("08"));
    QCOMPARE(f.view->minuteBox(3)->text(), QStringLiteral("55"));
    QTest::mouseClick(direction, Qt::LeftButton);
    QCOMPARE(direction->text(), QStringLiteral("-"));
    // With the direction at '-': 08:55 − 45 = 08:10.
    QTest::mouseClick(step45, Qt::LeftButton);
    QCOMPARE(f.view->minuteBox(3)->text(), QStringLiteral("10"));
    QTest::mouseClick(direction, Qt::LeftButton);
    QCOMPARE(direction->text(), QStringLiteral("+"));
    // The step is read from the caption at each click.
    step45->setText(QStringLiteral("30"));
    // With the caption changed to 30: 08:10 + 30 = 08:40.
    QTest::mouseClick(step45, Qt::LeftButton);
    QCOMPARE(f.view->minuteBox(3)->text(), QStringLiteral("40"));

    // 同上 copies the row above, and row 2 still holds its 00:00.
    QTest::mouseClick(same, Qt::LeftButton);
    QCOMPARE(f.view->hourBox(3)->text(), QStringLiteral("00"));
    QCOMPARE(f.view->minuteBox(3)->text(), QStringLiteral("00"));

    // adjustRow names a row that was removed: the buttons do nothing.
    f.grid.setRowChecked(3, true);
    f.grid.setRowChecked(4, true);
    // Rows 3 and 4 are removed, leaving 3 rows, while adjustRow still names row 3.
    f.grid.removeCheckedRows();
    QCOMPARE(f.grid.rowCount(), 3);
    const GridRow before = f.grid.row(2);
    QTest::mouseClick(step45, Qt::LeftButton);
    QTest::mouseClick(same, Qt::LeftButton);
    QCOMPARE(f.grid.row(2), before);
}

void TestGridView::shakeOffset()
{
    Fixture f(14);
    GridView &view = *f.view;
    view.scrollBar()->setValue(1);
    const int k = 8; // row 1, Monday
    const QPoint bell = view.bellPicture(k)->pos();
    const QPoint sound = view.soundBox(k)->pos();
    const QPoint period = view.periodBox(k)->pos();
    const QPoint neighbour = view.bellPicture(k + 1)->pos();

    // Moves cell 8's bell, sound and period 30 twips right of their layout positions 3300, 3780
    // and 3620.
    view.setShakeOffset(k, 30);
    QCOMPARE(view.bellPicture(k)->pos(), QPoint(px(3300 + 30), bell.y()));
    QCOMPARE(view.soundBox(k)->pos(), QPoint(px(3780 + 30), sound.y()));
    QCOMPARE(view.periodBox(k)->pos(), QPoint(px(3620 + 30), period.y()));
    QCOMPARE(view.bellPicture(k + 1)->pos(), neighbour);

    // Scrolled off screen and back, the cell is still shaken.
    view.scrollBar()->setValue(9);
    QCOMPARE(view.bellPicture(k), nullptr);
    view.scrollBar()->setValue(1);
    // The offset is kept per cell and applied again when a slot takes the row back.
    QCOMPARE(view.bellPicture(k)->pos(), QPoint(px(3330), bell.y()));

    // An offset of 0 returns all three widgets to their layout positions.
    view.setShakeOffset(k, 0);
    QCOMPARE(view.bellPicture(k)->pos(), bell);
    QCOMPARE(view.soundBox(k)->pos(), sound);
    QCOMPARE(view.periodBox(k)->pos(), period);

    // A cell that does not exist is ignored.
    view.setShakeOffset(f.grid.cellCount(), 30);
    view.setShakeOffset(-1, 30);
    QCOMPARE(view.shakeOffset(f.grid.cellCount()), 0);
}

void TestGridView::focusedBoxSurvivesScrolling()
{
    Fixture f(20);
    QVERIFY(f.active());
    QScrollBar *bar = f.view->scrollBar();
    QCOMPARE(bar->value(), 15); // rows 14 to 19 on screen
    QLineEdit *box = f.view->hourBox(16);
    typeOver(box, QStringLiteral("1"));
    // Values 14, 13 and 12 put the top at rows 13, 12 and 11. Row 16 stays among the six rows
    // shown, so its slot and widget stay the same.
    for (int value : {14, 13, 12, 13, 16}) {
        bar->setValue(value);
        QCOMPARE(f.view->hourBox(16), box);
        QVERIFY(box->hasFocus());
        QCOMPARE(box->text(), QStringLiteral("1"));
    }
    QCOMPARE(f.grid.row(16).hour, QStringLiteral("1"));
}

void TestGridView::recycledBoxIsFinished()
{
    Fixture f(20);
    QVERIFY(f.active());
    QScrollBar *bar = f.view->scrollBar();
    QLineEdit *box = f.view->minuteBox(16);
    typeOver(box, QStringLiteral("7"));
    // Row 16 leaves the screen: its edit ends as if the box had been left.
    bar->setValue(1);
    QCOMPARE(f.view->minuteBox(16), nullptr);
    QCOMPARE(f.grid.row(16).minute, QStringLiteral("07"));
    // When the focused box is recycled, the focus moves to the scroll bar.
    QVERIFY(bar->hasFocus());
    // The slot now shows another row's own texts.
    QCOMPARE(f.view->minuteBox(2), box);
    QCOMPARE(box->text(), QStringLiteral("00"));
    // Back to rows 14 to 19, row 16 shows its padded 07.
    bar->setValue(15);
    QCOMPARE(f.view->minuteBox(16)->text(), QStringLiteral("07"));
}

void TestGridView::textBoxesStopAtTheLimit()
{
    Fixture f(1);
    QVERIFY(f.active());
    QLineEdit *period = f.view->periodBox(0);
    QLineEdit *sound = f.view->soundBox(1);
    for (QLineEdit *box : {period, sound}) {
        QCOMPARE(box->maxLength(), 200);
        QVERIFY(box->toolTip().contains(QStringLiteral("最多 200 个字")));
    }
    // One character past maxLength is cut off by the box.
    typeOver(period, QString(201, QLatin1Char('p')));
    QCOMPARE(f.grid.cell(0).period, QString(200, QLatin1Char('p')));
    // The sound box takes no typing, but a paste.
    QApplication::clipboard()->setText(QString(300, QLatin1Char('s')));
    sound->setFocus();
    sound->selectAll();
    // Ctrl+V pastes, and the 300 characters are cut to 200.
    QTest::keyClick(sound, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(f.grid.cell(1).sound, QString(200, QLatin1Char('s')));

    // What the boxes took goes out to a file and comes back the same.
    ExchangeGroup group{QStringLiteral("甲"), {RowRecord::fromGrid(f.grid, 0)}};
    QTemporaryDir dir;
    // Each format must give back exactly the group that was written.
    for (const QString &name : {QStringLiteral("a.csv"), QStringLiteral("a.xlsx")}) {
        TimetableFile file;
        QVERIFY2(file.write(dir.filePath(name), {group}), qPrintable(file.errorString()));
        const auto back = file.read(dir.filePath(name));
        QVERIFY2(back, qPrintable(file.errorString()));
        QVERIFY(back->size() == 1 && back->front() == group);
    }
}

// Defines main with a QApplication; the slot written after it is declared in the class and runs
// like the others.
QTEST_MAIN(TestGridView)
// Slots are made as rows first need them, after widgets made later than the grid: Tab
// still goes through the slots in order, then the time panel, the scroll bar and on.
void TestGridView::tabFollowsTheSlotsMadeLater()
{
    // Only two slots exist when the view is built. Appending six rows makes more slots after
    // outside already exists, and the Tab order must still put them before it.
    Fixture f(2);
    f.grid.appendRows(6);
    // Value 2 puts row 1 at the top.
    f.view->scrollBar()->setValue(2);
    QList<QWidget *> expected;
    // Slot i shows row i, except slot 0, which is expected to show row 7. Each slot's widgets come
    // as colon, hour, minute, check box, then the sound and period of each weekday.
    for (int i = 0; i < GridView::SlotCount; ++i) {
        const int r = i == 0 ? 7 : i;
        expected << f.view->colonBox(r) << f.view->hourBox(r) << f.view->minuteBox(r)
                 << f.view->rowCheckBox(r);
        for (int k = BellGrid::Weekdays * r; k < BellGrid::Weekdays * (r + 1); ++k)
            expected << f.view->soundBox(k) << f.view->periodBox(k);
    }
    for (QPushButton *button : f.view->adjustPanel()->findChildren<QPushButton *>())
        expected << button;
    expected << f.view->scrollBar() << f.outside;
    // Every listed widget must exist, so each listed row has a slot.
    QVERIFY(!expected.contains(nullptr));

    QList<QWidget *> chain;
    QWidget *widget = expected.front();
    // Walks the focus chain once round from the first expected widget, keeping only the widgets
    // that Tab reaches.
    do {
        if (widget->focusPolicy() & Qt::TabFocus)
            chain << widget;
        widget = widget->nextInFocusChain();
    } while (widget != expected.front());
    // The match must be exact: any other widget that Tab reaches, or any widget out of order,
    // fails the test.
    QCOMPARE(chain, expected);
}

#include "tst_gridview.moc"
