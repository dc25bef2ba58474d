/*
 * Exercises ReportSaver against real SQLCipher files: loading a person from personal.db, saving a
 * report as a Reports row plus one Results row per reference parameter and a final score, the
 * progress callback, and the cases where a save must fail and leave the files as they were.
 * initTestCase builds a temporary root holding data/common/parameters.db and p/personal.db with
 * two persons, and points the dynamic database path at p. init resets that path and the log
 * capture before each test, because several tests point the path at other folders. Tests that swap
 * parameters.db call Database::reopen after swapping and again after restoring the file.
 */
#include "cipherfixture.h"
#include "config/settings.h"
#include "logcapture.h"
#include "storage/database.h"
#include "storage/personalfolder.h"
#include "storage/passphrase.h"
#include "storage/reportsaver.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>

// Short names for the spdlog levels that LogCapture::contains checks.
constexpr auto error = spdlog::level::err;
using spdlog::level::debug;
using spdlog::level::info;
using spdlog::level::trace;
using Calls = QList<QPair<int, int>>;

namespace {

// Ids 1 to 60 get values id and 2·id and a group picked by id % 10 from the table, so id 13 gets
// 13, 26 and group 16; ids 70 to 81 all get 10, 20 and group 5.
QList<CipherFixture::Parameter> sampleParameters()
{
    const quint32 groups[] = {1, 2, 15, 16, 17, 18, 25, 27, 28, 5};
    QList<CipherFixture::Parameter> list;
    for (quint32 id = 1; id <= 60; ++id)
        list.append({id, id * 1.0, id * 2.0, groups[id % 10]});
    for (quint32 id = 70; id <= 81; ++id)
        list.append({id, 10.0, 20.0, 5});
    return list;
}

// One Results row as read back; text keeps the value's stored spelling so its decimals can be
// checked.
struct Row {
    qint64 parameterId;
    double value;
    int scale;
    QString text;
};

} // namespace

class TestReportSaver : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void loadPerson_data();
    void loadPerson();
    void unknownPersonKeepsPrevious();
    void resetPerson();
    void saveNeedsResultsReady();
    void saveWritesOneReport_data();
    void saveWritesOneReport();
    void reversedCountBoundsStillSave();
    void twoSavesInOneSecondGetTwoReports();
    void failedSaveLeavesNothing_data();
    void failedSaveLeavesNothing();
    void progressCalls_data();
    void progressCalls();
    void secondWriterIsNotLockedOut();
    void unreadableReferenceFailsTheSave_data();
    void unreadableReferenceFailsTheSave();
    void reportIdIsTheIdColumn_data();
    void reportIdIsTheIdColumn();
    void replacedPersonalDbIsReopened();

private:
    // Both files live under root and are created in initTestCase.
    QString personalFile() const { return root.filePath(QStringLiteral("p/personal.db")); }
    QString parametersFile() const { return root.filePath(QStringLiteral("data/common/parameters.db")); }
    bool save(ReportSaver& saver, Calls* calls = nullptr);
    QList<Row> results(const QString& reportId) const;

    LogCapture log;
    QTemporaryDir root;
    QString cwd;
    quint32 man = 0;
    quint32 woman = 0;
};

// Saves with results marked ready into the folder that Settings currently names; with no calls
// list the progress is ignored.
bool TestReportSaver::save(ReportSaver& saver, Calls* calls)
{
    return saver.saveReport(true, PersonalFolder::fromSettings(), [calls](qint32 index, qint32 total) {
        if (calls)
            calls->append({index, total});
    });
}

// Splits each output line of CipherFixture::rows on '|' into parameterid, value and scale,
// skipping lines with another field count. reportId goes into the SQL unquoted, so it must be a
// number.
QList<Row> TestReportSaver::results(const QString& reportId) const
{
    QList<Row> rows;
    const QStringList lines = CipherFixture::rows(personalFile(), QStringLiteral(
        "SELECT parameterid, value, scale FROM Results WHERE reportid=%1 ORDER BY id;").arg(reportId));
    for (const QString& line : lines) {
        const QStringList f = line.split(QLatin1Char('|'));
        if (f.size() == 3)
            rows.append({f[0].toLongLong(), f[1].toDouble(), f[2].toInt(), f[1]});
    }
    return rows;
}

