#include "commands/savecommand.h"

#include <QTest>

class TestSaveCommand : public QObject {
    Q_OBJECT
private slots:
    void pauseBefore_data();
    void pauseBefore();
};

void TestSaveCommand::pauseBefore_data()
{
    QTest::addColumn<qint32>("index");
    QTest::addColumn<qint64>("elapsedMs");
    QTest::addColumn<qint64>("pauseMs");
    QTest::newRow("first step") << 0 << qint64(0) << qint64(100);
    QTest::newRow("step on its time") << 5 << qint64(500) << qint64(100);
    QTest::newRow("work took 30 ms") << 3 << qint64(330) << qint64(70);
    QTest::newRow("a late timer is made up") << 3 << qint64(390) << qint64(10);
    QTest::newRow("later than its own time") << 3 << qint64(450) << qint64(0);
}

// Each step is due on a fixed schedule from the save's start, so the time
// spent between pauses does not add up over the parameters.
void TestSaveCommand::pauseBefore()
{
    QFETCH(qint32, index);
    QFETCH(qint64, elapsedMs);
    QFETCH(qint64, pauseMs);
    QCOMPARE(SaveCommand::pauseBefore(index, elapsedMs), pauseMs);
}

QTEST_GUILESS_MAIN(TestSaveCommand)
#include "tst_savecommand.moc"
