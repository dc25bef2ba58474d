/*
 * Tests fileVersionString and PeVersionReader against PE images that PeImageBuilder builds and
 * writes into one temporary directory. A CaptureSink is installed once in initTestCase, and init
 * clears it before each test function, so every check sees only the trace, warning and error lines
 * of its own run. A successful read must return the four-part fixed file version. Each failing
 * case must return "0.0.0" and log one specific error. Names that are not regular files must be
 * rejected without being opened, and truncatedImages drives PeVersionReader directly over
 * in-memory prefixes of one image.
 */
#include "capturesink.h"
#include "peimagebuilder.h"
#include "telemetry/discovery/fileversion.h"
#include "telemetry/discovery/peversionreader.h"

#include <QBuffer>
#include <QLocalServer>
#include <cerrno>
#include <future>
#if defined(Q_OS_UNIX)
#include <sys/stat.h>
#endif
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class TestFileVersion : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void versions_data();
    void versions();
    void failures_data();
    void failures();
    void missingFile();
    void notARegularFile_data();
    void notARegularFile();
    void truncatedImages();

private:
    // Shared by all test functions; init empties it, so contains and indexOf only see messages
    // from the current row.
    std::shared_ptr<CaptureSink> sink;
    // Holds every image the tests write and is removed with the test object.
    QTemporaryDir dir;
};

void TestFileVersion::initTestCase()
{
    // Installed once so that messages logged inside fileVersionString end up in sink for the
    // checks below.
    sink = CaptureSink::install();
    QVERIFY(dir.isValid());
}

void TestFileVersion::init()
{
    sink->clear();
}

void TestFileVersion::versions_data()
{
    QTest::addColumn<bool>("pe32Plus");
    QTest::addColumn<int>("major");
    QTest::addColumn<int>("minor");
    QTest::addColumn<int>("build");
    QTest::addColumn<int>("revision");
    QTest::addColumn<QString>("expected");
    QTest::newRow("PE32+ 1.4.0.12") << true << 1 << 4 << 0 << 12 << "1.4.0.12";
    QTest::newRow("PE32 10.2.3.4") << false << 10 << 2 << 3 << 4 << "10.2.3.4";
    // Each part is a quint16, so 65535 is the largest value the builder can hold; the expected
    // string shows that no part is narrowed or shown as negative.
    QTest::newRow("16-bit parts") << true << 65535 << 0 << 65535 << 1 << "65535.0.65535.1";
}

void TestFileVersion::versions()
{
    QFETCH(bool, pe32Plus);
    QFETCH(int, major);
    QFETCH(int, minor);
    QFETCH(int, build);
    QFETCH(int, revision);
    PeImageBuilder pe;
    pe.pe32Plus = pe32Plus;
    // The casts are needed because the builder's fields are 16-bit; every data row stays within
    // 0..65535.
    pe.fileVersion = {quint16(major), quint16(minor), quint16(build), quint16(revision)};
    pe.productVersion = {7, 7, 7, 7}; // must not be reported
    // The row's tag goes into the name, so each row writes its own file, and the name contains a
    // blank.
    const QString path = dir.filePath(QStringLiteral("Frontend %1.exe").arg(QTest::currentDataTag()));
    QVERIFY(pe.writeTo(path));
    QTEST(fileVersionString(path), "expected");
    // The three trace messages show that the lookup reached each stage, from finding the file to
    // extracting the version.
    QVERIFY(sink->contains(spdlog::level::trace, "Frontend exe found"));
    QVERIFY(sink->contains(spdlog::level::trace, "Frontends file info"));
    QVERIFY(sink->contains(spdlog::level::trace, "Frontends version extracted"));
}

void TestFileVersion::failures_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("message");
    PeImageBuilder noFixed;
    noFixed.fixedFileInfo = false;
    PeImageBuilder iconOnly;
    // With resourceType set to 3 the image holds no version resource, so the failure is expected
    // already at the size query.
    iconOnly.resourceType = 3;
    PeImageBuilder outside;
    outside.resourceBeyondFile = true;
    QByteArray badSignature = PeImageBuilder().build();
    // 0x200 + 0x58 + 40 is byte 728; with the signature broken, the size query and the data read
    // still succeed and only VerQueryValue fails.
    badSignature[0x200 + 0x58 + 40] = 0; // first byte of the fixed-info signature
    QTest::newRow("no fixed file information") << noFixed.build() << "Could not run VerQueryValue";
    QTest::newRow("bad fixed-info signature") << badSignature << "Could not run VerQueryValue";
    QTest::newRow("no version resource") << iconOnly.build() << "GetFileVersionInfoSize failed";
#if defined(Q_OS_WIN)
    // The system's loader refuses such an image already when asked for the size.
    QTest::newRow("resource outside the file") << outside.build() << "GetFileVersionInfoSize failed";
#else
    // Here the size query succeeds, and the out-of-file resource is only noticed when the data
    // itself is read.
    QTest::newRow("resource outside the file") << outside.build() << "Could not run GetFileVersionInfo";
