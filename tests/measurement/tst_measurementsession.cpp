// Whole measurements through the real program, the simulator and the
// encrypted databases; rows are checked with the sqlcipher shell.
#include "cipherfixture.h"
#include "measurementsite.h"
#include "sessionfixture.h"
#include "storage/passphrase.h"
#include "testtools.h"

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <cstdio>

namespace {

// Builds a fresh test site: folders, an encrypted parameters database and a personal database
// holding one person.
struct Site : MeasurementSite {
    // Each dbtool call reports success through step. ok accumulates them, so one failed step fails
    // the whole preparation.
    bool prepare()
    {
        bool ok = makeFolders();
        bool step = false;
        dbtool({QStringLiteral("create-parameters"), parametersDb}, &step);
        ok = ok && step;
        dbtool({QStringLiteral("create-personal"), personalDb}, &step);
        ok = ok && step;
        const QString id = dbtool({QStringLiteral("add-person"), personalDb, QStringLiteral("Ada Test"),
                                   QStringLiteral("1980-05-17"), QStringLiteral("Female"),
                                   QStringLiteral("168"), QStringLiteral("61")}, &step);
        // The person's id is taken as the last space-separated word of add-person's output. A
        // missing or non-numeric word gives 0, which the return value rejects.
        personId = id.section(QLatin1Char(' '), -1).toUInt();
        return ok && step && personId > 0;
    }
    // Reads the row count from the first output line of the query. The save test compares progress
    // packets against this count.
    int parameterCount() const
    {
        return CipherFixture::rows(parametersDb, QStringLiteral("SELECT count(*) FROM Parameters;")).value(0).toInt();
    }
};

// The frontend's backup tool: a sqlcipher shell holding a write lock until released.
struct LockHolder {
    // The shell keeps running between lock() and release(); its open transaction is what holds the
    // lock.
    QProcess shell;
    // Opens the database in the shell and takes a write lock with BEGIN IMMEDIATE, then echoes a
    // marker to confirm the lock is held.
    bool lock(const QString& file)
    {
        shell.start(QStringLiteral("sqlcipher"), {file});
        shell.write(QStringLiteral(".output /dev/null\nPRAGMA key='%1';\nPRAGMA cipher_compatibility = 3;\n"
                                   ".output stdout\nBEGIN IMMEDIATE;\nSELECT 'locked';\n")
                        .arg(Passphrase::build().replace(QLatin1Char('\''), QStringLiteral("''")))
                        .toUtf8());
        // Waits up to 10 s for the marker; no output or other text means the lock was not taken.
        return shell.waitForReadyRead(10000) && shell.readAllStandardOutput().contains("locked");
    }
    // ROLLBACK drops the lock. Closing stdin makes the shell exit, and a zero exit code confirms a
    // normal end.
    bool release()
    {
        shell.write("ROLLBACK;\n");
        shell.closeWriteChannel();
        return shell.waitForFinished(10000) && shell.exitCode() == 0;
    }
};

} // namespace

// Runs the real program with the simulator through SessionFixture, then checks the effect of each
// exchange in the encrypted databases.
class TestMeasurementSession : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void measureSaveAndCheckRows();
    void failedSavesKeepTheMeasurement();
    void exitAfterDatabaseUseIsClean_data();
    void exitAfterDatabaseUseIsClean();

private:
    // Prepares the site databases and launches the program, ready for start_measure. Returns false
    // if either step fails.
    bool startSession(SessionFixture& s, Site& site, const QStringList& simulatorArgs = {});
    // Sends save_measure 1; the reply after the progress packets.
    static std::optional<Packet> save(SessionFixture& s, int* progress = nullptr);
    // Runs the measurement to its end; returns the remaining values seen.
    QList<qint32> runToEnd(SessionFixture& s, bool askCorrectness);
};

// Every test reads or locks the databases through the sqlcipher shell, so the whole case fails up
// front without it.
void TestMeasurementSession::initTestCase()
{
    if (QStandardPaths::findExecutable(QStringLiteral("sqlcipher")).isEmpty())
        QFAIL("the sqlcipher shell is needed (scripts/install-deps.sh installs it)");
}

