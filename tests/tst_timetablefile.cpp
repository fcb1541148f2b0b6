/*
 * Tests that TimetableFile writes lists of ExchangeGroup to .xlsx or .csv, reads them back
 * unchanged, and refuses bad or oversized input with specific Chinese messages. Workbooks from
 * another spreadsheet library come from a Python fixture script run through runPython, which can
 * also dump a written workbook as JSON for inspection. Every test keeps its files in the one
 * QTemporaryDir, m_dir, and path() builds names inside it. The file name's suffix picks the
 * format: isWorkbook decides it, and a CSV file holds a single group.
 */
#include "exchange/timetablefile.h"
#include "exchangefixture.h"
#include "testsupport.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace Korvale;
using namespace Qt::StringLiterals;
using Korvale::Test::awkwardGroup;
using Korvale::Test::exchangeRow;

namespace {

// Fixtures come from a spreadsheet library that is not ours.
bool runPython(const QString &command, const QString &file, QByteArray *output = nullptr)
{
    // The script path is built from the source tree, and the fixture command and the target file
    // are passed as its arguments.
    QProcess python;
    python.start(
        QStringLiteral("/usr/bin/python3"),
        {Korvale::Test::sourceDir() + QStringLiteral("/tests/fixtures/workbooks.py"), command, file});
    // A timeout after 120 s, a crash or a nonzero exit code all count as failure; the script's
    // stderr is then printed so that the failing test shows why.
    if (!python.waitForFinished(120000) || python.exitStatus() != QProcess::NormalExit ||
        python.exitCode() != 0) {
        qWarning("%s", python.readAllStandardError().constData());
        return false;
    }
    // output is filled only on success, and only when the caller asked for it.
    if (output)
        *output = python.readAllStandardOutput();
    return true;
}

// Flattens each row to its time followed by seven period and sound pairs, joined by '|', so a time
// of 12:00 with no period and the sound 午休 becomes "12:00||午休".
QStringList rowTexts(const ExchangeGroup &group)
{
    QStringList rows;
    for (const RowRecord &record : group.rows) {
        QStringList cells{record.time};
        for (size_t w = 0; w < 7; ++w)
            cells << record.periods[w] << record.sounds[w];
        // Trailing empty cells are dropped, so a row reads the same however many blank columns the
        // reader fills in.
        while (!cells.isEmpty() && cells.last().isEmpty())
            cells.removeLast();
        rows << cells.join(QLatin1Char('|'));
    }
    return rows;
}

} // namespace

class TestTimetableFile : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Test mode points the standard locations at test paths, so the readers and writers never
        // touch the user's own files.
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(m_dir.isValid());
    }

    void roundTrip_data();
    void roundTrip();
    void workbookCellsAreText();
    void foreignWorkbook();
    void inlineStringsAndEscapes();
    void badFiles_data();
    void badFiles();
    void failedWriteKeepsTheOldFile();
    void boundedWhileReading_data();
    void boundedWhileReading();

private:
    QString path(const QString &name) const { return m_dir.filePath(name); }
    QTemporaryDir m_dir;
};

void TestTimetableFile::roundTrip_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<int>("groupCount");
    // xlsx takes all three groups and csv only the first, because a CSV file holds one group.
    QTest::newRow("xlsx") << "往返.xlsx" << 3;
    QTest::newRow("csv") << "往返.csv" << 1;
}

void TestTimetableFile::roundTrip()
{
    QFETCH(QString, fileName);
    QFETCH(int, groupCount);

    // Names that clash as sheet names still come back whole from the first line.
    const std::vector<ExchangeGroup> all{
        awkwardGroup(), {u"a/b"_s, {exchangeRow(9, 0, {u"x"_s})}}, {u"A_B"_s, {}}};
    const std::vector<ExchangeGroup> groups(all.begin(), all.begin() + groupCount);
    TimetableFile file;
    QVERIFY2(file.write(path(fileName), groups), qPrintable(file.errorString()));
    const auto back = file.read(path(fileName));
    QVERIFY2(back, qPrintable(file.errorString()));
    QCOMPARE(back->size(), groups.size());
    for (size_t g = 0; g < groups.size(); ++g) {
        QCOMPARE((*back)[g].name, groups[g].name);
        QCOMPARE(rowTexts((*back)[g]), rowTexts(groups[g]));
        // The text comparison gives a readable diff on failure, and == then covers fields that
        // rowTexts leaves out, such as timeValue.
        QVERIFY((*back)[g] == groups[g]);
    }
}

