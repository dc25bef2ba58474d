/*
 * Tests the database singleton against real encrypted files in a temporary root: a shared
 * parameters.db, and personal.db files in folders that the settings' dynamic path selects.
 * initTestCase builds the files, moves the working directory three levels down so the relative
 * static path resolves to the root, and constructs the singleton while the log capture is live.
 * The slots then run in declaration order and share that one instance, so each test deletes the
 * rows it added and restores the folder it switched. Results are checked both through Database and
 * by reading the files directly through CipherFixture.
 */
#include "cipherfixture.h"
#include "config/settings.h"
#include "logcapture.h"
#include "storage/database.h"
#include "storage/personalfolder.h"
#include "storage/reportrows.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using spdlog::level::debug;
constexpr auto error = spdlog::level::err;
using spdlog::level::info;
using spdlog::level::trace;

namespace {
// Each entry is id, min, max and the organ group that the exclusion cases depend on: parameters 3
// and 7 sit in groups 16 and 28, and parameters 4 and 5 sit in groups 17 and 18.
const QList<CipherFixture::Parameter> sampleParameters{
    {1, 1.5, 2.5, 1},     {2, 10, 20, 15},    {3, 0.25, 0.75, 16},  {4, 3, 4, 17},
    {5, 100, 200, 18},    {6, 7, 8, 27},      {7, 7.5, 9.5, 28},    {8, 0.001, 0.002, 25},
    {70, 1, 2, 5},        {79, 1, 2, 6},
};
}

class TestDatabase : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void constructionLogs();
    void currentReportIdStartsEmpty();
    void personValues_data();
    void personValues();
    void createAndLookUpReport();
    void reportTransaction_data();
    void reportTransaction();
    void parameterExclusions_data();
    void parameterExclusions();
    void parameterRowsMatchShell();
    void insertResults();
    void insertResultsRejectsUnequalLists();
    void runQuery();
    void personalDirectory_data();
    void personalDirectory();
    void followsNewDynamicDirectory();
    void personalOpenFailures_data();
    void personalOpenFailures();
    void missingParametersDatabase();

private:
    // The personal.db path inside the folder `dir` under the temporary root, for example
    // root/p1/personal.db.
    QString personal(const QString& dir) const { return root.filePath(dir + "/personal.db"); }

    // Constructed with the object, before initTestCase creates the singleton, so the construction
    // messages checked in constructionLogs are captured; no test may clear it before that one
    // runs.
    LogCapture log;
    QTemporaryDir root;
    // Restored by the last slot so the process does not end inside the temporary tree.
    QString originalCwd;
    // The row id the fixture returned for Anna; several statements below also write id 1 for her,
    // as she is the first person in a fresh personal.db.
    quint32 anna = 0;
};

void TestDatabase::initTestCase()
{
    QVERIFY(root.isValid());
    QVERIFY(QDir(root.path()).mkpath(QStringLiteral("data/common")));
    QVERIFY(QDir(root.path()).mkpath(QStringLiteral("x/y/z")));
    QVERIFY(QDir(root.path()).mkpath(QStringLiteral("p1")));
    QVERIFY2(CipherFixture::createParameters(root.filePath(QStringLiteral("data/common/parameters.db")),
                                             sampleParameters),
             qPrintable(CipherFixture::lastError()));
    QVERIFY(CipherFixture::createPersonal(personal(QStringLiteral("p1"))));
    anna = CipherFixture::addPerson(personal(QStringLiteral("p1")), "Anna", "Female", "1990-02-03", "170", "60.5");
    QVERIFY(anna > 0);
    originalCwd = QDir::currentPath();
    // From x/y/z, "../../../data/common/parameters.db" resolves to the root's parameters file,
    // which is the relative path the construction log names.
    QVERIFY(QDir::setCurrent(root.filePath(QStringLiteral("x/y/z"))));
    Settings::instance().setDynamicDbPath(root.filePath(QStringLiteral("p1")));
    // Only touched for its constructor; opening both databases here is what the next slot
    // inspects.
    Database::instance();
}

