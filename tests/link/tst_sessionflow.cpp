// Dispatch and the session's life, in this process: server, session thread
// and handlers against a test device, over a real loopback socket.
#include "frontendclient.h"
#include "inprocessbackend.h"
#include "testtools.h"

#include <QTest>

namespace {
// Error payload expected for known opcodes that have no handler, and for ping.
constexpr qint32 noHandler = 102;

// The backend is declared first, so it is built before the client and destroyed after it.
struct Conversation {
    InProcessBackend backend;
    FrontendClient frontend;

    // Connects, waits for the session and takes the greeting, so once this returns true the next
    // packet answers the test's own request.
    bool start()
    {
        return frontend.connectTo(QStringLiteral("127.0.0.1"), backend.port(), 5000) && backend.waitForSession()
            && expect(opcodes::initialization, code(status_codes::service_ready));
    }
    bool expect(opcodes opcode, qint32 payload, int timeoutMs = 5000)
    {
        return expectPacket(frontend, opcode, payload, timeoutMs);
    }
    // Sends one request and expects one reply. It fails if the send fails, or if the next packet
    // differs or does not come within 5 s.
    bool ask(opcodes opcode, qint32 payload, opcodes replyOpcode, qint32 reply)
    {
        return frontend.send(makePacket(opcode, payload)) && expect(replyOpcode, reply);
    }
};
} // namespace

class TestSessionFlow : public QObject {
    Q_OBJECT
private slots:
    void dispatchBeforeAndAfterInitialization();
    void coalescedPacketsAreEachAnswered();
    void disconnectEndsTheSession();
    void secondClientIsRefused();
    void failedResetIsNoInitializedDevice();
    void sessionThatCannotStartEndsAsItsOwn_data();
    void sessionThatCannotStartEndsAsItsOwn();
};

void TestSessionFlow::dispatchBeforeAndAfterInitialization()
{
    Conversation s;
    QVERIFY(s.start());
    QVERIFY(s.ask(opcodes::device_state, 0, opcodes::device_state, code(status_codes::device_not_initialized)));

    // Valid opcodes without a handler yet, unknown opcodes, ping.
    for (int op : {2, 3, 4, 5, 6, 7, 9, 10, 12})
        QVERIFY2(s.ask(static_cast<opcodes>(op), 0, opcodes::error, noHandler), qPrintable(QString::number(op)));
    // Opcode 13 and above is treated as unknown here.
    for (int op : {13, 200, 255})
        QVERIFY(s.ask(static_cast<opcodes>(op), 0, opcodes::error, code(status_codes::unknown_packet)));

    QVERIFY(s.ask(opcodes::initialization, 0, opcodes::initialization, code(status_codes::device_initialized)));
    QVERIFY(s.ask(opcodes::device_state, 0, opcodes::device_state, code(status_codes::device_connected)));

    // Placeholders answer nothing; the session goes on.
    for (int op : {3, 5, 7, 9, 10}) {
        QVERIFY(s.frontend.send(makePacket(static_cast<opcodes>(op), 0)));
        QVERIFY2(!s.frontend.next(100).has_value(), qPrintable(QString::number(op)));
    }
    QVERIFY(s.ask(opcodes::ping, 0, opcodes::error, noHandler));

    // A second initialization replaces the measurement handlers and still answers.
    QVERIFY(s.ask(opcodes::initialization, 0, opcodes::initialization, code(status_codes::device_initialized)));
    QVERIFY(s.ask(opcodes::correctness_measure, 0, opcodes::correctness_measure,
                  code(status_codes::measurement_not_started)));
    // The five matching log lines are one per placeholder sent after initialization.
    QCOMPARE(s.backend.log.count(QStringLiteral("Unimplemented commmand")), 5);
}

void TestSessionFlow::coalescedPacketsAreEachAnswered()
{
    Conversation s;
    QVERIFY(s.start());
    QVERIFY(s.frontend.send(makePacket(opcodes::device_state, 0) + makePacket(opcodes::ping, 0)));
    QVERIFY(s.expect(opcodes::device_state, code(status_codes::device_not_initialized)));
    QVERIFY(s.expect(opcodes::error, noHandler));
    // No third reply comes within 300 ms.
    QVERIFY(!s.frontend.next(300).has_value());
}