bool TestMeasurementSession::startSession(SessionFixture& s, Site& site, const QStringList& simulatorArgs)
{
    if (!site.prepare()) {
        qWarning("could not prepare the databases");
        return false;
    }
    // The program runs from the site's work folder, with the personal folder passed so it opens
    // the prepared personal database.
    return s.launchReadyToMeasure(site.workDir, site.personalDir, simulatorArgs);
}

// Collects every state_measure payload in order. Each correctness_measure reply is stored as a
// negative marker in the same list.
QList<qint32> TestMeasurementSession::runToEnd(SessionFixture& s, bool askCorrectness)
{
    QList<qint32> remaining;
    bool asked = false;
    // next() returning nothing after 10 s ends the loop and yields an empty list.
    while (auto packet = s.frontend.next(10000)) {
        if (packet->opcode == opcodes::state_measure) {
            remaining << packet->payload;
            // The correctness question is sent once, after the fourth tick, so its reply arrives
            // while the measurement is still running.
            if (askCorrectness && !asked && remaining.size() == 4) {
                s.frontend.send(makePacket(opcodes::correctness_measure, 0));
                asked = true;
            }
        } else if (packet->opcode == opcodes::set_db) {
            continue; // a folder change sent during the measurement
        } else if (packet->opcode == opcodes::correctness_measure) {
            remaining << -packet->payload - 1; // marks the answer: -2 for correct, -1 for not
        } else if (packet->opcode == opcodes::end_measure && packet->payload == code(status_codes::measurement_finished)) {
            return remaining;
        } else {
            // Any other packet is a protocol surprise. The empty list makes the caller's check
            // fail.
            qWarning("unexpected %s", qPrintable(FrontendClient::describe(*packet)));
            return {};
        }
    }
    return {};
}

// Covers one measurement from start to saved rows: refusals while running, the tick sequence, save
// progress, and the rows written.
void TestMeasurementSession::measureSaveAndCheckRows()
{
    SessionFixture s;
    Site site;
    QVERIFY(startSession(s, site));
    const int parameters = site.parameterCount();
    // At least two parameters are needed for the progress checks below to show more than one step.
    QVERIFY(parameters > 1);

    // Refused save while running, then saved.
    QVERIFY(s.frontend.send(makePacket(opcodes::start_measure, static_cast<qint32>(site.personId))));
    QVERIFY(s.expect(opcodes::start_measure, code(status_codes::measurement_started)));
    // A second start while one is running is refused with measurement_in_progress.
    QVERIFY(s.frontend.send(makePacket(opcodes::start_measure, static_cast<qint32>(site.personId))));
    QVERIFY(s.expect(opcodes::start_measure, code(status_codes::measurement_in_progress)));
    // Saving is refused while the measurement is still running.
    QVERIFY(s.frontend.send(makePacket(opcodes::save_measure, 1)));
    QVERIFY(s.expect(opcodes::save_measure, code(status_codes::measurement_not_started)));

    // Passing true asks for correctness during the run; the -2 marker below is its reply.
    const QList<qint32> seen = runToEnd(s, true);
    QVERIFY(seen.contains(-2)); // correctness_measure answered 1 while running
    QList<qint32> ticks;
    for (qint32 v : seen) {
        if (v >= 0)
            ticks << v;
    }
    // With 40 s at 500 ms per tick, the ticks seen run from 39500 down to 500: (39500 − 500) / 500
    // + 1 = 79 values.
    QCOMPARE(ticks.size(), 79);
    QCOMPARE(ticks.first(), 39500);
    QCOMPARE(ticks.last(), 500);
    // Once the measurement has ended, a correctness question gets measurement_not_started.
    QVERIFY(s.frontend.send(makePacket(opcodes::correctness_measure, 0)));
    QVERIFY(s.expect(opcodes::correctness_measure, code(status_codes::measurement_not_started)));

    QVERIFY(s.frontend.send(makePacket(opcodes::save_measure, 1)));
    QList<qint32> percents;
    std::optional<Packet> packet;
    // saving_progress packets are collected until a different packet arrives. That packet should
    // be the save reply itself.
    while ((packet = s.frontend.next(20000)) && packet->opcode == opcodes::saving_progress)
        percents << packet->payload;
    QVERIFY(packet.has_value());
    QCOMPARE(packet->opcode, opcodes::save_measure);
    QCOMPARE(packet->payload, code(status_codes::measurement_saved));
    // There is at least two progress steps and no more steps than parameters. The last step is 100
    // and the steps never go backwards.
    QVERIFY(percents.size() > 1 && percents.size() <= parameters);
    QCOMPARE(percents.last(), 100);
    QVERIFY(std::is_sorted(percents.begin(), percents.end()));

    // Back in idle: nothing more to save.
    QVERIFY(s.frontend.send(makePacket(opcodes::save_measure, 1)));
    QVERIFY(s.expect(opcodes::save_measure, code(status_codes::measurement_not_started)));

    // Exactly one report is written, and it belongs to the site's person. Its id is used to count
    // the results written for it.
    const QStringList reports = CipherFixture::rows(site.personalDb, QStringLiteral("SELECT id, personId FROM Reports;"));
    QCOMPARE(reports.size(), 1);
    QCOMPARE(reports.first().section(QLatin1Char('|'), 1), QString::number(site.personId));
    const QString reportId = reports.first().section(QLatin1Char('|'), 0, 0);
    const QStringList results = CipherFixture::rows(
        site.personalDb, QStringLiteral("SELECT count(*) FROM Results WHERE reportId = %1;").arg(reportId));
    // One progress packet per saved result.
    QCOMPARE(results.value(0).toInt(), percents.size());

    QVERIFY(s.frontend.send(makePacket(opcodes::exit, 0)));
    QVERIFY(s.expect(opcodes::exit, code(status_codes::software_closing)));
    QVERIFY(s.waitForExit());
    QCOMPARE(s.program.exitCode(), 0);
}

