// The frontend link under a rough client: the whole session in this process
// (server, session thread, handlers, a test device) on a real loopback
// socket. One case per kind of rough traffic.
#include "frontendclient.h"
#include "inprocessbackend.h"
#include "link/clientthread.h"
#include "link/packetreader.h"
#include "roughfrontend.h"
#include "testpaths.h"
#include "testtools.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

namespace {
// Builds an expected reply whose payload is a raw number rather than a status code, such as the
// error payload that ping is compared against.
Packet reply(opcodes opcode, qint32 payload)
{
    return {opcode, payload};
}
// Maps the status through code(), so lists of expected replies read as an opcode plus a status.
Packet reply(opcodes opcode, status_codes status)
{
    return {opcode, code(status)};
}
// Gives the wire bytes of one request as makePacket frames it. The payload defaults to 0 because
// most requests here carry none.
QByteArray request(opcodes opcode, qint32 payload = 0)
{
    return makePacket(opcode, payload);
}
// set_db is framed unlike the other requests: one opcode byte followed directly by the raw path
// bytes, with no payload field and no terminator, so the reader has to find where the path ends.
QByteArray setDb(const QByteArray& path)
{
    return QByteArray(1, static_cast<char>(opcodes::set_db)) + path;
}
// Runs the helper tool and blocks until it exits. Success needs both an exit within 30 s and exit
// code 0, so a hang or a crash counts as failure. Standard output is still handed back, trimmed,
// when the run failed.
bool dbtool(const QStringList& args, QString* output = nullptr)
{
    QProcess tool;
    tool.start(testpaths::tool(QStringLiteral("ulvex-dbtool")), args);
    const bool ok = tool.waitForFinished(30000) && tool.exitCode() == 0;
    if (output)
        *output = QString::fromUtf8(tool.readAllStandardOutput()).trimmed();
    return ok;
}
// Joins the packets' descriptions for the warning that same() prints.
QString describe(const QList<Packet>& packets)
{
    QStringList parts;
    for (const Packet& packet : packets)
        parts << FrontendClient::describe(packet);
    return parts.join(QStringLiteral(", "));
}
// Compares the lists pairwise and in order, by opcode and payload. A size mismatch fails before
// any element is looked at: got [a] against [a, b] skips the loop. On any difference both lists
// are logged, so a failing QVERIFY shows what actually arrived.
bool same(const QList<Packet>& got, const QList<Packet>& expected)
{
    bool equal = got.size() == expected.size();
    for (qsizetype i = 0; equal && i < got.size(); ++i)
        equal = got[i].opcode == expected[i].opcode && got[i].payload == expected[i].payload;
    if (!equal)
        qWarning("got [%s], expected [%s]", qPrintable(describe(got)), qPrintable(describe(expected)));
    return equal;
}
// The next `count` packets; fewer if the backend goes quiet for 5 s.
QList<Packet> take(RoughFrontend& frontend, qsizetype count)
{
    QList<Packet> packets;
    while (packets.size() < count) {
        const auto packet = frontend.next(5000);
        // A timeout ends the collection early rather than blocking. The caller gets a shorter
        // list, and same() reports it as a mismatch.
        if (!packet)
            break;
        packets << *packet;
    }
    return packets;
}
// This is the first packet of a served session. The early-request cases expect requests sent
// before it to be answered only after it.
const Packet greeting = reply(opcodes::initialization, status_codes::service_ready);
// This is device_state's answer before any initialization. Most cases use it as a cheap sign that
// exactly one request was parsed and answered.
const Packet notInitialized = reply(opcodes::device_state, status_codes::device_not_initialized);
} // namespace

// Needed so that QList<Packet> can be a test data column read back with QFETCH.
Q_DECLARE_METATYPE(QList<Packet>)

