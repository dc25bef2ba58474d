/*
 * Builds the processor record from /proc/cpuinfo text and a sysfs CPU tree. The first processor
 * block supplies the name, description and counts; sysfs supplies the top clock and the cache
 * totals; values the kernel lacks fall back or stay 0. parse takes both sources as arguments, so
 * saved text and a prepared directory work like the live system.
 */
#include "telemetry/hostfacts/proccpuinfo.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QSet>
#include <QStringList>
#include <QSysInfo>
#include <cmath>

namespace {

QString readText(const QString& path)
{
    QFile file(path);
    // Kernel files report a size of 0, so read until the end instead of by size.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    // A missing or unreadable file gives an empty string, which later parses as 0 or matches
    // nothing.
    return QString::fromUtf8(file.readAll()).trimmed();
}

// Cache sizes like "256K", "8M" or "32768" (bytes) in KiB.
quint32 cacheKiB(const QString& size)
{
    QString digits = size.trimmed();
    // A scale of 0 means the text is in bytes: "256K" gives 256, "8M" gives 8192 and "32768" gives
    // 32.
    quint64 scale = 0;
    if (digits.endsWith(QLatin1Char('K'))) {
        scale = 1;
        digits.chop(1);
    } else if (digits.endsWith(QLatin1Char('M'))) {
        scale = 1024;
        digits.chop(1);
    }
    bool ok = false;
    const quint64 value = digits.toULongLong(&ok);
    if (!ok)
        return 0;
    const quint64 kib = scale ? value * scale : value / 1024;
    // A size that does not fit in 32 bits is reported as 0 rather than cut.
    return kib > 0xffffffffULL ? 0 : static_cast<quint32>(kib);
}

// Total size per cache level, each shared cache counted once.
QHash<int, quint32> cacheTotals(const QString& sysCpuDir)
{
    QHash<int, quint32> totals;
    QSet<QString> seen;
    const QDir root(sysCpuDir);
    const QStringList cpus = root.entryList({QStringLiteral("cpu[0-9]*")}, QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& cpu : cpus) {
        const QDir cacheDir(root.filePath(cpu + QStringLiteral("/cache")));
        for (const QString& index : cacheDir.entryList({QStringLiteral("index*")}, QDir::Dirs)) {
            const QString dir = cacheDir.filePath(index);
            const QString type = readText(dir + QStringLiteral("/type"));
            // Instruction caches are skipped; data and unified caches count.
            if (type == QLatin1String("Instruction"))
                continue;
            const int level = readText(dir + QStringLiteral("/level")).toInt();
            // The key joins the level and the CPUs that share the cache, so an L3 shared by CPUs
            // 0-7 has the key "3/0-7" under every one of them and is added once.
            const QString key = QString::number(level) + QLatin1Char('/')
                + readText(dir + QStringLiteral("/shared_cpu_list"));
            // A level that cannot be read parses as 0 and is skipped.
            if (level <= 0 || seen.contains(key))
                continue;
            seen.insert(key);
            totals[level] += cacheKiB(readText(dir + QStringLiteral("/size")));
        }
    }
    return totals;
}

// The same processor architecture codes the Windows tool reports.
quint16 architectureCode()
{
    const QString arch = QSysInfo::currentCpuArchitecture();
    if (arch == QLatin1String("x86_64"))
        return 9;
    if (arch == QLatin1String("arm64"))
        return 12;
    if (arch.startsWith(QLatin1String("arm")))
        return 5;
    return 0;
}

// Text that is not an unsigned 32-bit number gives 0.
quint32 uint32OrZero(const QString& text)
{
    bool ok = false;
    const uint value = text.toUInt(&ok);
    return ok ? value : 0;
}

} // namespace

CpuInfo ProcCpuInfo::read()
{
    return parse(readText(QStringLiteral("/proc/cpuinfo")), QStringLiteral("/sys/devices/system/cpu"));
}

