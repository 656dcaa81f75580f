// A recorded bench session journal read as its readers read it. The first byte picks what the rest
// is: even, the journal file itself; odd, one record per non-empty line, each sealed with this
// process's key and chained as the writer chains them (so the record rules are reached).
#include "FuzzSupport.h"

#include "acquisition/tools/FrameGenerator.h"
#include "evidence/JsonDigest.h"
#include "evidence/KestrilonNextError.h"
#include "evidence/SealedJsonEnvelope.h"
#include "next/device/DeviceCaptureParser.h"
#include "next/device/SessionJournal.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

using namespace KestrilonNext;

namespace {

// Made once, on the first call. The seed journal and the fuzz input both live here under different
// names.
QString folder()
{
    static const QString path = [] {
        const QString p = Fuzz::workFolder() + QStringLiteral("/journal");
        QDir().mkpath(p);
        return p;
    }();
    return path;
}

// Used both in the binding of the written journals and as what openAndVerify is asked for, so the
// two sides match by construction.
const QString examId = QStringLiteral("exam-1");
const QString snapshot = QStringLiteral("snap-1");

QJsonObject binding()
{
    return QJsonObject{{QStringLiteral("contract"), QStringLiteral("next-session-binding-1")},
                       {QStringLiteral("exam_id"), examId},
                       {QStringLiteral("snapshot_digest"), snapshot},
                       {QStringLiteral("questions"),
                        QJsonArray{QJsonObject{{QStringLiteral("id"), QStringLiteral("q1")}}}}};
}

// Writes the length with its highest byte first, whatever the machine's own order: 64 becomes 00
// 00 00 40 and 8388609 becomes 00 80 00 01.
QByteArray lengthOf(quint32 length)
{
    QByteArray out(4, '\0');
    out[0] = char(length >> 24);
    out[1] = char(length >> 16);
    out[2] = char(length >> 8);
    out[3] = char(length);
    return out;
}

// A journal the writer makes: header, frames, the five markers of one question, and a finish.
QByteArray writtenJournal(bool finish)
{
    // Clears a leftover from an earlier call, so that create starts without a file at this path.
    const QString path = folder() + QStringLiteral("/seed.ksnsession");
    QFile::remove(path);
    {
        // The inner block ends the journal object's life before the file is read below.
        SessionJournal journal;
        journal.create(path, binding());
        DeviceCaptureParser parser(100);
        QByteArray stream;
        // Puts six frames into one stream that the parser takes in a single call. The index goes
        // into each payload, so the frames differ from one another.
        for (int i = 0; i < 6; ++i)
            stream += FrameGenerator::frame(5, 0x1234, FrameGenerator::payload(5, std::uint8_t(i), std::uint16_t(i)));
        parser.consume(stream, 20000);
        journal.appendFrames(parser.frames());
        // The markers are stamped 30000 to 34000, after the 20000 given to the parser, and name
        // the one question in the binding.
        for (int m = 0; m < 5; ++m)
            journal.appendMarker(QStringLiteral("q1"), SessionJournal::markerKind(m), 30000 + 1000 * m);
        // Without this call the journal has no ending record, which is what the unterminated seed
        // needs.
        if (finish)
            journal.finish(parser.diagnostic(QStringLiteral("operator_stopped")));
    }
    const QByteArray bytes = Fuzz::readFile(path);
    QFile::remove(path);
    return bytes;
}

// The records of a journal the writer makes, one per line, without their chain members.
QByteArray writtenRecords()
{
    const QString path = folder() + QStringLiteral("/seed.ksnsession");
    // writtenJournal uses the same path and removes its file before it returns. As the argument is
    // evaluated before writeFile runs, the two do not collide.
    FUZZ_REQUIRE(Fuzz::writeFile(path, writtenJournal(true)));
    // The verified summary is the source of the plain records, which are rebuilt below in file
    // order: header, frames, markers, ending.
    const QJsonObject summary = SessionJournal::openAndVerify(path, examId, snapshot);
    QFile::remove(path);
    QByteArray lines;
    // Takes the record by value, so the summary is not changed. The chain members are dropped
    // because the entry sets them anew for each line.
    auto line = [&](QJsonObject record) {
        record.remove(QStringLiteral("sequence"));
        record.remove(QStringLiteral("previous_digest"));
        lines += QJsonDocument(record).toJson(QJsonDocument::Compact) + '\n';
    };
    line(summary.value(QStringLiteral("header")).toObject());
    line(QJsonObject{{QStringLiteral("type"), QStringLiteral("frames")},
                     {QStringLiteral("frames"), summary.value(QStringLiteral("frames"))}});
    for (const QJsonValue &marker : summary.value(QStringLiteral("markers")).toArray())
        line(marker.toObject());
    line(summary.value(QStringLiteral("ending")).toObject());
    return lines;
}

}

