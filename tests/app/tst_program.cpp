// Start-up of the real program: command line, exit codes, launch date,
// log file and level, single-instance take-over.
#include "programrunner.h"
#include "sessionfixture.h"
#include "testtools.h"

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTime>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Local noon by default, so a day offset stays a whole day away from midday whatever hour the test
// runs.
QString secondsAt(const QDate& date, const QTime& time = QTime(12, 0))
{
    return QString::number(QDateTime(date, time).toSecsSinceEpoch());
}

// A process named like the program that holds the program's guard, standing
// in for a stale instance.
struct GuardHolder {
    GuardHolder(const QString& executable)
    {
        process.start(executable, {QStringLiteral("Q7#mR2&vX9!k")});
    }
    ~GuardHolder()
    {
        // Kills only a process that is still running; a holder the program has already ended is
        // left as is.
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
    }
    bool held()
    {
        // The helper has up to 5 s to print its first line; one that prints nothing in time counts
        // as not holding.
        if (!process.waitForReadyRead(5000))
            return false;
        // trimmed drops the line ending, so both held\n and held\r\n compare equal.
        return process.readLine().trimmed() == "held";
    }
    QProcess process;
};

// The guard helper copied under a name the program takes for its own.
QString staleCopy(const QTemporaryDir& dir, const QString& name)
{
    const QString path = dir.filePath(name);
    // The copy's result is not checked. A failed copy shows up later as a holder that never prints
    // held.
    QFile::copy(testpaths::tool(QStringLiteral("runguard_helper")), path);
    return path;
}

} // namespace

// Runs the real program as a child process and checks its exit codes, console and log-file text,
// and how it treats other instances.
class TestProgram : public QObject {
    Q_OBJECT
private slots:
    void exitCodes_data();
    void exitCodes();
    void acceptedLaunchReachesTheServerStep_data();
    void acceptedLaunchReachesTheServerStep();
    void takenPortEndsTheProgram();
    void logFileNameAndFolder();
    void logLevelFromEnvironment_data();
    void logLevelFromEnvironment();
    void unwritableLogFolderFallsBackToConsole();
    void consolePipeOfTheParentKeepsItsFlags_data();
    void consolePipeOfTheParentKeepsItsFlags();
    void consoleReaderGoneLeavesTheProgramRunning();
    void takesOverFromStaleInstance();
    void onlyALaunchTakesOver_data();
    void onlyALaunchTakesOver();
    void versionLeavesARunningSessionAlone();
    void givesUpWhenHolderCannotBeKilled();
    void terminationSignalsEndInOrder_data();
    void terminationSignalsEndInOrder();
    void unreadConsoleNeverStallsTheSession_data();
    void unreadConsoleNeverStallsTheSession();
};

