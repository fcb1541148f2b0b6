/*
 * Qt Test suite for GroupStore, which saves, replaces, lists, compares, loads and deletes named
 * groups of bell-grid rows in a Database. Each test gets a fresh StoreFixture and a GroupStore
 * over its database; init builds them and cleanup tears them down. Grids are filled with the
 * addRow and fillRows helpers, turned into RowRecords by recordsOf, and saved. Results are then
 * checked both through GroupStore and by raw SQL on the baocun row table and the lingshengzu name
 * table. Some expectations depend on onServer(), because a server refuses the scratch group that a
 * local file accepts.
 */
#include "grid/bellgrid.h"
#include "gridrows.h"
#include "store/database.h"
#include "store/groupstore.h"
#include "store/rowrecord.h"
#include "storefixture.h"

#include <QStandardPaths>
#include <QTest>

using Korvale::Test::loadInto;
using Korvale::Test::recordsOf;

using namespace Korvale;
using Korvale::Test::addRow;
using Korvale::Test::fillRows;
using Korvale::Test::gridRows;
using Korvale::Test::StoreFixture;

// Data-driven cases come in pairs: each _data slot fills the table that the slot of the same name
// reads with QFETCH.
class TestGroupStore : public QObject
{
    Q_OBJECT

private slots:
    // Test mode points QStandardPaths at test locations, so nothing written here lands in the
    // user's real data folders.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init()
    {
        // A new fixture per test keeps rows and names from leaking between cases. The directory
        // must exist and the database must open, and its error text is shown if it does not.
        m_store = std::make_unique<StoreFixture>();
        QVERIFY(m_store->dir.isValid());
        QVERIFY2(m_store->db->open(), qPrintable(m_store->db->errorString()));
        m_groups = std::make_unique<GroupStore>(*m_store->db);
    }
    void cleanup()
    {
        // The GroupStore was built over the fixture's database, so it is released first, before
        // the fixture holding that database goes.
        m_groups.reset();
        m_store.reset();
    }

    void writesTimeFields_data();
    void writesTimeFields();
    void mapsDayCellsToFields();
    void emptyTextsRoundTrip();
    void readsTimeIntoGrid();
    void compareGroups_data();
    void compareGroups();
    void outOfOrderGroupComesBackSorted();
    void equalTimesLoadInSavedOrder();
    void listingOrderAndScratchGroup();
    void emptyGridSavesOnlyTheName();
    void deleteGroup();
    void saveRefusesStoredName();
    void hostileNamesRoundTrip_data();
    void hostileNamesRoundTrip();
    void loadRefusesMissingGroup();
    void loadCutsAtMaxRows();
    void interruptedOperationLeavesGroup_data();
    void interruptedOperationLeavesGroup();
    void closedStoreRefusesEverything();

private:
    Database &db() { return *m_store->db; }
    GroupStore &groups() { return *m_groups; }
    // Reads a group's rows straight from baocun in id order, which is the order they were
    // inserted, bypassing GroupStore's time sort. Each row comes back as "shijian jieci0", the
    // same "HH:MM text" shape that fillRows takes, so results compare directly against the input
    // lists. An unknown name gives an empty list.
    QStringList storedRows(const QString &name)
    {
        QStringList rows;
        for (const QVariant &v :
             m_store->sql(QStringLiteral("SELECT shijian || ' ' || jieci0 FROM baocun WHERE lingshengzu = ? "
                                         "ORDER BY id"),
                          {name}))
            rows << v.toString();
        return rows;
    }

    // Recreated for every test by init; null between tests after cleanup.
    std::unique_ptr<StoreFixture> m_store;
    std::unique_ptr<GroupStore> m_groups;
};

// Each case gives the two boxes as typed, the expected stored shijian text and the shijianshu
// value, which is hour × 60 + minute: 08:05 gives 8 × 60 + 5 = 485 and 23:59 gives 1439.
void TestGroupStore::writesTimeFields_data()
{
    QTest::addColumn<QString>("hour");
    QTest::addColumn<QString>("minute");
    QTest::addColumn<QString>("shijian");
    QTest::addColumn<double>("shijianshu");
    QTest::newRow("08:05") << "08"
                           << "05"
                           << "08:05" << 485.0;
    QTest::newRow("23:59") << "23"
                           << "59"
                           << "23:59" << 1439.0;
    QTest::newRow("midnight") << "00"
                              << "00"
                              << "00:00" << 0.0;
    // A box still being edited when a menu command saves holds one character, or none.
    QTest::newRow("one-digit hour") << "7"
                                    << "45"
                                    << "07:45" << 465.0;
    // "12" and "5" are padded to "12:05" and counted as 12 × 60 + 5 = 725; empty boxes count as
    // zero in both the text and the number.
    QTest::newRow("one-digit minute") << "12"
                                      << "5"
                                      << "12:05" << 725.0;
    QTest::newRow("empty boxes") << ""
                                 << ""
                                 << "00:00" << 0.0;
}

