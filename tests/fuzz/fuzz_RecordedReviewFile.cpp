// A sealed recorded source review file (.ksnreview) read as the review dialog opens it. The first
// byte picks what the rest is: even, the file itself; odd, an envelope object sealed with this
// process's key (so that the checks behind the seal are reached).
#include "FuzzSupport.h"

#include "acquisition/tools/FrameGenerator.h"
#include "evidence/KestrilonNextError.h"
#include "evidence/SealedJsonEnvelope.h"
#include "next/review/RecordedReviewFile.h"
#include "next/review/RecordedReviewRecords.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include <cstring>

using namespace KestrilonNext;

namespace {

// Feeds review files to the reader, either as raw bytes or as JSON sealed on the spot, and checks
// what comes back. An accepted record must pass validation and be equal when read again from the
// path and from the bytes in memory; a refusal must carry a message. The seeds come from one valid
// review built through the project's own functions. Directory listings around the reads show
// whether reading added or removed files.
QString folder()
{
    static const QString path = [] {
        const QString p = Fuzz::workFolder() + QStringLiteral("/reviews");
        QDir().mkpath(p);
        return p;
    }();
    return path;
}

// Builds the valid review behind the seeds: frames become a snapshot, and the snapshot, an exam
// binding and one question window become the review. The window's question_id must name a question
// in the binding, here q2.
QJsonObject review()
{
    QByteArray bytes;
    // Twenty frames, numbered 0 to 19, leave room for the window below, whose last boundary is
    // frame 12.
    for (int i = 0; i < 20; ++i)
        bytes += FrameGenerator::frame(5, 0x1234, FrameGenerator::payload(5, std::uint8_t(i), std::uint16_t(i)));
    const QJsonObject snapshot = buildRecordedSourceSnapshot(std::make_shared<const QByteArray>(bytes),
                                                             QCryptographicHash::hash(bytes, QCryptographicHash::Sha256),
                                                             nullptr);
    const QJsonObject binding{
        {"contract", "recorded-review-exam-binding-1"}, {"source_database", "/tmp/edition.ksnext"},
        {"exam_id", "exam-1"}, {"person_id", "person-1"}, {"case_id", "case-1"}, {"snapshot_id", "snapshot-1"},
        {"snapshot_digest", QString(64, QLatin1Char('d'))},
        {"questions", QJsonArray{QJsonObject{{"id", "q1"}, {"text", "Question one?"}, {"type", "relevant"}},
                                 QJsonObject{{"id", "q2"}, {"text", "Question two?"}, {"type", "neutral"}}}},
        {"actor", "Reviewer A"}};
    // The boundaries run in time order: baseline from 1, question 3 to 5, answer 5 to 8, recovery
    // to 12. Question end and answer start share frame 5.
    const QJsonObject window{{"question_id", "q2"},         {"note", "basis"},
                             {"baseline_start_frame", 1}, {"question_start_frame", 3},
                             {"question_end_frame", 5},   {"answer_start_frame", 5},
                             {"answer_end_frame", 8},     {"recovery_end_frame", 12}};
    return buildRecordedSourceReview(snapshot, binding, QJsonArray{window}, QStringLiteral("reason"), QString());
}

QJsonObject envelope()
{
    return QJsonObject{{"contract", SealedJsonEnvelope::contract},
                       {"kind", "recorded-source-review-envelope-1"},
                       {"record", review()}};
}

}

Fuzz::Seeds Fuzz::seeds()
{
    const QString path = folder() + QStringLiteral("/seed.ksnreview");
    // The file seed comes from the real writer, so it carries a seal made with this process's key;
    // the temporary file is removed once its bytes are in memory.
    writeRecordedReviewFile(path, review(), nullptr);
    const QByteArray file = Fuzz::readFile(path);
    QFile::remove(path);
    QJsonObject wrongKind = envelope();
    // Contract and record stay as in the good envelope, so the kind is the one thing that differs.
    wrongKind.insert(QStringLiteral("kind"), QStringLiteral("session-sidecar-1"));
    return {{QStringLiteral("file.bin"), QByteArray(1, '\x00') + file},
            {QStringLiteral("envelope.bin"),
             QByteArray(1, '\x01') + QJsonDocument(envelope()).toJson(QJsonDocument::Compact)},
            {QStringLiteral("wrong-kind.bin"),
             QByteArray(1, '\x01') + QJsonDocument(wrongKind).toJson(QJsonDocument::Compact)}};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const QString dir = folder();
    QByteArray contents = Fuzz::bytes(data + 1, size - 1);
    if (data[0] & 1) {
        // Text that is not a JSON object becomes an empty object here, and seal() then decides
        // whether it can be sealed.
        const QJsonObject object = QJsonDocument::fromJson(contents).object();
        try {
            contents = SealedJsonEnvelope::seal(object);
        } catch (const KestrilonNext::Error &) {
            // An object that cannot be sealed leaves no file to read, so the run ends before
            // anything is written.
            return 0;
        }
    }
    const QString path = dir + QStringLiteral("/input.ksnreview");
    FUZZ_REQUIRE(Fuzz::writeFreshFile(path, contents));
    // Taken after the input is written, so that the input file itself belongs to both listings.
    const QStringList before = Fuzz::listing(dir);
    try {
        const QJsonObject record = readRecordedReviewFile(path, nullptr);
        // What is accepted is a valid review, read the same way twice.
        validateRecordedSourceReview(record);
        FUZZ_REQUIRE(readRecordedReviewFile(path, nullptr) == record);
        FUZZ_REQUIRE(openRecordedReviewBytes(contents) == record);
    } catch (const KestrilonNext::Error &error) {
        FUZZ_REQUIRE(std::strlen(error.what()) > 0);
    }
    FUZZ_REQUIRE(Fuzz::listing(dir) == before);
    QFile::remove(path);
    return 0;
}
