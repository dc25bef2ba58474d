/*
 * Tests how CpuInfo records are filled and turned into JSON. WmicQuery::decode turns the tool's
 * raw bytes, UTF-16LE or 8-bit, into text. parseWmicCpuList reads that text's key=value lines.
 * cpuInfo runs whatever wmic comes first on PATH, and ProcCpuInfo::parse builds a record from
 * cpuinfo text plus a per-CPU directory tree. toJson maps the fields to fixed keys, with the three
 * 16-bit fields as numbers and the other counts as decimal strings.
 */
#include "capturesink.h"
#include "telemetry/hostfacts/cpuinfo.h"
#include "telemetry/hostfacts/proccpuinfo.h"
#include "telemetry/hostfacts/wmicquery.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QJsonValue>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

class TestCpuInfo : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void wmicRules_data();
    void wmicRules();
    void emptyRecord();
    void capturedListing();
    void wmicDecoding_data();
    void wmicDecoding();
    void wmicOnPath_data();
    void wmicOnPath();
    void kernelTables();

private:
    // Creates missing parent directories; returns true only if the file opened and every byte of
    // text was written.
    static bool write(const QString& path, const QByteArray& text);
    std::shared_ptr<CaptureSink> sink;
};

void TestCpuInfo::initTestCase()
{
    sink = CaptureSink::install();
}

bool TestCpuInfo::write(const QString& path, const QByteArray& text)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

void TestCpuInfo::wmicRules_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QJsonValue>("expected");
    QTest::newRow("carriage return trimmed") << "Name=Intel(R) Core(TM) i7-8700\r\n" << "Name"
                                             << QJsonValue("Intel(R) Core(TM) i7-8700");
    // Two '=' signs split the line into three parts, so it is dropped and Name keeps its empty
    // default.
    QTest::newRow("three parts ignored") << "Name=a=b\r\n" << "Name" << QJsonValue("");
    QTest::newRow("blanks around") << "  Description  =  x64 Family 6  \r" << "Description"
                                   << QJsonValue("x64 Family 6");
    // Keys match case-sensitively, so "name" is unknown and Name stays empty.
    QTest::newRow("key is case-sensitive") << "name=lower\n" << "Name" << QJsonValue("");
    // The tool's key and the JSON key differ, here MaxClockSpeed and SpeedMHz; a value that is not
    // a number becomes 0, shown as "0".
    QTest::newRow("not a number") << "MaxClockSpeed=fast\r\n" << "SpeedMHz" << QJsonValue("0");
    QTest::newRow("speed") << "MaxClockSpeed=3401\r\n" << "SpeedMHz" << QJsonValue("3401");
    QTest::newRow("leading zeros dropped") << "ThreadCount=007\r\n" << "Threads" << QJsonValue("7");
    // 65536 does not fit 16 bits and becomes 0, not a wrapped or clamped value; a negative value
    // becomes 0 the same way.
    QTest::newRow("16-bit overflow") << "AddressWidth=65536\r\n" << "AddressWidth" << QJsonValue(0);
    QTest::newRow("16-bit maximum") << "DataWidth=65535\r\n" << "DataWidth" << QJsonValue(65535);
    QTest::newRow("negative") << "Architecture=-1\r\n" << "Architecture" << QJsonValue(0);
    // 4294967296 is 2^32, one more than an unsigned 32-bit value holds, so it becomes "0", while
    // 4294967295 is kept.
    QTest::newRow("32-bit overflow") << "L2CacheSize=4294967296\r\n" << "L2Cache" << QJsonValue("0");
    QTest::newRow("32-bit maximum") << "L3CacheSize=4294967295\r\n" << "L3Cache" << QJsonValue("4294967295");
    // A repeated key overwrites the earlier value.
    QTest::newRow("last one wins") << "NumberOfCores=8\r\nNumberOfCores=16\r\n" << "Cores" << QJsonValue("16");
    QTest::newRow("external clock") << "ExtClock=100\r\n" << "BusSpeedMHz" << QJsonValue("100");
    QTest::newRow("device id") << "DeviceID=CPU0\r\n" << "ID" << QJsonValue("CPU0");
    QTest::newRow("socket") << "SocketDesignation=LGA1151\r\n" << "Socket" << QJsonValue("LGA1151");
    QTest::newRow("empty value kept") << "Name=\r\n" << "Name" << QJsonValue("");
}

