/*
 * Writes a recording session as an append-only file of sealed records and reads such a file back
 * with the same rules. The file is a magic line followed by records, each a four-byte length and
 * an encrypted envelope; every record carries its sequence number and the digest of the one
 * before. Writing and reading both pass through checkRecord, which judges a record against the
 * state so far, and commitRecord, which then changes that state. The order is one header, then
 * frames and markers, then one finish. summary turns the state into the result, for a live journal
 * as for a reopened one.
 */
#include "next/device/SessionJournal.h"

#include "evidence/JsonDigest.h"
#include "evidence/KestrilonNextError.h"
#include "evidence/LockedEvidenceFile.h"
#include "evidence/SealedJsonEnvelope.h"
#include "next/device/DeviceCaptureParser.h"
#include "platform/Sha256Digest.h"

#include <QJsonDocument>
#include <QSet>
#include <QUuid>

#include <cmath>

#include <unistd.h>

namespace KestrilonNext {
namespace {

const QString envelopeKind = QStringLiteral("session_journal_envelope");
const QString bindingContract = QStringLiteral("next-session-binding-1");

[[noreturn]] void failSessionJournal(const char *message)
{
    throw Error(QString::fromLatin1(message));
}

// -1 when absent or not a whole number in range.
qint64 integerOf(const QJsonValue &value)
{
    if (!value.isDouble())
        return -1;
    const double d = value.toDouble();
    // Whole numbers within 9.0e15 lie below 2^53, so a double holds them exactly and the cast
    // loses nothing. A genuine -1 looks like a failure, which is harmless to callers that compare
    // with counts and sequence numbers from 0 up.
    if (!std::isfinite(d) || d != std::floor(d) || d < -9.0e15 || d > 9.0e15)
        return -1;
    return qint64(d);
}

// Answers two questions at once: false means the binding itself is unusable, while true with
// idsValid false means that only the question IDs are bad. Callers must look at both, and give
// each its own message.
bool validBinding(const QJsonObject &binding, bool &idsValid)
{
    idsValid = true;
    const QJsonValue questions = binding.value(QStringLiteral("questions"));
    if (binding.value(QStringLiteral("contract")) != QJsonValue(bindingContract)
        || binding.value(QStringLiteral("exam_id")).toString().isEmpty()
        || binding.value(QStringLiteral("snapshot_digest")).toString().isEmpty() || !questions.isArray()
        || questions.toArray().isEmpty())
        return false;
    QSet<QString> seen;
    for (const QJsonValue &question : questions.toArray()) {
        const QJsonValue id = question.toObject().value(QStringLiteral("id"));
        // A question that is not an object becomes an empty one here, has no ID and is refused
        // like a duplicate.
        if (!id.isString() || id.toString().isEmpty() || seen.contains(id.toString())) {
            idsValid = false;
            break;
        }
        seen.insert(id.toString());
    }
    return true;
}

// The envelope's compact text up to its "record" value: keys sort as contract, kind, record.
const QByteArray &envelopePrefix()
{
    // Put together without JSON escaping, so it matches the serialised envelope only while
    // contract and kind need none. appendRecord tests the match and has another way to the digest
    // if it fails.
    static const QByteArray prefix = QByteArrayLiteral("{\"contract\":\"") + SealedJsonEnvelope::contract.toUtf8()
                                     + QByteArrayLiteral("\",\"kind\":\"") + envelopeKind.toUtf8()
                                     + QByteArrayLiteral("\",\"record\":");
    return prefix;
}

// The most significant byte goes first, as openAndVerify expects: 300 becomes 00 00 01 2C.
QByteArray bigEndian(quint32 value)
{
    QByteArray out(4, '\0');
    out[0] = char((value >> 24) & 0xff);
    out[1] = char((value >> 16) & 0xff);
    out[2] = char((value >> 8) & 0xff);
    out[3] = char(value & 0xff);
    return out;
}

}

const QByteArray SessionJournal::magic = QByteArrayLiteral("KSNEXT-SESSION-1\n");

QString SessionJournal::markerKind(int m)
{
    static const char *const kinds[] = {"question_onset", "question_offset", "answer_onset", "answer_offset",
                                        "recovery_end"};
    // The remainder of a negative number is negative in C++, so 5 is added before the second
    // remainder: -1 gives 4, "recovery_end", and 7 gives 2, "answer_onset".
    return QString::fromLatin1(kinds[((m % 5) + 5) % 5]);
}

void SessionJournal::create(const QString &path, const QJsonObject &binding)
{
    // One object records one session. State left from an earlier one would break the sequence and
    // the digest chain of the new file.
    if (m_file.isOpen() || m_recordCount != 0 || m_finished)
        failSessionJournal("Use a new recording object");
    bool idsValid = true;
    if (!validBinding(binding, idsValid))
        failSessionJournal("Frozen binding required");
    if (!idsValid)
        failSessionJournal("Unique frozen question IDs required");
    NewFile::Status status = NewFile::Status::Ok;
    NewFile file = NewFile::create(path, 0600, status);
    if (status != NewFile::Status::Ok || !file.isOpen())
        failSessionJournal("Cannot create NEW encrypted session; existing files are never overwritten");
    m_file = std::move(file);
    // The folder is synced so that the new name survives a power cut, and the magic line must be
    // on disk before any record follows it.
    if (!NewFile::syncFolderOf(path) || m_file.write(magic) != NewFile::Status::Ok
        || ::fdatasync(m_file.descriptor()) != 0) {
        m_file.close();
        failSessionJournal("Cannot persist session header");
    }
    // Becomes record 0, since the count is still zero. Later records are refused until this header
    // has been committed.
    appendRecord(QJsonObject{{QStringLiteral("type"), QStringLiteral("header")},
                             {QStringLiteral("binding"), binding},
                             {QStringLiteral("session_id"), QUuid::createUuid().toString(QUuid::WithoutBraces)}});
}

void SessionJournal::appendRecord(const QJsonObject &record)
{
    if (!m_file.isOpen() || m_finished)
        failSessionJournal("Session is not writable");
    // Checked before anything is sealed or written, so a refused record leaves both the file and
    // the state as they were.
    const Checked checked = checkRecord(record);
    QJsonObject stored = record;
    // Both fields become part of the digest computed below, so the chain fixes a record's position
    // as well as its content.
    stored.insert(QStringLiteral("sequence"), m_recordCount);
    stored.insert(QStringLiteral("previous_digest"), m_previousDigest);
    QByteArray compact = QJsonDocument(QJsonObject{{QStringLiteral("contract"), SealedJsonEnvelope::contract},
                                                   {QStringLiteral("kind"), envelopeKind},
                                                   {QStringLiteral("record"), stored}})
                             .toJson(QJsonDocument::Compact);
    // The compact text of the envelope holds the stored record's own compact text verbatim
    // (keys sorted, nothing between them), so its digest needs no second serialisation.
    QString digest;
    const QByteArray prefix = envelopePrefix();
    // Cuts the prefix off the front and the envelope's one closing brace off the end; what remains
    // is the stored record. If the text does not have that shape, the record is serialised again
    // for its digest.
    if (compact.startsWith(prefix) && compact.endsWith('}'))
        digest = Sha256Digest::hexOf(compact.constData() + prefix.size(),
                                     std::size_t(compact.size() - prefix.size() - 1));
    else
        digest = jsonDigest(stored);
    const QByteArray sealed = m_sealer.sealCompact(compact);
    // Counts the sealed bytes without the four length bytes, as the reader does. Nothing has been
    // written yet, so the journal stays usable after this refusal.
    if (sealed.size() > maximumRecordBytes)
        failSessionJournal("Journal record too large");
    // One write of length and envelope, so that a power cut tears at most this record.
    if (m_file.write(bigEndian(quint32(sealed.size())) + sealed) != NewFile::Status::Ok
        || ::fdatasync(m_file.descriptor()) != 0) {
        // An unknown part of the record may be on disk, and a further append would land behind it.
        // Closing the file makes every later appendRecord fail instead.
        m_file.close();
        failSessionJournal("Session write failed; stop acquisition and retain partial file");
    }
    // The state moves on only after the sync succeeded, so it does not run ahead of the file. The
    // record is kept as the caller gave it, without the sequence and digest fields that a reopened
    // journal's records show.
    commitRecord(record, checked);
    m_previousDigest = digest;
    ++m_recordCount;
}

void SessionJournal::appendFrames(const QJsonArray &frames)
{
    appendRecord(QJsonObject{{QStringLiteral("type"), QStringLiteral("frames")}, {QStringLiteral("frames"), frames}});
}

void SessionJournal::appendMarker(const QJsonValue &questionId, const QString &kind, qint64 us)
{
    appendRecord(QJsonObject{{QStringLiteral("type"), QStringLiteral("marker")},
                             {QStringLiteral("question_id"), questionId},
                             {QStringLiteral("kind"), kind},
                             {QStringLiteral("us"), double(us)},
                             {QStringLiteral("source"), QStringLiteral("capture_operator_marks")}});
}

void SessionJournal::finish(const QJsonObject &diagnostic)
{
    QJsonObject d = diagnostic;
    // The frames are already in the journal as records of their own and are not stored a second
    // time.
    d.remove(QStringLiteral("frames"));
    // A missing frame_count reads as -1 and so matches no journal. checkRecord makes the same test
    // again, which also covers the reading side; here it has its own message.
    if (integerOf(d.value(QStringLiteral("frame_count"))) != m_frames.size())
        failSessionJournal("Capture was not fully journaled; preserve as partial");
    appendRecord(QJsonObject{{QStringLiteral("type"), QStringLiteral("finish")}, {QStringLiteral("diagnostic"), d}});
    m_file.close();
}

void SessionJournal::applyRecord(const QJsonObject &record, bool commit)
{
    const Checked checked = checkRecord(record);
    if (commit)
        commitRecord(record, checked);
}

// Judges the record against the current state without changing it. The answer carries the record's
// type and, for frames and markers, the new last time, so commitRecord need not work them out
// again.
SessionJournal::Checked SessionJournal::checkRecord(const QJsonObject &record) const
{
    if (m_finished)
        failSessionJournal("Unexpected records after session finish");
    Checked checked;
    const QString type = record.value(QStringLiteral("type")).toString();
    if (type == QLatin1String("header")) {
        if (!m_header.isEmpty() || !m_frames.isEmpty() || !m_markers.isEmpty())
            failSessionJournal("Duplicate session header");
        const QJsonObject binding = record.value(QStringLiteral("binding")).toObject();
        bool idsValid = true;
        if (!validBinding(binding, idsValid)
            || binding.value(QStringLiteral("questions")).toArray().size() > maximumQuestions)
            failSessionJournal("Invalid frozen journal binding");
        if (!idsValid)
            failSessionJournal("Invalid frozen question IDs");
        checked.type = Checked::Type::Header;
        return checked;
    }
    if (m_header.isEmpty())
        failSessionJournal("Missing session header");
    if (type == QLatin1String("frames")) {
        const QJsonValue batchValue = record.value(QStringLiteral("frames"));
        const QJsonArray batch = batchValue.toArray();
        if (!batchValue.isArray() || batch.isEmpty() || m_frames.size() + batch.size() > maximumFrames)
            failSessionJournal("Invalid/bounded frame batch");
        // The running time and index are local copies, so a batch that fails at its last frame has
        // altered nothing.
        qint64 t = m_lastHostUs;
        int n = m_frames.size();
        for (const QJsonValue &value : batch) {
            const QJsonObject frame = value.toObject();
            const QJsonValue receipt = frame.value(QStringLiteral("host_receipt_us"));
            const double us = receipt.toDouble(-1);
            // Times may repeat but not go back, across batches and markers alike: after a marker
            // at 5000 a frame at 5000 passes and one at 4999 does not.
            if (!receipt.isDouble() || !std::isfinite(us) || us < 0 || us != std::floor(us) || us < double(t)
                || us > double(maximumHostUs))
                failSessionJournal("Frame order/clock mismatch");
            const QJsonValue index = frame.value(QStringLiteral("receipt_index"));
            // Indexes run on without a gap from the frames already held: with 10 in the journal, a
            // batch must start at 10 and continue with 11.
            if (!index.isDouble() || index.toDouble() != double(n))
                failSessionJournal("Frame order/clock mismatch");
            ++n;
            const QByteArray raw =
                QByteArray::fromBase64(frame.value(QStringLiteral("raw_frame_base64")).toString().toLatin1());
            // Ties the stored fields and packet counter to the raw bytes, so that a record cannot
            // show values its raw frame does not yield. fromBase64 reports no error here for bad
            // text, so damage to the raw frame has to show up in this comparison.
            if (!decodedFrameMatches(raw, frame.value(QStringLiteral("fields")),
                                     frame.value(QStringLiteral("packet_counter"))))
                failSessionJournal("Decoded fields differ from raw frame");
            t = qint64(us);
        }
        checked.type = Checked::Type::Frames;
        checked.lastHostUs = t;
        return checked;
    }
    if (type == QLatin1String("marker")) {
        const int m = m_markers.size();
        // Five markers belong to each question, in the order of markerKind. With 7 markers held,
        // the next must name the second question (7 / 5 = 1) and be its "answer_onset" (7 % 5 =
        // 2).
        const int q = m / 5;
        const QJsonArray questions =
            m_header.value(QStringLiteral("binding")).toObject().value(QStringLiteral("questions")).toArray();
        if (m_frames.isEmpty() || q >= questions.size()
            || record.value(QStringLiteral("question_id"))
                   != questions.at(q).toObject().value(QStringLiteral("id"))
            || record.value(QStringLiteral("kind")) != QJsonValue(markerKind(m)))
            failSessionJournal("Marker must follow the exact frozen question/stage");
        const QJsonValue usValue = record.value(QStringLiteral("us"));
        // An absent time becomes -1 and a value that is not a number becomes NaN; the test below
        // refuses both.
        const double us = usValue.isUndefined() ? -1 : usValue.toDouble(std::nan(""));
        // A marker may share the time of the last frame but must come later than the previous
        // marker, so no two markers coincide.
        if (!std::isfinite(us) || us <= 0 || us < double(m_lastHostUs) || us > double(maximumHostUs)
            || (m > 0 && !(us > m_markers.at(m - 1).toObject().value(QStringLiteral("us")).toDouble())))
            failSessionJournal("Marker clock reversed or ambiguous");
        checked.type = Checked::Type::Marker;
        checked.lastHostUs = qint64(us);
        return checked;
    }
    if (type == QLatin1String("finish")) {
        // An absent or fractional count becomes -1, which no number of frames equals.
        if (integerOf(record.value(QStringLiteral("diagnostic")).toObject().value(QStringLiteral("frame_count")))
            != m_frames.size())
            failSessionJournal("Receipt/frame count mismatch at finish");
        checked.type = Checked::Type::Finish;
        return checked;
    }
    failSessionJournal("Unsupported session journal record");
}

// Relies on checkRecord having accepted this very record against the present state; it tests
// nothing itself. Frames and markers both advance m_lastHostUs, which puts them on one common
// clock.
void SessionJournal::commitRecord(const QJsonObject &record, const Checked &checked)
{
    switch (checked.type) {
    case Checked::Type::Header:
        m_header = record;
        break;
    case Checked::Type::Frames:
        for (const QJsonValue &value : record.value(QStringLiteral("frames")).toArray())
            m_frames.append(value);
        m_lastHostUs = checked.lastHostUs;
        break;
    case Checked::Type::Marker:
        m_markers.append(record);
        m_lastHostUs = checked.lastHostUs;
        break;
    case Checked::Type::Finish:
        m_ending = record;
        m_finished = true;
        break;
    }
}

QJsonObject SessionJournal::summary() const
{
    const int questions =
        m_header.value(QStringLiteral("binding")).toObject().value(QStringLiteral("questions")).toArray().size();
    const int markers = m_markers.size();
    QString status = QStringLiteral("incomplete_unterminated");
    if (m_finished) {
        // Completeness takes a finish record, at least one frame, all five markers for each
        // question and an outcome of "operator_stopped". With 3 questions that is 15 markers; with
        // 14 a finished session is "stopped_partial".
        const bool complete = !m_frames.isEmpty() && markers == 5 * questions
                              && m_ending.value(QStringLiteral("diagnostic")).toObject().value(QStringLiteral("outcome"))
                                     == QJsonValue(QStringLiteral("operator_stopped"));
        status = complete ? QStringLiteral("complete_operator_marked_bench") : QStringLiteral("stopped_partial");
    }
    // Whole division counts finished questions: 7 markers make 1 completed presentation.
    // next_marker is an empty string once no marker is due, and also before there is a header.
    return QJsonObject{
        {QStringLiteral("contract"), QStringLiteral("next-recorded-session-1")},
        {QStringLiteral("header"), m_header},
        {QStringLiteral("frames"), m_frames},
        {QStringLiteral("markers"), m_markers},
        {QStringLiteral("ending"), m_ending},
        {QStringLiteral("status"), status},
        {QStringLiteral("next_marker"), markers < 5 * questions ? markerKind(markers) : QString()},
        {QStringLiteral("completed_presentations"), markers / 5},
        {QStringLiteral("professional_ready"), false},
    };
}

QJsonObject SessionJournal::openAndVerify(const QString &path, const QString &examId, const QString &snapshotDigest)
{
    QByteArray bytes;
    std::unique_ptr<LockedEvidenceFile> file;
    try {
        file = std::make_unique<LockedEvidenceFile>(path, maximumFileBytes);
    } catch (const LockedEvidenceFile::Error &) {
        failSessionJournal("Invalid or oversized encrypted session");
    }
    try {
        const qint64 size = file->size();
        if (size < magic.size() || size > maximumFileBytes)
            failSessionJournal("Invalid or oversized encrypted session");
        bytes.resize(int(size));
        qint64 done = 0;
        while (done < size) {
            // Reads at most 4 MiB at a time and goes on until the size is reached, since a read
            // may return less than was asked for. Running dry early is raised as a lock error, so
            // it takes the same way out as the others.
            const qint64 got = file->read(bytes.data() + done, std::min<qint64>(4 * 1024 * 1024, size - done));
            if (got <= 0)
                throw LockedEvidenceFile::Error("evidence_read_failed");
            done += got;
        }
        // A journal that changed while it was read is not this journal.
        file->verifyIdentity();
    } catch (const LockedEvidenceFile::Error &error) {
        throw Error(QString::fromLatin1(error.what()));
    }
    file.reset();
    if (!bytes.startsWith(magic))
        failSessionJournal("Invalid or oversized encrypted session");

    SessionJournal state;
    bool torn = false;
    int i = 0;
    QString previous;
    const auto *data = reinterpret_cast<const unsigned char *>(bytes.constData());
    const qint64 size = bytes.size();
    qint64 offset = magic.size();
    while (offset < size) {
        // Fewer than four bytes cannot hold a length, as when a write was cut off. Such a tail
        // ends the loop without an error, and the whole records before it are kept.
        if (size - offset < 4) {
            torn = true;
            break;
        }
        const qint32 length = qint32((quint32(data[offset]) << 24) | (quint32(data[offset + 1]) << 16)
                                     | (quint32(data[offset + 2]) << 8) | quint32(data[offset + 3]));
        // A length with its top bit set turns negative in the signed type and is refused here
        // along with zero. A length out of bounds is an error, not a torn tail.
        if (length < 1 || length > maximumRecordBytes || i >= maximumRecords)
            failSessionJournal("Invalid journal record bound");
        if (size - offset - 4 < length) {
            torn = true;
            break;
        }
        // fromRawData points into the bytes without copying them, so the buffer must stay alive
        // and unchanged during this call.
        const QJsonObject envelope =
            SealedJsonEnvelope::open(QByteArray::fromRawData(bytes.constData() + offset + 4, length));
        if (envelope.value(QStringLiteral("kind")) != QJsonValue(envelopeKind))
            failSessionJournal("Wrong encrypted envelope");
        const QJsonObject record = envelope.value(QStringLiteral("record")).toObject();
        // The first record must carry an empty digest. An absent field would also read as empty,
        // hence the separate test that it is a string.
        if (integerOf(record.value(QStringLiteral("sequence"))) != i
            || record.value(QStringLiteral("previous_digest")).toString() != previous
            || !record.value(QStringLiteral("previous_digest")).isString())
            failSessionJournal("Journal sequence/digest chain mismatch");
        state.applyRecord(record, true);
        // Taken over the record with its sequence and previous_digest, just as appendRecord does,
        // so a changed, dropped or reordered record breaks the chain at the next one.
        previous = jsonDigest(record);
        ++i;
        offset += 4 + length;
    }
    const QJsonObject binding = state.m_header.value(QStringLiteral("binding")).toObject();
    // A file with just the magic line, or with a torn first record, has no header and is refused
    // here too.
    if (state.m_header.isEmpty() || binding.value(QStringLiteral("exam_id")).toString() != examId
        || binding.value(QStringLiteral("snapshot_digest")).toString() != snapshotDigest)
        failSessionJournal("Session belongs to another exam/frozen snapshot");
    QJsonObject result = state.summary();
    // Replaces whatever status the summary found, even that of a finished session with stray bytes
    // behind it.
    if (torn)
        result.insert(QStringLiteral("status"), QStringLiteral("incomplete_torn_tail"));
    // Counts the whole records, header and finish included; a torn tail is not among them.
    result.insert(QStringLiteral("journal_records"), i);
    return result;
}

}
