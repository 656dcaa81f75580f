// A prepared session's operator event journal read as the hand-off reads it. The first byte picks
// what the rest is: even, the journal file itself; odd, one event record per non-empty line, each
// sealed with this process's key and framed as the writer frames it (so the chain rules are reached).
#include "FuzzSupport.h"

#include "evidence/KestrilonNextError.h"
#include "evidence/SealedJsonEnvelope.h"
#include "next/handoff/NativeSessionEvents.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

namespace {

QString folder()
{
    static const QString path = [] {
        const QString p = Fuzz::workFolder() + QStringLiteral("/journal");
        QDir().mkpath(p);
        return p;
    }();
    return path;
}

// A receipt of three frozen questions without a source clock: enough for every chain rule.
const QJsonObject &receipt()
{
    static const QJsonObject r{
        {QStringLiteral("session_id"), 7},
        {QStringLiteral("source_clock_required"), false},
        {QStringLiteral("transfer"),
         QJsonObject{{QStringLiteral("mapping"),
                      QJsonArray{QJsonObject{{QStringLiteral("id"), QStringLiteral("q1")}},
                                 QJsonObject{{QStringLiteral("id"), QStringLiteral("q2")}},
                                 QJsonObject{{QStringLiteral("id"), QStringLiteral("q3")}}}}}}};
    return r;
}

QByteArray frame(const QByteArray &sealed)
{
    const quint32 length = quint32(sealed.size());
    QByteArray out;
    out.append(char((length >> 24) & 0xff));
    out.append(char((length >> 16) & 0xff));
    out.append(char((length >> 8) & 0xff));
    out.append(char(length & 0xff));
    return out + sealed;
}

// The plaintext records of a journal the writer makes, one per line.
QByteArray writtenRecords(bool stop)
{
    const QString path = folder() + QStringLiteral("/seed.journal");
    QFile::remove(path);
    {
        NativeSessionEvents events;
        events.open(path, receipt());
        events.append(QStringLiteral("question_onset"), 0, 10, 1000, QString(), 0);
        events.append(QStringLiteral("question_offset"), 0, 20, 4000, QString(), 0);
        events.append(QStringLiteral("answer_selected"), 0, 30, 4500, QStringLiteral("yes"), 0);
        if (stop)
            events.stop(50, 5500, 0);
    }
    QByteArray lines;
    for (const QJsonValue &event : readPreparedEventJournal(path, receipt()).value(QStringLiteral("events")).toArray())
        lines += QJsonDocument(event.toObject()).toJson(QJsonDocument::Compact) + '\n';
    QFile::remove(path);
    return lines;
}

}

Fuzz::Seeds Fuzz::seeds()
{
    return {{QStringLiteral("stopped.bin"), QByteArray(1, '\x01') + writtenRecords(true)},
            {QStringLiteral("unterminated.bin"), QByteArray(1, '\x01') + writtenRecords(false)},
            {QStringLiteral("oversized-length.bin"), QByteArray("\x00\x7f\xff\xff\xff", 5)},
            {QStringLiteral("torn-tail.bin"), QByteArray("\x00\x00\x00\x00\x40{", 6)}};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const QString dir = folder();
    QByteArray contents = Fuzz::bytes(data + 1, size - 1);
    if (data[0] & 1) {
        QByteArray framed;
        for (const QByteArray &line : contents.split('\n')) {
            if (line.isEmpty())
                continue;
            const QJsonObject record = QJsonDocument::fromJson(line).object();
            framed += frame(SealedJsonEnvelope::seal(
                QJsonObject{{QStringLiteral("contract"), SealedJsonEnvelope::contract},
                            {QStringLiteral("kind"), QStringLiteral("native-session-event-1")},
                            {QStringLiteral("record"), record}}));
        }
        contents = framed;
    }
    const QString path = dir + QStringLiteral("/input.journal");
    FUZZ_REQUIRE(Fuzz::writeFreshFile(path, contents));
    const QStringList before = Fuzz::listing(dir);
    QJsonObject journal;
    bool accepted = false;
    try {
        journal = readPreparedEventJournal(path, receipt());
        accepted = true;
    } catch (const KestrilonNext::Error &) {
        // refused with the reader's own error
    }
    // Reading changes nothing, accepted or not.
    FUZZ_REQUIRE(Fuzz::listing(dir) == before);
    if (accepted) {
        const QString status = journal.value(QStringLiteral("status")).toString();
        FUZZ_REQUIRE(status == QLatin1String("incomplete_torn_tail")
                     || status == QLatin1String("operator_stopped_not_a_coverage_certificate")
                     || status == QLatin1String("incomplete_unterminated"));
        FUZZ_REQUIRE(journal.value(QStringLiteral("professional_ready")) == QJsonValue(false));
        // The same file reads the same way again.
        FUZZ_REQUIRE(readPreparedEventJournal(path, receipt()) == journal);
        try {
            verifyPreparedJournalState(receipt(), journal);
        } catch (const KestrilonNext::Error &) {
        }
    }
    QFile::remove(path);
    return 0;
}