void TestGroupStore::writesTimeFields()
{
    QFETCH(QString, hour);
    QFETCH(QString, minute);
    QFETCH(QString, shijian);
    QFETCH(double, shijianshu);
    BellGrid grid;
    // The grid keeps the boxes exactly as typed; padding happens only on the way into the store.
    addRow(grid, hour, minute);
    QCOMPARE(grid.row(0).hour, hour);
    QCOMPARE(grid.row(0).minute, minute);

    QVERIFY(groups().saveGroup(QStringLiteral("g"), recordsOf(grid)));
    QCOMPARE(m_store->value(QStringLiteral("SELECT shijian FROM baocun")).toString(), shijian);
    QCOMPARE(m_store->value(QStringLiteral("SELECT shijianshu FROM baocun")).toDouble(), shijianshu);

    // Loading splits the stored text back into two-character halves, so a typed "7" returns as
    // "07" and empty boxes return as "00" and "00".
    BellGrid loaded;
    QCOMPARE(loadInto(groups(), QStringLiteral("g"), loaded), GroupStore::LoadResult::Loaded);
    QCOMPARE(loaded.row(0).hour, shijian.left(2));
    QCOMPARE(loaded.row(0).minute, shijian.right(2));
}

void TestGroupStore::mapsDayCellsToFields()
{
    BellGrid grid;
    // fillRows writes each row's text into its period cells; the checks on jieci1 and jieci3 below
    // rely on that to show the edit touched only column 2.
    fillRows(grid, {QStringLiteral("07:00 a"), QStringLiteral("08:00 b"), QStringLiteral("09:00 c")});
    // Cell 16 is row 2, Tuesday.
    grid.setPeriodText(16, QStringLiteral("第三节"), BellGrid::Source::Program);
    grid.setSoundText(16, QStringLiteral("上课"), BellGrid::Source::Program);
    QVERIFY(groups().saveGroup(QStringLiteral("g"), recordsOf(grid)));

    // OFFSET 2 in id order picks the third row saved. The suffix in jieci2 and lingsheng2 is the
    // day column, so cell index = row × 7 + column, here 2 × 7 + 2 = 16.
    const QString row2 = QStringLiteral("SELECT %1 FROM baocun ORDER BY id LIMIT 1 OFFSET 2");
    QCOMPARE(m_store->value(row2.arg(QStringLiteral("jieci2"))).toString(), QStringLiteral("第三节"));
    QCOMPARE(m_store->value(row2.arg(QStringLiteral("lingsheng2"))).toString(), QStringLiteral("上课"));
    QCOMPARE(m_store->value(row2.arg(QStringLiteral("jieci1"))).toString(), QStringLiteral("c"));
    QCOMPARE(m_store->value(row2.arg(QStringLiteral("jieci3"))).toString(), QStringLiteral("c"));

    BellGrid loaded;
    QCOMPARE(loadInto(groups(), QStringLiteral("g"), loaded), GroupStore::LoadResult::Loaded);
    // Every cell must survive the round trip, not just the one edited.
    for (int k = 0; k < grid.cellCount(); ++k) {
        QCOMPARE(loaded.cell(k).period, grid.cell(k).period);
        QCOMPARE(loaded.cell(k).sound, grid.cell(k).sound);
    }
    QCOMPARE(loaded.cell(16).period, QStringLiteral("第三节"));
}

