#include "commands/savecommand.h"

#include "commands/sessionaccess.h"
#include "measurement/measurementmanager.h"
#include "protocol/packet.h"
#include "protocol/packetfactory.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>

namespace {
constexpr int pausePerParameterMs = 100;
}

qint64 SaveCommand::pauseBefore(qint64 sinceLastMs)
{
    return std::max<qint64>(0, pausePerParameterMs - sinceLastMs);
}

int SaveCommand::progressPercent(qint32 index, qint32 total)
{
    if (total == 0)
        return 100;
    return static_cast<int>(static_cast<float>(index) / static_cast<float>(total) * 100.0f);
}

QByteArray SaveCommand::operator()(const QByteArray& packet)
{
    SessionAccess* current = session();
    MeasurementManager* manager = current->measurementManager();
    const Packet request = readPacket(packet);

    // The session alone tells whether a finished measurement waits; the save
    // below does not ask again.
    if (!manager || !current->resultsReady())
        return makePacket(opcodes::save_measure, status_codes::measurement_not_started);

    if (request.payload != 1) {
        current->measurementDiscarded();
        return makePacket(opcodes::save_measure, status_codes::measurement_discarded);
    }

    QElapsedTimer sinceLast; // the last progress packet, or the save's start
    sinceLast.start();
    const auto progress = [current, &sinceLast](qint32 index, qint32 total) {
        // Packets go out at least 100 ms apart, counted from the last one
        // sent: the work between them is inside the 100 ms instead of added
        // to it. The thread keeps serving events meanwhile.
        QEventLoop pause;
        QTimer::singleShot(static_cast<int>(pauseBefore(sinceLast.elapsed())), Qt::PreciseTimer, &pause,
                           &QEventLoop::quit);
        pause.exec();
        sinceLast.restart();
        current->notify(PacketFactory::progressPacket(opcodes::saving_progress, progressPercent(index, total)));
    };

    if (manager->saveReport(progress)) {
        current->measurementSaved();
        return makePacket(opcodes::save_measure, status_codes::measurement_saved);
    }
    // Nothing was written; the measurement waits to be saved again or discarded.
    return makePacket(opcodes::save_measure, status_codes::measurement_cannot_save);
}
