/*
 * Runs the dbtool executable as a child process and checks its exit codes, its output and the rows
 * it leaves in encrypted databases, which are read back through CipherFixture. All slots share one
 * temporary directory and run in declaration order, so later tests rely on earlier ones: addPerson
 * and listsReports need the personal.db made by createsPersonalDatabase, and listsReports expects
 * "Bert Olsen" to be person 1 and needs the parameters.db written by createsSampleParameters.
 * tool() is the single way the slots start the binary.
 */
#include "cipherfixture.h"
#include "testpaths.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

class TestDbTool : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void createsPersonalDatabase();
    void addPerson_data();
    void addPerson();
    void createsSampleParameters();
    void rejectsBadParameterFile_data();
    void rejectsBadParameterFile();
    void listsReports();
    void unknownCommand();

private:
    // Returns the tool's exit code, or -100 if it runs past 60 seconds and -101 if it crashes;
    // neither can match the 0, 1 or 2 the tests expect. Stdout and stderr are captured only when a
    // pointer is given.
    int tool(const QStringList& args, QString* out = nullptr, QString* err = nullptr);
    QString path(const QString& name) const { return dir.filePath(name); }
    QTemporaryDir dir;
};

int TestDbTool::tool(const QStringList& args, QString* out, QString* err)
{
    QProcess process;
    process.start(testpaths::tool(QStringLiteral("ulvex-dbtool")), args);
    if (!process.waitForFinished(60000))
        return -100;
    if (out)
        *out = QString::fromUtf8(process.readAllStandardOutput());
    if (err)
        *err = QString::fromUtf8(process.readAllStandardError());
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -101;
}

void TestDbTool::initTestCase()
{
    // Checks the scratch directory and the built binary up front, so a missing executable fails
    // here and not as a puzzling exit code in every later test.
    QVERIFY(dir.isValid());
    QVERIFY(QFileInfo::exists(testpaths::tool(QStringLiteral("ulvex-dbtool"))));
}

void TestDbTool::createsPersonalDatabase()
{
    QCOMPARE(tool({"create-personal", path("personal.db")}), 0);
    QCOMPARE(CipherFixture::rows(path("personal.db"), QStringLiteral(
                 "SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite%' ORDER BY name;")),
             (QStringList{"Persons", "Reports", "Results"}));
    // The second run must also succeed, because the schema statements use CREATE TABLE IF NOT
    // EXISTS.
    QCOMPARE(tool({"create-personal", path("personal.db")}), 0); // existing tables stay
}

void TestDbTool::addPerson_data()
{
    QTest::addColumn<QStringList>("fields");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("man") << QStringList{"Bert Olsen", "1980-05-05", "Male", "180", "80.5"} << 0;
    QTest::newRow("woman") << QStringList{"Åsa", "2016-01-31", "Female", "120", "22"} << 0;
    // Month 13 makes QDate reject the date, so the tool returns 2 before it opens the database.
    QTest::newRow("bad date") << QStringList{"X", "1980-13-01", "Male", "180", "80"} << 2;
    QTest::newRow("bad height") << QStringList{"X", "1980-01-01", "Male", "tall", "80"} << 2;
    // With four fields the tool receives five arguments instead of six and returns usage's code 2.
    QTest::newRow("too few") << QStringList{"X", "1980-01-01", "Male", "180"} << 2;
}

void TestDbTool::addPerson()
{
    QFETCH(QStringList, fields);
    QFETCH(int, exitCode);
    // The row count is taken before the call, so a rejected input can be shown to have added
    // nothing.
    const QStringList before = CipherFixture::rows(path("personal.db"), QStringLiteral("SELECT count(*) FROM Persons;"));
    QString out;
    QCOMPARE(tool(QStringList{"add-person", path("personal.db")} + fields, &out), exitCode);
    if (exitCode != 0) {
        QCOMPARE(CipherFixture::rows(path("personal.db"), QStringLiteral("SELECT count(*) FROM Persons;")), before);
        return;
    }
    // On success the tool prints only the new id, so the trimmed output is the key of the inserted
    // row.
    const QString id = out.trimmed();
    QVERIFY(id.toUInt() > 0);
    // The fields come back unchanged, "80.5" included, because the tool binds them as given and
    // height and weight are TEXT columns.
    QCOMPARE(CipherFixture::rows(path("personal.db"), QStringLiteral(
                 "SELECT name, birthday, gender, height, weight FROM Persons WHERE id=%1;").arg(id)),
             QStringList{fields.join(QLatin1Char('|'))});
}