void TestReportSaver::initTestCase()
{
    QVERIFY(root.isValid());
    QDir dir(root.path());
    // p holds personal.db; x/y/z is only a directory to run from.
    QVERIFY(dir.mkpath(QStringLiteral("data/common")) && dir.mkpath(QStringLiteral("x/y/z")) && dir.mkpath(QStringLiteral("p")));
    QVERIFY(CipherFixture::createParameters(parametersFile(), sampleParameters()));
    QVERIFY(CipherFixture::createPersonal(personalFile()));
    man = CipherFixture::addPerson(personalFile(), "Bert", "Male", "1980-05-05", "180", "80");
    woman = CipherFixture::addPerson(personalFile(), "Anna", "Female", "2016-01-01", "120", "22.5");
    QVERIFY(man > 0 && woman > 0);
    cwd = QDir::currentPath();
    // Running from x/y/z, deep inside root, means no file here is found through a path relative to
    // the working directory.
    QVERIFY(QDir::setCurrent(root.filePath(QStringLiteral("x/y/z"))));
    Settings::instance().setDynamicDbPath(root.filePath(QStringLiteral("p")));
    // The reference parameters are opened once here; tests that swap the file reopen them.
    QVERIFY(Database::instance().parametersOpen());
}

void TestReportSaver::init()
{
    log.clear();
    // Several tests point the path at other folders; each test starts from p again.
    Settings::instance().setDynamicDbPath(root.filePath(QStringLiteral("p")));
}

void TestReportSaver::loadPerson_data()
{
    QTest::addColumn<QString>("gender");
    QTest::addColumn<QString>("height");
    QTest::addColumn<QString>("weight");
    QTest::addColumn<bool>("female");
    QTest::addColumn<double>("heightValue");
    QTest::addColumn<double>("weightValue");
    // Only the exact spelling "Male" gives a man: lower case, upper case and an empty gender all
    // load as female.
    QTest::newRow("Male") << "Male" << "180" << "80.5" << false << 180.0 << 80.5;
    QTest::newRow("male in lower case") << "male" << "180" << "80" << true << 180.0 << 80.0;
    QTest::newRow("MALE") << "MALE" << "180" << "80" << true << 180.0 << 80.0;
    QTest::newRow("empty gender") << "" << "180" << "80" << true << 180.0 << 80.0;
    QTest::newRow("Female") << "Female" << "165.5" << "55" << true << 165.5 << 55.0;
    // Height and weight that don't parse as numbers load as 0.
    QTest::newRow("numbers unreadable") << "Male" << "tall" << "" << false << 0.0 << 0.0;
}

void TestReportSaver::loadPerson()
{
    QFETCH(QString, gender);
    QFETCH(QString, height);
    QFETCH(QString, weight);
    QFETCH(bool, female);
    QFETCH(double, heightValue);
    QFETCH(double, weightValue);
    // A non-ASCII name checks that the text comes back intact; the row is deleted at the end so
    // later tests don't meet this person.
    const quint32 id = CipherFixture::addPerson(personalFile(), "Zoë", gender, "1999-09-09", height, weight);
    QVERIFY(id > 0);
    ReportSaver saver;
    QVERIFY(saver.loadPerson(id));
    const Person* p = saver.person();
    QVERIFY(p);
    QCOMPARE(p->name, QStringLiteral("Zoë"));
    QCOMPARE(p->female, female);
    QCOMPARE(p->birthday, QStringLiteral("1999-09-09"));
    QCOMPARE(p->height, heightValue);
    QCOMPARE(p->weight, weightValue);
    QCOMPARE(p->id, id);
    // A fresh load has no ranges yet and all bounds at zero.
    QVERIFY(!p->rangesComputed);
    QCOMPARE(p->level10Min + p->level10Max + p->level1000Max, 0);
    QVERIFY(CipherFixture::cli(personalFile(), QStringLiteral("DELETE FROM Persons WHERE id=%1;").arg(id)));
}

void TestReportSaver::unknownPersonKeepsPrevious()
{
    ReportSaver saver;
    // With nothing loaded, a failed load leaves no person; after a good load, a failed one keeps
    // Bert.
    QVERIFY(!saver.loadPerson(9999));
    QVERIFY(!saver.person());
    QVERIFY(log.contains(info, QStringLiteral("Cannot find user. Query result is empty.")));
    QVERIFY(saver.loadPerson(man));
    QVERIFY(!saver.loadPerson(9999));
    QCOMPARE(saver.person()->name, QStringLiteral("Bert"));
}

void TestReportSaver::resetPerson()
{
    ReportSaver saver;
    saver.resetPerson(); // nothing stored: nothing happens
    QVERIFY(!saver.person());
    QVERIFY(saver.loadPerson(woman));
    // resetPerson clears the stored person's fields but keeps the object, so person() stays
    // non-null.
    saver.resetPerson();
    const Person* p = saver.person();
    QVERIFY(p);
    QVERIFY(p->name.isEmpty() && p->birthday.isEmpty());
    QVERIFY(!p->female && !p->rangesComputed);
    QCOMPARE(p->height, 0.0);
    QCOMPARE(p->weight, 0.0);
    QCOMPARE(p->id, 0U);
}