void TestCpuInfo::wmicRules()
{
    QFETCH(QString, text);
    QFETCH(QString, key);
    QFETCH(QJsonValue, expected);
    // Each row parses its text and reads one JSON key, so the key mapping and the number
    // conversion are checked together.
    const QJsonObject json = toJson(parseWmicCpuList(text));
    QCOMPARE(json.value(key), expected);
}

void TestCpuInfo::emptyRecord()
{
    const QJsonObject json = toJson(CpuInfo{});
    const QStringList keys{"ID", "Socket", "Name", "Description", "AddressWidth", "DataWidth", "Architecture",
        "SpeedMHz", "BusSpeedMHz", "L2Cache", "L3Cache", "Cores", "Threads"};
    QCOMPARE(json.size(), keys.size());
    for (const QString& key : keys)
        QVERIFY2(json.contains(key), qPrintable(key));
    // The defaults differ in type: 0 as a number for the 16-bit fields, "0" as a string for the
    // rest.
    for (const char* key : {"AddressWidth", "DataWidth", "Architecture"})
        QCOMPARE(json.value(key), QJsonValue(0));
    for (const char* key : {"SpeedMHz", "BusSpeedMHz", "L2Cache", "L3Cache", "Cores", "Threads"})
        QCOMPARE(json.value(key), QJsonValue("0"));
}

void TestCpuInfo::capturedListing()
{
    // The tool ends its lines with "\r\r\n" and separates records with blank lines.
    const QString text = QStringLiteral("\r\r\n\r\r\nAddressWidth=64\r\r\nArchitecture=9\r\r\nDataWidth=64\r\r\n"
                                        "DeviceID=CPU0\r\r\nExtClock=100\r\r\nL2CacheSize=1536\r\r\nL3CacheSize=12288\r\r\n"
                                        "MaxClockSpeed=3192\r\r\nName=Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz\r\r\n"
                                        "NumberOfCores=6\r\r\nSocketDesignation=LGA1151\r\r\nThreadCount=12\r\r\n"
                                        "ProcessorId=BFEBFBFF000906EA\r\r\n\r\r\n");
    const CpuInfo info = parseWmicCpuList(text);
    QCOMPARE(info.deviceId, QStringLiteral("CPU0"));
    QCOMPARE(info.socket, QStringLiteral("LGA1151"));
    QCOMPARE(info.name, QStringLiteral("Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz"));
    QCOMPARE(info.addressWidth, quint16(64));
    QCOMPARE(info.architecture, quint16(9));
    QCOMPARE(info.maxClockSpeed, 3192u);
    QCOMPARE(info.l2CacheSize, 1536u);
    QCOMPARE(info.l3CacheSize, 12288u);
    QCOMPARE(info.numberOfCores, 6u);
    QCOMPARE(info.threadCount, 12u);
    // The listing has no Description line, so that field stays empty; ProcessorId has no field in
    // the record and is dropped.
    QCOMPARE(info.description, QString());
}

namespace {
QByteArray utf16Le(const QString& text, bool bom)
{
    // Writes each UTF-16 code unit low byte first, optionally after the FF FE byte-order mark, as
    // the tool's UTF-16LE output does.
    QByteArray bytes = bom ? QByteArray("\xFF\xFE", 2) : QByteArray();
    for (const QChar c : text) {
        bytes.append(char(c.unicode() & 0xFF));
        bytes.append(char(c.unicode() >> 8));
    }
    return bytes;
}
// The name contains a non-ASCII character, so every encoding row shows whether it survives
// decoding.
const QString listing = QStringLiteral("\r\nName=Test\u00AE CPU\r\nNumberOfCores=4\r\n\r\n");
} // namespace

