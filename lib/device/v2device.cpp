#include "device/v2device.h"

#include "config/escapedtext.h"
#include "config/qtformatters.h"
#include "config/settings.h"
#include "device/v2frame.h"

#include <QThread>

std::atomic<unsigned> V2Device::slowFrameCount{0};

namespace {
constexpr int writeTimeoutMs = 30000;
constexpr qint64 ticksPerMs = DeviceClock::ticksPerMs;
constexpr qint64 ticksPerSecond = DeviceClock::ticksPerSecond;

unsigned commandValue(COMMAND command)
{
    return static_cast<unsigned>(command);
}
} // namespace

V2Device::V2Device(QObject* parent)
    : Device(parent)
{
    fillTables();
}

V2Device::V2Device(std::unique_ptr<BytePort> port, std::unique_ptr<DeviceClock> clock, QObject* parent)
    : Device(std::move(port), std::move(clock), parent)
{
    fillTables();
}

void V2Device::fillTables()
{
    responseHandlers.emplace(quint8('C'), [this](const QByteArray& frame) { onCalibrationResponse(frame); });
    responseHandlers.emplace(quint8('R'), [this](const QByteArray& frame) { onUidResponse(frame); });

    for (COMMAND command : {COMMAND::CALIBRATE, COMMAND::START_SENSOR, COMMAND::STOP_SENSOR,
                            COMMAND::COMMAND_W, COMMAND::READ_UID}) {
        senders.emplace(command, [this, command] {
            // A closed port (device gone) would only add warnings per cycle.
            if (!port->isOpen())
                return false;
            port->write(createFrame(command));
            return port->waitForBytesWritten(writeTimeoutMs);
        });
    }
}

qint64 V2Device::currentTicks() const
{
    // Frame times only ever get compared with each other, so a clock that
    // never jumps keeps the silence and stream tests honest.
    return clock->ticks();
}

QString V2Device::UID() const
{
    return uid;
}

QString V2Device::version()
{
    return Settings::instance().key();
}

bool V2Device::isSupported(int vendorId, int productId)
{
    return vendorId == 0x0403 && productId == 0x6C18;
}

std::optional<qsizetype> V2Device::selectPort(const QList<PortSelector::Record>& ports)
{
    return PortSelector::firstMatching(ports, &V2Device::isSupported);
}

bool V2Device::findSerialPortInfo()
{
    const QString named = PortSelector::namedPort(qEnvironmentVariable(portVariable));
    if (!named.isEmpty()) {
        // Ports that the system does not enumerate (a pseudo-terminal) give a
        // null info; the name alone is enough to open them.
        portInfo = QSerialPortInfo(named);
        overridePortName = named;
        logger->info("Using device port {} named by {}", named, portVariable);
        return true;
    }
    overridePortName.clear();

    const QList<QSerialPortInfo> infos = QSerialPortInfo::availablePorts();
    const auto index = selectPort(PortSelector::fromInfos(infos));
    if (!index)
        return false;
    const QSerialPortInfo& info = infos.at(*index);
    logger->debug("Selected device: VID 0x{0:x}, PID 0x{1:x}", info.vendorIdentifier(), info.productIdentifier());
    portInfo = info;
    return true;
}

void V2Device::configurePort()
{
    if (port->isOpen())
        port->close();
    if (portInfo.isNull() && !overridePortName.isEmpty())
        port->setPortName(overridePortName);
    else
        port->setPort(portInfo);
    port->configure(QSerialPort::Baud115200);
}

bool V2Device::reset()
{
    if (!findSerialPortInfo()) {
        logger->error("Device not found.");
        connected = false;
        return false;
    }
    configurePort();

    connected = false;
    const qint64 start = currentTicks();
    while (!connected) {
        const qint64 attempt = currentTicks();
        if (QThread::currentThread()->isInterruptionRequested())
            break;
        if (attempt - start > 10 * ticksPerSecond) {
            logger->error("Cannot open the device.");
            connected = false;
            break;
        }
        logger->info("Trying to open the device...");
        connected = port->open(QIODevice::ReadWrite);
        // The device needs a moment after opening before it takes commands.
        // The pause serves the thread's events, so that requests arriving
        // meanwhile are read when they come.
        const qint64 pause = attempt + ticksPerSecond - currentTicks();
        waitForResponse(static_cast<int>(pause / ticksPerMs));
    }

    if (!connected) {
        logger->critical("Analyzer device is not connected\n{}", port->errorString());
        return false;
    }
    logger->info("Analyzer device found at {}", port->portName());
    // A device opened again (after it was lost) starts over in its command
    // phase, whatever the earlier line left behind.
    leaveStream();
    wirePort();
    stopSensor();
    readUID();
    return true;
}

bool V2Device::open()
{
    connected = port->open(QIODevice::ReadOnly);
    if (connected)
        wirePort();
    return connected;
}

