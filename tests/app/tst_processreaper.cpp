// Other instances are found by executable name in any letter case, never the
// current process, and ended the platform's hardest way (exit status 9 where
// the platform lets us choose it, SIGKILL on Linux).
#include "processreaper.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

// Runs copies of a long-sleeping system program under chosen names and checks which ones
// ProcessReaper finds and ends.
class TestProcessReaper : public QObject {
    Q_OBJECT
private slots:
    void findsAndEnds_data();
    void findsAndEnds();
    void neverItself();
};

namespace {
// A program that waits long enough, and the arguments that make it wait.
std::pair<QString, QStringList> sleeper()
{
#if defined(Q_OS_WIN)
    // ping to the loopback address with 60 echoes runs for about a minute, long enough for any
    // check below.
    return {QStandardPaths::findExecutable(QStringLiteral("ping")), {"-n", "60", "127.0.0.1"}};
#else
    return {QStandardPaths::findExecutable(QStringLiteral("sleep")), {"60"}};
#endif
}
} // namespace

void TestProcessReaper::findsAndEnds_data()
{
    QTest::addColumn<QString>("copyName");
    QTest::addColumn<QString>("searched");
    QTest::addColumn<bool>("found");
    // The rows check whole-name matching. A copy whose name only begins with the searched name is
    // not found, and neither is a copy whose name is a shorter start of it.
    QTest::newRow("same name") << "UlvexReapTarget.exe" << "UlvexReapTarget.exe" << true;
    QTest::newRow("other letter case") << "ULVEXREAPTARGET.EXE" << "ulvexreaptarget.exe" << true;
    QTest::newRow("prefix only") << "UlvexReapTarget2.exe" << "UlvexReapTarget.exe" << false;
    QTest::newRow("longer name searched") << "UlvexReap.exe" << "UlvexReapTarget.exe" << false;
}

void TestProcessReaper::findsAndEnds()
{
    QFETCH(QString, copyName);
    QFETCH(QString, searched);
    QFETCH(bool, found);
    // The sleeper is copied under the row's name, so the searched name is compared with the
    // running executable's own file name.
    const auto [program, arguments] = sleeper();
    // An empty path means the sleeper program was not found on PATH.
    QVERIFY(!program.isEmpty());
    QTemporaryDir dir;
    const QString copy = dir.filePath(copyName);
    QVERIFY(QFile::copy(program, copy));
    QProcess target;
    target.start(copy, arguments);
    QVERIFY(target.waitForStarted());

    const QList<qint64> pids = ProcessReaper::findByName(searched);
    QCOMPARE(pids.contains(target.processId()), found);
    // terminateOthers returns how many processes it ended: one when the copy matches, none
    // otherwise.
    QCOMPARE(ProcessReaper::terminateOthers(searched), found ? 1 : 0);
    // A found copy must end within 5 s. An unmatched one must still be running after 200 ms, so
    // waitForFinished returns false for it.
    QCOMPARE(target.waitForFinished(found ? 5000 : 200), found);
    if (found) {
#if defined(Q_OS_WIN)
        QCOMPARE(target.exitStatus(), QProcess::NormalExit);
        QCOMPARE(target.exitCode(), int(ProcessReaper::exitStatus));
#else
        QCOMPARE(target.exitStatus(), QProcess::CrashExit); // killed by SIGKILL, signal 9
#endif
    }
    // Cleanup for both cases: an unmatched copy would otherwise run its full minute.
    target.kill();
    QVERIFY(target.state() == QProcess::NotRunning || target.waitForFinished(10000));
}

void TestProcessReaper::neverItself()
{
    // The test's own file name is searched in two letter cases. Matching ignores case, so both
    // searches would list this process if it were not excluded.
    const QString self = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    QVERIFY(!ProcessReaper::findByName(self).contains(QCoreApplication::applicationPid()));
    QVERIFY(!ProcessReaper::findByName(self.toUpper()).contains(QCoreApplication::applicationPid()));
}

QTEST_GUILESS_MAIN(TestProcessReaper)
#include "tst_processreaper.moc"