// The tool prints UTF-16LE into a pipe or file on most systems, 8-bit text on some.
void TestCpuInfo::wmicDecoding_data()
{
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<QString>("name");
    QTest::addColumn<uint>("cores");
    QTest::newRow("UTF-16LE with BOM") << utf16Le(listing, true) << "Test\u00AE CPU" << 4u;
    QTest::newRow("UTF-16LE without BOM") << utf16Le(listing, false) << "Test\u00AE CPU" << 4u;
    // A trailing odd byte cannot form a UTF-16 unit and must not spoil the text before it.
    QTest::newRow("UTF-16LE, odd last byte") << utf16Le(listing, true) + 'x' << "Test\u00AE CPU" << 4u;
    QTest::newRow("UTF-16LE, CR CR LF") << utf16Le("Name=A\r\r\nNumberOfCores=2\r\r\n", true) << "A" << 2u;
    // The expected name shows that 8-bit output is read as UTF-8.
    QTest::newRow("8-bit") << listing.toUtf8() << "Test\u00AE CPU" << 4u;
    // The UTF-8 byte-order mark is dropped, so the first key is still recognised as Name.
    QTest::newRow("UTF-8 with BOM") << "\xEF\xBB\xBFName=B\nNumberOfCores=1\n"_ba << "B" << 1u;
    // The last line has no line break and is still parsed.
    QTest::newRow("8-bit, LF only") << "Name=C\nNumberOfCores=8"_ba << "C" << 8u;
    QTest::newRow("empty") << QByteArray() << "" << 0u;
    // 64 zero bytes must give an empty record.
    QTest::newRow("zeros only") << QByteArray(64, '\0') << "" << 0u;
}

void TestCpuInfo::wmicDecoding()
{
    QFETCH(QByteArray, output);
    // Same order as the tool path: decode the bytes first, then parse the text.
    const CpuInfo info = parseWmicCpuList(WmicQuery::decode(output));
    QTEST(info.name, "name");
    QTEST(uint(info.numberOfCores), "cores");
}

// The tool path runs whatever "wmic" the search path offers. Like the real
// tool, this one waits for the end of its input before it answers.
void TestCpuInfo::wmicOnPath_data()
{
    QTest::addColumn<QByteArray>("output"); // printed by the stand-in; empty: endless
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("message");
    QTest::newRow("8-bit") << "Name=Fake CPU\r\r\nNumberOfCores=3\r\r\nBad=line=x\r\r\n"_ba << "Fake CPU"
                           << "lines 4";
    QTest::newRow("UTF-16LE") << utf16Le("\r\nName=Wide CPU\r\nNumberOfCores=3\r\n", true) << "Wide CPU"
                              << "lines 4";
    // An empty output selects the endless case, in which cpuInfo must stop reading after
    // maxOutputBytes.
    QTest::newRow("endless output") << QByteArray() << ""
                                    << QStringLiteral("wmic printed more than %1 bytes").arg(WmicQuery::maxOutputBytes);
}

void TestCpuInfo::wmicOnPath()
{
#if defined(Q_OS_WIN)
    QSKIP("The stand-in is a shell script; Windows runs its own tool");
#endif
    QFETCH(QByteArray, output);
    QFETCH(QString, name);
    QFETCH(QString, message);
    QTemporaryDir bin;
    QVERIFY(write(bin.filePath("output"), output));
    // yes prints "Name=x" forever; otherwise the script cats the saved output file, its path in
    // single quotes.
    const QByteArray print = output.isEmpty() ? "yes Name=x" : "cat '" + bin.filePath("output").toUtf8() + "'";
    // The script reads its input to the end before printing, so it only answers once cpuInfo has
    // closed that input.
    QVERIFY(write(bin.filePath("wmic"), "#!/bin/sh\ncat >/dev/null\n" + print + "\n"));
    // Owner read, write and execute rights, so the shell can run the script.
    QVERIFY(QFile::setPermissions(bin.filePath("wmic"), QFile::ReadOwner | QFile::ExeOwner | QFile::WriteOwner));
    const QByteArray path = qgetenv("PATH");
    // Prepending with the POSIX ':' separator makes this wmic the first one found.
    qputenv("PATH", bin.path().toLocal8Bit() + ':' + path);
    sink->clear();
    QElapsedTimer clock;
    clock.start();
    const CpuInfo info = cpuInfo();
    // Restored straight after the call, before any check can return early and leave PATH changed.
    qputenv("PATH", path);
    // Ten seconds bounds both hazards: output that never ends, and input that is never closed.
    QVERIFY(clock.elapsed() < 10000);
    QCOMPARE(info.name, name);
    // The endless row never parses a record, so its core count stays 0.
    QCOMPARE(info.numberOfCores, name.isEmpty() ? 0u : 3u);
    QVERIFY(sink->contains(spdlog::level::trace, "Getting CPU info begin"));
    QVERIFY2(sink->contains(spdlog::level::debug, message), qPrintable(message));
    // The end trace is logged only when the run succeeds, so it is missing in the endless row.
    QCOMPARE(sink->contains(spdlog::level::trace, "Getting CPU info end"), !name.isEmpty());
}