void TestGroupStore::emptyTextsRoundTrip()
{
    BellGrid grid;
    // Periods are given as a null QString and "x", sounds as an empty literal and "y". Cells after
    // the second get nothing, and the check on jieci6 and lingsheng6 shows those are stored as the
    // empty text too.
    addRow(grid, QStringLiteral("10"), QStringLiteral("30"), {QString(), QStringLiteral("x")},
           {QStringLiteral(""), QStringLiteral("y")});
    QVERIFY(groups().saveGroup(QStringLiteral("g"), recordsOf(grid)));
    // Written as the empty text, never as NULL.
    QCOMPARE(m_store
                 ->value(QStringLiteral("SELECT count(*) FROM baocun WHERE jieci0 = '' AND lingsheng0 = '' "
                                        "AND jieci6 = '' AND lingsheng6 = ''"))
                 .toInt(),
             1);

    BellGrid loaded;
    QCOMPARE(loadInto(groups(), QStringLiteral("g"), loaded), GroupStore::LoadResult::Loaded);
    // QString compares a null string equal to an empty one, so these checks accept either form.
    QCOMPARE(loaded.cell(0).period, QString());
    QCOMPARE(loaded.cell(0).sound, QString());
    QCOMPARE(loaded.cell(1).period, QStringLiteral("x"));
    QCOMPARE(loaded.cell(1).sound, QStringLiteral("y"));
    // A group holding empty texts must still compare the same as itself.
    QCOMPARE(groups().compareGroups(QStringLiteral("g"), QStringLiteral("g")), GroupStore::Comparison::Same);
}

void TestGroupStore::readsTimeIntoGrid()
{
    // A RowRecord carries the time text, the minute count in timeValue, and per-column periods and
    // sounds arrays.
    RowRecord record;
    record.time = QStringLiteral("23:59");
    record.periods[6] = QStringLiteral("晚自习");
    record.sounds[6] = QStringLiteral("放学");
    BellGrid grid;
    grid.appendRows(1);
    // toGrid writes into an existing row, so the grid needs a row appended first.
    record.toGrid(grid, 0);
    QCOMPARE(grid.row(0).hour, QStringLiteral("23"));
    QCOMPARE(grid.row(0).minute, QStringLiteral("59"));
    QCOMPARE(grid.cell(6).period, QStringLiteral("晚自习"));
    QCOMPARE(grid.cell(6).sound, QStringLiteral("放学"));
    // fromGrid recomputes timeValue from the hour and minute (23 × 60 + 59 = 1439). The hand-built
    // record never set it, so the expected copy adds it before comparing.
    QCOMPARE(RowRecord::fromGrid(grid, 0), [&] {
        RowRecord expected = record;
        expected.timeValue = 1439;
        return expected;
    }());
}

void TestGroupStore::compareGroups_data()
{
    // The cases show the comparison is exact: row count, one period text, letter case, one minute
    // of time and row order each make groups differ, while two empty groups are the same.
    QTest::addColumn<QStringList>("a");
    QTest::addColumn<QStringList>("b");
    QTest::addColumn<bool>("same");
    const QString r1 = QStringLiteral("08:00 第一节");
    const QString r2 = QStringLiteral("09:00 第二节");
    const QString r3 = QStringLiteral("10:00 第三节");
    QTest::newRow("2 vs 3 rows") << QStringList{r1, r2} << QStringList{r1, r2, r3} << false;
    QTest::newRow("one period differs")
        << QStringList{r1, r2, r3} << QStringList{r1, QStringLiteral("09:00 第二节课"), r3} << false;
    QTest::newRow("letter case differs")
        << QStringList{QStringLiteral("08:00 a")} << QStringList{QStringLiteral("08:00 A")} << false;
    QTest::newRow("time differs") << QStringList{r1} << QStringList{QStringLiteral("08:01 第一节")} << false;
    QTest::newRow("same grid twice") << QStringList{r1, r2, r3} << QStringList{r1, r2, r3} << true;
    QTest::newRow("same rows, other order") << QStringList{r1, r2, r3} << QStringList{r2, r1, r3} << false;
    QTest::newRow("both empty") << QStringList{} << QStringList{} << true;
    QTest::newRow("empty vs one row") << QStringList{} << QStringList{r1} << false;
}

