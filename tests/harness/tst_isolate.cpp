// tests/support/isolate.sh gives each end-to-end test a private /tmp,
// /dev/shm and /var/lock; a checkout or build inside one of them must stay
// visible to the test all the same.
#include "testpaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {
const QString isolate = testpaths::sourceDir() + QStringLiteral("/tests/support/isolate.sh");
const QString privateMarker = QStringLiteral("/tmp/ulvex-isolate-private");

bool runIsolated(QProcess& process, const QStringList& command, const QString& workDir)
{
    process.setWorkingDirectory(workDir);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("sh"), QStringList{isolate} + command);
    return process.waitForFinished(30000);
}
} // namespace

class TestIsolate : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void programInsideAHiddenFolderRuns_data();
    void programInsideAHiddenFolderRuns();
};

void TestIsolate::initTestCase()
{
    QProcess probe;
    if (!runIsolated(probe, {QStringLiteral("true")}, QDir::currentPath()) || probe.exitCode() != 0)
        QSKIP("no private namespaces here");
}

void TestIsolate::programInsideAHiddenFolderRuns_data()
{
    QTest::addColumn<QString>("root");
    QTest::newRow("/tmp") << QStringLiteral("/tmp");
    QTest::newRow("/dev/shm") << QStringLiteral("/dev/shm");
    QTest::newRow("/var/lock") << QStringLiteral("/var/lock");
}

// A program in a build folder under `root`, run from a working folder beside
// it, reads a file of the checkout next to both; the test's own /tmp stays
// private.
void TestIsolate::programInsideAHiddenFolderRuns()
{
    QFETCH(QString, root);
    if (!QFileInfo(root).isWritable())
        QSKIP("folder not writable here");
    QTemporaryDir checkout(root + QStringLiteral("/ulvex-isolate-XXXXXX"));
    QVERIFY(checkout.isValid());
    QVERIFY(QDir().mkpath(checkout.filePath(QStringLiteral("build/bin")))
            && QDir().mkpath(checkout.filePath(QStringLiteral("build/tests"))));
    QFile data(checkout.filePath(QStringLiteral("data.txt")));
    QVERIFY(data.open(QIODevice::WriteOnly) && data.write("kept\n") == 5);
    data.close();
    const QString program = checkout.filePath(QStringLiteral("build/bin/prog"));
    QFile script(program);
    QVERIFY(script.open(QIODevice::WriteOnly));
    script.write("#!/bin/sh\ncat ../../data.txt && touch " + privateMarker.toUtf8() + "\n");
    script.close();
    QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

    QProcess process;
    QVERIFY(runIsolated(process, {program}, checkout.filePath(QStringLiteral("build/tests"))));
    const QByteArray output = process.readAll();
    QVERIFY2(process.exitCode() == 0, output.constData());
    QCOMPARE(output, QByteArray("kept\n"));
    QVERIFY(!QFile::exists(privateMarker));
}

QTEST_GUILESS_MAIN(TestIsolate)
#include "tst_isolate.moc"