void TestDatabase::constructionLogs()
{
    const QStringList all = log.messages();
    QVERIFY2(log.containsText(QStringLiteral("Supported SQL drivers: ")), qPrintable(all.join('\n')));
    QVERIFY(log.containsText(QStringLiteral("SQLITECIPHER")));
    QVERIFY(log.contains(debug, QStringLiteral("Opening static database file: ../../../data/common/parameters.db")));
    QVERIFY(log.contains(info, QStringLiteral("Parameters database has been opened successfully")));
    QVERIFY(log.contains(debug, QStringLiteral("Opening personal database file: ") + personal("p1")));
    QVERIFY(log.contains(trace, QStringLiteral("personal.db exists: true")));
    QVERIFY(log.contains(info, QStringLiteral("Database (dynamic) has been opened successfully")));
    QVERIFY(Database::instance().parametersOpen());
    QVERIFY(Database::instance().personalOpen(root.filePath(QStringLiteral("p1"))));
}

void TestDatabase::currentReportIdStartsEmpty()
{
    Database& db = Database::instance();
    QCOMPARE(db.currentReportId(), QString());
    db.setCurrentReportId(QStringLiteral("42"));
    QCOMPARE(db.currentReportId(), QStringLiteral("42"));
    // Put back to empty because the singleton outlives this slot.
    db.setCurrentReportId(QString());
}

void TestDatabase::personValues_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QStringList>("expected");
    const QString all = QStringLiteral("select name, gender, birthday, height, weight, mobilenumber, "
                                       "phonenumber, email, address from Persons where id=%1;");
    // The contact fields after the weight are what the fixture's addPerson stored; the test only
    // passes the first five.
    QTest::newRow("existing") << all.arg(1)
        << QStringList{"Anna", "Female", "1990-02-03", "170", "60.5", "+100", "200", "a@b.c", "Street 1"};
    // Every failure shape still yields nine entries, padded with empty strings, so callers can
    // index any column.
    QTest::newRow("no row") << all.arg(999) << QStringList(9, QString());
    QTest::newRow("fewer columns") << QStringLiteral("select name from Persons where id=1")
        << QStringList{"Anna", "", "", "", "", "", "", "", ""};
    QTest::newRow("bad statement") << QStringLiteral("select nothing from Nowhere") << QStringList(9, QString());
}

void TestDatabase::personValues()
{
    QFETCH(QString, sql);
    QFETCH(QStringList, expected);
    const QStringList values = Database::instance().personValues(sql);
    QCOMPARE(values.size(), 9);
    QCOMPARE(values, expected);
}

void TestDatabase::createAndLookUpReport()
{
    Database& db = Database::instance();
    const QString stamp = QStringLiteral("2025-10-13_09-14-13");
    QVERIFY(db.createNewReport(stamp, anna));
    // Rows come back as shell-style lines with fields joined by '|'; the first line here is the
    // only report's id.
    const QString id = CipherFixture::rows(personal("p1"), QStringLiteral("SELECT id FROM Reports;")).value(0);
    QVERIFY(!id.isEmpty());
    QCOMPARE(db.reportId(stamp, anna), id);
    // A lookup needs both the stamp and the person to match: a right stamp with another person, or
    // a stamp one second off, gives empty.
    QCOMPARE(db.reportId(stamp, anna + 1), QString());
    QCOMPARE(db.reportId(QStringLiteral("2025-10-13_09-14-14"), anna), QString());
    QCOMPARE(CipherFixture::rows(personal("p1"), QStringLiteral("SELECT id, date, personid, score FROM Reports;")),
             QStringList{QStringLiteral("%1|%2|%3|0").arg(id, stamp).arg(anna)});
    // Emptied so that reportTransaction's count starts from zero.
    QVERIFY(db.runQuery(QStringLiteral("DELETE FROM Reports")));
}

void TestDatabase::reportTransaction_data()
{
    QTest::addColumn<bool>("commit");
    QTest::addColumn<QString>("reports");
    QTest::newRow("committed") << true << "1";
    QTest::newRow("left by an early return") << false << "0";
}