void TestReportSaver::saveNeedsResultsReady()
{
    ReportSaver saver;
    QVERIFY(saver.loadPerson(man));
    const QStringList before = CipherFixture::rows(personalFile(), QStringLiteral("SELECT count(*) FROM Reports;"));
    int calls = 0;
    // With results not ready, the save is refused before any progress call or Reports row.
    QVERIFY(!saver.saveReport(false, PersonalFolder::fromSettings(), [&calls](qint32, qint32) { ++calls; }));
    QVERIFY(log.contains(error, QStringLiteral("Cannot save")));
    QCOMPARE(calls, 0);
    QCOMPARE(CipherFixture::rows(personalFile(), QStringLiteral("SELECT count(*) FROM Reports;")), before);
}

void TestReportSaver::saveWritesOneReport_data()
{
    QTest::addColumn<bool>("female");
    // The tags' numbers: 80 kg at 1.80 m gives 80 / 3.24 ≈ 24.7, and 22.5 kg at 1.20 m gives 22.5
    // / 1.44 ≈ 15.6; the ages depend on today's date.
    QTest::newRow("man, 44, BMI 24.7") << false;
    QTest::newRow("girl, 9 or 10, BMI 15.6") << true;
}

void TestReportSaver::saveWritesOneReport()
{
    QFETCH(bool, female);
    const QList<CipherFixture::Parameter> all = sampleParameters();
    // Groups that must yield no result for this sex: 17 and 18 for the girl, 16 and 28 for the
    // man.
    const QList<quint32> excludedGroups = female ? QList<quint32>{17, 18} : QList<quint32>{16, 28};
    ReportSaver saver;
    QVERIFY(saver.loadPerson(female ? woman : man));
    // Eight saves with one saver; every check below is a bound rather than an exact value, so each
    // round tests another outcome.
    for (int round = 0; round < 8; ++round) {
        log.clear();
        Calls calls;
        QVERIFY(save(saver, &calls));
        const Person* p = saver.person();
        const QString id = Database::instance().currentReportId();
        const QStringList report = CipherFixture::rows(personalFile(), QStringLiteral(
            "SELECT date, personid, score FROM Reports WHERE id=%1;").arg(id));
        QCOMPARE(report.size(), 1);
        const QStringList fields = report.first().split(QLatin1Char('|'));
        // Report dates have the form yyyy-MM-dd_hh-mm-ss.
        QVERIFY(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d_\\d\\d-\\d\\d-\\d\\d$")).match(fields[0]).hasMatch());
        QCOMPARE(fields[1].toUInt(), p->id);
        const int score = fields[2].toInt();

        const QList<Row> rows = results(id);
        const auto n = static_cast<int>(rows.size());
        QCOMPARE(calls.size(), n);
        // One progress call per Results row, in order, each giving the row's index and the last
        // index n - 1 as total.
        for (int i = 0; i < n; ++i)
            QCOMPARE(calls.at(i), qMakePair(i, n - 1));
        int scales[4] = {0, 0, 0, 0};
        int minDeduction = 0;
        int maxDeduction = 0;
        int group27Deviating = 0;
        for (const Row& r : rows) {
            // Values are stored as text with exactly three decimals.
            QVERIFY2(QRegularExpression(QStringLiteral("^-?\\d+\\.\\d{3}$")).match(r.text).hasMatch(), qPrintable(r.text));
            const auto source = std::find_if(all.begin(), all.end(), [&r](const auto& s) { return s.id == r.parameterId; });
            QVERIFY(source != all.end());
            QVERIFY(!excludedGroups.contains(source->groupId));
            QVERIFY(r.scale >= 0 && r.scale <= 3);
            ++scales[r.scale];
            // The 0.0005 margin is half the last stored decimal, allowing for rounding to three
            // places.
            const bool inside = r.value >= source->min - 0.0005 && r.value <= source->max + 0.0005;
            // Scale 0 means the value lies within its range.
            if (r.scale == 0) {
                QVERIFY(inside);
                continue;
            }
            // These parameters must never deviate for this sex.
            QVERIFY(!(female ? QList<qint64>{79, 80, 81, 123, 124, 125}
                             : QList<qint64>{70, 71, 72, 73, 74, 75, 76, 77, 78}).contains(r.parameterId));
            // Each deviating row takes a deduction from 10000 within bounds set by its scale:
            // 50–60, 101–123 or 142–163. Two scale-1 rows and one scale-3 row take 242 to 283, so
            // the score lies between 9717 and 9758.
            minDeduction += QList<int>{0, 50, 101, 142}.at(r.scale);
            maxDeduction += QList<int>{0, 60, 123, 163}.at(r.scale);
            // A group-27 row may deviate while still inside its range, but at most one may lie
            // outside.
            if (source->groupId == 27) {
                group27Deviating += inside ? 0 : 1;
            } else {
                QVERIFY2(!inside, qPrintable(QStringLiteral("%1 %2").arg(r.parameterId).arg(r.text)));
                // Groups 15 and 25 deviate only downwards.
                if (source->groupId == 15 || source->groupId == 25)
                    QVERIFY(r.value < source->min);
            }
        }
        QVERIFY(group27Deviating <= 1);
        QVERIFY(10000 - score >= minDeduction && 10000 - score <= maxDeduction);
        // Bounds are read only when level10Min is set, else all are zero; each count is compared
        // with the larger of its pair because a pair may be reversed, as
        // reversedCountBoundsStillSave shows.
        const Person::Bounds b = saver.person()->level10Min ? Person::Bounds{p->level10Min, p->level10Max, p->level100Min,
                                                                             p->level100Max, p->level1000Min, p->level1000Max}
                                                            : Person::Bounds{};
        QVERIFY(p->rangesComputed);
        QVERIFY(scales[1] <= std::max(b[0], b[1]));
        QVERIFY(scales[2] <= std::max(b[2], b[3]));
        QVERIFY(scales[3] <= std::max(b[4], b[5]));

        // The new report's id is looked up by the rowid of the inserted row.
        QVERIFY(log.contains(debug, QStringLiteral("Saving - Reports query: SELECT id FROM Reports WHERE rowid = :rowid (%1)").arg(id)));
        QVERIFY(log.contains(debug, QStringLiteral("Report id: ") + id));
        QVERIFY(log.contains(trace, QStringLiteral("progress 0/%1").arg(n - 1)));
        // Before writing, the four column lists each hold n entries.
        QVERIFY(log.contains(trace, QStringLiteral("values: %1, reportids: %1, parameterids: %1, scales: %1").arg(n)));
        QVERIFY(log.contains(trace, QStringLiteral("Summarization finished")));
        QVERIFY(log.contains(debug, QStringLiteral("Running query: UPDATE Reports SET score = :score WHERE id = :id (%1, %2)").arg(score).arg(id)));
    }
}

void TestReportSaver::reversedCountBoundsStillSave()
{
    // BMI 30 (third class) with age below 10: level-100 bounds are 23 and 21.
    const QString born = QStringLiteral("%1-06-01").arg(QDate::currentDate().year() - 5);
    const quint32 kid = CipherFixture::addPerson(personalFile(), "Kid", "Male", born, "100", "30");
    QVERIFY(kid > 0);
    ReportSaver saver;
    QVERIFY(saver.loadPerson(kid));
    int maxLevel100 = 0;
    for (int round = 0; round < 5; ++round) {
        QVERIFY(save(saver));
        const Person* p = saver.person();
        QCOMPARE(p->level100Min, 23);
        // The level-100 pair is reversed, min 23 above max 21, yet each save succeeds.
        QCOMPARE(p->level100Max, 21);
        int level100 = 0;
        for (const Row& r : results(Database::instance().currentReportId()))
            level100 += r.scale == 2 ? 1 : 0;
        maxLevel100 = std::max(maxLevel100, level100);
    }
    // Over five saves at least one level-100 deviation appears, and never more than 23.
    QVERIFY(maxLevel100 > 0);
    QVERIFY(maxLevel100 <= 23);
}

void TestReportSaver::twoSavesInOneSecondGetTwoReports()
{
    ReportSaver saver;
    QVERIFY(saver.loadPerson(man));
    QString firstId, secondId;
    QStringList dates;
    // Saves take milliseconds; retry in the rare case a second boundary falls between them.
    for (int attempt = 0; attempt < 5; ++attempt) {
        QVERIFY(save(saver));
        firstId = Database::instance().currentReportId();
        QVERIFY(save(saver));
        secondId = Database::instance().currentReportId();
        dates = CipherFixture::rows(personalFile(), QStringLiteral(
            "SELECT date FROM Reports WHERE id IN (%1, %2);").arg(firstId, secondId));
        // Stop once both reports carry the same second.
        if (dates.size() == 2 && dates[0] == dates[1])
            break;
    }
    QCOMPARE(dates.size(), 2);
    QCOMPARE(dates[0], dates[1]);
    // Reports saved within the same second still get two distinct ids.
    QVERIFY(firstId != secondId);
    // Each report has one Results row per reference parameter.
    const int n = static_cast<int>(Database::instance().parameters(false).size());
    QCOMPARE(results(firstId).size(), n);
    QCOMPARE(results(secondId).size(), n);
    // Both scores were written and lie strictly between 0 and 10000.
    QCOMPARE(CipherFixture::rows(personalFile(), QStringLiteral(
                 "SELECT count(*) FROM Reports WHERE id IN (%1, %2) AND score > 0 AND score < 10000;").arg(firstId, secondId)),
             QStringList{"2"});
}

void TestReportSaver::failedSaveLeavesNothing_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("expectedLog");
    // "missing" creates no folder at all; the other rows build a fresh personal.db and apply their
    // SQL to it, except "readonly", which takes away write permission.
    QTest::newRow("missing directory") << QStringLiteral("missing") << QStringLiteral("createNewReport failed, cannot create new report.");
    QTest::newRow("no Results table") << QStringLiteral("DROP TABLE Results;") << QStringLiteral("Couldn't save results to database");
    // Refuses only the row for parameter 31, so other rows of the same save can already be in when
    // it fails.
    QTest::newRow("Results refused midway")
        << QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON Results WHEN NEW.parameterid = 31 BEGIN SELECT RAISE(ABORT, 'refused'); END;")
        << QStringLiteral("Couldn't save results to database");
    QTest::newRow("score refused")
        << QStringLiteral("CREATE TRIGGER refuse BEFORE UPDATE ON Reports BEGIN SELECT RAISE(ABORT, 'refused'); END;")
        << QStringLiteral("Couldn't save the report score: refused Unable to execute statement");
    QTest::newRow("Reports refused")
        << QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON Reports BEGIN SELECT RAISE(ABORT, 'refused'); END;")
        << QStringLiteral("createNewReport failed, cannot create new report.");
    QTest::newRow("read-only file") << QStringLiteral("readonly") << QStringLiteral("createNewReport failed, cannot create new report.");
    // What a full disk can do: SQLite ends the transaction itself.
    QTest::newRow("Results roll everything back")
        << QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON Results BEGIN SELECT RAISE(ROLLBACK, 'disk full'); END;")
        << QStringLiteral("The database has already rolled back the report");
}