CpuInfo ProcCpuInfo::parse(const QString& cpuinfoText, const QString& sysCpuDir)
{
    // Only the first processor block is described, as one socket.
    QHash<QString, QString> first;
    int processors = 0;
    // Each "processor" key counts one logical processor. Keys are collected until the second
    // "processor" line, including any lines before the first, and the first value of a key wins.
    for (const QString& line : cpuinfoText.split(QLatin1Char('\n'))) {
        const qsizetype colon = line.indexOf(QLatin1Char(':'));
        if (colon < 0)
            continue;
        const QString key = line.left(colon).trimmed();
        if (key == QLatin1String("processor"))
            ++processors;
        if (processors <= 1 && !first.contains(key))
            first.insert(key, line.mid(colon + 1).trimmed());
    }

    CpuInfo info;
    // Text with no "processor" key yields the empty record.
    if (processors == 0)
        return info;
    // A "physical id" of 0 gives "CPU0"; a missing id also gives "CPU0".
    info.deviceId = QStringLiteral("CPU") + first.value(QStringLiteral("physical id"), QStringLiteral("0"));
    // "Hardware" is the fallback when "model name" is missing; the name is empty when both are
    // absent.
    info.name = first.value(QStringLiteral("model name"), first.value(QStringLiteral("Hardware")));
    // Without a "cpu family" key the description stays empty; vendor GenuineIntel, family 6, model
    // 158, stepping 10 gives "Intel64 Family 6 Model 158 Stepping 10".
    if (first.contains(QStringLiteral("cpu family"))) {
        const QString vendor = first.value(QStringLiteral("vendor_id"));
        const QString family = vendor == QLatin1String("GenuineIntel") ? QStringLiteral("Intel64")
            : vendor == QLatin1String("AuthenticAMD")                  ? QStringLiteral("AMD64")
                                                                       : QSysInfo::currentCpuArchitecture();
        info.description = QStringLiteral("%1 Family %2 Model %3 Stepping %4")
                               .arg(family, first.value(QStringLiteral("cpu family")),
                                   first.value(QStringLiteral("model")), first.value(QStringLiteral("stepping")));
    }
    // Both widths are the word size of this build, e.g. 64, not values read from the processor.
    info.addressWidth = static_cast<quint16>(QSysInfo::WordSize);
    info.dataWidth = static_cast<quint16>(QSysInfo::WordSize);
    info.architecture = architectureCode();

    // cpufreq reports kHz, so 3600000 gives 3600 MHz. Without it, the "cpu MHz" reading is
    // rounded, e.g. "2399.998" gives 2400; a value that is not positive or is out of range gives
    // 0.
    const quint32 maxKHz = uint32OrZero(readText(sysCpuDir + QStringLiteral("/cpu0/cpufreq/cpuinfo_max_freq")));
    if (maxKHz > 0) {
        info.maxClockSpeed = maxKHz / 1000;
    } else {
        const double mhz = first.value(QStringLiteral("cpu MHz")).toDouble();
        info.maxClockSpeed = mhz > 0 && mhz < 4.0e9 ? static_cast<quint32>(std::lround(mhz)) : 0;
    }

    const QHash<int, quint32> caches = cacheTotals(sysCpuDir);
    // A level with no counted cache gives 0.
    info.l2CacheSize = caches.value(2);
    info.l3CacheSize = caches.value(3);

    const quint32 cores = uint32OrZero(first.value(QStringLiteral("cpu cores")));
    const quint32 threads = uint32OrZero(first.value(QStringLiteral("siblings")));
    // When "cpu cores" or "siblings" is missing, it falls back to the number of processor blocks
    // in the whole text, e.g. 8 blocks give 8 cores and 8 threads.
    info.numberOfCores = cores ? cores : static_cast<quint32>(processors);
    info.threadCount = threads ? threads : static_cast<quint32>(processors);
    return info;
}