void TestDatabase::reportTransaction()
{
    QFETCH(bool, commit);
    QFETCH(QString, reports);
    Database& db = Database::instance();
    {
        // The transaction lives only inside this block, so the row is rolled back at block end
        // unless commit ran first; the count below tells the two apart ("1" or "0").
        auto transaction = db.beginReport(root.filePath(QStringLiteral("p1")));
        QVERIFY(transaction.has_value());
        QVERIFY(ReportRows::insert(transaction->connection(), QStringLiteral("2025-10-13_09-14-13"), anna));
        if (commit)
            QVERIFY(transaction->commit());
    }
    QCOMPARE(CipherFixture::rows(personal("p1"), QStringLiteral("SELECT count(*) FROM Reports;")), QStringList{reports});
    // Nothing holds the file: the frontend's shell, which does not wait, can write.
    QVERIFY2(CipherFixture::cli(personal("p1"), QStringLiteral("DELETE FROM Reports;")),
             qPrintable(CipherFixture::lastError()));
}

void TestDatabase::parameterExclusions_data()
{
    QTest::addColumn<bool>("female");
    QTest::addColumn<QList<quint32>>("expected");
    // Worked example: men exclude groups 16 and 28, which drops parameters 3 and 7 from the ten
    // sample ids; women exclude 17 and 18, which drops 4 and 5.
    QTest::newRow("male: no groups 16, 28") << false << QList<quint32>{1, 2, 4, 5, 6, 8, 70, 79};
    QTest::newRow("female: no groups 17, 18") << true << QList<quint32>{1, 2, 3, 6, 7, 8, 70, 79};
}

void TestDatabase::parameterExclusions()
{
    QFETCH(bool, female);
    QFETCH(QList<quint32>, expected);
    QList<quint32> ids = Database::instance().parameterIds(female);
    // Sorted because only the set of ids is asserted, not the order the query returns.
    std::sort(ids.begin(), ids.end());
    QCOMPARE(ids, expected);
    QList<quint32> fromRows;
    for (const ParameterInfo& p : Database::instance().parameters(female))
        fromRows << p.id;
    std::sort(fromRows.begin(), fromRows.end());
    QCOMPARE(fromRows, expected);
}

void TestDatabase::parameterRowsMatchShell()
{
    // The same join written for the shell, with the male exclusions; parameters(false) must return
    // rows in exactly this order.
    const QStringList shell = CipherFixture::rows(
        root.filePath(QStringLiteral("data/common/parameters.db")),
        QStringLiteral("SELECT Parameters.id, OrganGroups.name_en, OrganGroups.id FROM OrganGroups "
                       "INNER JOIN Parameters on OrganGroups.id = Parameters.organid "
                       "WHERE OrganGroups.id != 16 and OrganGroups.id != 28;"));
    const QList<ParameterInfo> params = Database::instance().parameters(false);
    QCOMPARE(params.size(), shell.size());
    for (int i = 0; i < params.size(); ++i) {
        const ParameterInfo& p = params.at(i);
        QCOMPARE(QStringLiteral("%1|%2|%3").arg(p.id).arg(p.organGroupName).arg(p.organGroupId), shell.at(i));
        // Every id returned exists in sampleParameters, so the iterator is dereferenced without a
        // check; min and max are compared after narrowing to float, as ParameterInfo holds them.
        const auto source = std::find_if(sampleParameters.begin(), sampleParameters.end(),
                                         [&p](const auto& s) { return s.id == p.id; });
        QCOMPARE(p.min, static_cast<float>(source->min));
        QCOMPARE(p.max, static_cast<float>(source->max));
    }
    QCOMPARE(Database::instance().parameterIds(false).size(), params.size());
}

void TestDatabase::insertResults()
{
    Database& db = Database::instance();
    // The four lists are parallel, one result per index: value text, report id, parameter id and
    // scale.
    QVERIFY(db.insertResults({QStringLiteral("1.000"), QStringLiteral("12.345")},
                             {QStringLiteral("7"), QStringLiteral("7")},
                             {quint32(1), quint32(2)}, {qint32(0), qint32(3)}));
    QCOMPARE(CipherFixture::rows(personal("p1"), QStringLiteral(
                 "SELECT value, reportid, parameterid, scale FROM Results ORDER BY id;")),
             (QStringList{"1.000|7|1|0", "12.345|7|2|3"}));
    // Empty lists insert nothing and still count as success.
    QVERIFY(db.insertResults({}, {}, {}, {}));
    QVERIFY(db.runQuery(QStringLiteral("DELETE FROM Results")));
}