void TestGroupStore::compareGroups()
{
    QFETCH(QStringList, a);
    QFETCH(QStringList, b);
    QFETCH(bool, same);
    const auto result = same ? GroupStore::Comparison::Same : GroupStore::Comparison::Different;
    BellGrid gridA;
    fillRows(gridA, a);
    BellGrid gridB;
    fillRows(gridB, b);
    // A third group between them must not disturb the pairing of rows.
    BellGrid other;
    fillRows(other, {QStringLiteral("06:00 x")});
    QVERIFY(groups().saveGroup(QStringLiteral("a"), recordsOf(gridA)));
    QVERIFY(groups().saveGroup(QStringLiteral("other"), recordsOf(other)));
    QVERIFY(groups().saveGroup(QStringLiteral("b"), recordsOf(gridB)));
    // Both argument orders are checked, so the result must not depend on which group is named
    // first.
    QCOMPARE(groups().compareGroups(QStringLiteral("a"), QStringLiteral("b")), result);
    QCOMPARE(groups().compareGroups(QStringLiteral("b"), QStringLiteral("a")), result);
}

void TestGroupStore::outOfOrderGroupComesBackSorted()
{
    BellGrid grid;
    fillRows(grid, {QStringLiteral("12:00 午"), QStringLiteral("08:00 早"), QStringLiteral("10:00 中")});
    // Saved in the order 12:00, 08:00, 10:00.
    QVERIFY(groups().saveGroup(QStringLiteral("g1"), recordsOf(grid)));

    BellGrid loaded;
    QCOMPARE(loadInto(groups(), QStringLiteral("g1"), loaded), GroupStore::LoadResult::Loaded);
    QCOMPARE(gridRows(loaded), (QStringList{QStringLiteral("08:00 早"), QStringLiteral("10:00 中"),
                                            QStringLiteral("12:00 午")}));
    // g2 holds the same rows in time order, yet it differs from g1: the comparison follows stored
    // order, as the "same rows, other order" case also requires.
    QVERIFY(groups().saveGroup(QStringLiteral("g2"), recordsOf(loaded)));
    QCOMPARE(groups().compareGroups(QStringLiteral("g1"), QStringLiteral("g2")),
             GroupStore::Comparison::Different);
    // What a change is judged against: the rows in the order of saving, given only where
    // that is not the order of loading.
    std::vector<RowRecord> rows;
    std::vector<RowRecord> storedOrder;
    // For g1 the stored order is 12:00, 08:00, 10:00, so storedOrder starts with the 12:00 row and
    // then matches the first two loaded rows.
    QCOMPARE(groups().loadRows(QStringLiteral("g1"), rows, &storedOrder), GroupStore::LoadResult::Loaded);
    QCOMPARE(rows.size(), size_t{3});
    QCOMPARE(rows.front().time, QStringLiteral("08:00"));
    QCOMPARE(storedOrder.size(), size_t{3});
    QCOMPARE(storedOrder[0].time, QStringLiteral("12:00"));
    QCOMPARE(storedOrder[1], rows[0]);
    QCOMPARE(storedOrder[2], rows[1]);
    // storedOrder still held three records from the last call, so an empty result shows loadRows
    // resets it when the two orders agree.
    QCOMPARE(groups().loadRows(QStringLiteral("g2"), rows, &storedOrder), GroupStore::LoadResult::Loaded);
    QCOMPARE(rows.size(), size_t{3});
    QVERIFY(storedOrder.empty());

    // A group stored in time order comes back unchanged.
    BellGrid again;
    QCOMPARE(loadInto(groups(), QStringLiteral("g2"), again), GroupStore::LoadResult::Loaded);
    // The change test's scratch group stays in the file; the server refuses it.
    const QString scratch = m_store->onServer() ? QStringLiteral("g3") : GroupStore::scratchName();
    // The scratch name is not stored yet, so this also shows that replaceGroup creates a missing
    // group.
    QVERIFY(groups().replaceGroup(scratch, recordsOf(again)));
    QCOMPARE(groups().compareGroups(QStringLiteral("g2"), scratch), GroupStore::Comparison::Same);
}

void TestGroupStore::equalTimesLoadInSavedOrder()
{
    BellGrid grid;
    fillRows(grid, {QStringLiteral("08:00 B"), QStringLiteral("07:00 C"), QStringLiteral("08:00 A"),
                    QStringLiteral("08:00 D")});
    // Ties at 08:00 must keep their saved order B, A, D after the sort by time, which only a
    // stable ordering gives.
    QVERIFY(groups().saveGroup(QStringLiteral("g"), recordsOf(grid)));
    BellGrid loaded;
    QCOMPARE(loadInto(groups(), QStringLiteral("g"), loaded), GroupStore::LoadResult::Loaded);
    QCOMPARE(gridRows(loaded), (QStringList{QStringLiteral("07:00 C"), QStringLiteral("08:00 B"),
                                            QStringLiteral("08:00 A"), QStringLiteral("08:00 D")}));
}

