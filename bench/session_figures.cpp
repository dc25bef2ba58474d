// Figures of the whole program, measured through the real binary, the device
// simulator and a loopback socket:
//  - round trip of device_state against a bare echo on the same loopback,
//  - delay between the device reset and the greeting (telemetry probe),
//  - duration of a save against its floor of 100 ms per parameter, from the
//    moment the session takes it (after the sensor stop that follows end_measure),
//  - CPU time of the program over a whole measurement session.
// Usage: bench_session_figures [requests=3000] [--no-measurement]

#include "proccpu.h"
#include "sessionfixture.h"
#include "testpaths.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <unistd.h>
#include <vector>

namespace {

// Takes the samples by value and sorts that copy. at(q) indexes at q times the count, clamped to
// the last element, so for 3000 samples the median is element 1500 and p99 is element 2970.
void printPercentiles(const char* label, std::vector<double> us)
{
    std::sort(us.begin(), us.end());
    const auto at = [&](double q) { return us[std::min(us.size() - 1, size_t(q * double(us.size())))]; };
    std::printf("%-28s n=%zu  median %.1f us  p99 %.1f us  max %.1f us\n", label, us.size(), at(0.5), at(0.99),
                us.back());
}

// A bare echo server on its own thread: the floor any request/reply can reach.
class EchoThread : public QThread {
public:
    // port and ready are written by the server thread and polled by the caller. ready is set only
    // after port is known, so the caller reads port once it sees 1.
    quint16 port = 0;
    QAtomicInt ready = 0;
    void run() override
    {
        QTcpServer server;
        server.listen(QHostAddress::LocalHost, 0);
        port = server.serverPort();
        ready = 1;
        // Serves a single client and gives up if none connects within 10 s. A 2 s wait with no
        // data just loops again; only the peer's disconnect ends the echo.
        if (!server.waitForNewConnection(10000))
            return;
        QTcpSocket* peer = server.nextPendingConnection();
        while (peer->state() == QAbstractSocket::ConnectedState) {
            if (peer->waitForReadyRead(2000)) {
                peer->write(peer->readAll());
                peer->waitForBytesWritten(1000);
            }
        }
    }
};

// Times `count` device_state packets sent to the echo thread through the same client type, giving
// the baseline for the program's round trip. It stops at the first reply not seen within 2 s, so
// it may return fewer samples.
std::vector<double> echoRoundTrips(int count)
{
    EchoThread echo;
    echo.start();
    while (!echo.ready)
        QThread::msleep(1);
    FrontendClient client;
    client.connectTo(QStringLiteral("127.0.0.1"), echo.port, 2000);
    std::vector<double> us;
    QElapsedTimer timer;
    for (int i = 0; i < count; ++i) {
        timer.start();
        client.send(makePacket(opcodes::device_state, 0));
        if (!client.next(2000))
            break;
        us.push_back(double(timer.nsecsElapsed()) / 1000.0);
    }
    client.close();
    // Joins the echo thread, whose loop ends once close() has disconnected the client.
    echo.wait();
    return us;
}

// Returns the bracketed millisecond time stamp of the first log line that contains `text`, as
// epoch milliseconds, or -1 if no line matches. The pattern allows any characters except a newline
// between stamp and text, so a stamp cannot pair with text on a later line.
qint64 logMillis(const QString& log, const QString& text)
{
    const QRegularExpression line(QStringLiteral("\\[(\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3})\\][^\\n]*")
                                  + QRegularExpression::escape(text));
    const auto match = line.match(log);
    if (!match.hasMatch())
        return -1;
    return QDateTime::fromString(match.captured(1), QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")).toMSecsSinceEpoch();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    // A missing, zero, negative or non-numeric count falls back to 3000 requests.
    const int requests = args.size() > 1 && args.at(1).toInt() > 0 ? args.at(1).toInt() : 3000;
    const bool measurement = !args.contains(QStringLiteral("--no-measurement"));

    SessionFixture s;
    // The real default report server: with no network the probe fails by itself.
    // Trace level, as a service technician would run it; it also gives the
    // set-up steps' time stamps used below.
    s.program.setEnv(QStringLiteral("ULVEX_BACKEND_LOG_LEVEL"), QStringLiteral("trace"));
    const bool keepDefaultServer = qEnvironmentVariableIsSet("BENCH_DEFAULT_REPORT_SERVER");
    if (keepDefaultServer)
        s.program.setEnv(QStringLiteral("ULVEX_REPORT_SERVER"), QStringLiteral("https://reports.ulvex-analyzer.com"));

    // Builds a data site: the parameters database under data/common, a personal database holding
    // one person at the top, and a working directory three levels down, where the program is
    // started. The site's path is sent later with set_db.
    QTemporaryDir site;
    const QString work = site.filePath(QStringLiteral("a/b/c"));
    QDir().mkpath(work);
    QDir().mkpath(site.filePath(QStringLiteral("data/common")));
    QProcess::execute(testpaths::tool(QStringLiteral("ulvex-dbtool")),
                      {QStringLiteral("create-parameters"), site.filePath(QStringLiteral("data/common/parameters.db"))});
    QProcess::execute(testpaths::tool(QStringLiteral("ulvex-dbtool")),
                      {QStringLiteral("create-personal"), site.filePath(QStringLiteral("personal.db"))});
    QProcess::execute(testpaths::tool(QStringLiteral("ulvex-dbtool")),
                      {QStringLiteral("add-person"), site.filePath(QStringLiteral("personal.db")), QStringLiteral("Bench"),
                       QStringLiteral("1970-01-01"), QStringLiteral("Male"), QStringLiteral("180"), QStringLiteral("80")});
    s.program.process.setWorkingDirectory(work);

    if (!s.launch() || !s.expectGreeting()) {
        std::fprintf(stderr, "no session\n");
        return 1;
    }
    // The CPU sample at the greeting is kept apart from the one taken before exit, so start-up
    // cost and whole-session cost can both be printed.
    const qint64 pid = s.program.process.processId();
    const double cpuAtGreeting = processCpuSecondsOf(pid);

    std::vector<double> backendUs;
    QElapsedTimer timer;
    // Each request waits for its reply before the next goes out, so every sample is one sequential
    // round trip. A 5 s silence ends the loop early.
    for (int i = 0; i < requests; ++i) {
        timer.start();
        s.frontend.send(makePacket(opcodes::device_state, 0));
        if (!s.frontend.next(5000))
            break;
        backendUs.push_back(double(timer.nsecsElapsed()) / 1000.0);
    }
    printPercentiles("device_state round trip", backendUs);
    printPercentiles("bare echo round trip", echoRoundTrips(requests));

    if (measurement) {
        // set_db carries the site path as raw UTF-8 bytes after the opcode byte, not as a numeric
        // payload.
        s.frontend.send(QByteArray(1, static_cast<char>(opcodes::set_db)) + site.path().toUtf8());
        s.frontend.next(5000);
        s.frontend.send(makePacket(opcodes::initialization, 0));
        s.frontend.next(15000);
        s.frontend.send(makePacket(opcodes::start_measure, 1));
        s.frontend.next(30000);
        // Drains whatever the measurement sends until end_measure arrives; a 60 s gap also ends
        // the wait.
        while (auto packet = s.frontend.next(60000)) {
            if (packet->opcode == opcodes::end_measure)
                break;
        }
        // The sensor is stopped after end_measure; requests wait for it. The
        // correctness reply, answered first, tells when the session takes the save.
        timer.start();
        // Both requests go out in one write. heldMs is later subtracted from the end time, so the
        // sensor-stop wait is not counted in the save's duration.
        s.frontend.send(makePacket(opcodes::correctness_measure, 0) + makePacket(opcodes::save_measure, 1));
        s.frontend.next(30000);
        const double heldMs = double(timer.nsecsElapsed()) / 1e6;
        int progress = 0;
        std::optional<Packet> packet;
        std::vector<double> steps;
        double last = heldMs;
        // Each saving_progress packet counts one parameter and records the gap since the previous
        // packet, or since the held point. The first packet of any other kind, taken as the save
        // reply, ends the loop.
        while ((packet = s.frontend.next(60000)) && packet->opcode == opcodes::saving_progress) {
            ++progress;
            const double now = double(timer.nsecsElapsed()) / 1e6;
            steps.push_back(now - last);
            last = now;
        }
        const double endMs = double(timer.nsecsElapsed()) / 1e6;
        const double saveMs = endMs - heldMs;
        // With 12 progress packets the floor is 1200 ms, so a 1350 ms save shows 150 ms of
        // overhead. The reply shows -1 when no packet arrived within 60 s.
        std::printf("save of %d parameters        %.0f ms (floor %d ms, overhead %.0f ms) reply %d\n", progress, saveMs,
                    progress * 100, saveMs - progress * 100.0, packet ? packet->payload : -1);
        if (!steps.empty()) {
            std::sort(steps.begin(), steps.end());
            std::printf("  held %.0f ms for the sensor stop before it (%.0f ms from end_measure to the reply); "
                        "steps median %.1f ms, max %.1f ms; reply %.1f ms after the last step\n",
                        heldMs, endMs, steps[steps.size() / 2], steps.back(), endMs - last);
        }
    }
    // Read before the exit request, while the process still exists to be queried.
    const double cpuBeforeExit = processCpuSecondsOf(pid);
    s.frontend.send(makePacket(opcodes::exit, 0));
    s.frontend.next(5000);
    s.waitForExit();

    std::printf("program CPU: %.2f s until greeting, %.2f s whole session (wall %s)\n", cpuAtGreeting, cpuBeforeExit,
                measurement ? "about 45 s with a measurement" : "requests only");
    const QString log = s.program.logText();
    // Each figure is the difference of two log stamps; a missing line makes logMillis give -1,
    // which then enters the difference.
    const qint64 reset = logMillis(log, QStringLiteral("Device reset successful"));
    const qint64 greeting = logMillis(log, QStringLiteral("Worker is initialized, starting it now"));
    const qint64 check = logMillis(log, QStringLiteral("Server connection check done"));
    std::printf("device reset -> greeting %lld ms (telemetry step ended %lld ms before the greeting; report server %s)\n",
                static_cast<long long>(greeting - reset), static_cast<long long>(greeting - check),
                keepDefaultServer ? "default, no network" : "refused on loopback");
    return 0;
}