void TestDatabase::insertResultsRejectsUnequalLists()
{
    log.clear();
    QVERIFY(!Database::instance().insertResults({QStringLiteral("1.000")}, {}, {quint32(1)}, {0}));
    // The logged lengths follow argument order: values, reports, parameter ids, scales.
    QVERIFY(log.contains(error, QStringLiteral("Result lists differ in length: 1, 0, 1, 1")));
    // The mismatch is rejected before any row is written.
    QCOMPARE(CipherFixture::rows(personal("p1"), QStringLiteral("SELECT count(*) FROM Results;")),
             QStringList{"0"});
}

void TestDatabase::runQuery()
{
    log.clear();
    Database& db = Database::instance();
    const QString bad = QStringLiteral("update Nothing set x=1");
    QVERIFY(!db.runQuery(bad));
    QVERIFY(log.contains(debug, QStringLiteral("Running query: ") + bad));
    // An update that matches no row (no report has id 0) still succeeds; only a failing statement
    // returns false.
    QVERIFY(db.runQuery(QStringLiteral("update Reports set score=5 where id=0")));
}

void TestDatabase::personalDirectory_data()
{
    QTest::addColumn<QString>("dynamic");
    QTest::addColumn<QString>("expected");
    QTest::newRow("empty text") << QString() << QString();
    // Only the exact text "-1" means unset: a trailing blank or an empty string is passed through
    // as the folder unchanged.
    QTest::newRow("-1 and a blank") << QStringLiteral("-1 ") << QStringLiteral("-1 ");
    QTest::newRow("path as given") << QStringLiteral("/data/ü dir/") << QStringLiteral("/data/ü dir/");
    QTest::newRow("unset") << QStringLiteral("-1") << QStringLiteral("<frontend data folder>");
}

void TestDatabase::personalDirectory()
{
    QFETCH(QString, dynamic);
    QFETCH(QString, expected);
    const QString before = Settings::instance().dynamicDbPath();
    QCoreApplication::setApplicationName(QStringLiteral("Ulvexbackend"));
    Settings::instance().setDynamicDbPath(dynamic);
    const QString dir = PersonalFolder::fromSettings();
    // Restored right after the call so that a failed comparison cannot leave the wrong folder for
    // later slots.
    Settings::instance().setDynamicDbPath(before);
    if (dynamic != QLatin1String("-1")) {
        QCOMPARE(dir, expected);
        return;
    }
    const QString own = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    QVERIFY(own.endsWith(QStringLiteral("/Ulvexbackend")));
    // When unset, the folder is a sibling of the backend's own data location, named by the
    // settings' application name.
    QCOMPARE(QFileInfo(dir).fileName(), Settings::instance().applicationName());
    QCOMPARE(QFileInfo(dir).path(), QFileInfo(own).path());
}

void TestDatabase::followsNewDynamicDirectory()
{
    QVERIFY(QDir(root.path()).mkpath(QStringLiteral("p2")));
    QVERIFY(CipherFixture::createPersonal(personal("p2")));
    QVERIFY(CipherFixture::addPerson(personal("p2"), "Bert", "Male", "1970-01-01", "180", "80") > 0);
    QVERIFY(CipherFixture::addPerson(personal("p2"), "Carl", "Male", "1971-01-01", "181", "81") == 2);
    Database& db = Database::instance();
    const QString sql = QStringLiteral("select name from Persons where id=2");
    // p1 holds only Anna, so id 2 gives an empty name.
    QCOMPARE(db.personValues(sql).first(), QString());

    log.clear();
    Settings::instance().setDynamicDbPath(root.filePath(QStringLiteral("p2")));
    // Passing the folder makes the singleton reopen personal.db at p2, as the debug line confirms;
    // Carl is p2's second person.
    QCOMPARE(db.personValues(PersonalFolder::fromSettings(), sql).first(), QStringLiteral("Carl"));
    QVERIFY(log.contains(debug, QStringLiteral("Opening personal database file: ") + personal("p2")));
    QVERIFY(db.createNewReport(QStringLiteral("2025-01-01_00-00-00"), 2));
    QCOMPARE(CipherFixture::rows(personal("p2"), QStringLiteral("SELECT count(*) FROM Reports;")), QStringList{"1"});
    // The report went into p2, and p1 stays empty, so writes follow the newly opened file.
    QCOMPARE(CipherFixture::rows(personal("p1"), QStringLiteral("SELECT count(*) FROM Reports;")), QStringList{"0"});

    Settings::instance().setDynamicDbPath(root.filePath(QStringLiteral("p1")));
    QCOMPARE(db.personValues(PersonalFolder::fromSettings(), sql).first(), QString());
    // Going back to p1 reopens it: id 2 is absent again and Anna is found.
    QCOMPARE(db.personValues(QStringLiteral("select name from Persons where id=1")).first(), QStringLiteral("Anna"));
}

