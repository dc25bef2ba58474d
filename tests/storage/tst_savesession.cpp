// Saving through the whole session in this process (server, session thread,
// handlers, measurement manager) against a test device and a short
// measurement, into encrypted files that the sqlcipher shell checks: the
// personal database stays writable for the frontend while a report is paced,
// and an unreadable reference is a failure.
#include "cipherfixture.h"
#include "inprocesssession.h"
#include "link/clientthread.h"
#include "measurementsite.h"
#include "storage/passphrase.h"
#include "storage/reportsaver.h"
#include "testtools.h"

#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Tests saving a measurement through a session run in this process. Site prepares the encrypted
// parameters and personal databases in a chosen state. Saving drives the session over the frontend
// socket: it starts a measurement, runs it to its end and sends a save, skipping progress packets
// until the reply. start() must succeed before runToEnd() or save(), because the folders, the
// person and the personal folder given to enter() are made there. Each test then checks replies,
// backend log text and row counts that it reads back with the sqlcipher shell.
struct Site : MeasurementSite {
    // `reference`: "good" (40 parameters), "too many" (one more than any
    // reference holds), "wrong key" or "missing".
    bool prepare(const QString& reference)
    {
        // Without the folders no database can be created, so nothing further is tried.
        if (!makeFolders())
            return false;
        bool ok = true;
        if (reference == QLatin1String("good") || reference == QLatin1String("too many")) {
            QList<CipherFixture::Parameter> list;
            // "good" gives 40 parameters, which is why later checks expect 40 progress packets and
            // 40 Results rows per report; "too many" gives maxReferenceParameters + 1.
            const qsizetype n = reference == QLatin1String("good") ? 40 : ReportSaver::maxReferenceParameters + 1;
            // Ids start at 1, and each parameter's values are derived from its id (id 7 gives 7.0,
            // 14.0 and 3).
            for (quint32 id = 1; id <= n; ++id)
                list.append({id, 1.0 * id, 2.0 * id, 1 + id % 5});
            ok = CipherFixture::createParameters(parametersDb, list);
        } else if (reference == QLatin1String("wrong key")) {
            // The file exists but is keyed with another passphrase; "missing" creates no
            // parameters file at all and leaves ok true.
            ok = CipherFixture::cliWithKey(parametersDb, QStringLiteral("not the key"), QStringLiteral("CREATE TABLE t (x);"));
        }
        // personId stays 0 when the personal database cannot be created, which makes prepare()
        // fail below.
        personId = CipherFixture::createPersonal(personalDb)
            ? CipherFixture::addPerson(personalDb, "Ada", "Female", "1980-05-17", "168", "61")
            : 0;
        return ok && personId > 0;
    }
    QString count(const QString& table) const
    {
        // Returns the first line of the shell's output, e.g. "0" for an empty table.
        return CipherFixture::rows(personalDb, QStringLiteral("SELECT count(*) FROM %1;").arg(table)).value(0);
    }
};

// A greeted, initialised session whose personal folder is the site's.
struct Saving : InProcessSession<Site> {
    // Short-circuits: enter() is not called when the site could not be prepared.
    bool start(const QString& reference) { return site.prepare(reference) && enter(site.personalDir); }
    // Sends save_measure with `payload`; the reply after the progress packets.
    std::optional<Packet> save(qint32 payload, int* progress = nullptr)
    {
        if (!send(opcodes::save_measure, payload))
            return std::nullopt;
        std::optional<Packet> packet;
        // Progress packets are only counted; the loop ends on the first other packet, or with
        // nullopt after 20 s without one.
        while ((packet = frontend.next(20000)) && packet->opcode == opcodes::saving_progress) {
            if (progress)
                ++*progress;
        }
        return packet;
    }
    bool runToEnd()
    {
        // start_measure carries the person id and must be answered with measurement_started before
        // any state packet.
        if (!send(opcodes::start_measure, static_cast<qint32>(site.personId))
            || !expect(opcodes::start_measure, code(status_codes::measurement_started)))
            return false;
        // Only state_measure packets may come before end_measure; any other opcode, or 5 s of
        // silence, ends the run as a failure.
        while (auto packet = frontend.next(5000)) {
            if (packet->opcode == opcodes::end_measure)
                return packet->payload == code(status_codes::measurement_finished);
            if (packet->opcode != opcodes::state_measure)
                return false;
        }
        return false;
    }
};

} // namespace

