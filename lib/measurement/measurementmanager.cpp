/*
 * Counts down one measurement and keeps the person and report for it. start() calibrates and
 * starts the sensor, then runs the timer. Each tick that finds a correct measurement takes one
 * tick's length off `remaining`, and every tick emits `timeout`. When the count reaches zero it
 * stops the sensor and emits `finished`. cancel() ends a run without `finished`. Person lookup and
 * saving go to the saver.
 */
#include "measurement/measurementmanager.h"

#include "config/backendlogger.h"
#include "device/device.h"
#include "storage/personalfolder.h"

MeasurementManager::MeasurementManager(Device* device, QObject* parent, int totalMs, int tickMs)
    : QObject(parent)
    , remaining(totalMs)
    , logger(backendLogger())
    , timer(this)
    , device(device)
    , total(totalMs)
    , tick(tickMs)
{
    connect(&timer, &QTimer::timeout, this, &MeasurementManager::onTimeout);
}

MeasurementManager::~MeasurementManager() = default;

std::expected<bool, StartError> MeasurementManager::start()
{
    // Calibration must succeed before the sensor starts. On either failure the timer is not
    // started and `running` is left as it was.
    if (!device->calibrateSensor())
        return std::unexpected(StartError::CalibrationFailed);
    if (!device->startSensor())
        return std::unexpected(StartError::SensorStartFailed);

    timer.start(tick);
    running = true;
    remaining = total;
    emit timeout(remaining);
    emit started();
    return true;
}

void MeasurementManager::cancel()
{
    if (!running)
        return;
    timer.stop();
    running = false;
    remaining = total;
    emit stopped();
}

void MeasurementManager::onTimeout()
{
    // A tick with an incorrect measurement still emits the unchanged count. With the defaults it
    // takes 40000 / 500 = 80 correct ticks to finish.
    if (device->isMeasurementCorrect())
        remaining -= tick;
    emit timeout(remaining);
    if (remaining > 0)
        return;

    running = false;
    remaining = total;
    timer.stop();
    // Raised only while stopSensor() runs, so isStopping() is true during that wait.
    stopping = true;
    device->stopSensor();
    stopping = false;
    emit finished();
}

bool MeasurementManager::loadPerson(quint32 personId)
{
    return saver.loadPerson(personId, PersonalFolder::fromSettings());
}

void MeasurementManager::resetPerson()
{
    saver.resetPerson();
}

bool MeasurementManager::saveReport(const ProgressCallback& progress)
{
    return saver.save(progress).has_value();
}