class TestRoughFrontend : public QObject {
    Q_OBJECT
private slots:
    void earlyRequestsWaitForTheGreeting_data();
    void earlyRequestsWaitForTheGreeting();
    void pipelinedRequestsAreEachAnswered_data();
    void pipelinedRequestsAreEachAnswered();
    void splitRequestsKeepTheirMeaning_data();
    void splitRequestsKeepTheirMeaning();
    void setDbGathersItsWholePath_data();
    void setDbGathersItsWholePath();
    void floodDuringSetUpEndsTheSession();
    void halfClosedFrontendGetsItsAnswers_data();
    void halfClosedFrontendGetsItsAnswers();
    void splitSaveThenHalfCloseSavesAndSaysSo();
    void exitAfterUnreadRepliesIsAnswered();

private:
    // Connects the rough frontend to a new session, before any greeting;
    // the device takes `resetMs` to reset (none when `withDevice` is false).
    bool start(InProcessBackend& s, RoughFrontend& frontend, bool withDevice = true, int resetMs = 300);
    bool startGreeted(InProcessBackend& s, RoughFrontend& frontend);
};

// Configures the device first, then connects and waits until the backend reports a session. It
// returns false if either the connection or the wait fails. The lambda captures withDevice and
// resetMs by copy, so it does not depend on this call's parameters when it runs later.
bool TestRoughFrontend::start(InProcessBackend& s, RoughFrontend& frontend, bool withDevice, int resetMs)
{
    s.configure([=](TestDevice& device) {
        device.present = withDevice;
        device.resetMs = resetMs;
    });
    return frontend.connect(5000, s.port()) && s.waitForSession();
}

// Uses a reset of 0 ms so the greeting comes at once, and consumes the greeting here, so callers
// start with an empty reply stream.
bool TestRoughFrontend::startGreeted(InProcessBackend& s, RoughFrontend& frontend)
{
    return start(s, frontend, true, 0) && same(take(frontend, 1), {greeting});
}

void TestRoughFrontend::earlyRequestsWaitForTheGreeting_data()
{
    // With withDevice false the set-up fails. Each expected list is the whole stream received
    // until the backend closes.
    QTest::addColumn<bool>("withDevice");
    QTest::addColumn<QList<Packet>>("expected");
    // Start without a person database: refused, but by the start handler.
    QTest::newRow("device present")
        << true
        << QList{greeting, reply(opcodes::initialization, status_codes::device_initialized),
                 reply(opcodes::device_state, status_codes::device_connected),
                 reply(opcodes::start_measure, status_codes::measurement_not_started),
                 reply(opcodes::exit, status_codes::software_closing)};
    // Set-up fails: the held requests get no answer.
    QTest::newRow("no device") << false << QList{reply(opcodes::error, status_codes::device_error)};
}

void TestRoughFrontend::earlyRequestsWaitForTheGreeting()
{
    QFETCH(bool, withDevice);
    QFETCH(QList<Packet>, expected);
    InProcessBackend s;
    RoughFrontend frontend;
    QVERIFY(start(s, frontend, withDevice));
    // Sent while the device is reset, one request per write. Without a
    // device the session may already be gone after the first.
    for (const QByteArray& bytes : {request(opcodes::initialization), request(opcodes::device_state),
                                    request(opcodes::start_measure, 1), request(opcodes::exit)}) {
        if (!frontend.send(bytes) && withDevice)
            QFAIL("could not send");
        // With the default 300 ms reset, writes at about 0, 100, 200 and 300 ms mean the early
        // ones land before the greeting. Without a device there is no pause.
        QThread::msleep(withDevice ? 100 : 0);
    }
    // Collects every packet until the backend closes the socket: exit ends the served session, and
    // the failed set-up ends the other.
    const auto packets = frontend.untilClosed(30000);
    QVERIFY(packets.has_value());
    QVERIFY(same(*packets, expected));
    QVERIFY(s.waitForEnd());
    // Requests are parsed only when a device was present. Without one, the held requests must
    // never reach the parser.
    QCOMPARE(s.log.containsText(QStringLiteral("Deserialized packet")), withDevice);
}