void TestTimetableFile::workbookCellsAreText()
{
    const QString file = path(u"文字.xlsx"_s);
    TimetableFile writer;
    // "abc" and "ABC" clash as sheet names, so the second one is expected back as "ABC(2)".
    QVERIFY(writer.write(file, {awkwardGroup(), {u"abc"_s, {}}, {u"ABC"_s, {}}}));
    QByteArray output;
    // The dump is a JSON object keyed by sheet name: each row is an array of cells, and each cell
    // is a [type, value] pair.
    QVERIFY(runPython(u"dump"_s, file, &output));
    const QJsonObject sheets = QJsonDocument::fromJson(output).object();
    QCOMPARE(sheets.keys().size(), 3);
    QVERIFY(sheets.contains(u"abc"_s) && sheets.contains(u"ABC(2)"_s));
    // awkwardGroup's sheet is looked up by the first 31 characters of its name.
    const QJsonArray rows = sheets.value(awkwardGroup().name.left(31)).toArray();
    // Two leading lines, the first of which carries the group name in its second cell, come before
    // the four data rows of awkwardGroup.
    QCOMPARE(rows.size(), 2 + 4);
    QCOMPARE(rows.at(0).toArray().at(1).toArray().at(1).toString(), awkwardGroup().name);
    const QJsonArray first = rows.at(2).toArray();
    QCOMPARE(first.at(0).toArray().at(1).toString(), u"08:00"_s);
    // Text that looks like a formula is stored as a string, and the loop below requires type "s"
    // for every cell that has a value.
    QCOMPARE(first.at(8).toArray().at(1).toString(), u"=SUM(A1:A2)"_s);
    for (const QJsonValue &row : rows) {
        for (const QJsonValue &cell : row.toArray()) {
            const QJsonArray typed = cell.toArray();
            if (!typed.at(1).isNull())
                QCOMPARE(typed.at(0).toString(), u"s"_s);
        }
    }
}

void TestTimetableFile::foreignWorkbook()
{
    const QString file = path(u"外来.xlsx"_s);
    // This workbook is made by the spreadsheet library, not by TimetableFile.
    QVERIFY(runPython(u"foreign"_s, file));
    TimetableFile reader;
    const auto groups = reader.read(file);
    QVERIFY2(groups, qPrintable(reader.errorString()));
    QCOMPARE(groups->size(), size_t(2));
    QCOMPARE(groups->at(0).name, u"冬季作息"_s);
    QCOMPARE(rowTexts(groups->at(0)),
             (QStringList{u"08:00|第一节|上课|2"_s, u"07:45|早读"_s, u"12:00||午休"_s}));
    // The numeric value for 12:00 is checked as 720.0, which is 12 × 60.
    QCOMPARE(groups->at(0).rows.at(2).timeValue, 720.0);
    // No name line: the sheet names the group.
    QCOMPARE(groups->at(1).name, u"夏季"_s);
    QCOMPARE(rowTexts(groups->at(1)), QStringList{u"13:30|第五节|下课"_s});
}

void TestTimetableFile::inlineStringsAndEscapes()
{
    const QString file = path(u"行内.xlsx"_s);
    QVERIFY(runPython(u"inline"_s, file));
    TimetableFile reader;
    const auto groups = reader.read(file);
    QVERIFY2(groups, qPrintable(reader.errorString()));
    QCOMPARE(groups->size(), size_t(1));
    QCOMPARE(groups->at(0).name, u"行内"_s);
    // The second pair's period keeps the carriage return that was decoded from the workbook's
    // escaped form.
    QCOMPARE(rowTexts(groups->at(0)), (QStringList{u"09:05|||a\r b"_s, u"10:00|2"_s}));
}