void TestDatabase::personalOpenFailures_data()
{
    QTest::addColumn<QString>("dir");
    QTest::addColumn<bool>("foreignKey");
    QTest::addColumn<QString>("errorText");
    QTest::newRow("missing directory") << QStringLiteral("absent/deeper") << false
                                       << QStringLiteral("unable to open database file");
    // The driver's own words: SQLite's text for a wrong key differs between versions.
    QTest::newRow("other key") << QStringLiteral("otherkey") << true
                               << QStringLiteral("Cannot open database: wrong key or not an encrypted database");
}

void TestDatabase::personalOpenFailures()
{
    QFETCH(QString, dir);
    QFETCH(bool, foreignKey);
    QFETCH(QString, errorText);
    if (foreignKey) {
        QVERIFY(QDir(root.path()).mkpath(dir));
        QVERIFY(CipherFixture::cliWithKey(personal(dir), QStringLiteral("another key"),
                                          QStringLiteral("CREATE TABLE Reports (id INTEGER PRIMARY KEY, date, personid, score);")));
    }
    log.clear();
    Database& db = Database::instance();
    Settings::instance().setDynamicDbPath(root.filePath(dir));
    // The failed open leaves no personal database: every call below must fail or return empty
    // results instead of using the previous file.
    QVERIFY(!db.personalOpen(PersonalFolder::fromSettings()));
    QVERIFY(log.contains(error, QStringLiteral("Couldn't open the personal.db")));
    QVERIFY2(log.containsText(errorText), qPrintable(log.messages().join('\n')));
    QVERIFY(!db.createNewReport(QStringLiteral("2025-01-01_00-00-00"), 1));
    QCOMPARE(db.reportId(QStringLiteral("2025-01-01_00-00-00"), 1), QString());
    QCOMPARE(db.personValues(QStringLiteral("select name from Persons where id=1")), QStringList(9, QString()));
    QVERIFY(!db.insertResults({QStringLiteral("1.000")}, {QStringLiteral("1")}, {quint32(1)}, {0}));
    QVERIFY(!db.runQuery(QStringLiteral("update Reports set score=1 where id=1")));
    Settings::instance().setDynamicDbPath(root.filePath(QStringLiteral("p1")));
    // Reopens p1 so the following slot starts with a working personal database.
    QVERIFY(db.personalOpen(PersonalFolder::fromSettings()));
}

void TestDatabase::missingParametersDatabase()
{
    const QString file = root.filePath(QStringLiteral("data/common/parameters.db"));
    QVERIFY(QFile::rename(file, file + ".away"));
    log.clear();
    Database& db = Database::instance();
    db.reopen();
    // When the file is missing, no open is attempted, so the "Opening static database file" line
    // must be absent.
    QVERIFY(log.contains(info, QStringLiteral("Couldn't find db file at ../../../data/common/parameters.db")));
    QVERIFY(!log.containsText(QStringLiteral("Opening static database file")));
    QVERIFY(!db.parametersOpen());
    QCOMPARE(db.parameterIds(false), QList<quint32>());
    QVERIFY(log.contains(error, QStringLiteral("Couldn't get parameter ids from parameters database.")));
    QCOMPARE(db.parameters(true).size(), 0);
    QVERIFY(log.contains(error, QStringLiteral("Couldn't get parameters from parameters database.")));

    QVERIFY(QFile::rename(file + ".away", file));
    db.reopen();
    QVERIFY(db.parametersOpen());
    // Eight ids, because the male exclusions drop parameters 3 and 7 of the ten, which shows the
    // restored file was reopened.
    QCOMPARE(db.parameterIds(false).size(), 8);
    // This is the last slot, so the working directory changed in initTestCase is restored here.
    QDir::setCurrent(originalCwd);
}

QTEST_GUILESS_MAIN(TestDatabase)
#include "tst_database.moc"
