/*
 * Checks the host facts that the telemetry report carries: the two-decimal GiB text, the user name
 * taken from environment variables, the physical memory total, and the JSON object built from an
 * OsInfo. The data-driven pairs feed their rows through QFETCH and QTEST. userName changes USER
 * and USERNAME for a single call to osInfo() and puts them back before comparing. jsonForms and
 * physicalMemory read the live machine, so they check shapes and agreement with Qt or the kernel
 * rather than fixed values.
 */
#include "telemetry/hostfacts/osinfo.h"
#include "telemetry/hostfacts/physicalmemory.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QRegularExpression>
#include <QStorageInfo>
#include <QSysInfo>
#include <QTest>
#include <limits>

class TestOsInfo : public QObject {
    Q_OBJECT
private slots:
    void gib_data();
    void gib();
    void userName_data();
    void userName();
    void jsonForms();
    void physicalMemory();
};

void TestOsInfo::gib_data()
{
    QTest::addColumn<quint64>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << quint64(0) << "0.00";
    QTest::newRow("one GiB") << (quint64(1) << 30) << "1.00";
    QTest::newRow("half") << (quint64(1) << 29) << "0.50";
    // 16 GiB less one byte is 15.999999999 GiB, which rounds up to 16.00 at two decimals.
    QTest::newRow("16 GiB less a bit") << (quint64(16) << 30) - 1 << "16.00";
    // The largest quint64 is still formatted as a number: (2^64 − 1) / 2^30 is just under 2^34 and
    // rounds to 17179869184.00.
    QTest::newRow("unknown total") << std::numeric_limits<quint64>::max() << "17179869184.00";
}

void TestOsInfo::gib()
{
    QFETCH(quint64, bytes);
    QTEST(gibText(bytes), "text");
}

void TestOsInfo::userName_data()
{
    QTest::addColumn<QByteArray>("user");
    QTest::addColumn<QByteArray>("username");
    QTest::addColumn<QString>("expected");
    QTest::newRow("USER wins") << QByteArray("alice") << QByteArray("bob") << "alice";
    // An empty USER counts as not set, so the name comes from USERNAME.
    QTest::newRow("empty USER") << QByteArray("") << QByteArray("bob") << "bob";
    // Null arrays make the test unset both variables rather than set them empty, and the name then
    // falls back to Unknown.
    QTest::newRow("neither") << QByteArray() << QByteArray() << "Unknown";
}

void TestOsInfo::userName()
{
    QFETCH(QByteArray, user);
    QFETCH(QByteArray, username);
    const QByteArray savedUser = qgetenv("USER");
    const QByteArray savedUsername = qgetenv("USERNAME");
    // A null value unsets the variable and an empty one sets it to the empty string; the rows rely
    // on that difference.
    user.isNull() ? qunsetenv("USER") : qputenv("USER", user);
    username.isNull() ? qunsetenv("USERNAME") : qputenv("USERNAME", username);
    const OsInfo info = osInfo();
    // The variables are restored before QTEST, because QTEST returns from the function on a
    // mismatch and would otherwise leave the changed values to later tests.
    qputenv("USER", savedUser);
    qputenv("USERNAME", savedUsername);
    QTEST(info.userName, "expected");
}

// The total is the system's own figure, not an estimate: on Linux the same as
// the kernel's MemTotal.
void TestOsInfo::physicalMemory()
{
    const quint64 total = PhysicalMemory::total();
    QVERIFY(total != PhysicalMemory::unknown);
#if defined(Q_OS_LINUX)
    QFile meminfo(QStringLiteral("/proc/meminfo"));
    QVERIFY(meminfo.open(QIODevice::ReadOnly | QIODevice::Text));
    // MultilineOption lets ^ and $ match at every line of the file, so the MemTotal line is found
    // wherever it sits.
    const QRegularExpression memTotal(QStringLiteral("^MemTotal:\\s+(\\d+) kB$"),
        QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = memTotal.match(QString::fromLatin1(meminfo.readAll()));
    QVERIFY(match.hasMatch());
    // /proc/meminfo gives kibibytes, hence the factor 1024: MemTotal 16318464 kB is 16710107136
    // bytes.
    QCOMPARE(total, match.captured(1).toULongLong() * 1024);
#else
    QVERIFY(total > 0);
#endif
}

void TestOsInfo::jsonForms()
{
    const OsInfo info = osInfo();
    QVERIFY(info.totalMemory > 0);
    const QJsonObject json = toJson(info);
    const QStringList keys{"name", "version", "totalVirtualMemory", "locale", "countryCode", "architecture",
        "build", "hostName", "userName", "storages"};
    // toJson must produce exactly these ten keys; a key added to it without updating this list
    // makes the size comparison fail.
    QCOMPARE(json.size(), keys.size());
    const QRegularExpression twoDecimals(QStringLiteral("^\\d+\\.\\d\\d$"));
    for (const QString& key : keys) {
        QVERIFY2(json.contains(key), qPrintable(key));
        if (key != QLatin1String("storages"))
            QVERIFY2(json.value(key).isString(), qPrintable(key));
    }
    QVERIFY(twoDecimals.match(json.value("totalVirtualMemory").toString()).hasMatch());
    QCOMPARE(json.value("architecture").toString(), QSysInfo::currentCpuArchitecture());
    QCOMPARE(json.value("build").toString(), QSysInfo::kernelVersion());
    // The locale text must not contain a hyphen, so a tag written like en-US does not pass.
    QVERIFY(!json.value("locale").toString().contains('-'));
    const QJsonArray storages = json.value("storages").toArray();
    // There is one entry for each mounted volume as QStorageInfo sees it during the test, and each
    // entry has a name and three two-decimal sizes.
    QCOMPARE(storages.size(), QStorageInfo::mountedVolumes().size());
    for (const QJsonValue& volume : storages) {
        const QJsonObject object = volume.toObject();
        QCOMPARE(object.size(), 4);
        QVERIFY(object.value("Name").isString());
        for (const char* size : {"Total size (in GB)", "Free size (in GB)", "Available size (in GB)"})
            QVERIFY2(twoDecimals.match(object.value(size).toString()).hasMatch(), size);
    }
}

QTEST_GUILESS_MAIN(TestOsInfo)
#include "tst_osinfo.moc"