void TestTimetableFile::badFiles_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("message");

    // A valid workbook to cut short, and one whose third line holds 25:00.
    const QString good = path(u"good.xlsx"_s);
    ExchangeGroup late{u"晚"_s, {exchangeRow(8, 0), exchangeRow(9, 0)}};
    QVERIFY(TimetableFile().write(good, {late}));
    QFile goodFile(good);
    QVERIFY(goodFile.open(QIODevice::ReadOnly));
    const QByteArray whole = goodFile.readAll();
    late.rows.front().time = u"25:00"_s;
    const QString wrong = path(u"wrong.xlsx"_s);
    QVERIFY(TimetableFile().write(wrong, {late}));
    QFile wrongFile(wrong);
    QVERIFY(wrongFile.open(QIODevice::ReadOnly));

    QTest::newRow("25:00 in a sheet")
        << "a.xlsx" << wrongFile.readAll() << "工作表“晚”第 3 行：时间“25:00”无效";
    // Half of a valid workbook's bytes cut the zip archive short.
    QTest::newRow("truncated zip") << "b.xlsx" << whole.left(whole.size() / 2) << "文件“b.xlsx”已损坏";
    QTest::newRow("empty xlsx") << "c.xlsx" << QByteArray() << "文件“c.xlsx”已损坏";
    // The .xlsx suffix makes this CSV text be read as a workbook, so it is reported as damaged
    // rather than parsed; the .txt suffix is refused outright.
    QTest::newRow("text named xlsx") << "d.xlsx" << QByteArray("08:00,a\n") << "已损坏";
    QTest::newRow("other suffix") << "e.txt" << QByteArray("08:00,a\n") << "只能导入";
    QStringList many;
    for (int i = 0; i < 12; ++i)
        many << u"25:%1"_s.arg(i);
    QTest::newRow("many problems")
        << "f.csv" << many.join(u'\n').toUtf8()
        << "第 10 行：时间“25:9”无效，应为 0:00 至 23:59 之间的时和分。\n……共 12 处问题。";
}

void TestTimetableFile::badFiles()
{
    QFETCH(QString, fileName);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, message);

    // The row's bytes are written under its file name, and reading must then fail with the
    // expected fragment in errorString.
    QFile file(path(fileName));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();
    TimetableFile reader;
    QVERIFY(!reader.read(file.fileName()));
    QVERIFY2(reader.errorString().contains(message), qPrintable(reader.errorString()));
}

void TestTimetableFile::failedWriteKeepsTheOldFile()
{
    const QString target = path(u"keep.xlsx"_s);
    TimetableFile file;
    QVERIFY(file.write(target, {{u"旧"_s, {exchangeRow(8, 0)}}}));
    const QFileInfo before(target);
    // Appending a path to an existing file makes it a directory that cannot exist, so this write
    // has to fail.
    QVERIFY(!file.write(target + u"/missing/x.xlsx"_s, {{u"新"_s, {}}}));
    QVERIFY(!file.errorString().isEmpty());
    // Two groups cannot go into one CSV file; nothing is written.
    QVERIFY(!file.write(path(u"two.csv"_s), {{u"a"_s, {}}, {u"b"_s, {}}}));
    QVERIFY(!QFile::exists(path(u"two.csv"_s)));
    // The old file keeps its size, and no file with ".keep" in its name is left in the directory.
    QCOMPARE(QFileInfo(target).size(), before.size());
    QCOMPARE(QDir(m_dir.path()).entryList(QDir::Hidden | QDir::Files).filter(u".keep"_s), QStringList());
}