Fuzz::Seeds Fuzz::seeds()
{
    // In the torn tail the length announces 64 bytes but only one follows. The oversized seed ends
    // right after its length field.
    return {{QStringLiteral("finished.bin"), QByteArray(1, '\x00') + writtenJournal(true)},
            {QStringLiteral("unterminated.bin"), QByteArray(1, '\x00') + writtenJournal(false)},
            {QStringLiteral("records.bin"), QByteArray(1, '\x01') + writtenRecords()},
            {QStringLiteral("oversized-length.bin"), QByteArray(1, '\x00') + SessionJournal::magic + lengthOf(8388609)},
            {QStringLiteral("torn-tail.bin"), QByteArray(1, '\x00') + SessionJournal::magic + lengthOf(64) + "{"}};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // Without this check the selector byte would be read past the end, and size - 1 would wrap
    // round.
    if (size == 0)
        return 0;
    const QString dir = folder();
    QByteArray contents = Fuzz::bytes(data + 1, size - 1);
    if (data[0] & 1) {
        QByteArray file = SessionJournal::magic;
        QString previous;
        int sequence = 0;
        // Blank lines use up no sequence number, so the chain has no gaps. A line that is not a
        // JSON object becomes an empty record that holds only its chain members.
        for (const QByteArray &line : contents.split('\n')) {
            if (line.isEmpty())
                continue;
            QJsonObject record = QJsonDocument::fromJson(line).object();
            // insert replaces members of the same name, so a line cannot bring its own sequence or
            // digest. The first record gets 0 and an empty previous_digest.
            record.insert(QStringLiteral("sequence"), sequence++);
            record.insert(QStringLiteral("previous_digest"), previous);
            // The digest must be taken after both chain members are set and before sealing, so
            // that it covers them and links the next record to this one.
            previous = jsonDigest(record);
            const QByteArray sealed = SealedJsonEnvelope::seal(
                QJsonObject{{QStringLiteral("contract"), SealedJsonEnvelope::contract},
                            {QStringLiteral("kind"), QStringLiteral("session_journal_envelope")},
                            {QStringLiteral("record"), record}});
            // The length counts the sealed bytes, not the JSON line, since that is what follows it
            // in the file.
            file += lengthOf(quint32(sealed.size())) + sealed;
        }
        contents = file;
    }
    const QString path = dir + QStringLiteral("/input.ksnsession");
    FUZZ_REQUIRE(Fuzz::writeFreshFile(path, contents));
    // Taken once the input file exists, so anything that differs later was done by the reader.
    const QStringList before = Fuzz::listing(dir);
    QJsonObject summary;
    bool accepted = false;
    try {
        summary = SessionJournal::openAndVerify(path, examId, snapshot);
        // Reached only if the reader did not throw. An exception other than the reader's own error
        // is not caught below and ends the run as a failure.
        accepted = true;
    } catch (const KestrilonNext::Error &) {
        // refused with the reader's own error
    }
    // Reading changes nothing, accepted or not.
    FUZZ_REQUIRE(Fuzz::listing(dir) == before);
    if (accepted) {
        const QString status = summary.value(QStringLiteral("status")).toString();
        FUZZ_REQUIRE(status == QLatin1String("incomplete_torn_tail") || status == QLatin1String("incomplete_unterminated")
                     || status == QLatin1String("stopped_partial")
                     || status == QLatin1String("complete_operator_marked_bench"));
        // Compared as a JSON value because toBool would also give false for a missing member or a
        // number; here the member must exist and be false.
        FUZZ_REQUIRE(summary.value(QStringLiteral("professional_ready")) == QJsonValue(false));
        const QJsonArray frames = summary.value(QStringLiteral("frames")).toArray();
        FUZZ_REQUIRE(frames.size() <= SessionJournal::maximumFrames);
        // Indexes must count up from 0 without a gap or a repeat over the whole journal, even when
        // the frames come from several records.
        for (int i = 0; i < frames.size(); ++i)
            FUZZ_REQUIRE(frames.at(i).toObject().value(QStringLiteral("receipt_index")).toDouble() == double(i));
        // Five is the number of markers that writtenJournal makes for the binding's single
        // question.
        FUZZ_REQUIRE(summary.value(QStringLiteral("markers")).toArray().size() <= 5);
        // The same file reads the same way again.
        FUZZ_REQUIRE(SessionJournal::openAndVerify(path, examId, snapshot) == summary);
    }
    // Removed so that the shared folder is empty again for the next input.
    QFile::remove(path);
    return 0;
}