std::expected<bool, status_codes> V2Device::initialize()
{
    if (!connected && !reset())
        return std::unexpected(status_codes::device_not_connected);
    // A start or stop that failed may have left stream state behind; it
    // goes, as with a device plugged in again. A running measurement's
    // stream stays.
    if (!sensorStarted)
        leaveStream();
    initialized = true;
    return true;
}

bool V2Device::calibrateSensor()
{
    if (!connected)
        return false;
    // No measurement runs while calibrating: a stream still going on is
    // one whose stop failed. Only this calibration's own answer counts.
    leaveStream();
    return foolProofSending(COMMAND::CALIBRATE, [this] { return calibrated; }, 500);
}

bool V2Device::startSensor()
{
    if (!connected)
        return false;
    // Stream detection counts from the moment the command goes out, and only
    // from then: before it no frame can be part of a stream.
    lastFrameTicks = currentTicks();
    slowFrameCount = 0;
    startRequested = true;
    sensorStarted = foolProofSending(COMMAND::START_SENSOR, [this] { return sensorRunning; }, 400);
    return sensorStarted;
}

bool V2Device::stopSensor()
{
    if (!connected)
        return false;
    sensorStarted = false;
    const auto silent = [this] {
        if (static_cast<double>(currentTicks() - lastFrameTicks) / ticksPerMs > 400.0) {
            leaveStream();
            return true;
        }
        return false;
    };
    return foolProofSending(COMMAND::STOP_SENSOR, silent, 600);
}

bool V2Device::readUID()
{
    if (!connected)
        return false;
    return foolProofSending(COMMAND::READ_UID, [this] { return uid.compare(QLatin1String("0")) != 0; }, 500);
}

bool V2Device::foolProofSending(COMMAND command, const std::function<bool()>& completed, const int& waitMs)
{
    const qint64 start = currentTicks();
    qint64 lastProgress = start;
    int counter = 1;

    for (;;) {
        const qint64 now = currentTicks();
        senders.at(command)();
        waitForResponse(waitMs);

        if (now - lastProgress > ticksPerSecond) {
            logger->debug("#{0} Trying to execute command: 0x{1:x}", counter, commandValue(command));
            ++counter;
            lastProgress = currentTicks();
        }
        if (now - start > 10 * ticksPerSecond) {
            logger->error("command: 0x{0:x} still failing after 10 seconds", commandValue(command));
            return false;
        }
        // The session is ending: nobody waits for the answer any more.
        if (QThread::currentThread()->isInterruptionRequested()) {
            logger->warn("command: 0x{0:x} abandoned, the session is closing", commandValue(command));
            return false;
        }
        // No answer can come from a device that went away during the wait.
        if (gone) {
            logger->error("command: 0x{0:x} abandoned, the device is gone", commandValue(command));
            return false;
        }
        if (completed())
            return true;
    }
}

void V2Device::leaveStream()
{
    calibrated = false;
    sensorRunning = false;
    startRequested = false;
    sensorStarted = false;
    slowFrameCount = 0;
    assembler.clear();
    endDataFrames();
}

void V2Device::waitForResponse(const int& ms)
{
    clock->wait(ms);
}

void V2Device::waitForBytesWritten()
{
    port->waitForBytesWritten(writeTimeoutMs);
}

QByteArray V2Device::createFrame(COMMAND command)
{
    return V2Frame::build(static_cast<quint8>(command));
}

bool V2Device::checkFrame(const QByteArray& bytes)
{
    return V2Frame::isValid(bytes);
}

void V2Device::readyRead()
{
    for (const QByteArray& frame : assembler.feed(port->readAll()))
        processFrame(frame);
}

void V2Device::processFrame(const QByteArray& frame)
{
    const auto command = static_cast<quint8>(frame.at(V2Frame::commandOffset));
    const qint64 now = currentTicks();

    if (!sensorRunning) {
        // Before START_SENSOR a frame only tells that the line is not silent
        // yet, which a stop waits for; it never counts toward a stream.
        if (!startRequested) {
            lastFrameTicks = now;
        } else if (static_cast<double>(now - lastFrameTicks) / ticksPerMs > 100.0) {
            lastFrameTicks = now;
            if (++slowFrameCount > 2) {
                slowFrameCount = 0;
                sensorRunning = true;
            }
        }
        if (!sensorRunning) {
            const auto handler = responseHandlers.find(command);
            if (handler != responseHandlers.end())
                handler->second(frame);
            return;
        }
    }
    lastFrameTicks = now;
    noteDataFrame((command & 0x01) != 0);
}

void V2Device::onCalibrationResponse(const QByteArray&)
{
    calibrated = true;
    emit Device::calibrated();
    logger->info("Device has been calibrated...");
}

void V2Device::onUidResponse(const QByteArray& frame)
{
    uid = QString::fromLatin1(frame.mid(V2Frame::bodyOffset, V2Frame::bodySize));
    logger->debug("UID has been read: {}", EscapedText(uid));
    emit uidUpdated(uid);
}