void TestGroupStore::listingOrderAndScratchGroup()
{
    BellGrid grid;
    fillRows(grid, {QStringLiteral("08:00 x")});
    // "b" before "a": the listing keeps the order of adding, not the alphabet.
    for (const char *name : {"b", "a", "c"})
        QVERIFY(groups().saveGroup(QString::fromLatin1(name), recordsOf(grid)));
    // Each PC keeps its scratch group in its own file: a server refuses it.
    QCOMPARE(groups().saveGroup(GroupStore::scratchName(), recordsOf(grid)), !m_store->onServer());
    // listGroups leaves the scratch group out even where it was stored, as groupExists below
    // confirms.
    QCOMPARE(groups().listGroups(),
             (QStringList{QStringLiteral("b"), QStringLiteral("a"), QStringLiteral("c")}));
    QCOMPARE(groups().groupExists(GroupStore::scratchName()), !m_store->onServer());

    // Save on a named group replaces its rows and moves it last.
    fillRows(grid, {QStringLiteral("09:00 y")});
    // fillRows appended to the grid, so the replacement holds two rows. storedRows shows that the
    // old single row is gone rather than added to.
    QVERIFY(groups().replaceGroup(QStringLiteral("b"), recordsOf(grid)));
    QCOMPARE(groups().listGroups(),
             (QStringList{QStringLiteral("a"), QStringLiteral("c"), QStringLiteral("b")}));
    QCOMPARE(storedRows(QStringLiteral("b")),
             (QStringList{QStringLiteral("08:00 x"), QStringLiteral("09:00 y")}));
    QCOMPARE(storedRows(QStringLiteral("a")), QStringList{QStringLiteral("08:00 x")});
    // Only one name row remains for "b", so moving it last does not duplicate it.
    QCOMPARE(
        m_store->value(QStringLiteral("SELECT count(*) FROM lingshengzu WHERE lingshengzu = 'b'")).toInt(),
        1);

    // Replacing the last group keeps it last; a trailing blank makes another name.
    QVERIFY(groups().replaceGroup(QStringLiteral("b"), recordsOf(grid)));
    // Names are not trimmed: the trailing blank makes this a new name, added after "b".
    QVERIFY(groups().saveGroup(QStringLiteral("新建 "), recordsOf(grid)));
    QCOMPARE(groups().listGroups(), (QStringList{QStringLiteral("a"), QStringLiteral("c"),
                                                 QStringLiteral("b"), QStringLiteral("新建 ")}));
}

void TestGroupStore::emptyGridSavesOnlyTheName()
{
    BellGrid grid;
    // An empty grid still records the name, with no rows at all in baocun.
    QVERIFY(groups().saveGroup(QStringLiteral("empty"), recordsOf(grid)));
    QCOMPARE(groups().groupExists(QStringLiteral("empty")), true);
    QCOMPARE(m_store->value(QStringLiteral("SELECT count(*) FROM baocun")).toInt(), 0);
    BellGrid loaded;
    // Loaded with an empty grid differs from NotStored, which is what a missing name gives.
    QCOMPARE(loadInto(groups(), QStringLiteral("empty"), loaded), GroupStore::LoadResult::Loaded);
    QVERIFY(loaded.isEmpty());
}

void TestGroupStore::deleteGroup()
{
    BellGrid grid;
    fillRows(grid, {QStringLiteral("08:00 x"), QStringLiteral("09:00 y")});
    QVERIFY(groups().saveGroup(QStringLiteral("keep"), recordsOf(grid)));
    QVERIFY(groups().saveGroup(QStringLiteral("go"), recordsOf(grid)));
    // Deleting removes both the name and its rows, while the other group's two rows stay.
    QVERIFY(groups().deleteGroup(QStringLiteral("go")));
    QCOMPARE(groups().groupExists(QStringLiteral("go")), false);
    QCOMPARE(storedRows(QStringLiteral("go")), QStringList());
    QCOMPARE(storedRows(QStringLiteral("keep")).size(), 2);
    // A name that is not stored deletes nothing and succeeds.
    QVERIFY(groups().deleteGroup(QStringLiteral("nothing")));
    // The success also leaves errorString empty.
    QVERIFY(groups().errorString().isEmpty());
    QCOMPARE(groups().listGroups(), QStringList{QStringLiteral("keep")});
}

