/*
 * Tests the exchange of bell groups through CSV files and the database. It covers writing and
 * reading back a group, reading files saved by other tools in GB18030 or UTF-8, the error messages
 * for broken files, time parsing, spreadsheet sheet names, and storing several imported groups in
 * one step. Each import test writes raw bytes to a file in `m_dir`, reads it with `CsvReader` into
 * a `SheetTable`, and then turns that table into an `ExchangeGroup` with `SheetValidator::read`.
 * Fixtures supply a group with awkward contents and a temporary database.
 */
#include "exchange/csvreader.h"
#include "exchange/csvwriter.h"
#include "exchange/sheetnames.h"
#include "exchange/sheetvalidator.h"
#include "exchangefixture.h"
#include "store/groupstore.h"
#include "storefixture.h"

#include <QStandardPaths>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QTest>

using namespace Korvale;
using namespace Qt::StringLiterals;
using Korvale::Test::awkwardGroup;
using Korvale::Test::exchangeRow;

namespace {

QString header()
{
    // The time column followed by a period column and a sound column for each of the seven
    // weekdays, 15 columns in all; the column-count error below counts against this.
    return QStringLiteral("时间,星期日节次,星期日铃声,星期一节次,星期一铃声,星期二节次,星期二铃声,星期三节次,"
                          "星期三铃声,星期四节次,星期四铃声,星期五节次,星期五铃声,星期六节次,星期六铃声");
}

} // namespace

class TestExchange : public QObject
{
    Q_OBJECT

private slots:
    // Qt's test mode redirects the standard locations away from the real user's folders.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void csvRoundTrip();
    void csvKeepsFormulaTextsAsText();
    void foreignCsv_data();
    void foreignCsv();
    void badCsv_data();
    void badCsv();
    void times_data();
    void times();
    void sheetNames_data();
    void sheetNames();
    void storesImportedGroupsTogether();

private:
    // Writes bytes to a file named name in a fresh folder and reads it back as one group.
    std::optional<ExchangeGroup> importBytes(const QString &name, const QByteArray &bytes, QString &error)
    {
        // When writing fails, `error` is left untouched and no group is returned; validation
        // errors are joined one per line.
        const QString path = m_dir.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            return std::nullopt;
        file.close();
        CsvReader reader;
        const std::optional<SheetTable> table = reader.readFile(path);
        if (!table) {
            error = reader.errorString();
            return std::nullopt;
        }
        QStringList errors;
        auto group = SheetValidator::read(*table, errors);
        error = errors.join(QLatin1Char('\n'));
        return group;
    }

    QTemporaryDir m_dir;
};

void TestExchange::csvRoundTrip()
{
    const ExchangeGroup group = awkwardGroup();
    const QString path = m_dir.filePath(QStringLiteral("往返.csv"));
    CsvWriter writer;
    QVERIFY2(writer.write(path, group), qPrintable(writer.errorString()));

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Pins the exact leading bytes up to the first comma, so both the encoding marker and the
    // first field the writer emits are checked.
    QVERIFY(file.readAll().startsWith("\xEF\xBB\xBF\xE9\x93\x83\xE5\xA3\xB0\xE7\xBB\x84,"));

    CsvReader reader;
    const auto table = reader.readFile(path);
    QVERIFY2(table, qPrintable(reader.errorString()));
    QStringList errors;
    const auto back = SheetValidator::read(*table, errors);
    QVERIFY2(back, qPrintable(errors.join(QLatin1Char('\n'))));
    QCOMPARE(back->name, group.name);
    QCOMPARE(back->rows.size(), group.rows.size());
    // Rows are compared in order, so the reader must keep the order in which the writer wrote
    // them.
    for (size_t r = 0; r < group.rows.size(); ++r)
        QCOMPARE(back->rows[r], group.rows[r]);
}

void TestExchange::csvKeepsFormulaTextsAsText()
{
    // A text that starts with '=', '\'' or '-' gets a leading apostrophe so spreadsheet programs
    // keep it as text. A comma still forces quoting after the prefix. A '=' that is not the first
    // character, or a time, is left alone.
    QCOMPARE(CsvWriter::field(QStringLiteral("=1+1")), QStringLiteral("'=1+1"));
    QCOMPARE(CsvWriter::field(QStringLiteral("'a")), QStringLiteral("''a"));
    QCOMPARE(CsvWriter::field(QStringLiteral("-1,2")), QStringLiteral("\"'-1,2\""));
    QCOMPARE(CsvWriter::field(QStringLiteral("a=b")), QStringLiteral("a=b"));
    QCOMPARE(CsvWriter::field(QStringLiteral("08:00")), QStringLiteral("08:00"));
}