void TestReportSaver::failedSaveLeavesNothing()
{
    QFETCH(QString, setup);
    QFETCH(QString, expectedLog);
    // One folder per data row, with spaces turned into dashes: "missing directory" becomes
    // fail-missing-directory.
    const QString dirName = QStringLiteral("fail-%1").arg(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-'));
    const QString dirPath = root.filePath(dirName);
    const QString file = dirPath + QStringLiteral("/personal.db");
    if (setup != QLatin1String("missing")) {
        QVERIFY(QDir(root.path()).mkpath(dirName));
        QVERIFY(CipherFixture::createPersonal(file));
        // The first person in the fresh file gets id 1, the personid of the earlier report.
        QVERIFY(CipherFixture::addPerson(file, "Bert", "Male", "1980-05-05", "180", "80") == 1);
        // One earlier report that must survive untouched.
        QVERIFY(CipherFixture::cli(file, QStringLiteral(
            "INSERT INTO Reports (date, personid, score) VALUES ('2020-01-01_10-00-00', 1, 9000);"
            "INSERT INTO Results (value, reportid, parameterid, scale) VALUES ('1.000', 1, 1, 0);")));
        if (setup == QLatin1String("readonly")) {
            QVERIFY(QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::ReadGroup));
            // The folder loses write permission too, so SQLite cannot create a journal file next
            // to the database.
            QVERIFY(QFile::setPermissions(dirPath, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
            // A user such as root writes regardless, so this case cannot be tested.
            if (QFileInfo(file).isWritable())
                QSKIP("file permissions do not bind this user (root)");
        } else {
            QVERIFY(CipherFixture::cli(file, setup));
        }
    }
    ReportSaver saver;
    // Loaded while the path still points at p, so the save fails only on the new file.
    QVERIFY(saver.loadPerson(man)); // from the regular database
    // A marker id that a failed save must leave in place.
    Database::instance().setCurrentReportId(QStringLiteral("previous"));
    Settings::instance().setDynamicDbPath(dirPath);
    log.clear();
    QVERIFY(!save(saver));
    QVERIFY2(log.containsText(expectedLog), qPrintable(log.messages().join('\n')));
    // Every failure here leaves no transaction open, so the roll-back never fails.
    QVERIFY(!log.containsText(QStringLiteral("Couldn't roll back the report")));
    QCOMPARE(Database::instance().currentReportId(), QStringLiteral("previous"));
    Settings::instance().setDynamicDbPath(root.filePath(QStringLiteral("p")));
    // Reopen the regular personal.db for the tests that follow.
    QVERIFY(Database::instance().personalOpen(PersonalFolder::fromSettings()));

    if (setup == QLatin1String("missing")) {
        // The save must not create the missing folder.
        QVERIFY(!QFileInfo::exists(dirPath));
        return;
    }
    // Write permission goes back, so the file can be read and QTemporaryDir can delete the folder.
    QFile::setPermissions(dirPath, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // The earlier report is still the only one, unchanged.
    QCOMPARE(CipherFixture::rows(file, QStringLiteral("SELECT id, date, score FROM Reports;")),
             QStringList{"1|2020-01-01_10-00-00|9000"});
    // Where the Results table still exists, its earlier row is the only one.
    if (setup != QLatin1String("DROP TABLE Results;"))
        QCOMPARE(CipherFixture::rows(file, QStringLiteral("SELECT count(*) FROM Results;")), QStringList{"1"});
}

void TestReportSaver::progressCalls_data()
{
    QTest::addColumn<int>("parameterCount");
    QTest::addColumn<Calls>("expected");
    QTest::newRow("none") << 0 << Calls{};
    QTest::newRow("one") << 1 << Calls{{0, 0}};
    // Progress gives each index from 0 with the last index as total; with no parameters there is
    // no call.
    QTest::newRow("three") << 3 << Calls{{0, 2}, {1, 2}, {2, 2}};
}

void TestReportSaver::progressCalls()
{
    QFETCH(int, parameterCount);
    QFETCH(Calls, expected);
    QList<CipherFixture::Parameter> params;
    for (int i = 1; i <= parameterCount; ++i)
        params.append({quint32(i), 1.0, 2.0, 1});
    const QString file = parametersFile();
    // The full parameters file is set aside and a smaller one takes its place; reopen makes
    // Database read it.
    QVERIFY(QFile::rename(file, file + QStringLiteral(".full")));
    QVERIFY(CipherFixture::createParameters(file, params));
    Database::instance().reopen();

    ReportSaver saver;
    QVERIFY(saver.loadPerson(man));
    Calls calls;
    const bool saved = save(saver, &calls);

    // Restore the full file before any check, since a failing QVERIFY returns at once and would
    // leave the small file for later tests.
    QVERIFY(QFile::remove(file));
    QVERIFY(QFile::rename(file + QStringLiteral(".full"), file));
    Database::instance().reopen();

    QVERIFY(saved);
    QCOMPARE(calls, expected);
    const QString id = Database::instance().currentReportId();
    QCOMPARE(results(id).size(), parameterCount);
    // With no parameters nothing is deducted and the score stays 10000.
    if (parameterCount == 0) {
        QCOMPARE(CipherFixture::rows(personalFile(), QStringLiteral("SELECT score FROM Reports WHERE id=%1;").arg(id)),
                 QStringList{"10000"});
    }
}

// The frontend's own connection, which does not wait for locks, writes
// between the progress steps of a save.
void TestReportSaver::secondWriterIsNotLockedOut()
{
    const QString name = QStringLiteral("frontend");
    {
        QSqlDatabase other = QSqlDatabase::addDatabase(QStringLiteral("SQLITECIPHER"), name);
        other.setDatabaseName(personalFile());
        other.setPassword(Passphrase::build());
        // A busy timeout of 0 makes a write fail at once if the saver holds a lock, instead of
        // waiting.
        other.setConnectOptions(QStringLiteral("QSQLITE_USE_CIPHER=sqlcipher;SQLCIPHER_LEGACY=3;QSQLITE_BUSY_TIMEOUT=0"));
        QVERIFY2(other.open(), qPrintable(other.lastError().text()));
        ReportSaver saver;
        QVERIFY(saver.loadPerson(man));
        QStringList failures;
        int writes = 0;
        // Each progress step writes through the other connection; any error text is kept.
        QVERIFY(saver.saveReport(true, PersonalFolder::fromSettings(), [&](qint32 index, qint32) {
            QSqlQuery query(other);
            if (query.exec(QStringLiteral("UPDATE Persons SET address = 'Street %1' WHERE id = %2").arg(index).arg(man)))
                ++writes;
            else
                failures << query.lastError().text();
        }));
        QCOMPARE(failures, QStringList());
        // One successful write per reference parameter: no step was locked out.
        QCOMPARE(writes, static_cast<int>(Database::instance().parameters(false).size()));
        other.close();
    }
    // Only after the block, once other and its queries are gone.
    QSqlDatabase::removeDatabase(name);
}

void TestReportSaver::unreadableReferenceFailsTheSave_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("readable");
    QTest::newRow("missing") << "missing" << false;
    QTest::newRow("wrong key") << "wrong key" << false;
    QTest::newRow("not a database") << "garbage" << false;
    QTest::newRow("query fails") << "no table" << false;
    QTest::newRow("readable and empty") << "empty" << true;
    // One more parameter than maxReferenceParameters counts as unreadable.
    QTest::newRow("more parameters than a reference holds") << "too many" << false;
}

// "Could not read" fails the save and writes nothing; "read, and empty" saves.
void TestReportSaver::unreadableReferenceFailsTheSave()
{
    QFETCH(QString, kind);
    QFETCH(bool, readable);
    const QString file = parametersFile();
    QVERIFY(QFile::rename(file, file + QStringLiteral(".full")));
    if (kind == QLatin1String("wrong key")) {
        QVERIFY(CipherFixture::cliWithKey(file, QStringLiteral("another key"), QStringLiteral("CREATE TABLE t (x);")));
    } else if (kind == QLatin1String("garbage")) {
        QFile garbage(file);
        QVERIFY(garbage.open(QIODevice::WriteOnly));
        // 8192 bytes of one repeated value, which SQLite cannot read as a database.
        garbage.write(QByteArray(8192, '\x5a'));
    } else if (kind == QLatin1String("too many")) {
        QList<CipherFixture::Parameter> many;
        for (quint32 id = 1; id <= ReportSaver::maxReferenceParameters + 1; ++id)
            many.append({id, 1.0, 2.0, 1});
        QVERIFY(CipherFixture::createParameters(file, many));
    } else if (kind != QLatin1String("missing")) {
        // An empty parameters file; "no table" then drops its table so the query fails.
        QVERIFY(CipherFixture::createParameters(file, {}));
        if (kind == QLatin1String("no table"))
            QVERIFY(CipherFixture::cli(file, QStringLiteral("DROP TABLE Parameters;")));
    }
    Database::instance().reopen();
    const QStringList before = CipherFixture::rows(personalFile(), QStringLiteral("SELECT count(*) FROM Reports;"));

    log.clear();
    // The static check must agree with what the save does.
    const bool checked = ReportSaver::referenceParametersReadable(false);
    ReportSaver saver;
    QVERIFY(saver.loadPerson(man));
    Calls calls;
    const bool saved = save(saver, &calls);

    // Restore the full file before the checks, which may return early.
    QFile::remove(file);
    QVERIFY(QFile::rename(file + QStringLiteral(".full"), file));
    Database::instance().reopen();

    QCOMPARE(checked, readable);
    QCOMPARE(saved, readable);
    QCOMPARE(log.containsText(QStringLiteral("The reference parameters cannot be read: ")), !readable);
    const QStringList after = CipherFixture::rows(personalFile(), QStringLiteral("SELECT count(*) FROM Reports;"));
    // A save that goes through adds exactly one report; a refused one adds none.
    QCOMPARE(after.value(0).toInt(), before.value(0).toInt() + (readable ? 1 : 0));
    // No progress call in any row: an empty reference gives no rows, and an unreadable one stops
    // the save first.
    QVERIFY(calls.isEmpty());
}

void TestReportSaver::reportIdIsTheIdColumn_data()
{
    QTest::addColumn<QString>("schema");
    QTest::addColumn<QString>("expectedId"); // empty: the save is refused
    const QString columns = QStringLiteral("date TEXT NOT NULL, personid INTEGER NOT NULL, score INTEGER NOT NULL DEFAULT 0");
    // `id` an ordinary column that a trigger numbers from 1001, apart from the rowid.
    QTest::newRow("numbered by a trigger")
        << QStringLiteral("CREATE TABLE Reports (id INTEGER UNIQUE, %1);"
                          "CREATE TRIGGER numbering AFTER INSERT ON Reports BEGIN "
                          "UPDATE Reports SET id = NEW.rowid + 1000 WHERE rowid = NEW.rowid; END;").arg(columns)
        << "1001";
    // Non-numeric ids such as r1 are refused.
    QTest::newRow("text ids")
        << QStringLiteral("CREATE TABLE Reports (id TEXT UNIQUE, %1);"
                          "CREATE TRIGGER numbering AFTER INSERT ON Reports BEGIN "
                          "UPDATE Reports SET id = 'r' || NEW.rowid WHERE rowid = NEW.rowid; END;").arg(columns)
        << "";
    QTest::newRow("without rowid, text id")
        << QStringLiteral("CREATE TABLE Reports (id TEXT PRIMARY KEY NOT NULL DEFAULT ('w-7'), %1) WITHOUT ROWID;").arg(columns)
        << "";
    // With no rowid at all, a whole-number id column still gives report 7.
    QTest::newRow("without rowid, whole-number id")
        << QStringLiteral("CREATE TABLE Reports (id INTEGER PRIMARY KEY NOT NULL DEFAULT (7), %1) WITHOUT ROWID;").arg(columns)
        << "7";
    // INT is no rowid alias: the new row's id stays NULL.
    QTest::newRow("INT PRIMARY KEY beside report 0")
        << QStringLiteral("CREATE TABLE Reports (id INT PRIMARY KEY, %1);"
                          "INSERT INTO Reports VALUES (0, '2020-01-01_10-00-00', 1, 1234);"
                          "INSERT INTO Results (value, reportid, parameterid, scale) VALUES ('1.000', 0, 1, 0);").arg(columns)
        << "";
}

// The frontend owns the schema of Reports; a report is filed under a positive
// whole-number id of its own row, or not at all.
void TestReportSaver::reportIdIsTheIdColumn()
{
    QFETCH(QString, schema);
    QFETCH(QString, expectedId);
    // A fresh folder per data row, named from its tag.
    const QString dir = root.filePath(QStringLiteral("own-ids-") + QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-')));
    QVERIFY(QDir().mkpath(dir));
    const QString file = dir + QStringLiteral("/personal.db");
    QVERIFY(CipherFixture::createPersonal(file));
    // The row's schema replaces the Reports table created by createPersonal.
    QVERIFY(CipherFixture::cli(file, QStringLiteral("DROP TABLE Reports;") + schema));
    const QString everything = QStringLiteral("SELECT * FROM Reports; SELECT * FROM Results;");
    // Both tables' full contents, compared again if the save is refused.
    const QStringList before = CipherFixture::rows(file, everything);
    ReportSaver saver;
    QVERIFY(saver.loadPerson(man));
    Settings::instance().setDynamicDbPath(dir);
    Database::instance().setCurrentReportId(QStringLiteral("previous"));
    log.clear();
    const bool saved = save(saver);
    QVERIFY2(saved == !expectedId.isEmpty(), qPrintable(log.messages().join('\n')));
    if (!saved) {
        // A refused save changes neither table and keeps the marker id.
        QCOMPARE(CipherFixture::rows(file, everything), before);
        QCOMPARE(Database::instance().currentReportId(), QStringLiteral("previous"));
        return;
    }
    QCOMPARE(Database::instance().currentReportId(), expectedId);
    const QStringList report = CipherFixture::rows(file, QStringLiteral("SELECT id, score FROM Reports;"));
    QCOMPARE(report.size(), 1);
    QCOMPARE(report.first().section(QLatin1Char('|'), 0, 0), expectedId);
    QVERIFY(report.first().section(QLatin1Char('|'), 1).toInt() > 0); // the score reached this row
    // Every Results row of the new report carries that id.
    QCOMPARE(CipherFixture::rows(file, QStringLiteral("SELECT DISTINCT reportid FROM Results;")), QStringList{expectedId});
}

// A restore or a sync tool puts a copy in place of the open personal.db.
void TestReportSaver::replacedPersonalDbIsReopened()
{
    ReportSaver saver;
    QVERIFY(saver.loadPerson(man)); // personal.db is open now
    const QString copy = personalFile() + QStringLiteral(".copy");
    QFile::remove(copy);
    // A byte copy of the open file, with the same contents.
    QVERIFY(QFile::copy(personalFile(), copy));
    // std::rename puts the copy in place under the same path while the database connection is
    // still open on the file it replaced.
    QVERIFY(std::rename(copy.toLocal8Bit().constData(), personalFile().toLocal8Bit().constData()) == 0);
    log.clear();
    QVERIFY2(save(saver), qPrintable(log.messages().join('\n')));
    // The save notices the swap, reopens, and writes into the file now at that path.
    QVERIFY(log.containsText(QStringLiteral("is no longer the file that was opened")));
    const QString id = Database::instance().currentReportId();
    QCOMPARE(CipherFixture::rows(personalFile(), QStringLiteral(
                 "SELECT count(*) FROM Reports WHERE id = %1 AND score > 0;").arg(id)), QStringList{"1"});
}

QTEST_GUILESS_MAIN(TestReportSaver)
#include "tst_reportsaver.moc"