class TestSaveSession : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void unreadableReferenceRefusesStart_data();
    void unreadableReferenceRefusesStart();
    void saveLeavesDatabaseWritableAndFailsWhole();
    void failedSaveKeepsTheMeasurement_data();
    void failedSaveKeepsTheMeasurement();
    void closeDuringPacingKeepsTheWholeReport_data();
    void closeDuringPacingKeepsTheWholeReport();
};

void TestSaveSession::initTestCase()
{
    // Fails the whole run early, since the fixture and every check go through the shell.
    if (QStandardPaths::findExecutable(QStringLiteral("sqlcipher")).isEmpty())
        QFAIL("the sqlcipher shell is needed (scripts/install-deps.sh installs it)");
}

void TestSaveSession::unreadableReferenceRefusesStart_data()
{
    // Each row names a reference kind understood by Site::prepare().
    QTest::addColumn<QString>("reference");
    QTest::newRow("parameters.db missing") << "missing";
    QTest::newRow("parameters.db keyed wrongly") << "wrong key";
    QTest::newRow("more parameters than any reference holds") << "too many";
}

// Refused before the 40 s are spent, not after.
void TestSaveSession::unreadableReferenceRefusesStart()
{
    QFETCH(QString, reference);
    Saving s;
    const Site& site = s.site;
    // Setting up succeeds even for an unreadable reference; only the start is refused.
    QVERIFY(s.start(reference));
    QVERIFY(s.send(opcodes::start_measure, static_cast<qint32>(site.personId)));
    QVERIFY(s.expect(opcodes::start_measure, code(status_codes::measurement_not_started)));
    QVERIFY(s.backend.log.containsText(QStringLiteral("Measurement not started: the reference parameters cannot be read")));
    // With no measurement taken, a save is answered with measurement_not_started and writes no
    // report.
    QVERIFY(s.frontend.send(makePacket(opcodes::save_measure, 1)));
    QVERIFY(s.expect(opcodes::save_measure, code(status_codes::measurement_not_started)));
    QCOMPARE(site.count(QStringLiteral("Reports")), QStringLiteral("0"));
}

void TestSaveSession::saveLeavesDatabaseWritableAndFailsWhole()
{
    Saving s;
    const Site& site = s.site;
    QVERIFY(s.start(QStringLiteral("good")));
    // The first person in a fresh database gets id 1, which the UPDATE below targets.
    QCOMPARE(site.personId, 1U);

    // The shell, which does not wait for locks, writes while the report is paced.
    QVERIFY(s.runToEnd());
    QVERIFY(s.frontend.send(makePacket(opcodes::save_measure, 1)));
    QStringList refused;
    int progress = 0;
    std::optional<Packet> packet;
    while ((packet = s.frontend.next(20000)) && packet->opcode == opcodes::saving_progress) {
        // Writes at progress 5, 15, 25 and 35, four writes spread over the pacing; any refusal is
        // kept with its error text.
        if (++progress % 10 == 5) {
            if (!CipherFixture::cli(site.personalDb, QStringLiteral("UPDATE Persons SET address = 'Street %1' WHERE id = 1;").arg(progress)))
                refused << CipherFixture::lastError().trimmed();
        }
    }
    QVERIFY(packet.has_value());
    QCOMPARE(packet->payload, code(status_codes::measurement_saved));
    // One progress packet per reference parameter.
    QCOMPARE(progress, 40);
    QCOMPARE(refused, QStringList());
    QCOMPARE(site.count(QStringLiteral("Reports")), QStringLiteral("1"));
    QCOMPARE(site.count(QStringLiteral("Results")), QStringLiteral("40"));

    // The reference turns unreadable during the next measurement (overwritten
    // in place): the save fails whole and says so.
    QVERIFY(s.runToEnd());
    QFile reference(site.parametersDb);
    QVERIFY(reference.open(QIODevice::WriteOnly));
    // 8192 copies of a filler byte replace the file, so it is no longer a readable database.
    reference.write(QByteArray(8192, '\x5a'));
    reference.close();
    QVERIFY(s.frontend.send(makePacket(opcodes::save_measure, 1)));
    QVERIFY(s.expect(opcodes::save_measure, code(status_codes::measurement_cannot_save)));
    QVERIFY(s.backend.log.containsText(QStringLiteral("The reference parameters cannot be read: ")));
    // The failed save added neither a report nor results.
    QCOMPARE(site.count(QStringLiteral("Reports")), QStringLiteral("1"));
    QCOMPARE(site.count(QStringLiteral("Results")), QStringLiteral("40"));

    // exit is answered with software_closing, after which the backend ends.
    QVERIFY(s.send(opcodes::exit, 0));
    QVERIFY(s.expect(opcodes::exit, code(status_codes::software_closing)));
    QVERIFY(s.backend.waitForEnd());
}