void TestExchange::foreignCsv_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("rows");

    // The first data row has only three fields, and the second has the full width plus extra empty
    // trailing ones; both are accepted. `8:00` comes back zero-padded as `08:00`.
    const QString text = QStringLiteral("铃声组,冬季作息\r\n") + header() +
                         QStringLiteral("\r\n8:00,第一节,上课\r\n07:45,早读,预,,,,,,,,,,,,,,,\r\n");
    const QStringList rows{QStringLiteral("08:00 第一节 上课"), QStringLiteral("07:45 早读 预")};

    QStringEncoder gb18030("GB18030");
    const QByteArray gbBytes = gb18030.encode(text);
    QVERIFY(!gb18030.hasError());
    QTest::newRow("GB18030") << "gb.csv" << gbBytes << "冬季作息" << rows;
    QTest::newRow("UTF-8 with BOM") << "bom.csv" << QByteArray("\xEF\xBB\xBF") + text.toUtf8() << "冬季作息"
                                    << rows;
    QTest::newRow("UTF-8, LF only") << "lf.csv" << text.toUtf8().replace("\r\n", "\n") << "冬季作息" << rows;
    // Saved again by a spreadsheet program: no name line, so the file names the group.
    const QString noName = text.section(QStringLiteral("\r\n"), 1);
    QTest::newRow("no name line") << "夏季.csv" << QByteArray(gb18030.encode(noName)) << "夏季" << rows;
    // With no name line and no header, the file name without `.csv` names the group. The blank
    // line is skipped, a missing sound becomes an empty text, and `0.75` is read as a fraction of
    // a day: 0.75 × 1440 = 1080 minutes, which is 18:00.
    QTest::newRow("no header either") << "只有行.csv" << QByteArray("8:00,a\n\n0.75,b,c\n") << "只有行"
                                      << QStringList{QStringLiteral("08:00 a "), QStringLiteral("18:00 b c")};
}

void TestExchange::foreignCsv()
{
    QFETCH(QString, fileName);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, name);
    QFETCH(QStringList, rows);

    QString error;
    const auto group = importBytes(fileName, bytes, error);
    QVERIFY2(group, qPrintable(error));
    QCOMPARE(group->name, name);
    QStringList got;
    for (const RowRecord &record : group->rows) {
        got << record.time + QLatin1Char(' ') + record.periods[0] + QLatin1Char(' ') + record.sounds[0];
        // The numeric time must match the text: for `07:45`, 60 × 7 + 45 = 465.
        QCOMPARE(record.timeValue, 60.0 * record.time.left(2).toInt() + record.time.right(2).toInt());
    }
    QCOMPARE(got, rows);
}

void TestExchange::badCsv_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("message");

    const QByteArray start = QStringLiteral("铃声组,甲\n").toUtf8() + header().toUtf8() + "\n08:00,a\n";
    QTest::newRow("25:00") << start + "25:00,b\n"
                           << "第 4 行：时间“25:00”无效";
    QTest::newRow("8:60") << start + "8:60,b\n"
                          << "第 4 行：时间“8:60”无效";
    QTest::newRow("empty time") << start + ",b\n"
                                << "第 4 行：时间“”无效";
    // `09:00`, 15 commas and `x` make 16 fields, one more than the header's 15.
    QTest::newRow("too many columns") << start + "09:00" + QByteArray(15, ',') + "x\n"
                                      << "第 4 行：有 16 列";
    QTest::newRow("201 characters") << start + "09:00," + QString(201, QChar(0x4E00)).toUtf8() + "\n"
                                    << "第 4 行第 2 列：文字有 201 个字";
    QTest::newRow("long name") << "铃声组," + QByteArray(201, 'n') + "\n"
                               << "第 1 行第 2 列";
    QTest::newRow("open quote") << start + "09:00,\"never closed\n10:00\n"
                                << "第 4 行：引号没有结束";
    QTest::newRow("empty file") << QByteArray() << "第 1 行：没有内容";
    QTest::newRow("blank lines only") << QByteArray(",,\r\n\r\n") << "第 1 行：没有内容";
    QTest::newRow("neither UTF-8 nor GB18030") << QByteArray("08:00,\xFF\xFE\xFF\n") << "编码无法识别";
}

void TestExchange::badCsv()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, message);

    QString error;
    QVERIFY(!importBytes(QStringLiteral("bad.csv"), bytes, error));
    QVERIFY2(error.contains(message), qPrintable(error));
    // Every error message must also name the file it came from.
    QVERIFY2(error.contains(QStringLiteral("文件“bad.csv”")), qPrintable(error));
}