void TestProgram::exitCodes_data()
{
    const QDate today = QDate::currentDate();
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("code");
    QTest::addColumn<QStringList>("expectedLines");
    // The version rows end with 0 even when a time and a code follow.
    QTest::newRow("-v") << QStringList{"-v"} << 0 << QStringList{"Ulvexbackend version: 4.2.2"};
    QTest::newRow("--version with args") << QStringList{"--version", "1", "1000"} << 0
                                         << QStringList{"Ulvexbackend version: 4.2.2"};
    // 255 is the code for every refused command line. 254 marks an accepted time with an unknown
    // device code.
    QTest::newRow("nothing") << QStringList{} << 255
                             << QStringList{"One or more argument is missing", "Received arguments: []"};
    QTest::newRow("time only") << QStringList{"1760339661"} << 255
                               << QStringList{"Received arguments: [1760339661]"};
    QTest::newRow("code only") << QStringList{"--code", "2000"} << 255
                               << QStringList{"Received arguments: [2000]"};
    // A non-numeric time and an undeclared option both fail while parsing, before any argument is
    // echoed, so the echoed list is empty.
    QTest::newRow("bad number") << QStringList{"abc", "1000"} << 255
                                << QStringList{"Exception: ", "Received arguments: []"};
    QTest::newRow("undeclared option") << QStringList{"--frobnicate", "1", "1000"} << 255
                                       << QStringList{"Exception: ", "Received arguments: []"};
    // 4096 characters is the bound, so the 50000-character argument is refused with its position
    // and length named.
    QTest::newRow("over-long argument") << QStringList{"1760339661", QString(50000, '1')} << 255
                                        << QStringList{"Argument 2 is too long: 50000 characters, at most 4096",
                                                       "Received arguments: []"};
    // The length check runs before -v is acted on: a too-long second argument fails even beside
    // -v.
    QTest::newRow("over-long argument beside -v") << QStringList{"-v", "--code=" + QString(5000, '0') + "1000"} << 255
                                                  << QStringList{"Argument 2 is too long", "Received arguments: []"};
    // 4086 leading zeros plus the 10 digits make exactly 4096 characters. The argument is accepted
    // at the bound, so the run reaches the device-code check and fails there with 254.
    QTest::newRow("argument at the length bound") << QStringList{QString(4096 - 10, '0') + "1760339661", "1500"} << 254
                                                  << QStringList{"Unknown device type: 1500"};
    QTest::newRow("unknown code") << QStringList{secondsAt(today), "1500"} << 254
                                  << QStringList{"Unknown device type: 1500"};
    // Both tomorrow and two days back are refused; acceptedLaunchReachesTheServerStep shows that
    // yesterday is allowed.
    QTest::newRow("tomorrow") << QStringList{secondsAt(today.addDays(1)), "1000"} << 255
                              << QStringList{"difference is too high"};
    QTest::newRow("two days ago") << QStringList{secondsAt(today.addDays(-2)), "1000"} << 255
                                  << QStringList{"difference is too high"};
    // The named and positional forms give the same result. The code and its name are logged before
    // the date is refused.
    QTest::newRow("named form") << QStringList{"--time=" + secondsAt(today.addDays(-3)), "--code=3000"} << 255
                                << QStringList{"code 3000 (Kestrin Scanner)", "difference is too high"};
    QTest::newRow("positional form") << QStringList{secondsAt(today.addDays(-3)), "3000"} << 255
                                     << QStringList{"code 3000 (Kestrin Scanner)", "difference is too high"};
    // 1001 is a known code: the run logs its name and still ends with 255 because of the date
    // three days back.
    QTest::newRow("1001 names 1000's edition") << QStringList{secondsAt(today.addDays(-3)), "1001"} << 255
                                               << QStringList{"code 1001 (Ulvex Analyzer)"};
}

void TestProgram::exitCodes()
{
    QFETCH(QStringList, args);
    QFETCH(int, code);
    QFETCH(QStringList, expectedLines);
    ProgramRunner runner;
    QVERIFY(runner.run(args));
    QCOMPARE(runner.exitStatus(), QProcess::NormalExit);
    QCOMPARE(runner.exitCode(), code);
    for (const QString& line : expectedLines)
        QVERIFY2(runner.output().contains(line), qPrintable(runner.output()));
    // Every exit path, refusals included, must still shut the logger down.
    QVERIFY(runner.output().contains(QStringLiteral("Shutting down logger...")));
}

void TestProgram::acceptedLaunchReachesTheServerStep_data()
{
    QTest::addColumn<QDateTime>("launch");
    const QDateTime now = QDateTime::currentDateTime();
    QTest::newRow("now") << now;
    // A moment just after yesterday's midnight is accepted too, so the date check allows at least
    // the whole previous day.
    QTest::newRow("yesterday start") << QDateTime(now.date().addDays(-1), QTime(0, 0, 1));
}