void TestSaveSession::failedSaveKeepsTheMeasurement_data()
{
    // "then" is the payload of the second save (1 saves, 0 discards); "reports" is the Reports
    // count expected afterwards, with 40 Results per report.
    QTest::addColumn<qint32>("then");
    QTest::addColumn<qint32>("reply");
    QTest::addColumn<QString>("reports");
    QTest::newRow("saved again") << 1 << code(status_codes::measurement_saved) << "1";
    QTest::newRow("discarded") << 0 << code(status_codes::measurement_discarded) << "0";
}

// The frontend's backup tool holds a write lock through the whole save.
void TestSaveSession::failedSaveKeepsTheMeasurement()
{
    QFETCH(qint32, then);
    QFETCH(qint32, reply);
    QFETCH(QString, reports);
    Saving s;
    QVERIFY(s.start(QStringLiteral("good")));
    QVERIFY(s.runToEnd());
    {
        // A separate connection in this process, opened with the passphrase and cipher options
        // that read the personal database.
        QSqlDatabase holder = QSqlDatabase::addDatabase(QStringLiteral("SQLITECIPHER"), QStringLiteral("holder"));
        holder.setDatabaseName(s.site.personalDb);
        holder.setPassword(Passphrase::build());
        holder.setConnectOptions(QStringLiteral("QSQLITE_USE_CIPHER=sqlcipher;SQLCIPHER_LEGACY=3"));
        QVERIFY2(holder.open(), qPrintable(holder.lastError().text()));
        QSqlQuery lock(holder);
        // BEGIN IMMEDIATE takes the write lock at once and holds it while the save below runs.
        QVERIFY2(lock.exec(QStringLiteral("BEGIN IMMEDIATE")), qPrintable(lock.lastError().text()));
        const auto failed = s.save(1);
        // Rolled back and closed before the reply is checked, so a failing check cannot leave the
        // lock held.
        QVERIFY(lock.exec(QStringLiteral("ROLLBACK")));
        holder.close();
        QVERIFY(failed && failed->payload == code(status_codes::measurement_cannot_save));
    }
    // The connection is removed only after the handle has gone out of scope, as Qt requires.
    QSqlDatabase::removeDatabase(QStringLiteral("holder"));
    QVERIFY(s.backend.log.containsText(QStringLiteral("database is locked")));
    // The measurement kept after the failed save can still be saved or discarded.
    const auto second = s.save(then);
    QVERIFY(second.has_value());
    QCOMPARE(second->payload, reply);
    QCOMPARE(s.site.count(QStringLiteral("Reports")), reports);
    QCOMPARE(s.site.count(QStringLiteral("Results")), QString::number(reports.toInt() * 40));
    // After the second reply the session is idle again, so another save finds no measurement.
    QVERIFY(s.send(opcodes::save_measure, 1)); // back in idle
    QVERIFY(s.expect(opcodes::save_measure, code(status_codes::measurement_not_started)));
}