void TestTimetableFile::boundedWhileReading_data()
{
    QTest::addColumn<QString>("fileName");
    // CSV bytes, or the fixture command that makes the workbook.
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("refusal");
    QTest::addColumn<int>("groups");
    QTest::addColumn<int>("rows");

    // Row n gets the time n/60%24 : n%60 with the minutes padded to two digits, so n = 61 gives
    // "1:01,a". The bytes in between follow every row.
    auto rows = [](int count, const QByteArray &between = {}) {
        QByteArray lines;
        for (int n = 0; n < count; ++n)
            lines +=
                QStringLiteral("%1:%2,a\n").arg(n / 60 % 24).arg(n % 60, 2, 10, QLatin1Char('0')).toUtf8() +
                between;
        return lines;
    };
    // What follows the last row a group can hold is never read: an open quote and bytes of
    // no encoding there would give other messages.
    const QByteArray unreadable("\"never closed\xFF\xFE\n");
    QTest::newRow("4681 rows, blank lines between")
        << "a.csv" << rows(4681, QByteArray("\n ,, \n,\n")) << QString() << 1 << 4681;
    QTest::newRow("4682 rows") << "b.csv" << rows(4682) + unreadable << "第 4682 行：超过了 4681 行" << 0
                               << 0;
    QTest::newRow("4682 rows after a name and a header")
        << "c.csv" << QByteArray("铃声组,甲\n时间\n") + rows(4682) + unreadable
        << "第 4684 行：超过了 4681 行" << 0 << 0;
    QTest::newRow("blank lines only") << "d.csv" << QByteArray(200000, '\n') << "第 1 行：没有内容" << 0 << 0;
    QTest::newRow("commas only") << "e.csv" << QByteArray(1000000, ',') << "第 1 行：没有内容" << 0 << 0;
    // Empty cells past the layout are ignored. Text at the 16th column is refused instead,
    // counting every column: "8:00,a" is 2, plus 14 commas and 1000 commas, giving 1016.
    QTest::newRow("empty cells past the layout")
        << "f.csv" << QByteArray("8:00,a") + QByteArray(100000, ',') + "\n"
        << QString() << 1 << 1;
    QTest::newRow("text in the 16th column")
        << "g.csv" << QByteArray("8:00,a") + QByteArray(14, ',') + "x" + QByteArray(1000, ',') + "y\n"
        << "第 1 行：有 1016 列，超过了格式的 15 列" << 0 << 0;
    QTest::newRow("a cell of 100000 characters") << "h.csv"
                                                 << "8:00," + QString(100000, QChar(0x94C3)).toUtf8() + "\n"
                                                 << "第 1 行第 2 列：文字有 100000 个字" << 0 << 0;
    // For .xlsx rows the bytes name a fixture command; "shared" must give eight groups of one row
    // each.
    QTest::newRow("one part named by eight sheets")
        << "i.xlsx" << QByteArray("shared") << QString() << 8 << 1;
    QTest::newRow("stated size too small") << "j.xlsx" << QByteArray("understated") << "已损坏" << 0 << 0;
    QTest::newRow("stated size too large")
        << "k.xlsx" << QByteArray("overstated") << "解压后超过 64 MB" << 0 << 0;
    QTest::newRow("text in the last column of a sheet")
        << "l.xlsx" << QByteArray("wide") << "工作表“表”第 2 行：有 16384 列" << 0 << 0;
    QTest::newRow("4682 rows in a sheet")
        << "m.xlsx" << QByteArray("long") << "工作表“长”第 9363 行：超过了 4681 行" << 0 << 0;
}

void TestTimetableFile::boundedWhileReading()
{
    QFETCH(QString, fileName);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, refusal);
    QFETCH(int, groups);
    QFETCH(int, rows);

    const QString file = path(fileName);
    // isWorkbook decides whether bytes is a fixture command or the contents of the file.
    if (TimetableFile::isWorkbook(file)) {
        QVERIFY(runPython(QString::fromLatin1(bytes), file));
    } else {
        QFile csv(file);
        QVERIFY(csv.open(QIODevice::WriteOnly));
        csv.write(bytes);
    }
    TimetableFile reader;
    const auto read = reader.read(file);
    if (!refusal.isEmpty()) {
        QVERIFY(!read);
        QVERIFY2(reader.errorString().contains(refusal), qPrintable(reader.errorString()));
        // A quote (引号) or encoding (编码) message would mean the reader had gone past the limit.
        QVERIFY2(!reader.errorString().contains(u"引号"_s) && !reader.errorString().contains(u"编码"_s),
                 qPrintable(reader.errorString()));
        return;
    }
    QVERIFY2(read, qPrintable(reader.errorString()));
    QCOMPARE(int(read->size()), groups);
    for (const ExchangeGroup &group : *read)
        QCOMPARE(int(group.rows.size()), rows);
}

QTEST_GUILESS_MAIN(TestTimetableFile)
#include "tst_timetablefile.moc"
