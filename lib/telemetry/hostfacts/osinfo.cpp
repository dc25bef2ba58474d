/*
 * Gathers operating system facts from Qt's system, locale, host and storage queries plus the
 * physical memory total, and turns them into the report's JSON. Memory and every volume size are
 * written as GiB text with two decimals through gibText. Each mounted volume becomes one object in
 * the storages array.
 */
#include "telemetry/hostfacts/osinfo.h"

#include "telemetry/hostfacts/physicalmemory.h"

#include <QHostInfo>
#include <QLocale>
#include <QProcessEnvironment>
#include <QStorageInfo>
#include <QSysInfo>

namespace {

QString userName()
{
    // USER is tried first, then USERNAME; an empty value counts as unset, and "Unknown" is
    // returned when neither holds a name.
    const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    QString name = env.value(QStringLiteral("USER"));
    if (name.isEmpty())
        name = env.value(QStringLiteral("USERNAME"));
    if (name.isEmpty())
        name = QStringLiteral("Unknown");
    return name;
}

// A negative size is shown as "0.00" instead of being converted to a huge unsigned number.
QString volumeSizeText(qint64 bytes)
{
    return gibText(bytes < 0 ? 0 : static_cast<quint64>(bytes));
}

QJsonArray storages()
{
    QJsonArray volumes;
    for (const QStorageInfo& volume : QStorageInfo::mountedVolumes()) {
        volumes.append(QJsonObject{
            {QStringLiteral("Name"), volume.displayName()},
            {QStringLiteral("Total size (in GB)"), volumeSizeText(volume.bytesTotal())},
            {QStringLiteral("Free size (in GB)"), volumeSizeText(volume.bytesFree())},
            {QStringLiteral("Available size (in GB)"), volumeSizeText(volume.bytesAvailable())},
        });
    }
    return volumes;
}

} // namespace

QString gibText(quint64 bytes)
{
    // 1 << 30 bytes is one GiB: 1610612736 bytes gives "1.50", and 0 gives "0.00".
    return QString::number(static_cast<double>(bytes) / static_cast<double>(1ULL << 30), 'f', 2);
}

OsInfo osInfo()
{
    OsInfo info;
    info.name = QSysInfo::productType();
    info.version = QSysInfo::productVersion();
    // Bytes, or PhysicalMemory::unknown when the system could not tell; toJson passes whatever is
    // here through gibText.
    info.totalMemory = PhysicalMemory::total();
    const QLocale locale = QLocale::system();
    info.locale = locale.name();
    // The territory's name as Qt spells it; toJson sends it under the countryCode key.
    info.country = QLocale::territoryToString(locale.territory());
    info.architecture = QSysInfo::currentCpuArchitecture();
    info.build = QSysInfo::kernelVersion();
    info.hostName = QHostInfo::localHostName();
    info.userName = userName();
    info.storages = storages();
    return info;
}

QJsonObject toJson(const OsInfo& info)
{
    return QJsonObject{
        {QStringLiteral("name"), info.name},
        {QStringLiteral("version"), info.version},
        {QStringLiteral("totalVirtualMemory"), gibText(info.totalMemory)},
        {QStringLiteral("locale"), info.locale},
        {QStringLiteral("countryCode"), info.country},
        {QStringLiteral("architecture"), info.architecture},
        {QStringLiteral("build"), info.build},
        {QStringLiteral("hostName"), info.hostName},
        {QStringLiteral("userName"), info.userName},
        {QStringLiteral("storages"), info.storages},
    };
}