// Sends a save request and reads past the saving_progress packets. Returns the first other packet,
// or nothing on a send failure or a 20 s silence. progress, when given, counts the progress
// packets.
std::optional<Packet> TestMeasurementSession::save(SessionFixture& s, int* progress)
{
    if (!s.frontend.send(makePacket(opcodes::save_measure, 1)))
        return std::nullopt;
    std::optional<Packet> packet;
    // A null progress pointer still lets the loop skip progress packets without counting them.
    while ((packet = s.frontend.next(20000)) && packet->opcode == opcodes::saving_progress) {
        if (progress)
            ++*progress;
    }
    return packet;
}

// One measurement, three saves: a locked database, then a Reports id that is
// no rowid, then a restored copy of personal.db in place of the open one.
void TestMeasurementSession::failedSavesKeepTheMeasurement()
{
    SessionFixture s;
    Site site;
    QVERIFY(site.prepare());
    // Recreates Reports with a chosen id column type and one existing row. %1 is the type, %2 the
    // row's id, %3 the person.
    const QString reportsTable = QStringLiteral(
        "DROP TABLE Reports; CREATE TABLE Reports (id %1 PRIMARY KEY, date TEXT NOT NULL, personid INTEGER NOT NULL, "
        "score INTEGER NOT NULL DEFAULT 0); INSERT INTO Reports VALUES (%2, '2020-01-01_10-00-00', %3, 1234);");
    // INT PRIMARY KEY is not a rowid alias, and the stored report has id 0.
    QVERIFY(CipherFixture::cli(site.personalDb, reportsTable.arg(QStringLiteral("INT")).arg(0).arg(site.personId)));
    QVERIFY(s.launchReadyToMeasure(site.workDir, site.personalDir));
    QVERIFY(s.frontend.send(makePacket(opcodes::start_measure, static_cast<qint32>(site.personId))));
    QVERIFY(s.expect(opcodes::start_measure, code(status_codes::measurement_started)));
    QVERIFY(!runToEnd(s, false).isEmpty());
    // The expected refusal text is built once and compared against all failed saves.
    const QString cannotSave = FrontendClient::describe({opcodes::save_measure, code(status_codes::measurement_cannot_save)});

    LockHolder holder;
    // The backup shell holds a write lock on personal.db for the first save.
    QVERIFY(holder.lock(site.personalDb));
    auto reply = save(s);
    // The lock is released before the comparison, so a failing check does not leave the shell
    // holding it.
    QVERIFY(holder.release());
    QCOMPARE(reply ? FrontendClient::describe(*reply) : QString(), cannotSave);
    QVERIFY(s.program.waitForLog(QStringLiteral("database is locked"), 5000));

    // Second save, with no lock: the Reports id is the problem now.
    reply = save(s);
    QCOMPARE(reply ? FrontendClient::describe(*reply) : QString(), cannotSave);
    QVERIFY(s.program.waitForLog(QStringLiteral("not a positive whole number"), 5000));
    const QString everything = QStringLiteral("SELECT id, score FROM Reports; SELECT count(*) FROM Results;");
    // Both failures left the database untouched: only the original report row and no results.
    QCOMPARE(CipherFixture::rows(site.personalDb, everything), (QStringList{"0|1234", "0"}));

    // The repaired copy gets INTEGER PRIMARY KEY and an existing report with id 5. It is then
    // renamed over the file the program has open.
    const QString copy = site.personalDb + QStringLiteral(".restored");
    QVERIFY(QFile::copy(site.personalDb, copy));
    QVERIFY(CipherFixture::cli(copy, reportsTable.arg(QStringLiteral("INTEGER")).arg(5).arg(site.personId)));
    // std::rename replaces the open file in one step, so the program's next save meets a different
    // file at the same path.
    QVERIFY(std::rename(copy.toLocal8Bit().constData(), site.personalDb.toLocal8Bit().constData()) == 0);
    int progress = 0;
    reply = save(s, &progress);
    QCOMPARE(reply ? FrontendClient::describe(*reply) : QString(),
             FrontendClient::describe({opcodes::save_measure, code(status_codes::measurement_saved)}));
    // The new report is the one that is not id 5 and has a positive score. Its result count
    // matches the progress packets of this save.
    QCOMPARE(CipherFixture::rows(site.personalDb, QStringLiteral(
                 "SELECT count(*) FROM Reports WHERE id != 5 AND score > 0; "
                 "SELECT count(*) FROM Results WHERE reportid = (SELECT max(id) FROM Reports);")),
             (QStringList{"1", QString::number(progress)}));
    QVERIFY(progress > 1);
    // The program logged that personal.db was replaced while open.
    QVERIFY(s.program.waitForLog(QStringLiteral("is no longer the file that was opened"), 5000));

    QVERIFY(s.frontend.send(makePacket(opcodes::exit, 0)));
    QVERIFY(s.expect(opcodes::exit, code(status_codes::software_closing)));
    QVERIFY(s.waitForExit());
}