void TestCpuInfo::kernelTables()
{
    QTemporaryDir sys;
    // Two processor blocks share physical id 0, each with siblings 2 and cpu cores 1.
    const QByteArray cpuinfo = "processor\t: 0\nvendor_id\t: GenuineIntel\ncpu family\t: 6\nmodel\t\t: 158\n"
                               "model name\t: Test CPU @ 3.40GHz\nstepping\t: 10\ncpu MHz\t\t: 800.000\n"
                               "physical id\t: 0\nsiblings\t: 2\ncpu cores\t: 1\n\n"
                               "processor\t: 1\nvendor_id\t: GenuineIntel\nmodel name\t: Test CPU @ 3.40GHz\n"
                               "physical id\t: 0\nsiblings\t: 2\ncpu cores\t: 1\n\n";
    const QString d = sys.path();
    // The value is in kHz, so 3400000 gives the 3400 MHz checked below.
    QVERIFY(write(d + "/cpu0/cpufreq/cpuinfo_max_freq", "3400000\n"));
    for (const char* cpu : {"cpu0", "cpu1"}) {
        const QString cache = d + "/" + cpu + "/cache/";
        // self is "0" or "1", the CPU's own number, so its L1 and L2 caches are private to it,
        // while the L3 list "0-1" is shared by both.
        const QByteArray self = QByteArray(cpu).mid(3);
        QVERIFY(write(cache + "index0/level", "1\n") && write(cache + "index0/type", "Data\n")
            && write(cache + "index0/size", "32K\n") && write(cache + "index0/shared_cpu_list", self));
        QVERIFY(write(cache + "index1/level", "1\n") && write(cache + "index1/type", "Instruction\n")
            && write(cache + "index1/size", "32K\n") && write(cache + "index1/shared_cpu_list", self));
        QVERIFY(write(cache + "index2/level", "2\n") && write(cache + "index2/type", "Unified\n")
            && write(cache + "index2/size", "256K\n") && write(cache + "index2/shared_cpu_list", self));
        QVERIFY(write(cache + "index3/level", "3\n") && write(cache + "index3/type", "Unified\n")
            && write(cache + "index3/size", "8M\n") && write(cache + "index3/shared_cpu_list", "0-1\n"));
    }
    // The second argument is the directory tree just built, used instead of the system's own.
    const CpuInfo info = ProcCpuInfo::parse(QString::fromUtf8(cpuinfo), d);
    QCOMPARE(info.deviceId, QStringLiteral("CPU0"));
    QCOMPARE(info.name, QStringLiteral("Test CPU @ 3.40GHz"));
    // The description is built from the family, model and stepping fields.
    QCOMPARE(info.description, QStringLiteral("Intel64 Family 6 Model 158 Stepping 10"));
    QCOMPARE(info.maxClockSpeed, 3400u);
    // 512 is the two private 256K L2 caches added up; 8192 is the single shared 8M L3 cache,
    // counted once.
    QCOMPARE(info.l2CacheSize, 512u);
    QCOMPARE(info.l3CacheSize, 8192u);
    // Cores and threads follow the "cpu cores" and "siblings" fields, 1 and 2.
    QCOMPARE(info.numberOfCores, 1u);
    QCOMPARE(info.threadCount, 2u);
    // The cpuinfo text gives no address width, so the record uses QSysInfo::WordSize.
    QCOMPARE(info.addressWidth, quint16(QSysInfo::WordSize));

    // Empty text and a missing directory yield an empty record rather than an error.
    const CpuInfo none = ProcCpuInfo::parse(QString(), d + "/missing");
    QCOMPARE(none.name, QString());
    QCOMPARE(none.maxClockSpeed, 0u);
}

QTEST_GUILESS_MAIN(TestCpuInfo)
#include "tst_cpuinfo.moc"