void TestDbTool::createsSampleParameters()
{
    QString out;
    QCOMPARE(tool({"create-parameters", path("parameters.db")}, &out), 0);
    QVERIFY(out.contains(QStringLiteral("43 parameters written")));
    QCOMPARE(CipherFixture::rows(path("parameters.db"), QStringLiteral(
                 "SELECT count(*) FROM Parameters WHERE min < max;")), QStringList{"43"});
    // The groups the scoring treats specially are present.
    QCOMPARE(CipherFixture::rows(path("parameters.db"), QStringLiteral(
                 "SELECT count(DISTINCT organid) FROM Parameters WHERE organid IN (15, 16, 17, 18, 25, 27, 28);")),
             QStringList{"7"});
    QCOMPARE(tool({"create-parameters", path("parameters.db")}), 1); // never overwrites
}

void TestDbTool::rejectsBadParameterFile_data()
{
    QTest::addColumn<QByteArray>("csv");
    QTest::newRow("min above max") << QByteArray("1,A,5,4,1,G\n");
    // Five fields split from the line fail the exact count of six.
    QTest::newRow("missing column") << QByteArray("1,A,1,2,1\n");
    QTest::newRow("duplicate id") << QByteArray("1,A,1,2,1,G\n1,B,1,2,1,G\n");
}

void TestDbTool::rejectsBadParameterFile()
{
    QFETCH(QByteArray, csv);
    // The data tag in the file name gives each case its own CSV and database file.
    const QString csvFile = path(QStringLiteral("bad-%1.csv").arg(QTest::currentDataTag()));
    QFile f(csvFile);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(csv);
    f.close();
    const QString db = path(QStringLiteral("bad-%1.db").arg(QTest::currentDataTag()));
    QString err;
    QCOMPARE(tool({"create-parameters", db, csvFile}, nullptr, &err), 1);
    QVERIFY(err.contains(QStringLiteral("line ")));
    // The table exists with zero rows: the schema is created before the transaction starts, and
    // only the inserts are rolled back.
    QCOMPARE(CipherFixture::rows(db, QStringLiteral("SELECT count(*) FROM Parameters;")), QStringList{"0"});
}

void TestDbTool::listsReports()
{
    QVERIFY(CipherFixture::cli(path("personal.db"), QStringLiteral(
        "INSERT INTO Reports (date, personid, score) VALUES ('2025-10-13_09-14-13', 1, 9741);"
        "INSERT INTO Results (value, reportid, parameterid, scale) VALUES ('1.234', 1, 40, 2);")));
    QString out;
    QCOMPARE(tool({"list-reports", path("personal.db"), path("parameters.db")}, &out), 0);
    // The person's name comes from the LEFT JOIN on Persons, and the expected text has two spaces
    // between each field.
    QVERIFY2(out.contains(QStringLiteral("Report 1  date 2025-10-13_09-14-13  person 1 (Bert Olsen)  score 9741")), qPrintable(out));
    // The name and range come from parameters.db, which is passed as the second argument.
    QVERIFY(out.contains(QStringLiteral("parameter 40  value 1.234  scale 2  Calcium [1.22 .. 1.53]")));
    QVERIFY(out.contains(QStringLiteral("1 reports")));
    // A results query that fails is an error, not a report without results.
    QVERIFY(CipherFixture::cli(path("personal.db"), QStringLiteral("DROP TABLE Results;")));
    QString err;
    // The second run passes no parameters.db; the report header is already written to stdout
    // before the results query fails.
    QCOMPARE(tool({"list-reports", path("personal.db")}, &out, &err), 1);
    QVERIFY2(err.contains(QStringLiteral("Results")), qPrintable(err));
}

void TestDbTool::unknownCommand()
{
    QString err;
    // An unknown command gets the usage text on stderr and exit code 2.
    QCOMPARE(tool({"frobnicate"}, nullptr, &err), 2);
    QVERIFY(err.contains(QStringLiteral("Usage: ulvex-dbtool")));
}

QTEST_GUILESS_MAIN(TestDbTool)
#include "tst_dbtool.moc"