void TestProgram::acceptedLaunchReachesTheServerStep()
{
    QFETCH(QDateTime, launch);
    ProgramRunner runner;
    // A set ULVEX_DB_DIR and an unset ULVEX_RESOURCE_PATH are both reported in the start-up log.
    runner.setEnv(QStringLiteral("ULVEX_DB_DIR"), QStringLiteral("/data/db"));
    runner.start({QString::number(launch.toSecsSinceEpoch()), QStringLiteral("2000")});
    QElapsedTimer timer;
    timer.start();
    // Polls every 100 ms, for up to 20 s, for the working-directory line that marks the server
    // step. The output is copied before the program is stopped.
    while (!runner.output().contains(QStringLiteral("Working dir: ")) && timer.elapsed() < 20000)
        QThread::msleep(100);
    const QString out = runner.output();
    // Terminated here, because an accepted launch keeps running on its own.
    runner.process.terminate();
    runner.process.waitForFinished(5000);
    QVERIFY2(out.contains(QStringLiteral("Working dir: ") + testpaths::binDir()), qPrintable(out));
    // Code 2000 puts its own application name in the log.
    QVERIFY(out.contains(QStringLiteral("Application's name: Morvane Scanner")));
    QVERIFY(out.contains(QStringLiteral("ULVEX_DB_DIR set to: /data/db")));
    QVERIFY(out.contains(QStringLiteral("ULVEX_RESOURCE_PATH is not set")));
    QVERIFY(!out.contains(QStringLiteral("difference is too high")));
}

// No frontend can reach a program without its port: it ends with its own
// code instead of staying up without a listener.
void TestProgram::takenPortEndsTheProgram()
{
    QTcpServer holder;
    // Holding port 2700 before the program starts makes its listen fail; 253 is the code for that
    // failure.
    QVERIFY(holder.listen(QHostAddress::LocalHost, 2700));
    ProgramRunner runner;
    QVERIFY(runner.run({secondsAt(QDate::currentDate()), QStringLiteral("1000")}));
    QCOMPARE(runner.exitStatus(), QProcess::NormalExit);
    QCOMPARE(runner.exitCode(), 253);
    const QString out = runner.output();
    QVERIFY2(out.contains(QStringLiteral("The bound address is already in use")), qPrintable(out));
    // The failure ends the program before the server is ever announced as listening.
    QVERIFY(!out.contains(QStringLiteral("Server is listening")));
    QVERIFY(out.contains(QStringLiteral("Shutting down logger...")));
}

