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
    QTest::addColumn<qint64>("sinceLastMs");
    QTest::addColumn<qint64>("pauseMs");
    QTest::newRow("nothing done since") << qint64(0) << qint64(100);
    QTest::newRow("work took 30 ms") << qint64(30) << qint64(70);
    QTest::newRow("work took a whole step") << qint64(100) << qint64(0);
    QTest::newRow("work took longer") << qint64(450) << qint64(0);
}

// The work between two progress packets is inside their 100 ms, not added
// to it, and no two packets are closer than 100 ms.
void TestSaveCommand::pauseBefore()
{
    QFETCH(qint64, sinceLastMs);
    QFETCH(qint64, pauseMs);
    QCOMPARE(SaveCommand::pauseBefore(sinceLastMs), pauseMs);
}

QTEST_GUILESS_MAIN(TestSaveCommand)
#include "tst_savecommand.moc"