void TestGroupStore::saveRefusesStoredName()
{
    BellGrid grid;
    fillRows(grid, {QStringLiteral("08:00 x")});
    QVERIFY(groups().saveGroup(QStringLiteral("g"), recordsOf(grid)));
    fillRows(grid, {QStringLiteral("09:00 y")});
    // A second save under a stored name fails with an error instead of replacing; replaceGroup is
    // the call for that.
    QVERIFY(!groups().saveGroup(QStringLiteral("g"), recordsOf(grid)));
    QVERIFY(!groups().errorString().isEmpty());
    // Two groups under one name would have merged their rows.
    QCOMPARE(storedRows(QStringLiteral("g")), QStringList{QStringLiteral("08:00 x")});
    QCOMPARE(groups().listGroups(), QStringList{QStringLiteral("g")});
}

void TestGroupStore::hostileNamesRoundTrip_data()
{
    QTest::addColumn<QString>("name");
    // Names carrying quotes, comment and statement text, LIKE wildcards, backslashes, control
    // characters, 200 characters and edge blanks must all be stored and matched literally.
    QTest::newRow("single quote") << QStringLiteral("it's");
    QTest::newRow("double quote") << QStringLiteral("say \"hi\"");
    QTest::newRow("statement") << QStringLiteral("x'; DROP TABLE baocun; --");
    QTest::newRow("comment") << QStringLiteral("-- a");
    QTest::newRow("wildcards") << QStringLiteral("100%_");
    QTest::newRow("backslash") << QStringLiteral("a\\b\\");
    QTest::newRow("control characters") << QStringLiteral("tab\there\nline\u0001");
    QTest::newRow("dash") << QStringLiteral("初一-上学期");
    QTest::newRow("200 characters") << QString(200, QChar(0x540D));
    QTest::newRow("blanks") << QStringLiteral(" 新建 ");
}

void TestGroupStore::hostileNamesRoundTrip()
{
    QFETCH(QString, name);
    BellGrid keep;
    fillRows(keep, {QStringLiteral("06:00 keep")});
    QVERIFY(groups().saveGroup(QStringLiteral("keep"), recordsOf(keep)));
    // "100%a" is a name that "100%_" would match as a LIKE pattern. It stays as a bystander, and
    // the checks at the end require its row to come through untouched.
    QVERIFY(groups().saveGroup(QStringLiteral("100%a"), recordsOf(keep)));

    BellGrid grid;
    // The name itself goes into the row text, so the period cells carry the same characters as the
    // name.
    fillRows(grid, {QStringLiteral("08:00 ") + name, QStringLiteral("07:00 b")});
    QVERIFY2(groups().saveGroup(name, recordsOf(grid)), qPrintable(groups().errorString()));
    QCOMPARE(groups().listGroups(), (QStringList{QStringLiteral("keep"), QStringLiteral("100%a"), name}));
    QCOMPARE(groups().groupExists(name), true);
    // The newest name row, the one with the highest id, must hold the name character for
    // character.
    QCOMPARE(
        m_store->value(QStringLiteral("SELECT lingshengzu FROM lingshengzu ORDER BY id DESC")).toString(),
        name);

    BellGrid loaded;
    QCOMPARE(loadInto(groups(), name, loaded), GroupStore::LoadResult::Loaded);
    // Loading sorts 07:00 ahead of 08:00 despite the save order.
    QCOMPARE(gridRows(loaded), (QStringList{QStringLiteral("07:00 b"), QStringLiteral("08:00 ") + name}));
    QCOMPARE(groups().compareGroups(name, name), GroupStore::Comparison::Same);
    QCOMPARE(groups().compareGroups(name, QStringLiteral("keep")), GroupStore::Comparison::Different);

    // Replace and delete also run on the name, and afterwards both bystander groups keep their
    // single row.
    QVERIFY(groups().replaceGroup(name, recordsOf(loaded)));
    QVERIFY(groups().deleteGroup(name));
    QCOMPARE(groups().listGroups(), (QStringList{QStringLiteral("keep"), QStringLiteral("100%a")}));
    QCOMPARE(storedRows(QStringLiteral("keep")), QStringList{QStringLiteral("06:00 keep")});
    QCOMPARE(storedRows(QStringLiteral("100%a")), QStringList{QStringLiteral("06:00 keep")});
}