void TestProgram::logFileNameAndFolder()
{
    ProgramRunner runner;
    QVERIFY(runner.run({"-v"}));
    // The file name is built from today's date in yyyy-MM-dd form, the way the program names its
    // log.
    const QString name = QStringLiteral("backend_%1.txt").arg(QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")));
    QFile file(runner.logDir() + QLatin1Char('/') + name);
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
    const QByteArray content = file.readAll();
    QVERIFY(content.contains("[backend] [info] Ulvexbackend version: 4.2.2"));
    QVERIFY(content.contains("Shutting down logger..."));
    // Exactly one file is in the folder, so the run wrote a single log file.
    QCOMPARE(QDir(runner.logDir()).entryList(QDir::Files).size(), 1);
}

void TestProgram::logLevelFromEnvironment_data()
{
    QTest::addColumn<QString>("level");
    QTest::addColumn<bool>("info");
    QTest::addColumn<bool>("debug");
    QTest::addColumn<bool>("trace");
    // DEBUG shows that level names ignore letter case. An unknown name and an empty one both
    // silence every level, errors included.
    QTest::newRow("DEBUG") << "DEBUG" << true << true << false;
    QTest::newRow("warn") << "warn" << false << false << false;
    QTest::newRow("verbose silences") << "verbose" << false << false << false;
    QTest::newRow("empty silences") << "" << false << false << false;
    QTest::newRow("trace") << "trace" << true << true << true;
}

void TestProgram::logLevelFromEnvironment()
{
    QFETCH(QString, level);
    QFETCH(bool, info);
    QFETCH(bool, debug);
    QFETCH(bool, trace);
    ProgramRunner runner;
    runner.setEnv(QStringLiteral("ULVEX_BACKEND_LOG_LEVEL"), level);
    // A date five days back is refused, so each run ends quickly with 255 after logging at several
    // levels.
    QVERIFY(runner.run({secondsAt(QDate::currentDate().addDays(-5)), "1000"}));
    QCOMPARE(runner.exitCode(), 255);
    QCOMPARE(runner.output().contains(QStringLiteral("[info] Shutting down logger...")), info);
    // Under warn the error line still shows; only verbose and empty turn off errors too.
    const bool silenced = level.isEmpty() || level == QLatin1String("verbose");
    QCOMPARE(runner.output().contains(QStringLiteral("[error] difference is too high")), !silenced);
    // The Start time line is logged only at trace level.
    QCOMPARE(runner.output().contains(QStringLiteral("Start time ")), trace);
    QCOMPARE(runner.output().contains(QStringLiteral("[debug]")), debug);
    // Without info, no info line may appear at all, not just the shutdown one.
    if (!info)
        QVERIFY2(!runner.output().contains(QStringLiteral("[info]")), qPrintable(runner.output()));
}

void TestProgram::unwritableLogFolderFallsBackToConsole()
{
    ProgramRunner runner;
    // A file where the data folder should be makes the log folder impossible.
    QFile blocker(runner.home() + QStringLiteral("/.local"));
    // Creates an empty file named .local in the runner's home, where a folder would be needed.
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    QVERIFY(runner.run({"-v"}));
    QCOMPARE(runner.exitCode(), 0);
    // The version line still reaches the console, and the run still ends with 0.
    QVERIFY2(runner.output().contains(QStringLiteral("Ulvexbackend version: 4.2.2")), qPrintable(runner.output()));
}

void TestProgram::consolePipeOfTheParentKeepsItsFlags_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("consoleLine");
    QTest::newRow("-v") << QStringList{"-v"} << "Ulvexbackend version: 4.2.2";
    // abc alone is a single argument, so the missing-argument line is expected.
    QTest::newRow("faulty command line") << QStringList{"abc"} << "One or more argument is missing";
}

void TestProgram::consolePipeOfTheParentKeepsItsFlags()
{
    QFETCH(QStringList, args);
    QFETCH(QString, consoleLine);
    ProgramRunner runner;
    // The program and the commands after it share one pipe, as in a frontend's
    // own console or a shell pipeline; what the program leaves on that pipe's
    // open file description shows in the flags that grep reads afterwards.
    QProcess shell;
    shell.setProcessEnvironment(runner.environment());
    // $0 is the program path and $@ the row's arguments. grep reads the flags of its own standard
    // output, which is the same pipe, after the program has ended.
    const QStringList shellArgs{QStringLiteral("-c"),
                                QStringLiteral("{ \"$0\" \"$@\" 2>&1; grep '^flags' /proc/self/fdinfo/1; echo done; } | cat"),
                                ProgramRunner::programPath()};
    shell.start(QStringLiteral("bash"), shellArgs + args);
    QVERIFY(shell.waitForFinished(30000));
    const QString out = QString::fromUtf8(shell.readAllStandardOutput());
    QCOMPARE(shell.exitCode(), 0);
    QVERIFY2(out.contains(consoleLine), qPrintable(out));
    // done as the last line shows the whole group ran after the program and the pipe stayed
    // usable.
    QVERIFY2(out.endsWith(QStringLiteral("done\n")), qPrintable(out));
    const QRegularExpressionMatch flags = QRegularExpression(QStringLiteral("flags:\\s+([0-7]+)")).match(out);
    QVERIFY2(flags.hasMatch(), qPrintable(out));
    // fdinfo prints the flags in octal, hence base 8. A program that left O_NONBLOCK set on the
    // shared pipe would show that bit here.
    QCOMPARE(flags.captured(1).toInt(nullptr, 8) & O_NONBLOCK, 0);
    // Whole lines only: every console line is a log line, and nothing (Qt's
    // own warnings included) writes around the log.
    for (const QString& line : out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        // The shell's own flags and done lines are the only lines exempt from the log format.
        if (!line.startsWith(QLatin1String("flags:")) && line != QLatin1String("done"))
            QVERIFY2(line.startsWith(QLatin1Char('[')) && line.contains(QLatin1String("[backend]")), qPrintable(line));
    }
}