#endif
    QTest::newRow("not a PE file") << QByteArray("#!/bin/sh\necho hi\n") << "GetFileVersionInfoSize failed";
    // A script and an empty file both fail at the first step, because no PE header can be found.
    QTest::newRow("empty file") << QByteArray() << "GetFileVersionInfoSize failed";
}

void TestFileVersion::failures()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, message);
    // Every row reuses bad.exe; Truncate below keeps bytes from a longer earlier row from
    // surviving.
    const QString path = dir.filePath(QStringLiteral("bad.exe"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
    file.close();
    // "0.0.0" is the fallback result; it has three parts, unlike the four of a real version.
    QCOMPARE(fileVersionString(path), QStringLiteral("0.0.0"));
    QVERIFY(sink->contains(spdlog::level::err, message));
    QCOMPARE(sink->indexOf("Frontends version extracted"), -1);
}

void TestFileVersion::missingFile()
{
    // The argument names no existing file, so fileVersionString gives up before any PE read and
    // logs a warning that contains the path as given.
    QCOMPARE(fileVersionString(QStringLiteral("Could not detect frontend")), QStringLiteral("0.0.0"));
    QVERIFY(sink->contains(spdlog::level::warn, "Getting version string for file: Could not detect frontend"));
    QCOMPARE(sink->indexOf("Frontend exe found"), -1);
}

void TestFileVersion::notARegularFile_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("FIFO") << "fifo";
    QTest::newRow("socket") << "socket";
    QTest::newRow("link to a device") << "device";
    QTest::newRow("link to a FIFO") << "link to fifo";
}

// A FIFO, socket or device named like the frontend counts as no frontend: it is
// never opened, so nothing can block the read.
void TestFileVersion::notARegularFile()
{
#if !defined(Q_OS_UNIX)
    QSKIP("FIFOs, sockets and device links by name are POSIX's");
#else
    QFETCH(QString, kind);
    // The FIFO is created under a neutral name first, then renamed to the .exe name or linked to
    // it.
    const QString fifo = dir.filePath(QStringLiteral("Foo fifo"));
    const QString path = dir.filePath(QStringLiteral("Foo %1.exe").arg(kind));
    // Listening on the path creates a socket file there; the server lives until the function
    // returns, so the file exists during the read.
    QLocalServer socket;
    if (kind == QLatin1String("fifo") || kind == QLatin1String("link to fifo"))
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0 || errno == EEXIST, true);
    if (kind == QLatin1String("fifo"))
        QVERIFY(QFile::rename(fifo, path));
    else if (kind == QLatin1String("link to fifo"))
        QVERIFY(QFile::link(fifo, path));
    else if (kind == QLatin1String("socket"))
        QVERIFY(socket.listen(path));
    else
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), path));

    // Runs on another thread, so a read that blocks can be noticed after a timeout instead of
    // hanging the test.
    auto version = std::async(std::launch::async, [path] { return fileVersionString(path); });
    if (version.wait_for(std::chrono::seconds(3)) != std::future_status::ready) {
        // Blocked in open(): a writer lets it go, and the test fails.
        QFile writer(path);
        // Opening the FIFO for writing releases a reader blocked in open(); waiting before QFAIL
        // matters because the future's destructor would block as well.
        writer.open(QIODevice::WriteOnly);
        version.wait();
        QFAIL("the version read blocked");
    }
    QCOMPARE(version.get(), QStringLiteral("0.0.0"));
    QVERIFY(sink->contains(spdlog::level::warn, QStringLiteral("Getting version string for file: ") + path));
    QCOMPARE(sink->indexOf("Frontend exe found"), -1);
#endif
}

// Every prefix of a valid image is read safely and yields an error, never a version.
void TestFileVersion::truncatedImages()
{
    const QByteArray image = PeImageBuilder().build();
    // Section data at 0x200, version data 0x58 into it, 92 bytes long.
    const qsizetype versionEnd = 0x200 + 0x58 + 92;
    // Every length from 0 up to one byte short of the full image is tried.
    for (qsizetype size = 0; size < image.size(); ++size) {
        QByteArray prefix = image.left(size);
        QBuffer buffer(&prefix);
        QVERIFY(buffer.open(QIODevice::ReadOnly));
        PeVersionReader reader(buffer);
        const auto resource = reader.readVersionResource();
        // Counts as found only when the resource is read and a fixed file version can be extracted
        // from it.
        const bool found = resource && PeVersionReader::fixedFileVersion(*resource).has_value();
        // For example, a prefix of 691 bytes must yield nothing and one of 692 a version; the
        // message names the size that broke the rule.
        QVERIFY2(found == (size >= versionEnd), qPrintable(QString::number(size)));
    }
    // The full image is checked on its own, since the loop stops one byte short of it.
    QByteArray whole = image;
    QBuffer buffer(&whole);
    QVERIFY(buffer.open(QIODevice::ReadOnly));
    PeVersionReader reader(buffer);
    const auto resource = reader.readVersionResource();
    QVERIFY(resource.has_value());
    QCOMPARE(PeVersionReader::fixedFileVersion(*resource)->toString(), QStringLiteral("1.0.0.0"));
}

QTEST_GUILESS_MAIN(TestFileVersion)
#include "tst_fileversion.moc"