// Runs the same check twice: once ending with an exit request, once with the frontend just
// disconnecting.
void TestMeasurementSession::exitAfterDatabaseUseIsClean_data()
{
    QTest::addColumn<bool>("byExitRequest");
    QTest::newRow("exit request") << true;
    QTest::newRow("disconnect") << false;
}

// Each run ends with a normal exit, code 0, and the exit log line.
void TestMeasurementSession::exitAfterDatabaseUseIsClean()
{
    QFETCH(bool, byExitRequest);
    // The session thread used the crypto library; it must be done with it
    // before the process leaves main. A race, so several runs.
    for (int run = 0; run < 3; ++run) {
        SessionFixture s;
        Site site;
        QVERIFY(startSession(s, site));
        // The person lookup opens the encrypted personal database on the session thread.
        QVERIFY(s.frontend.send(makePacket(opcodes::start_measure, 999999)));
        // An unknown person id makes start_measure fail, after the person lookup has already
        // opened the database.
        QVERIFY(s.expect(opcodes::start_measure, code(status_codes::measurement_not_started)));
        if (byExitRequest) {
            QVERIFY(s.frontend.send(makePacket(opcodes::exit, 0)));
            QVERIFY(s.expect(opcodes::exit, code(status_codes::software_closing)));
        } else {
            // Closing the frontend connection is the other way the session ends. No exit reply is
            // expected here.
            s.frontend.close();
        }
        QVERIFY(s.waitForExit());
        QCOMPARE(s.program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(s.program.exitCode(), 0);
        // The program's own exit log line must be present, not only the exit code.
        QVERIFY(s.program.logText().contains(QStringLiteral("Process exiting with code 0")));
    }
}

QTEST_GUILESS_MAIN(TestMeasurementSession)
#include "tst_measurementsession.moc"