void TestRoughFrontend::pipelinedRequestsAreEachAnswered_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QList<Packet>>("expected");
    // Both requests arrive in one write and each gets its own answer.
    QTest::newRow("two alike") << request(opcodes::device_state) + request(opcodes::device_state)
                               << QList{notInitialized, notInitialized};
    // Opcode 200 is answered as unknown_packet. The device_state after initialization in the same
    // write already reports device_connected, so the requests in one buffer run in order.
    QTest::newRow("mixed") << request(opcodes::device_state) + request(opcodes::ping) + request(static_cast<opcodes>(200))
                                  + request(opcodes::initialization) + request(opcodes::device_state)
                           << QList{notInitialized, reply(opcodes::error, 102),
                                    reply(opcodes::error, status_codes::unknown_packet),
                                    reply(opcodes::initialization, status_codes::device_initialized),
                                    reply(opcodes::device_state, status_codes::device_connected)};
    // The path ends the write with nothing after it and is still answered as a path.
    QTest::newRow("packet then path") << request(opcodes::device_state) + setDb("/tmp/ulvex-pipelined")
                                      << QList{notInitialized, reply(opcodes::set_db, status_codes::database_dynamic_path)};
}

void TestRoughFrontend::pipelinedRequestsAreEachAnswered()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QList<Packet>, expected);
    InProcessBackend s;
    RoughFrontend frontend;
    QVERIFY(startGreeted(s, frontend));
    QVERIFY(frontend.send(bytes));
    QVERIFY(same(take(frontend, expected.size()), expected));
    // No extra reply within 500 ms: nothing was answered twice, and no leftover bytes were turned
    // into a request.
    QVERIFY(!frontend.next(500).has_value());
}

void TestRoughFrontend::splitRequestsKeepTheirMeaning_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QList<int>>("pieces");
    QTest::addColumn<QList<Packet>>("expected");
    // Read as one byte, device_state's zero payload would run as `initialization`.
    const QByteArray state = request(opcodes::device_state);
    QTest::newRow("1+4") << state << QList{1, 4} << QList{notInitialized};
    QTest::newRow("4+1") << state << QList{4, 1} << QList{notInitialized};
    QTest::newRow("byte by byte") << state << QList{1, 1, 1, 1, 1} << QList{notInitialized};
    // The 10 bytes are split 3+4+3. The middle write finishes the first packet and starts ping, so
    // packet boundaries never line up with writes.
    QTest::newRow("two packets 3+4+3") << state + request(opcodes::ping) << QList{3, 4, 3}
                                       << QList{notInitialized, reply(opcodes::error, 102)};
    // Nothing completes it: after the wait it is read as it stands.
    QTest::newRow("short packet alone") << QByteArray(1, static_cast<char>(opcodes::device_state)) << QList{1}
                                        << QList{notInitialized};
    // A path ends where the next request's opcode (a control byte) begins.
    const Packet pathTaken = reply(opcodes::set_db, status_codes::database_dynamic_path);
    // The 17 bytes are the set_db byte plus the 16-byte path, so the path's end shows only when
    // the next write brings device_state's opcode.
    QTest::newRow("path, then a request in its own write")
        << setDb("/tmp/ulvex-split") + request(opcodes::device_state) << QList{17, 5} << QList{pathTaken, notInitialized};
    // The lone set_db byte in its own write still gets the same answer as a real path.
    QTest::newRow("empty path, then a request") << setDb({}) + request(opcodes::device_state) << QList{1, 5}
                                                << QList{pathTaken, notInitialized};
    QTest::newRow("exit while a path arrives") << setDb("/tmp/ulvex-exit") + request(opcodes::exit) << QList{8, 8, 4}
                                               << QList{pathTaken, reply(opcodes::exit, status_codes::software_closing)};
    // The initialization request begins with a NUL byte. Here that byte ends the path even though
    // everything comes in one write.
    QTest::newRow("NUL ends a path") << setDb("/tmp/a") + request(opcodes::initialization) << QList{1}
                                     << QList{pathTaken, reply(opcodes::initialization, status_codes::device_initialized)};
}