void TestGroupStore::loadRefusesMissingGroup()
{
    std::vector<RowRecord> rows;
    // A name with no stored group gives NotStored rather than Failed, and the message includes the
    // group's name.
    QCOMPARE(groups().loadRows(QStringLiteral("missing"), rows), GroupStore::LoadResult::NotStored);
    QVERIFY(groups().errorString().contains(QStringLiteral("missing")));
    QVERIFY(rows.empty());
}

void TestGroupStore::loadCutsAtMaxRows()
{
    // Ten rows past the grid's limit, inserted directly through SQL because a grid cannot hold
    // them.
    const int stored = BellGrid::MaxRows + 10;
    QVERIFY(db().inTransaction([&] {
        m_store->sql(QStringLiteral("INSERT INTO lingshengzu (lingshengzu) VALUES ('big')"));
        // The name row goes in first, then one prepared insert is reused for every row; any failed
        // prepare or exec returns false at once.
        QSqlQuery insert(db().connection());
        if (!insert.prepare(QStringLiteral(
                "INSERT INTO baocun (lingshengzu, shijian, shijianshu, jieci0) VALUES ('big', ?, ?, ?)")))
            return false;
        // Stored latest first, so the cut must follow the time order.
        for (int i = stored - 1; i >= 0; --i) {
            // i % 1440 wraps past one day, so times repeat: i = 1439 gives 1439 minutes, "23:59",
            // and i = 1440 gives 0, "00:00". jieci0 carries i so the rows stay distinct.
            const int minutes = i % 1440;
            insert.bindValue(0, QStringLiteral("%1:%2")
                                    .arg(minutes / 60, 2, 10, QLatin1Char('0'))
                                    .arg(minutes % 60, 2, 10, QLatin1Char('0')));
            insert.bindValue(1, minutes);
            insert.bindValue(2, QString::number(i));
            if (!insert.exec())
                return false;
        }
        return true;
    }));

    BellGrid grid;
    // The grid ends with 4681 rows, starting at hour 00, ending at hour 23 and never decreasing in
    // minutes. So the rows kept come out in time order, although the table holds them highest i
    // first.
    QCOMPARE(loadInto(groups(), QStringLiteral("big"), grid), GroupStore::LoadResult::Loaded);
    QCOMPARE(grid.rowCount(), 4681);
    QCOMPARE(grid.row(0).hour, QStringLiteral("00"));
    QCOMPARE(grid.row(grid.rowCount() - 1).hour, QStringLiteral("23"));
    for (int r = 1; r < grid.rowCount(); ++r)
        QVERIFY(*grid.rowMinutes(r - 1) <= *grid.rowMinutes(r));

    // A grid can never hold the whole group: the rows to judge it against say so.
    std::vector<RowRecord> rows;
    std::vector<RowRecord> storedOrder;
    QCOMPARE(groups().loadRows(QStringLiteral("big"), rows, &storedOrder), GroupStore::LoadResult::Loaded);
    QCOMPARE(rows.size(), size_t{4681});
    QVERIFY(storedOrder.size() > rows.size());
}

void TestGroupStore::interruptedOperationLeavesGroup_data()
{
    // Each case names the table and statement kind to fail, an optional condition that limits the
    // failure to one row, and the operation to run.
    QTest::addColumn<QString>("table");
    QTest::addColumn<QString>("event");
    QTest::addColumn<QString>("condition");
    QTest::addColumn<QString>("operation");
    // 13:00 is the third of the four new rows, so two rows are already written when the failure
    // hits.
    const QString atRow = QStringLiteral("NEW.shijian = '13:00'");
    QTest::newRow("save, failure among the rows") << "baocun"
                                                  << "INSERT" << atRow << "save";
    // Replace also inserts into lingshengzu, as the case expecting it to fail there shows; failing
    // at the name tests that step apart from the rows.
    QTest::newRow("save, failure at the name") << "lingshengzu"
                                               << "INSERT" << QString() << "save";
    QTest::newRow("replace, failure among the rows") << "baocun"
                                                     << "INSERT" << atRow << "replace";
    QTest::newRow("replace, failure at the name") << "lingshengzu"
                                                  << "INSERT" << QString() << "replace";
    // Delete's failure is set on removing the name row.
    QTest::newRow("delete, failure at the name") << "lingshengzu"
                                                 << "DELETE" << QString() << "delete";
}

