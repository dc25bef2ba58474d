#include "device/device.h"

#include "config/backendlogger.h"
#include "config/qtformatters.h"
#include "device/serialbyteport.h"
#include "device/steadyclock.h"

#include <QFile>
#include <QStandardPaths>
#include <chrono>
#include <spdlog/spdlog.h>
#include <thread>

Device::Device(QObject* parent)
    : Device(std::make_unique<SerialBytePort>(), std::make_unique<SteadyClock>(), parent)
{
}

Device::Device(std::unique_ptr<BytePort> port, std::unique_ptr<DeviceClock> clock, QObject* parent)
    : QObject(parent)
    , logger(backendLogger())
    , port(std::move(port))
    , clock(std::move(clock))
    , dataSilence(this->clock->timer([this] { onDataSilence(); }))
    , hangupWatch(this->clock->timer([this] { onHangupWatch(); }))
{
}

Device::~Device()
{
    if (port->isOpen())
        port->close();
}

void Device::onHangupWatch()
{
    if (!port->isOpen())
        return;
    if (!gone && lineHungUp())
        reportGone(QSerialPort::ResourceError);
    else
        hangupWatch->start(hangupCheckMs);
}

QString Device::serialNumber() const
{
    if (portInfo.isNull())
        return QStringLiteral("0000000000");
    return portInfo.serialNumber();
}

std::expected<bool, status_codes> Device::initialize()
{
    if (!connected && !reset())
        return false;

    // The device needs this long after opening before it measures reliably.
    for (int i = 0; i < 51; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));

    const QString dataLocation = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (!QFile::exists(dataLocation + QStringLiteral("/personal.db")))
        logger->critical("Missing db file. ({}/personal.db)", dataLocation);
    return true;
}

void Device::wirePort()
{
    gone = false;
    connect(port.get(), &BytePort::readyRead, this, &Device::readyRead,
            static_cast<Qt::ConnectionType>(Qt::AutoConnection | Qt::UniqueConnection));
    connect(port.get(), &BytePort::errorOccurred, this, &Device::error,
            static_cast<Qt::ConnectionType>(Qt::AutoConnection | Qt::UniqueConnection));
#ifdef Q_OS_UNIX
    hangupWatch->start(hangupCheckMs);
#endif
}

bool Device::isDeviceGone(QSerialPort::SerialPortError error)
{
    if (error == QSerialPort::ResourceError)
        return true;
    if (error != QSerialPort::ReadError)
        return false;
    // A hung-up line keeps failing every read; only the descriptor tells a
    // hang-up from a single failed read.
    return lineHungUp();
}

bool Device::lineHungUp()
{
    return port->lineHungUp();
}

void Device::noteDataFrame(bool correct)
{
    if (silent) {
        silent = false;
        logger->info("Data frames arrive again");
    }
    measurementCorrect = correct;
    dataSilence->start(dataSilenceMs);
}

void Device::endDataFrames()
{
    dataSilence->stop();
    silent = false;
    measurementCorrect = false;
}

void Device::onDataSilence()
{
    silent = true;
    measurementCorrect = false;
    logger->warn("No data frame for {} ms: the device does not measure correctly until frames return",
                 dataSilenceMs);
}

void Device::error(QSerialPort::SerialPortError error)
{
    if (error == QSerialPort::NoError)
        return;
    // Only a port that was open can be interrupted; a failed open attempt
    // (the device still absent) is answered by whoever tried to open it.
    if (!port->isOpen()) {
        logger->debug("Port error {} while the port is closed", static_cast<int>(error));
        return;
    }
    if (!isDeviceGone(error)) {
        emit interrupted(error);
        return;
    }
    reportGone(error);
}

void Device::reportGone(QSerialPort::SerialPortError error)
{
    // A lost device keeps raising errors until the port is closed; the
    // session hears about it once.
    if (gone)
        return;
    gone = true;
    hangupWatch->stop();
    connected = false;
    // A vanished device measures nothing: a running countdown must not go on
    // counting on its last report.
    endDataFrames();
    logger->warn("Device is gone (port error {})", static_cast<int>(error));
    emit interrupted(error);
    // Closing inside the port's own error signal would pull its buffers away
    // while it still uses them, so close once control is back in the loop.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (gone && port->isOpen())
                port->close();
        },
        Qt::QueuedConnection);
}