void TestRoughFrontend::splitRequestsKeepTheirMeaning()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QList<int>, pieces);
    QFETCH(QList<Packet>, expected);
    InProcessBackend s;
    RoughFrontend frontend;
    QVERIFY(startGreeted(s, frontend));
    // Pauses well inside the fragment wait.
    QVERIFY(frontend.sendInPieces(bytes, pieces, PacketReader::fragmentWaitMs / 4));
    QVERIFY(same(take(frontend, expected.size()), expected));
    QVERIFY(!frontend.next(500).has_value());
}

void TestRoughFrontend::setDbGathersItsWholePath_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QList<int>>("pieces");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("logged");
    const QByteArray path = "/tmp/ulvex-rough/dbfolder";
    QTest::newRow("one write") << path << QList{1} << true << QStringLiteral("Dynamic db path: ") + path;
    QTest::newRow("opcode, then path") << path << QList{1, 1} << true << QStringLiteral("Dynamic db path: ") + path;
    QTest::newRow("in three pieces") << path << QList{1, 6, 1} << true << QStringLiteral("Dynamic db path: ") + path;
    // A path one byte past maxPathBytes is refused with database_missing, and its size is logged.
    QTest::newRow("one byte over the limit") << QByteArray(PacketReader::maxPathBytes + 1, 'a') << QList{1} << false
                                             << QStringLiteral("Refused database path (%1 bytes)").arg(PacketReader::maxPathBytes + 1);
    // Even for a megabyte, the expected log names maxPathBytes + 1 bytes, not the full 1048576.
    QTest::newRow("a megabyte") << QByteArray(1024 * 1024, 'a') << QList{1} << false
                                << QStringLiteral("Refused database path (%1 bytes)").arg(PacketReader::maxPathBytes + 1);
}

void TestRoughFrontend::setDbGathersItsWholePath()
{
    QFETCH(QByteArray, path);
    QFETCH(QList<int>, pieces);
    QFETCH(bool, accepted);
    QFETCH(QString, logged);
    InProcessBackend s;
    RoughFrontend frontend;
    QVERIFY(startGreeted(s, frontend));
    QVERIFY(frontend.sendInPieces(setDb(path), pieces, PacketReader::fragmentWaitMs / 4));
    // Accepted paths are answered with database_dynamic_path and refused ones with
    // database_missing; either way set_db gets exactly one reply.
    const Packet answer = reply(opcodes::set_db, accepted ? status_codes::database_dynamic_path
                                                          : status_codes::database_missing);
    QVERIFY(same(take(frontend, 1), {answer}));
    // Exactly one answer; nothing of the path is read as requests.
    QVERIFY(frontend.send(request(opcodes::device_state)));
    QVERIFY(same(take(frontend, 1), {notInitialized}));
    // Nothing else arrives within 300 ms after the check request, so no part of the path was
    // treated as requests.
    QVERIFY(!frontend.next(300).has_value());
    QVERIFY(s.log.containsText(logged));
}

void TestRoughFrontend::floodDuringSetUpEndsTheSession()
{
    InProcessBackend s;
    RoughFrontend frontend;
    // The device's reset outlasts the flood.
    QVERIFY(start(s, frontend, true, 5000));
    // Writes copies of device_state up to 10 MiB. The count written is only logged, because how
    // much the socket takes varies.
    const qint64 written = frontend.flood(request(opcodes::device_state), 10 * 1024 * 1024);
    qInfo("flooded %lld bytes before the backend stopped taking them", static_cast<long long>(written));
    const auto packets = frontend.untilClosed(30000);
    QVERIFY(packets.has_value());
    QVERIFY2(packets->isEmpty(), qPrintable(describe(*packets))); // closed without serving
    // The reset gives up at once: the session does not wait it out.
    QVERIFY(s.waitForEnd(3000));
    // The limit on waiting request bytes must close the session exactly once.
    QCOMPARE(s.log.messages().filter(QStringLiteral("bytes of requests are waiting; closing the session")).size(), 1);
    // No request was parsed before the session closed.
    QVERIFY(!s.log.containsText(QStringLiteral("Deserialized packet")));
}

