/*
 * Drives a read-only device on a 9600-baud serial line. reset() picks the port, configures it,
 * opens it and wires it to the base class. Each chunk that arrives reports correctness through the
 * base class's data-frame tracking. The sensor commands do nothing and answer false.
 */
#include "device/ftdidevice.h"

FTDIDevice::FTDIDevice(QObject* parent)
    : Device(parent)
{
}

FTDIDevice::FTDIDevice(std::unique_ptr<BytePort> port, std::unique_ptr<DeviceClock> clock, QObject* parent)
    : Device(std::move(port), std::move(clock), parent)
{
}

std::optional<qsizetype> FTDIDevice::selectPort(const QList<PortSelector::Record>& ports)
{
    return PortSelector::lastWithManufacturer(ports, QStringLiteral("FTDI"));
}

bool FTDIDevice::reset()
{
    const QList<QSerialPortInfo> infos = QSerialPortInfo::availablePorts();
    // When no port matches, the earlier portInfo stays, so the last device chosen (or a null info)
    // is opened again.
    if (const auto index = selectPort(PortSelector::fromInfos(infos)))
        portInfo = infos.at(*index);

    if (port->isOpen())
        port->close();
    port->setPort(portInfo);
    port->configure(QSerialPort::Baud9600);

    connected = port->open(QIODevice::ReadOnly);
    if (connected)
        wirePort();
    return connected;
}

bool FTDIDevice::open()
{
    // Selects and configures nothing itself: it opens whatever port and settings the last reset()
    // left.
    connected = port->open(QIODevice::ReadOnly);
    if (connected)
        wirePort();
    return connected;
}

void FTDIDevice::readyRead()
{
    const QByteArray bytes = port->readAll();
    // Nothing read says nothing about the measurement; keep the last answer.
    if (bytes.isEmpty())
        return;
    // Bit 1 of the chunk's first byte carries correctness: a first byte of 0x03 counts as correct,
    // while 0x01 does not.
    noteDataFrame((static_cast<quint8>(bytes.at(0)) & 0x02) != 0);
}

bool FTDIDevice::calibrateSensor()
{
    return false;
}

bool FTDIDevice::startSensor()
{
    return false;
}

bool FTDIDevice::stopSensor()
{
    return false;
}

bool FTDIDevice::readUID()
{
    return false;
}