void TestSessionFlow::disconnectEndsTheSession()
{
    Conversation s;
    QVERIFY(s.start());
    s.frontend.close();
    QVERIFY(s.backend.waitForEnd());
    QVERIFY(s.backend.log.contains(QStringLiteral("Frontend Disconnected")));
    QVERIFY(s.backend.log.contains(QStringLiteral("Frontend disconnected, exiting...")));
    QVERIFY(s.backend.log.contains(QStringLiteral("=== Thread Ended ===")));
    // A disconnect must not log the closing message.
    QVERIFY(!s.backend.log.contains(QStringLiteral("Closing...")));
}

void TestSessionFlow::secondClientIsRefused()
{
    Conversation s;
    QVERIFY(s.start());

    FrontendClient second;
    QVERIFY(second.connectTo(QStringLiteral("127.0.0.1"), s.backend.port(), 5000));
    QTest::qWait(100); // the server takes it on this thread
    QVERIFY(!second.next(1000).has_value()); // closed without a greeting
    QVERIFY(!second.connected());

    // The first session is unaffected by the refused client.
    QVERIFY(s.ask(opcodes::device_state, 0, opcodes::device_state, code(status_codes::device_not_initialized)));
    QVERIFY(s.ask(opcodes::exit, 0, opcodes::exit, code(status_codes::software_closing)));
    QVERIFY(s.backend.waitForEnd());
    QVERIFY(s.backend.log.containsText(QStringLiteral("a session is already running")));
}

// A device whose reset finds no port is not reported initialized, whichever
// way its initialize says so.
void TestSessionFlow::failedResetIsNoInitializedDevice()
{
    Conversation s;
    QVERIFY(s.start());
    TestDevice* device = s.backend.device();
    QVERIFY(device);
    // These settings leave the device without a port for the reset run below on the session
    // thread.
    device->plainInitialize = true;
    device->present = false;
    // A reset that finds no port leaves it unconnected, so initialize resets again.
    s.backend.onSessionThread([device] { device->reset(); });
    QVERIFY(s.ask(opcodes::initialization, 0, opcodes::initialization, code(status_codes::device_not_connected)));
    QVERIFY(s.ask(opcodes::device_state, 0, opcodes::device_state, code(status_codes::device_not_connected)));
}

void TestSessionFlow::sessionThatCannotStartEndsAsItsOwn_data()
{
    QTest::addColumn<bool>("throws");
    QTest::addColumn<QString>("logged");
    // A failed reset logs nothing special, so the empty text skips that check.
    QTest::newRow("device reset fails") << false << QString();
    QTest::newRow("set-up throws") << true << QStringLiteral("Session set-up failed: no device here");
}

// The session ends by itself, not by a frontend that left: the server
// finishes, and nothing reads as a disconnect.
void TestSessionFlow::sessionThatCannotStartEndsAsItsOwn()
{
    QFETCH(bool, throws);
    QFETCH(QString, logged);
    Conversation s;
    // A throwing configure makes set-up fail, and the exception's text must appear in the log.
    s.backend.configure([throws](TestDevice& device) {
        if (throws)
            throw std::runtime_error("no device here");
        device.present = false;
    });
    QVERIFY(s.frontend.connectTo(QStringLiteral("127.0.0.1"), s.backend.port(), 5000));
    // The frontend does nothing after connecting; the backend must end by itself.
    QVERIFY(s.backend.waitForEnd());
    if (!logged.isEmpty())
        QVERIFY(s.backend.log.contains(logged));
    QVERIFY(!s.backend.log.contains(QStringLiteral("Frontend disconnected, exiting...")));
    QVERIFY(s.backend.log.contains(QStringLiteral("=== Thread Ended ===")));
}

QTEST_GUILESS_MAIN(TestSessionFlow)
#include "tst_sessionflow.moc"
