/*
 * Records a session for a transferred exam with packets whose values come from a design function,
 * so a test can know each plotted value in advance. Question and answer markers go into the
 * classic database first, then the packets pass through SaverEngine, and the save result is
 * written beside the receipt last. The journal is written either before recording or after
 * shutdown.
 */
#include "DesignedRecording.h"

#include "acquisition/SaverEngine.h"
#include "camera/ClockContracts.h"
#include "evidence/JsonDigest.h"
#include "next/handoff/SessionSidecar.h"

#include <QJsonArray>
#include <QTest>

namespace DesignedRecording {

bool plotDesign(int i, DevicePacket &packet)
{
    static const int shape[] = {5, 9, 9, 1, 1, 7};
    // Word 0 equals the index except for a small shape with repeated values at 10 to 15 and a
    // plateau of 700 at 200 to 299. Packet 12 carries 9, packet 16 carries 16.
    const int value = i >= 10 && i <= 15 ? shape[i - 10] : i >= 200 && i <= 299 ? 700 : i;
    // Kinds alternate from 100 to 109, even being kind 4; 300 to 399 is all kind 5, and the rest
    // is kind 4.
    const bool kind4 = i >= 100 && i < 110 ? i % 2 == 0 : !(i >= 300 && i < 400);
    if (kind4) {
        for (int w = 1; w < 12; ++w)
            packet.setU16At(2 * w, std::uint16_t(100 * w));
        // Overwrites word 7, which the loop set to 700, so it must come after it; packet 12 gets
        // 1012.
        packet.setU16At(14, std::uint16_t(1000 + i));
    }
    packet.setU16At(0, std::uint16_t(value));
    return kind4;
}

void writeMarkers(const PreparedFixture::Session &s, int questions)
{
    for (int q = 0; q < questions; ++q) {
        // Question q is marked at 100q+20 and answered at 100q+30, with 1 for even q and 0 for
        // odd: q = 1 gives 120, 130 and 0.
        const qint64 legacy = qint64(s.transfer.value("mapping").toArray().at(q).toObject().value("legacy_question_id").toDouble());
        QCOMPARE(StoreTest::sqlite(s.classicDatabase,
                                   QStringLiteral("INSERT INTO sessionquestions(sessionID,time,question) VALUES(%1,%2,%3);"
                                                  "INSERT INTO sessionanswers(sessionID,time,question,answer) VALUES(%1,%4,%3,%5)")
                                       .arg(s.sessionId).arg(100 * q + 20).arg(legacy).arg(100 * q + 30).arg(q % 2 == 0 ? 1 : 0)),
                 QString());
    }
}

PreparedFixture::Session record(const PreparedFixture::TransferredExam &exam,
                                const PreparedSessionRequirements &requirements, int rows, const Design &design,
                                bool journalAfter)
{
    PreparedFixture::Session s = exam.reserved(requirements);
    if (!journalAfter)
        PreparedFixture::writeJournal(s);
    writeMarkers(s, s.transfer.value(QStringLiteral("mapping")).toArray().size());
    SaverEngine saver(s.sessionsFolder + QLatin1Char('/'));
    const QJsonObject clock = s.receipt.value(QStringLiteral("source_clock")).toObject();
    // If opening fails, the session returns without a save result, and with journalAfter also
    // without a journal.
    if (!saver.openPreparedSession(s.sessionId, clock, jsonDigest(s.receipt)))
        return s;
    for (int i = 0; i < rows; ++i) {
        DevicePacket packet;
        const bool kind4 = design(i, packet);
        HostReceipt receipt;
        receipt.hostTicks = qpcNow();
        receipt.runGeneration = 1;
        receipt.origin = HostReceipt::Decoded;
        receipt.kind4 = kind4 ? 1 : 0;
        receipt.counter = std::uint8_t(i);
        receipt.counterAvailable = 1;
        if (kind4)
            saver.notifyKind4Packet(packet, nullptr, &receipt);
        else
            saver.notifyKind5Packet(packet, nullptr, &receipt);
    }
    saver.closeSourceGate();
    const RecordingReport report = saver.finalizeSession();
    saver.shutdown();
    if (journalAfter)
        PreparedFixture::writeJournal(s);
    writeSessionSidecar(preparedReceiptPath(s.sessionsFolder, s.sessionId) + QStringLiteral(".save-result"),
                        PreparedFixture::saveResultOf(s.receipt, report));
    return s;
}

}