void TestProgram::consoleReaderGoneLeavesTheProgramRunning()
{
    ProgramRunner runner;
    // `true` leaves at once, so the program starts on a pipe nobody reads:
    // every console line it writes meets a closed reader.
    QProcess shell;
    shell.setProcessEnvironment(runner.environment());
    shell.setProcessChannelMode(QProcess::MergedChannels);
    // The half-second sleep lets true exit first. The status goes to stderr, which the merged
    // channel captures, because stdout leads into the dead pipe.
    shell.start(QStringLiteral("bash"),
                {QStringLiteral("-c"), QStringLiteral("{ sleep 0.5; \"$0\" -v; echo \"status=$?\" >&2; } | true"),
                 ProgramRunner::programPath()});
    QVERIFY(shell.waitForFinished(30000));
    const QString out = QString::fromUtf8(shell.readAll());
    // status=0 means writing to a pipe with no reader neither ended the program nor changed its
    // exit code.
    QVERIFY2(out.contains(QStringLiteral("status=0")), qPrintable(out));
    // The log file still receives the version line that the console lost.
    QVERIFY2(runner.logText().contains(QStringLiteral("Ulvexbackend version: 4.2.2")), qPrintable(runner.logText()));
}

void TestProgram::takesOverFromStaleInstance()
{
    QTemporaryDir dir;
    // The copy is named in upper case; the program still takes it for its own name.
    GuardHolder stale(staleCopy(dir, QStringLiteral("ULVEXBACKEND")));
    QVERIFY(stale.held());

    // A frontend's launch replaces the instance before it.
    ProgramRunner runner;
    runner.start(ProgramRunner::launchArguments());
    // Waits up to 20 s for the working-directory line, which comes only after the take-over.
    QVERIFY(runner.waitForLog(QStringLiteral("Working dir: "), 20000));
    runner.process.terminate();
    QVERIFY(runner.process.waitForFinished(5000));
    // The program reports the earlier instance before replacing it.
    QVERIFY(runner.output().contains(QStringLiteral("an UlvexBackend process is already running")));
    QVERIFY(stale.process.waitForFinished(5000));
    // Crash status shows the stale holder was killed, not asked to quit.
    QCOMPARE(stale.process.exitStatus(), QProcess::CrashExit);
    QCOMPARE(stale.process.error(), QProcess::Crashed);
}

void TestProgram::onlyALaunchTakesOver_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("takesOver");
    const QDate today = QDate::currentDate();
    // A launch, even one then refused, replaces the running instance.
    QTest::newRow("unknown code") << QStringList{secondsAt(today), "1500"} << 254 << "Unknown device type" << true;
    QTest::newRow("launch date refused") << QStringList{"--time", secondsAt(today.addDays(-3)), "--code", "1000"}
                                         << 255 << "difference is too high" << true;
    // What merely asks, or fails to name a launch, answers and ends at once.
    QTest::newRow("-v") << QStringList{"-v"} << 0 << "Ulvexbackend version: 4.2.2" << false;
    QTest::newRow("-v with time and code") << QStringList{"-v", secondsAt(today), "1000"} << 0
                                           << "Ulvexbackend version: 4.2.2" << false;
    QTest::newRow("--help") << QStringList{"--help"} << 0 << "Print this help" << false;
    QTest::newRow("-d -h") << QStringList{"-d", "-h"} << 0 << "time code" << false;
    QTest::newRow("mistyped option") << QStringList{"--verison"} << 255 << "Exception: " << false;
    QTest::newRow("code not a number") << QStringList{"--code", "abc"} << 255 << "Exception: " << false;
    QTest::newRow("nothing") << QStringList{} << 255 << "One or more argument is missing" << false;
    // A time without a code is not a launch, so the holder survives.
    QTest::newRow("time only") << QStringList{secondsAt(today)} << 255 << "One or more argument is missing" << false;
}

