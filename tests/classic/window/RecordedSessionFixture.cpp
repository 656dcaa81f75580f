/*
 * Records a whole session from a plan, with values computed from row and slot so that a test can
 * work out again what was stored. Packets go through SaverEngine into the chart and camera files
 * first; questions, marks and pulse rows then go straight into the database, and the chart is
 * stored last as raw packets. A saver that cannot open the session gives back an empty
 * RecordedSession, while a failed write checked here ends the program through qFatal.
 */
#include "RecordedSessionFixture.h"

#include "acquisition/CameraRow.h"
#include "acquisition/DevicePacket.h"
#include "acquisition/SaverEngine.h"
#include "app/ClassicDatabase.h"
#include "app/HrvRecord.h"

#include <QProcess>

#include <cmath>
#include <cstring>

// Row 2, slot 3 gives 1000 + 111 + 12 = 1123. The remainder keeps slots 0-11 at 2317 or less, well
// inside 16 bits, however many rows are recorded.
std::uint16_t fixtureChannelWord(int row, int slot, bool kind4)
{
    // Kind 5 keeps slots 0-6 and CO2 (11) only.
    if (!kind4 && slot >= 7 && slot <= 10)
        return 0;
    return std::uint16_t(1000 + 37 * slot + (row * (slot + 3)) % 911);
}

// Quarters and eighths are exact in binary, so values can be compared without a tolerance: measure
// 4 of row 8 is 1 + 1 = 2. The NaN rows (7, 57, 107 and so on) need isnan instead, since NaN
// equals nothing.
float fixtureCameraValue(int row, int measure)
{
    if (measure == 19 && row % 50 == 7)
        return std::nanf(""); // a camera measure that was not available
    return float(measure) * 0.25f + float(row) * 0.125f;
}

RecordedSession recordClassicSession(ClassicDatabase& db, const QString& sessionsFolder, const RecordingPlan& plan)
{
    RecordedSession s;
    if (db.findCustomerByName(plan.customer) < 0) {
        // A name longer than the program stores now is one an older database may still hold.
        if (plan.customer.size() > ClassicDatabase::customerNameLimit)
            (void)db.execute(QStringLiteral("INSERT INTO customer (name, note) VALUES ('%1', 'note')")
                           .arg(QString(plan.customer).replace(QLatin1Char('\''), QStringLiteral("''"))));
        else if (!db.insertCustomer(plan.customer, QStringLiteral("note")))
            qFatal("The recorded session's customer was not stored");
    }
    // Looked up again because neither insert above keeps the new id.
    const int customer = db.findCustomerByName(plan.customer);
    s.id = db.insertSession(customer);
    s.rows = plan.rows;
    {
        SaverEngine saver(sessionsFolder);
        if (!saver.openLegacySession(s.id))
            return RecordedSession();
        s.chartPath = saver.chartPath(s.id);
        s.cameraPath = saver.cameraPath(s.id);
        static const int kind5Offsets[7] = {0, 4, 8, 12, 17, 22, 24};
        for (int i = 0; i < plan.rows; ++i) {
            DevicePacket packet;
            if (plan.kind4) {
                for (int w = 0; w < 12; ++w)
                    packet.setU16At(2 * w, fixtureChannelWord(i, w, true));
            } else {
                for (int w = 0; w < 7; ++w)
                    packet.setU16At(kind5Offsets[w], fixtureChannelWord(i, w, false));
                packet.setU16At(29, fixtureChannelWord(i, 11, false));
            }
            // The cast wraps the counter, so row 256 carries 0 again.
            packet.setU8At(DevicePacket::counterOffset, std::uint8_t(i));
            // The plan's default range, -1 to -1, matches no row and leaves the key mark at 0.
            saver.setKeyMark(i >= plan.keyFrom && i < plan.keyTo ? plan.key : 0);
            CameraRow camera;
            for (int k = 0; k < 20; ++k) {
                const float v = fixtureCameraValue(i, k);
                std::uint32_t bits;
                std::memcpy(&bits, &v, sizeof bits);
                // Shifting puts the low byte first whatever the host's byte order: 1.0f, bits
                // 0x3F800000, becomes 00 00 80 3F.
                for (int b = 0; b < 4; ++b)
                    camera.bytes[std::size_t(4 * k + b)] = std::uint8_t(bits >> (8 * b));
            }
            if (plan.kind4)
                saver.onKind4Packet(packet, plan.camera ? &camera : nullptr);
            else
                saver.onKind5Packet(packet, plan.camera ? &camera : nullptr);
        }
        // The chart has to be finished here, because fillRawPacketsFromChart reads it back below.
        saver.closeSession();
    }

    for (int q = 0; q < plan.questions.size(); ++q) {
        const QString type = q % 2 ? QStringLiteral("C") : QStringLiteral("R");
        if (!db.insertQuestion(plan.questions[q], q % 2 == 0, q % 2 ? QStringLiteral("yellow") : QStringLiteral("red"),
                               type, q + 1, 0))
            qFatal("The recorded session's question was not stored");
        // insertQuestion reports only success, so the new id is read back from the full list,
        // taken again after each insert.
        QVector<int> ids, sns, timers;
        QStringList texts, colors, types;
        QVector<bool> flags;
        db.questionsMatching([](int, const QString &, const QString &) { return true; }, ids, texts, flags, colors, types, sns, timers);
        // Newest first: the question just added.
        s.questionIds.append(ids.isEmpty() ? 0 : ids.first());
    }
    for (int q = 0; q < plan.askedAt.size() && q < s.questionIds.size(); ++q)
        if (!db.insertSessionQuestion(s.id, plan.askedAt[q], s.questionIds[q], 2 + q, 65 * q))
            qFatal("The recorded session's question mark was not stored");
    // An answers list shorter than answeredAt reads as false, since value() returns the default
    // past the end.
    for (int q = 0; q < plan.answeredAt.size() && q < s.questionIds.size(); ++q)
        if (!db.insertSessionAnswer(s.id, plan.answeredAt[q], s.questionIds[q], plan.answers.value(q), 1 + q))
            qFatal("The recorded session's answer mark was not stored");
    for (int p = 0; p < plan.pulseAt.size(); ++p) {
        HrvRecord r;
        r.time = plan.pulseAt[p];
        r.t1 = std::uint16_t(800 + p);
        r.p1 = std::uint16_t(400 + p);
        r.hr = std::uint16_t(70 + p);
        r.stats.meanRrEpoch = 0.8f + 0.01f * float(p);
        r.stats.nn50Total = -p;
        if (!db.insertPulse(s.id, plan.pulseAt[p], 70 + p, 50, r))
            qFatal("The recorded session's pulse row was not stored");
    }
    // Stop stores the chart's records as the session's raw packets.
    if (db.fillRawPacketsFromChart(s.id, s.chartPath) != ClassicDatabase::RawFill::Stored)
        qFatal("The recorded session's raw packets were not stored");
    return s;
}