void TestExchange::times_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("minutes");

    QTest::newRow("8:00") << "8:00" << 480;
    QTest::newRow("08:05") << "08:05" << 485;
    QTest::newRow("23:59:00") << "23:59:00" << 1439;
    QTest::newRow("spaces") << " 7:30 " << 450;
    // Fractions are multiplied by 1440 minutes: 0.33333333333333331 × 1440 rounds to 480, which is
    // 08:00.
    QTest::newRow("fraction of a day") << "0.33333333333333331" << 480;
    QTest::newRow("noon") << "0.5" << 720;
    QTest::newRow("midnight") << "0" << 0;
    QTest::newRow("24:00") << "24:00" << -1;
    // Minutes need two digits, and seconds are accepted only when they are zero.
    QTest::newRow("8:5") << "8:5" << -1;
    QTest::newRow("with seconds") << "08:00:30" << -1;
    QTest::newRow("a whole day") << "1" << -1;
    // 0.9999999 × 1440 = 1439.99986, which rounds to 1440, a whole day, and is rejected just like
    // `1` or `24:00`.
    QTest::newRow("rounds to a whole day") << "0.9999999" << -1;
    QTest::newRow("negative") << "-0.1" << -1;
    QTest::newRow("full-width digits") << "８:00" << -1;
    QTest::newRow("text") << "第一节" << -1;
}

void TestExchange::times()
{
    QFETCH(QString, text);
    QFETCH(int, minutes);
    QCOMPARE(SheetValidator::minutesOf(text).value_or(-1), minutes);
}

void TestExchange::sheetNames_data()
{
    QTest::addColumn<QStringList>("groups");
    QTest::addColumn<QStringList>("sheets");

    QTest::newRow("valid names stay")
        << QStringList{u"冬季"_s, u"Summer"_s} << QStringList{u"冬季"_s, u"Summer"_s};
    // Each of the seven characters that sheet names forbid becomes '_'.
    QTest::newRow("forbidden characters") << QStringList{u"a/b:c[d]*?\\"_s} << QStringList{u"a_b_c_d____"_s};
    QTest::newRow("same regardless of case")
        << QStringList{u"abc"_s, u"ABC"_s, u"Abc"_s} << QStringList{u"abc"_s, u"ABC(2)"_s, u"Abc(3)"_s};
    const QString longName = QString(40, QChar(0x94C3));
    QTest::newRow("too long, twice") << QStringList{longName, longName}
                                     << QStringList{longName.left(31), longName.left(28) + u"(2)"_s};
    QTest::newRow("apostrophes at the ends")
        << QStringList{u"'a'"_s, u"'"_s} << QStringList{u"a"_s, u"铃声组"_s};
    QTest::newRow("reserved") << QStringList{u"History"_s} << QStringList{u"History(2)"_s};
    QTest::newRow("clash after shortening")
        << QStringList{QString(31, u'x') + u"1"_s, QString(31, u'x') + u"2"_s}
        << QStringList{QString(31, u'x'), QString(28, u'x') + u"(2)"_s};
}

void TestExchange::sheetNames()
{
    QFETCH(QStringList, groups);
    QFETCH(QStringList, sheets);
    const QStringList names = SheetNames::forGroups(groups);
    QCOMPARE(names, sheets);
    // Whatever `forGroups` produces must also pass `isValid`.
    for (const QString &name : names)
        QVERIFY2(SheetNames::isValid(name), qPrintable(name));
}

void TestExchange::storesImportedGroupsTogether()
{
    Test::StoreFixture store;
    QVERIFY(store.db->open());
    GroupStore groups(*store.db);

    const ExchangeGroup awkward = awkwardGroup();
    ExchangeGroup second{QStringLiteral("乙"), {exchangeRow(9, 0, {QStringLiteral("x")})}};
    QVERIFY2(groups.saveGroups({awkward, second}), qPrintable(groups.errorString()));
    QCOMPARE(groups.listGroups().value(), (QStringList{awkward.name, QStringLiteral("乙")}));
    // Rows are stored in the file's order; loading sorts them by time.
    QCOMPARE(store.sql(QStringLiteral("SELECT shijian FROM baocun WHERE lingshengzu = ? ORDER BY id"),
                       {awkward.name}),
             (QVariantList{u"08:00"_s, u"07:05"_s, u"00:00"_s, u"23:59"_s}));
    const auto rows = groups.groupRows(awkward.name);
    QVERIFY(rows);
    QCOMPARE(rows->size(), awkward.rows.size());
    // Sorted by time, the stored rows become 00:00, 07:05, 08:00, 23:59, so the first row given
    // (08:00) lands at index 2.
    QCOMPARE(rows->at(2), awkward.rows.front());

    // One stored name refuses the whole import.
    ExchangeGroup third{QStringLiteral("丙"), {exchangeRow(10, 0)}};
    // 乙 is already stored, so the whole call fails and 丙 is not saved either.
    QVERIFY(!groups.saveGroups({third, second}));
    QVERIFY(groups.errorString().contains(QStringLiteral("乙")));
    QCOMPARE(groups.listGroups().value().size(), 2);
    // Five rows remain, four from the awkward group and one from 乙, so nothing from the failed
    // import was written.
    QCOMPARE(store.value(QStringLiteral("SELECT count(*) FROM baocun")).toInt(), 5);
}

QTEST_GUILESS_MAIN(TestExchange)
#include "tst_exchange.moc"