void TestSaveSession::closeDuringPacingKeepsTheWholeReport_data()
{
    QTest::addColumn<bool>("frontendGoes");
    QTest::addColumn<QString>("reports");
    const QString plain = QStringLiteral("CREATE TABLE Reports (id INTEGER PRIMARY KEY, date TEXT NOT NULL, "
                                         "personid INTEGER NOT NULL, score INTEGER NOT NULL DEFAULT 0);");
    // Finding the new row takes a scan of the earlier reports.
    const QString noRowid = QStringLiteral(
        "CREATE TABLE Reports (id INTEGER PRIMARY KEY NOT NULL DEFAULT (1000000 + abs(random() % 1000000)), "
        "date TEXT NOT NULL, personid INTEGER NOT NULL, score INTEGER NOT NULL DEFAULT 0) WITHOUT ROWID;");
    // Each Reports schema is tried with both ways the session can end.
    QTest::newRow("frontend goes, rowid table") << true << plain;
    QTest::newRow("frontend goes, without rowid") << true << noRowid;
    QTest::newRow("closed, rowid table") << false << plain;
    QTest::newRow("closed, without rowid") << false << noRowid;
}

// Whether the frontend went away or the program was told to end (SIGTERM),
// the save that was being paced is written whole.
void TestSaveSession::closeDuringPacingKeepsTheWholeReport()
{
    QFETCH(bool, frontendGoes);
    QFETCH(QString, reports);
    Saving s;
    const Site& site = s.site;
    QVERIFY(s.start(QStringLiteral("good")));
    // Reports is rebuilt with the row's schema and 3000 rows of another person (id 99, score
    // 9000), so this person starts with no report and finding the new one scans many rows.
    QVERIFY(CipherFixture::cli(site.personalDb, QStringLiteral(
        "DROP TABLE Reports; %1 WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
        "INSERT INTO Reports (id, date, personid, score) SELECT i, '2020-01-01_10-00-00', 99, 9000 FROM n;").arg(reports)));
    QVERIFY(s.runToEnd());
    QVERIFY(s.send(opcodes::save_measure, 1));
    // Three progress packets guarantee the save is being paced when the end comes.
    for (int i = 0; i < 3; ++i) {
        const auto packet = s.frontend.next(5000);
        QVERIFY(packet && packet->opcode == opcodes::saving_progress);
    }
    // Either the frontend socket goes away or the client thread is shut down, as on a termination
    // request.
    if (frontendGoes)
        s.frontend.close();
    else
        HardwareServer::getClientThread()->shutdown();
    // Twenty seconds leaves room for the rest of the report to be paced out.
    QVERIFY(s.backend.waitForEnd(20000));
    // Counts this person's reports, checks that the lowest score is above zero and counts the
    // results of that report; "1|1|40" means one scored report with all 40 results.
    const QStringList saved = CipherFixture::rows(site.personalDb, QStringLiteral(
        "SELECT count(*), min(score) > 0, (SELECT count(*) FROM Results WHERE reportid = Reports.id) "
        "FROM Reports WHERE personid = %1;").arg(site.personId));
    QCOMPARE(saved, QStringList{"1|1|40"});
    // The reply may find the socket gone; progress packets do not try.
    QVERIFY2(s.backend.log.messages().filter(QStringLiteral("Failed to send response")).size() <= 1,
             qPrintable(s.backend.log.messages().filter(QStringLiteral("Failed to send response")).join('\n')));
    // The notice is logged exactly once when the frontend goes and not at all when the thread is
    // shut down.
    QCOMPARE(s.backend.log.count(QStringLiteral("The frontend is gone: saving progress is no longer sent")),
             frontendGoes ? 1 : 0);
}

QTEST_GUILESS_MAIN(TestSaveSession)
#include "tst_savesession.moc"
