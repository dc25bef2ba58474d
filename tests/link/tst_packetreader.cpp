/*
 * Table tests for PacketReader. drive feeds chunks, with "|" running out the fragment wait. After
 * each step it collects every finished request and adds "overflow" while the held bytes are over
 * the limit. The rows cover five-byte packets split or joined across reads, set_db paths ended by
 * a wait or by the next opcode, the cut of an over-long path, and a held bound that counts only
 * unanswered bytes.
 */
#include "link/packetreader.h"

#include <QTest>

// Reads are given as a list of chunks; "|" between chunks means the
// fragment wait ran out there.
namespace {
QList<QByteArray> drive(PacketReader& reader, const QList<QByteArray>& chunks)
{
    QList<QByteArray> requests;
    for (const QByteArray& chunk : chunks) {
        if (chunk == "|")
            reader.expire();
        else
            reader.append(chunk);
        // Draining after every chunk acts like a session that answers as bytes arrive.
        while (const auto request = reader.next())
            requests.append(*request);
        // Because the marker sits among the requests, a row can expect the overflow at its exact
        // step.
        if (reader.overLimit())
            requests.append("overflow");
    }
    return requests;
}
QByteArray hex(const char* text)
{
    return QByteArray::fromHex(text);
}
const QByteArray setDb = hex("0b");
} // namespace

class TestPacketReader : public QObject {
    Q_OBJECT
private slots:
    void splitsIntoRequests_data();
    void splitsIntoRequests();
    void overLongPathIsCutJustOverTheLimit();
    void heldBytesAreBounded_data();
    void heldBytesAreBounded();
};

void TestPacketReader::splitsIntoRequests_data()
{
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<QList<QByteArray>>("requests");
    QTest::addColumn<bool>("waiting");
    // state and save are five bytes each: an opcode and four payload bytes.
    const QByteArray state = hex("0100000000");
    const QByteArray save = hex("0601000000");
    const QByteArray path = setDb + QByteArray("/data/db");
    QTest::newRow("one packet") << QList{state} << QList{state} << false;
    QTest::newRow("two in one read") << QList{state + save} << QList{state, save} << false;
    QTest::newRow("save split 1+4") << QList{save.left(1), save.mid(1)} << QList{save} << false;
    // Of the 10 bytes, the first packet completes inside the second chunk and the second with the
    // third.
    QTest::newRow("split 3+4+3") << QList{(state + save).left(3), (state + save).mid(3, 4), (state + save).mid(7)}
                                 << QList{state, save} << false;
    QTest::newRow("short packet waits") << QList{hex("08")} << QList<QByteArray>{} << true;
    // Once the wait runs out, the lone byte is handed on short, as a request of its own.
    QTest::newRow("short packet after the wait") << QList<QByteArray>{hex("08"), "|", state}
                                                 << QList{hex("08"), state} << false;
    QTest::newRow("packet then short tail") << QList<QByteArray>{state + hex("0601"), "|"}
                                            << QList{state, hex("0601")} << false;
    QTest::newRow("path waits for its end") << QList{path} << QList<QByteArray>{} << true;
    QTest::newRow("path from several reads") << QList<QByteArray>{setDb, "/data", "/db", "|"}
                                             << QList{path} << false;
    QTest::newRow("packet before a path") << QList<QByteArray>{state + path, "|", save}
                                          << QList{state, path, save} << false;
    QTest::newRow("opcode byte only") << QList<QByteArray>{setDb, "|"} << QList{setDb} << false;
    // A control byte ends a path without any wait: it is the next opcode.
    QTest::newRow("path ended by a request") << QList{path + state} << QList{path, state} << false;
    QTest::newRow("empty path, then requests") << QList{setDb + state + save} << QList{setDb, state, save} << false;
    const QByteArray tooLong = setDb + QByteArray(PacketReader::maxPathBytes + 10, 'a');
    QTest::newRow("too long a path ended by a request")
        << QList{tooLong + state} << QList{tooLong.left(PacketReader::maxPathBytes + 2), state} << false;
    // The 0b sits at a payload position of a packet begun by 01, so it does not start a path.
    QTest::newRow("set_db byte inside a payload") << QList{hex("010b000000")} << QList{hex("010b000000")} << false;
    QTest::newRow("wait without a fragment") << QList<QByteArray>{"|", state} << QList{state} << false;
    QTest::newRow("nothing") << QList<QByteArray>{} << QList<QByteArray>{} << false;
}

void TestPacketReader::splitsIntoRequests()
{
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(QList<QByteArray>, requests);
    QFETCH(bool, waiting);
    PacketReader reader;
    QCOMPARE(drive(reader, chunks), requests);
    QCOMPARE(reader.waiting(), waiting);
    QCOMPARE(reader.hasRequest(), false);
}

void TestPacketReader::overLongPathIsCutJustOverTheLimit()
{
    PacketReader reader;
    const QByteArray path(1024 * 1024, 'a');
    // A megabyte in reads of 64 KiB minus one: never over the held bound.
    for (qsizetype at = 0; at < path.size(); at += PacketReader::heldLimit - 1) {
        reader.append((at == 0 ? setDb : QByteArray()) + path.mid(at, PacketReader::heldLimit - 1));
        QVERIFY(!reader.overLimit());
    }
    // While it gathers, the reader holds no more than the cut path.
    QVERIFY(reader.heldBytes() <= PacketReader::maxPathBytes + 2);
    reader.expire();
    const auto request = reader.next();
    QVERIFY(request.has_value());
    QCOMPARE(request->size(), 1 + PacketReader::maxPathBytes + 1);
    QVERIFY(!reader.next().has_value());
}

void TestPacketReader::heldBytesAreBounded_data()
{
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<bool>("answered");
    QTest::addColumn<bool>("overflow");
    // This gives enough five-byte packets to cover 3 + heldLimit bytes. With a heldLimit of 65536,
    // a run reads 65539 bytes; answered, 65539 % 5 = 4 stay held, and held unanswered they exceed
    // the limit.
    const QByteArray requests = hex("0100000000").repeated(PacketReader::heldLimit / 5 + 2);
    const QList<QByteArray> fragmentThenFullRead{requests.left(3), requests.mid(3, PacketReader::heldLimit)};
    QTest::newRow("a full read after a fragment, answered") << fragmentThenFullRead << true << false;
    QTest::newRow("a full read after a fragment, held") << fragmentThenFullRead << false << true;
    // Exactly heldLimit held is not over the limit: overLimit means more than heldLimit.
    QTest::newRow("just the limit, held") << QList{requests.left(PacketReader::heldLimit)} << false << false;
}

// Only what stays unanswered counts, however large one read is.
void TestPacketReader::heldBytesAreBounded()
{
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(bool, answered);
    QFETCH(bool, overflow);
    PacketReader reader;
    qsizetype read = 0;
    for (const QByteArray& chunk : chunks) {
        reader.append(chunk);
        read += chunk.size();
        while (answered && reader.next()) {
        }
    }
    // Packets are back to back from the first byte, so once answered only the remainder of read
    // modulo packetSize is held.
    QCOMPARE(reader.heldBytes(), answered ? read % PacketReader::packetSize : read);
    QCOMPARE(reader.overLimit(), overflow);
}

QTEST_GUILESS_MAIN(TestPacketReader)
#include "tst_packetreader.moc"
