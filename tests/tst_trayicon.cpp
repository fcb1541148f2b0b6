/*
 * Tests the tray: TrayIcon's four menu entries and its icon activation emit request signals, its
 * icon changes with the running and problem states, and its tooltip ends with the next-bell text.
 * RingNowMenu::fill lists the sound names from SoundFolders, merging duplicates across folders.
 * Its entries emit ringRequested, while the last submenu, 试听, emits only previewRequested.
 * SpeakerIndicator reports a change of problem state as a boolean, not each change of problem
 * text.
 */
#include "app/ringnowmenu.h"
#include "app/speakerindicator.h"
#include "app/trayicon.h"

#include <QDir>
#include <QFile>
#include <QMenu>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>

using namespace Korvale;

class TestTrayIcon : public QObject
{
    Q_OBJECT

private slots:
    void menuAndMarks();
    void ringNowListsBothFolders();
    void speakerReportsItsMark();
};

void TestTrayIcon::menuAndMarks()
{
    QTemporaryDir sounds;
    TrayIcon tray(new RingNowMenu(SoundFolders({sounds.path()})));
    QSignalSpy show(&tray, &TrayIcon::showWindowRequested);
    QSignalSpy startStop(&tray, &TrayIcon::startStopRequested);
    QSignalSpy record(&tray, &TrayIcon::recordRequested);
    const QList<QAction *> entries = tray.menu()->actions();
    QStringList texts;
    for (const QAction *entry : entries)
        texts << entry->text();
    QCOMPARE(texts, (QStringList{QStringLiteral("显示主窗口"), QStringLiteral("开始运行"),
                                 QStringLiteral("立即响铃"), QStringLiteral("铃声记录")}));
    // The third entry opens a RingNowMenu submenu.
    QVERIFY(qobject_cast<RingNowMenu *>(entries.at(2)->menu()));
    entries.at(0)->trigger();
    entries.at(1)->trigger();
    entries.at(3)->trigger();
    QCOMPARE(show.count(), 1);
    QCOMPARE(startStop.count(), 1);
    QCOMPARE(record.count(), 1);
    // A Trigger activation (a click on the icon) also asks for the main window.
    emit tray.systemTrayIcon()->activated(QSystemTrayIcon::Trigger);
    QCOMPARE(show.count(), 2);

    // The icon differs for each state: stopped, running, running with a problem.
    const qint64 stopped = tray.systemTrayIcon()->icon().cacheKey();
    tray.setRunning(true);
    QCOMPARE(entries.at(1)->text(), QStringLiteral("停止运行"));
    const qint64 running = tray.systemTrayIcon()->icon().cacheKey();
    tray.setProblem(true);
    const QImage problem = tray.systemTrayIcon()->icon().pixmap(64).toImage();
    tray.setProblem(false);
    const QImage clear = tray.systemTrayIcon()->icon().pixmap(64).toImage();
    QVERIFY(stopped != running);
    QVERIFY(problem != clear);
    // The problem's mark is red.
    const QColor corner = problem.pixelColor(64 - 64 * 3 / 16 - 2, 2 + 64 * 3 / 16);
    QVERIFY2(corner.red() > 150 && corner.green() < 60, qPrintable(corner.name()));

    tray.setNextBell(QStringLiteral("下一次：08:45 第二节（12 分钟后）"));
    QVERIFY(tray.systemTrayIcon()->toolTip().endsWith(QStringLiteral("下一次：08:45 第二节（12 分钟后）")));
}

void TestTrayIcon::ringNowListsBothFolders()
{
    QTemporaryDir own;
    QTemporaryDir shipped;
    // 上课 is in both folders, so names() yields three names: 集合, 上课 and 下课.
    for (const auto &[dir, name] :
         {std::pair{&own, "集合"}, {&own, "上课"}, {&shipped, "上课"}, {&shipped, "下课"}}) {
        QFile file(dir->filePath(QString::fromUtf8(name) + QStringLiteral(".mp3")));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    RingNowMenu menu(SoundFolders({own.path(), shipped.path()}));
    QSignalSpy ring(&menu, &RingNowMenu::ringRequested);
    menu.fill();
    QStringList names;
    for (const QAction *entry : menu.actions()) {
        if (!entry->isSeparator() && !entry->menu())
            names << entry->text();
    }
    QCOMPARE(names, SoundFolders({own.path(), shipped.path()}).names());
    QCOMPARE(names.size(), 3);
    // The second action is the second name; triggering it sends that name with ringRequested.
    menu.actions().at(1)->trigger();
    QCOMPARE(ring.count(), 1);
    QCOMPARE(ring.first().first().toString(), names.at(1));

    // 试听, last, lists the same names and only previews.
    QSignalSpy preview(&menu, &RingNowMenu::previewRequested);
    QMenu *previews = menu.actions().last()->menu();
    QVERIFY(previews);
    QCOMPARE(menu.actions().last()->text(), QStringLiteral("试听"));
    QCOMPARE(previews->actions().size(), names.size());
    previews->actions().at(2)->trigger();
    QCOMPARE(preview.count(), 1);
    QCOMPARE(preview.first().first().toString(), names.at(2));
    // Previewing must not ring, so the ring count stays at one.
    QCOMPARE(ring.count(), 1);

    // No sound at all: one entry that says so and does nothing.
    RingNowMenu empty(SoundFolders({QDir(own.path()).filePath(QStringLiteral("none"))}));
    empty.fill();
    QCOMPARE(empty.actions().size(), 1);
    QVERIFY(!empty.actions().first()->isEnabled());
}

void TestTrayIcon::speakerReportsItsMark()
{
    SpeakerIndicator speaker;
    QSignalSpy changed(&speaker, &SpeakerIndicator::problemChanged);
    speaker.setProblem(QStringLiteral("未响：铃声未运行"));
    speaker.setProblem(QStringLiteral("无声：找不到铃声文件"));
    speaker.setProblem({});
    // Only two emissions: true when the first problem is set, then false when it clears. Swapping
    // one problem text for another emits nothing.
    QCOMPARE(changed.count(), 2);
    QCOMPARE(changed.at(0).first().toBool(), true);
    QCOMPARE(changed.at(1).first().toBool(), false);
}

QTEST_MAIN(TestTrayIcon)
#include "tst_trayicon.moc"