void TestRoughFrontend::halfClosedFrontendGetsItsAnswers_data()
{
    QTest::addColumn<bool>("early");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QList<Packet>>("expected");
    QTest::newRow("one request") << false << request(opcodes::device_state) << QList{notInitialized};
    QTest::newRow("exit") << false << request(opcodes::exit)
                          << QList{reply(opcodes::exit, status_codes::software_closing)};
    QTest::newRow("pipelined") << false << request(opcodes::device_state) + request(opcodes::ping)
                               << QList{notInitialized, reply(opcodes::error, 102)};
    QTest::newRow("short packet") << false << QByteArray(1, static_cast<char>(opcodes::device_state))
                                  << QList{notInitialized};
    QTest::newRow("path") << false << setDb("/tmp/ulvex-half-closed")
                          << QList{reply(opcodes::set_db, status_codes::database_dynamic_path)};
    // With early true, the request and the half-close both come before the greeting, which must
    // still be sent first.
    QTest::newRow("before the greeting") << true << request(opcodes::device_state) << QList{greeting, notInitialized};
}

void TestRoughFrontend::halfClosedFrontendGetsItsAnswers()
{
    QFETCH(bool, early);
    QFETCH(QByteArray, bytes);
    QFETCH(QList<Packet>, expected);
    InProcessBackend s;
    RoughFrontend frontend;
    // Early rows skip startGreeted, so the greeting stays in the stream and is part of expected.
    QVERIFY(early ? start(s, frontend) : startGreeted(s, frontend));
    QVERIFY(frontend.send(bytes));
    // Only the frontend's sending side is shut. The backend must still answer everything it has
    // read before closing.
    QVERIFY(frontend.halfClose());
    const auto packets = frontend.untilClosed(30000);
    QVERIFY(packets.has_value());
    QVERIFY(same(*packets, expected));
    QVERIFY(s.waitForEnd());
    // No reply failed to reach the socket after the half-close.
    QVERIFY(!s.log.containsText(QStringLiteral("Failed to send response")));
}

void TestRoughFrontend::splitSaveThenHalfCloseSavesAndSaysSo()
{
    // The backend finds parameters.db at ../../../data/common from its
    // working directory; the person database lies where set_db points.
    QTemporaryDir root;
    // From install/bin/a/b, three levels up is install, so ../../../data/common resolves to
    // install/data/common, where parameters.db is created.
    const QString workDir = root.filePath(QStringLiteral("install/bin/a/b"));
    const QString personalDir = root.filePath(QStringLiteral("personal"));
    const QString parameters = root.filePath(QStringLiteral("install/data/common/parameters.db"));
    QVERIFY(QDir().mkpath(workDir) && QDir().mkpath(personalDir) && QDir().mkpath(QFileInfo(parameters).path()));
    QVERIFY(dbtool({QStringLiteral("create-parameters"), parameters}));
    QVERIFY(dbtool({QStringLiteral("create-personal"), personalDir + QStringLiteral("/personal.db")}));
    QString added;
    QVERIFY(dbtool({QStringLiteral("add-person"), personalDir + QStringLiteral("/personal.db"), QStringLiteral("Ada Test"),
                    QStringLiteral("1980-05-17"), QStringLiteral("Female"), QStringLiteral("168"), QStringLiteral("61")},
                   &added));
    // The id is the last space-separated word of the tool's output. toInt gives 0 when that word
    // is not a number, which the next check catches.
    const qint32 personId = added.section(QLatin1Char(' '), -1).toInt();
    QVERIFY(personId > 0);

    InProcessBackend s;
    RoughFrontend frontend;
    const QString before = QDir::currentPath();
    QVERIFY(QDir::setCurrent(workDir));
    // The backend runs in this process and shares its current directory. The guard restores the
    // directory even when a QVERIFY returns early.
    const auto restore = qScopeGuard([&] { QDir::setCurrent(before); });
    // Path, initialization and start in one write, before the greeting.
    QVERIFY(start(s, frontend));
    QVERIFY(frontend.send(setDb(personalDir.toUtf8())));
    // Pauses twice the fragment wait, so the path's write stands alone past the reader's wait
    // before the next write arrives.
    QThread::msleep(2 * PacketReader::fragmentWaitMs);
    // The start_measure payload is the id of the person just added.
    QVERIFY(frontend.send(request(opcodes::initialization) + request(opcodes::start_measure, personId)));
    QVERIFY(same(take(frontend, 4), {greeting, reply(opcodes::set_db, status_codes::database_dynamic_path),
                                     reply(opcodes::initialization, status_codes::device_initialized),
                                     reply(opcodes::start_measure, status_codes::measurement_started)}));
    std::optional<Packet> packet;
    // Skips progress ticks. The loop stops on a timeout, which gives nullopt, or on the first
    // other packet, which must be end_measure.
    while ((packet = frontend.next(5000)) && packet->opcode == opcodes::state_measure) {
    }
    QVERIFY(packet.has_value());
    QCOMPARE(packet->opcode, opcodes::end_measure);

    // save_measure 1 as one byte and then four, then the sending side shut.
    QVERIFY(frontend.sendInPieces(request(opcodes::save_measure, 1), {1, 4}, PacketReader::fragmentWaitMs / 4));
    QVERIFY(frontend.halfClose());
    const auto packets = frontend.untilClosed(60000);
    QVERIFY(packets.has_value());
    // At least one saving_progress packet must come before the final reply.
    QVERIFY(packets->size() > 1);
    for (qsizetype i = 0; i + 1 < packets->size(); ++i)
        QCOMPARE(packets->at(i).opcode, opcodes::saving_progress);
    QVERIFY(same({packets->last()}, {reply(opcodes::save_measure, status_codes::measurement_saved)}));
    QVERIFY(s.waitForEnd());
}

