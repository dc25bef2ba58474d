// The database singleton ends before the application object, and any use after
// that fails cleanly, without touching Qt's connection registry.
#include "cipherfixture.h"
#include "config/settings.h"
#include "storage/database.h"
#include "storage/personalfolder.h"

#include <QCoreApplication>
#include <QSqlDatabase>
#include <QTemporaryDir>
#include <QTest>

namespace {
// Collects the text of every Qt message while keepWarnings is installed; the test ends by
// requiring it to be empty, so no call made after the end may make Qt warn.
QStringList qtWarnings;
void keepWarnings(QtMsgType, const QMessageLogContext&, const QString& text)
{
    qtWarnings << text;
}
} // namespace

class TestDatabaseEnd : public QObject {
    Q_OBJECT
private slots:
    void endsWithTheApplication();
};

// The program ends it itself (Database::endAll); the application's
// destruction is the backstop shown here.
void TestDatabaseEnd::endsWithTheApplication()
{
    QTemporaryDir dir;
    int argc = 1;
    char name[] = "tst_databaseend";
    char* argv[] = {name, nullptr};
    // QTEST_APPLESS_MAIN creates no application, so the test builds its own and keeps it in a
    // unique_ptr to destroy it partway through.
    auto app = std::make_unique<QCoreApplication>(argc, argv);
    QVERIFY(CipherFixture::createPersonal(dir.filePath(QStringLiteral("personal.db"))));
    Settings::instance().setDynamicDbPath(dir.path());
    QVERIFY(Database::instance().personalOpen(dir.path()));
    QVERIFY(Database::instance().createNewReport(QStringLiteral("2025-01-01_00-00-00"), 1));
    // After opening the personal database and creating a report, Qt's registry holds two
    // connections.
    QCOMPARE(QSqlDatabase::connectionNames().size(), 2);
    // Destroying the application ends the database singleton; every call below runs after that end
    // and must fail without a Qt warning.
    app.reset();

    qInstallMessageHandler(keepWarnings);
    Database& db = Database::instance();
    QVERIFY(!db.personalOpen(dir.path()));
    QVERIFY(!db.createNewReport(QStringLiteral("2025-01-01_00-00-01"), 1));
    QCOMPARE(db.beginReport(dir.path()).error(), QStringLiteral("database access has ended"));
    // After the end, personValues yields nine empty strings instead of results.
    QCOMPARE(db.personValues(QStringLiteral("select name from Persons")), QStringList(9, QString()));
    QVERIFY(!db.readParameters(false).has_value());
    QVERIFY(!db.beginReport(PersonalFolder::fromSettings()));
    QVERIFY(!db.runQuery(QStringLiteral("UPDATE Reports SET score = 10 WHERE id = 1")));
    // reopen does not bring access back: opening still fails afterwards.
    db.reopen();
    QVERIFY(!db.personalOpen(dir.path()));
    qInstallMessageHandler(nullptr);
    QCOMPARE(qtWarnings, QStringList());
}

QTEST_APPLESS_MAIN(TestDatabaseEnd)
#include "tst_databaseend.moc"