void TestProgram::onlyALaunchTakesOver()
{
    QFETCH(QStringList, args);
    QFETCH(int, code);
    QFETCH(QString, line);
    QFETCH(bool, takesOver);
    QTemporaryDir dir;
    // The holder carries the program's own name, so a launch counts it as a running instance.
    GuardHolder running(staleCopy(dir, QStringLiteral("Ulvexbackend")));
    QVERIFY(running.held());

    ProgramRunner runner;
    QElapsedTimer timer;
    timer.start();
    QVERIFY(runner.run(args));
    QCOMPARE(runner.exitCode(), code);
    QVERIFY2(runner.output().contains(line), qPrintable(runner.output()));
    if (takesOver) {
        // A launch kills the holder even when the launch itself is then refused.
        QVERIFY(running.process.waitForFinished(5000));
        QCOMPARE(running.process.exitStatus(), QProcess::CrashExit);
        return;
    }
    // A non-launch must answer within 5 s, without waiting on the guard.
    QVERIFY(timer.elapsed() < 5000);
    QVERIFY(!runner.output().contains(QStringLiteral("already running")));
    // The holder must still be running 300 ms later.
    QVERIFY(!running.process.waitForFinished(300));
    QCOMPARE(running.process.state(), QProcess::Running);
}

void TestProgram::versionLeavesARunningSessionAlone()
{
    SessionFixture s;
    QVERIFY(s.launch());
    QVERIFY(s.expectGreeting());
    ProgramRunner curious;
    // A -v run beside a live session ends at once with code 0.
    QVERIFY(curious.run({"-v"}));
    QCOMPARE(curious.exitCode(), 0);
    // The session goes on as before.
    QVERIFY(s.frontend.send(makePacket(opcodes::device_state, 0)));
    // The request still gets its usual answer: no device is initialised in this fixture.
    QVERIFY(s.expect(opcodes::device_state, code(status_codes::device_not_initialized)));
    QCOMPARE(s.program.process.state(), QProcess::Running);
}

void TestProgram::givesUpWhenHolderCannotBeKilled()
{
    // The holder runs under another name, so the program never kills it.
    GuardHolder other(testpaths::tool(QStringLiteral("runguard_helper")));
    QVERIFY(other.held());

    ProgramRunner runner;
    QElapsedTimer timer;
    timer.start();
    // Three days back would be refused, but the run gives up on the guard first. It takes at least
    // 10 s within the 30 s limit, ends with 255 and never reaches the date check.
    QVERIFY(runner.run({secondsAt(QDate::currentDate().addDays(-3)), "1000"}, 30000));
    QVERIFY(timer.elapsed() >= 10000);
    QCOMPARE(runner.exitCode(), 255);
    QVERIFY(runner.output().contains(QStringLiteral("Process is still running.")));
    QVERIFY(!runner.output().contains(QStringLiteral("difference is too high")));
    // The holder under another name survives the program's attempt.
    QCOMPARE(other.process.state(), QProcess::Running);
}

void TestProgram::terminationSignalsEndInOrder_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<bool>("session");
    // Waiting for the frontend means before any session. During a session, the session is closed
    // first, which the Closing... line shows.
    QTest::newRow("SIGTERM, waiting for the frontend") << int(SIGTERM) << false;
    QTest::newRow("SIGINT, waiting for the frontend") << int(SIGINT) << false;
    QTest::newRow("SIGTERM during a session") << int(SIGTERM) << true;
    QTest::newRow("SIGINT during a session") << int(SIGINT) << true;
}