// Replies the frontend has not read yet wait in the session's socket when
// `exit` comes; its answer still follows them before the socket closes.
void TestRoughFrontend::exitAfterUnreadRepliesIsAnswered()
{
    InProcessBackend s;
    RoughFrontend frontend;
    QVERIFY(startGreeted(s, frontend));
    // The frontend stops reading, so replies pile up on the backend's side.
    frontend.pauseReading(true);
    // The socket belongs to the session thread, so its option is set there. A 4096-byte send
    // buffer lets unsent replies build up after few requests.
    s.onSessionThread([] {
        HardwareServer::getClientThread()->socket->setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, 4096);
    });
    // Each batch is 1000 device_state requests of 5 bytes, 5000 bytes per write.
    const QByteArray batch = request(opcodes::device_state).repeated(1000);
    int sent = 0;
    qint64 backlog = 0;
    // Keeps sending batches until bytesToWrite shows replies waiting unsent in the session's
    // socket, up to 200000 requests.
    while (backlog == 0 && sent < 200000) {
        QVERIFY(frontend.send(batch));
        sent += 1000;
        // Gives the session time to answer the batch before the backlog is read.
        QTest::qWait(20);
        s.onSessionThread([&backlog] { backlog = HardwareServer::getClientThread()->socket->bytesToWrite(); });
    }
    // The backlog is staged, not forced: where the system's buffers take
    // every reply (Wine ignores the small send buffer), or a slow build
    // (sanitizers) lets the waiting requests pass their limit first so the
    // session ends, there is nothing to test. A plain Linux build stages it.
    if (backlog == 0)
        QSKIP("no backlog of replies could be staged here");
    QVERIFY(frontend.send(request(opcodes::exit)));
    QTest::qWait(100);
    frontend.pauseReading(false);
    const auto packets = frontend.untilClosed(30000);
    QVERIFY(packets.has_value());
    // Each request gets one reply, plus exit's answer: three batches give 3001 packets.
    QCOMPARE(packets->size(), sent + 1);
    // mid(sent - 1) holds the last device_state reply followed by exit's answer, so exit is
    // answered only after the whole backlog.
    QVERIFY(same(packets->mid(sent - 1), {notInitialized, reply(opcodes::exit, status_codes::software_closing)}));
    QVERIFY(s.waitForEnd());
}

QTEST_GUILESS_MAIN(TestRoughFrontend)
#include "tst_roughfrontend.moc"