void TestGroupStore::interruptedOperationLeavesGroup()
{
    QFETCH(QString, table);
    QFETCH(QString, event);
    QFETCH(QString, condition);
    QFETCH(QString, operation);
    BellGrid old;
    fillRows(old, {QStringLiteral("08:00 old"), QStringLiteral("09:00 old")});
    QVERIFY(groups().saveGroup(QStringLiteral("g"), recordsOf(old)));
    QVERIFY(groups().saveGroup(QStringLiteral("h"), recordsOf(old)));
    const QStringList rowsBefore = storedRows(QStringLiteral("g"));
    const auto listBefore = groups().listGroups();

    // From here the fixture makes the chosen statement on the chosen table fail, with an error
    // text containing "injected".
    m_store->injectFailure(table, event, condition);
    BellGrid grid;
    fillRows(grid, {QStringLiteral("11:00 new"), QStringLiteral("12:00 new"), QStringLiteral("13:00 new"),
                    QStringLiteral("14:00 new")});
    bool ok = true;
    if (operation == QLatin1String("save"))
        ok = groups().saveGroup(QStringLiteral("n"), recordsOf(grid));
    else if (operation == QLatin1String("replace"))
        ok = groups().replaceGroup(QStringLiteral("g"), recordsOf(grid));
    else
        ok = groups().deleteGroup(QStringLiteral("g"));
    // Every case must fail, and the message must begin with the store's fixed error prefix and
    // carry the underlying text.
    QVERIFY(!ok);
    QVERIFY2(groups().errorString().startsWith(QStringLiteral("数据库出错：")),
             qPrintable(groups().errorString()));
    QVERIFY(groups().errorString().contains(QStringLiteral("injected")));

    // Nothing is half done: g keeps its old rows, n has none, the listing is unchanged, and baocun
    // still holds exactly the four rows of g and h.
    QCOMPARE(storedRows(QStringLiteral("g")), rowsBefore);
    QCOMPARE(storedRows(QStringLiteral("n")), QStringList());
    QCOMPARE(groups().listGroups(), listBefore);
    QCOMPARE(m_store->value(QStringLiteral("SELECT count(*) FROM baocun")).toInt(), 4);

    // The store stays usable once the fault is gone.
    m_store->removeFailure(table);
    // replaceGroup then writes all four new rows.
    QVERIFY(groups().replaceGroup(QStringLiteral("g"), recordsOf(grid)));
    QCOMPARE(storedRows(QStringLiteral("g")).size(), 4);
}

void TestGroupStore::closedStoreRefusesEverything()
{
    // The fixture's database is never opened here.
    StoreFixture unopened;
    GroupStore store(*unopened.db);
    BellGrid grid;
    fillRows(grid, {QStringLiteral("08:00 x")});
    const QString unavailable = QStringLiteral("数据库不可用。");
    // Writing calls fail and leave the fixed unavailable message; querying calls return
    // std::nullopt instead of an answer.
    QVERIFY(!store.saveGroup(QStringLiteral("g"), recordsOf(grid)));
    QCOMPARE(store.errorString(), unavailable);
    QVERIFY(!store.replaceGroup(QStringLiteral("g"), recordsOf(grid)));
    QCOMPARE(store.errorString(), unavailable);
    QVERIFY(!store.deleteGroup(QStringLiteral("g")));
    QCOMPARE(store.compareGroups(QStringLiteral("a"), QStringLiteral("b")), std::nullopt);
    QCOMPARE(store.listGroups(), std::nullopt);
    QCOMPARE(store.groupExists(QStringLiteral("g")), std::nullopt);
    BellGrid empty;
    // Loading reports Failed, not NotStored, and leaves the grid empty.
    QCOMPARE(loadInto(store, QStringLiteral("g"), empty), GroupStore::LoadResult::Failed);
    QCOMPARE(store.errorString(), unavailable);
    QVERIFY(empty.isEmpty());
    // None of the refused calls created the database file.
    QVERIFY(!QFile::exists(unopened.path()));
}

// Runs the tests without a GUI application object. The moc include is needed because the Q_OBJECT
// class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestGroupStore)
#include "tst_groupstore.moc"