void TestProgram::terminationSignalsEndInOrder()
{
    QFETCH(int, signal);
    QFETCH(bool, session);
    SessionFixture s;
    if (session) {
        QVERIFY(s.launch());
        QVERIFY(s.expectGreeting());
    } else {
        s.program.start(ProgramRunner::launchArguments());
        QVERIFY(s.program.waitForLog(QStringLiteral("Working dir: "), 20000));
    }
    // The signal is sent straight to the program's process id.
    QVERIFY(::kill(pid_t(s.program.process.processId()), signal) == 0);
    QVERIFY(s.waitForExit(10000));
    QCOMPARE(s.program.exitStatus(), QProcess::NormalExit);
    // Both signals end the program normally with code 0, not by the signal itself.
    QCOMPARE(s.program.exitCode(), 0);
    const QString log = s.program.logText();
    const QString name = signal == SIGTERM ? QStringLiteral("SIGTERM") : QStringLiteral("SIGINT");
    QVERIFY2(log.contains(name + QStringLiteral(" received, ending the program")), qPrintable(log));
    QCOMPARE(log.contains(QStringLiteral("Closing...")), session);
    QVERIFY(log.contains(QStringLiteral("Process exiting with code 0")));
    // The logger shutdown line must be the last line of the log.
    QVERIFY(log.trimmed().endsWith(QStringLiteral("Shutting down logger...")));
}

void TestProgram::unreadConsoleNeverStallsTheSession_data()
{
    QTest::addColumn<bool>("terminal");
    QTest::newRow("socket") << false;
    QTest::newRow("terminal") << true;
}

// Standard output that nobody reads, at trace level: every request is still
// answered, and the log file tells how many console lines were dropped.
void TestProgram::unreadConsoleNeverStallsTheSession()
{
    QFETCH(bool, terminal);
    int ends[2] = {-1, -1};
    if (terminal) {
        // A pseudo-terminal pair: ends[0] is the master, kept open but never read, and ends[1] the
        // slave handed to the program.
        ends[0] = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        QVERIFY(ends[0] >= 0 && ::grantpt(ends[0]) == 0 && ::unlockpt(ends[0]) == 0);
        ends[1] = ::open(::ptsname(ends[0]), O_RDWR | O_NOCTTY | O_CLOEXEC);
    } else {
        // The other row uses a connected socket pair, with the same roles for the two ends.
        QCOMPARE(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    }
    // Checked for both kinds; for a terminal it also covers the failed opening of the slave.
    QVERIFY(ends[1] >= 0);
    SessionFixture s;
    const int console = ends[1];
    // Runs in the child between fork and exec, so the unread end becomes the program's standard
    // output.
    s.program.process.setChildProcessModifier([console] { ::dup2(console, STDOUT_FILENO); });
    QVERIFY(s.launch());
    QVERIFY(s.expectGreeting());
    // About 2,000 requests filled such a console before.
    for (int i = 0; i < 4000; ++i) {
        // Each of the 4000 requests needs an answer within 5 s; the index is printed on failure.
        QVERIFY(s.frontend.send(makePacket(opcodes::device_state, 0)));
        QVERIFY2(s.expect(opcodes::device_state, code(status_codes::device_not_initialized), 5000), qPrintable(QString::number(i)));
    }
    QVERIFY(s.frontend.send(makePacket(opcodes::exit, 0)));
    // The exit request is answered with software_closing before the program ends with 0.
    QVERIFY(s.expect(opcodes::exit, code(status_codes::software_closing)));
    QVERIFY(s.waitForExit());
    QCOMPARE(s.program.exitCode(), 0);
    ::close(ends[0]);
    ::close(ends[1]);
    // The count of dropped lines goes to the log file at warning level, not to the blocked
    // console.
    QVERIFY(QRegularExpression(QStringLiteral("\\[warning\\] \\d+ console lines dropped")).match(s.program.logText()).hasMatch());
}

QTEST_GUILESS_MAIN(TestProgram)
#include "tst_program.moc"
#include "testpaths.h"
