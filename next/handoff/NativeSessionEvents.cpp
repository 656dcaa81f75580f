/*
 * Writes, reads back and re-checks a journal of operator events that is bound to one session
 * receipt. Each event is sealed in a JSON envelope behind a four-byte length, and carries the
 * receipt's digest, a sequence number and the digest of the event before it. The writer, the
 * reader and the final verifier pass events through the same rule function, so they agree on which
 * event may follow which. A writer is opened once, appended to and stopped; it advances its own
 * state only after an event has reached the disk. Reading replays the chain from the first event
 * and reports how the journal ended.
 */
#include "next/handoff/NativeSessionEvents.h"

#include "camera/ClockContracts.h"
#include "evidence/JsonDigest.h"
#include "evidence/KestrilonNextError.h"
#include "evidence/LockedEvidenceFile.h"
#include "evidence/SealedJsonEnvelope.h"
#include "evidence/StrictEvidenceJson.h"
#include "next/handoff/ClassicDatabaseAccess.h"

#include <QJsonArray>
#include <QJsonValue>

#include <algorithm>
#include <climits>
#include <cmath>
#include <stdexcept>

#include <fcntl.h>
#include <unistd.h>

namespace KestrilonNext {

namespace {

[[noreturn]] void failNativeSessionEvents(const char *message)
{
    throw Error(QString::fromLatin1(message));
}

// 2^53 − 1: up to here every integer has its own double, which is how JSON numbers are held here.
// Larger times and positions are refused because neighbouring values could no longer be told
// apart.
constexpr double maximumExactInteger = 9007199254740991.0;
const QString eventKind = QStringLiteral("native-session-event-1");
const QString sourceText = QStringLiteral("operator_control_not_speech_detection");

// What every event of one journal is checked against, taken from the receipt once.
struct ReceiptRules
{
    // A question index is a position in this array; the element's "id" is what the event must
    // repeat.
    QJsonArray mapping;
    bool sourceClockRequired = false;
    QJsonObject sourceClock;
};

// Absent fields come out empty instead of failing: without a mapping, every question index is out
// of range. Only a JSON true turns the clock rules on; 1 or "true" leaves them off.
ReceiptRules rulesOf(const QJsonObject &receipt)
{
    ReceiptRules rules;
    rules.mapping = receipt.value(QStringLiteral("transfer")).toObject().value(QStringLiteral("mapping")).toArray();
    rules.sourceClockRequired = receipt.value(QStringLiteral("source_clock_required")) == QJsonValue(true);
    rules.sourceClock = receipt.value(QStringLiteral("source_clock")).toObject();
    return rules;
}

// An integral JSON number, else `otherwise`.

void validateEvent(const QJsonObject &event, const ReceiptRules &rules, qint32 sequence, qint64 lastElapsed,
                   qint32 &phase, qint32 &openQuestion)
{
    if (rules.sourceClockRequired) {
        requireNativeSourceClock(rules.sourceClock);
        const quint64 origin = readCanonicalTicks(rules.sourceClock, QStringLiteral("origin_ticks"));
        // Two absent ids would compare equal as undefined values, so the id must also be a string.
        if (event.value(QStringLiteral("source_clock_id")) != rules.sourceClock.value(QStringLiteral("clock_id"))
            || !event.value(QStringLiteral("source_clock_id")).isString())
            failNativeSessionEvents("Operator mark source clock differs from the frozen session");
        if (readCanonicalTicks(event, QStringLiteral("host_counter_ticks")) < origin)
            failNativeSessionEvents("Operator mark source clock differs from the frozen session");
    }
    const QString kind = event.value(QStringLiteral("kind")).toString();
    const QJsonValue indexValue = event.value(QStringLiteral("question_index"));
    // -2 marks an index that is no usable integer, because -1 already means "no question". Folding
    // values above INT_MAX into it keeps the later cast to int lossless.
    qint64 index = integralOr(indexValue, -2);
    if (index < -2 || index > INT_MAX)
        index = -2;
    const QJsonValue elapsedValue = event.value(QStringLiteral("host_elapsed_ms"));
    const QJsonValue positionValue = event.value(QStringLiteral("display_position"));
    // A value that is not a number becomes -1 and so fails the range check below.
    const double h = elapsedValue.isDouble() ? elapsedValue.toDouble() : -1;
    const double d = positionValue.isDouble() ? positionValue.toDouble() : -1;
    // Elapsed time may stand still but not go back: after 500, another 500 passes and 499 fails.
    // Passing here also guarantees a whole number within the exact range, which Walk::step relies
    // on when it casts the time to qint64.
    if (event.value(QStringLiteral("contract")) != QJsonValue(QStringLiteral("native-prepared-event-1"))
        || event.value(QStringLiteral("source")) != QJsonValue(sourceText) || !std::isfinite(h) || !std::isfinite(d)
        || double(lastElapsed) > h || h < 0 || d < 0 || h > maximumExactInteger || d > maximumExactInteger
        || std::floor(h) != h || std::floor(d) != d)
        failNativeSessionEvents("Invalid event source/clock/position");
    if (sequence == 0) {
        if (kind != QLatin1String("session_started") || index != -1)
            failNativeSessionEvents("First event must declare session start");
        return;
    }
    // These are accepted in any phase and leave it untouched, so a pause between a question's
    // onset and its offset keeps that question open.
    if (kind == QLatin1String("paused") || kind == QLatin1String("resumed")
        || kind == QLatin1String("operator_stopped")) {
        if (index != -1)
            failNativeSessionEvents("Session event cannot claim a question");
        return;
    }
    // The bounds are tested first, so the mapping lookup is always in range. The contains() test
    // matters when the mapping entry has no id: an event without one would otherwise match it.
    if (index < 0 || index >= rules.mapping.size()
        || event.value(QStringLiteral("question_id"))
            != rules.mapping.at(int(index)).toObject().value(QStringLiteral("id"))
        || !event.contains(QStringLiteral("question_id")))
        failNativeSessionEvents("Event question is outside frozen mapping");
    // Phase 0 means no question is open, 1 that an onset was seen, 2 that its offset was seen and
    // an answer is due. Onset of question 3 gives phase 1 with 3 open, its offset gives phase 2,
    // and "yes" returns to phase 0 with -1. An onset for question 4 before that answer is refused.
    // Questions need not come in mapping order.
    if (kind == QLatin1String("question_onset")) {
        if (phase != 0)
            failNativeSessionEvents("Finish the preceding question before another onset");
        phase = 1;
        openQuestion = qint32(index);
    } else if (kind == QLatin1String("question_offset")) {
        if (phase != 1 || index != openQuestion)
            failNativeSessionEvents("Question end requires its matching onset");
        phase = 2;
    } else if (kind == QLatin1String("answer_selected")) {
        const QJsonValue answer = event.value(QStringLiteral("answer"));
        if (phase != 2 || index != openQuestion
            || (answer != QJsonValue(QStringLiteral("yes")) && answer != QJsonValue(QStringLiteral("no"))))
            failNativeSessionEvents("Answer selection requires its matching question boundary");
        phase = 0;
        openQuestion = -1;
    } else {
        failNativeSessionEvents("Unsupported operator event");
    }
}


// Steps 4.5 to 4.7 of a read: chain, state machine, and the running tick order.
struct Walk
{
    // Held by reference, so the rules must outlive the walk.
    const ReceiptRules &rules;
    const QString sessionDigest;
    const char *chainMessage;
    QString previousDigest;
    qint64 lastElapsed = -1;
    qint32 phase = 0;
    qint32 openQuestion = -1;
    bool stopped = false;
    qint32 count = 0;
    quint64 lastTicks = 0;

    // Checks the links first, then the event rules, and only then advances. Once an
    // operator_stopped record has been taken, any further record breaks the chain.
    void step(const QJsonObject &record)
    {
        // A sequence that is no integer reads as -1, which can't equal count, since count starts
        // at 0.
        const QJsonValue sequence = record.value(QStringLiteral("sequence"));
        if (stopped || record.value(QStringLiteral("session_digest")) != QJsonValue(sessionDigest)
            || integralOr(sequence, -1) != count
            || record.value(QStringLiteral("previous_digest")) != QJsonValue(previousDigest))
            failNativeSessionEvents(chainMessage);
        validateEvent(record, rules, count, lastElapsed, phase, openQuestion);
        lastElapsed = qint64(record.value(QStringLiteral("host_elapsed_ms")).toDouble());
        // The digest covers the record, not its sealed envelope, matching what append() stores for
        // the next event.
        previousDigest = jsonDigest(record);
        stopped = record.value(QStringLiteral("kind")) == QJsonValue(QStringLiteral("operator_stopped"));
        ++count;
    }

    // Equal ticks are allowed. The caller decides whether to run this, as only receipts that
    // require a source clock give events ticks to compare.
    void checkTicks(const QJsonObject &record)
    {
        const quint64 ticks = readCanonicalTicks(record, QStringLiteral("host_counter_ticks"));
        if (ticks < lastTicks)
            failNativeSessionEvents("Operator source clock moved backwards");
        lastTicks = ticks;
    }
};

// A torn tail outranks a stop: leftover bytes after a stop record still give the torn status.
QString statusOf(bool torn, bool stopped)
{
    if (torn)
        return QStringLiteral("incomplete_torn_tail");
    if (stopped)
        return QStringLiteral("operator_stopped_not_a_coverage_certificate");
    return QStringLiteral("incomplete_unterminated");
}

}

// phase and openQuestion are both input and output. They change only when the event is accepted,
// so a caller that catches the error still holds the state from before it.
void validateOperatorEvent(const QJsonObject &event, const QJsonObject &receipt, qint32 sequence, qint64 lastElapsed,
                           qint32 &phase, qint32 &openQuestion)
{
    validateEvent(event, rulesOf(receipt), sequence, lastElapsed, phase, openQuestion);
}

void NativeSessionEvents::open(const QString &path, const QJsonObject &receipt)
{
    // A writer serves one journal: a stopped one can't be opened again, nor can one whose file is
    // already open.
    if (m_file.isOpen() || m_nextSequence != 0 || m_stopped)
        failNativeSessionEvents("Use a new event writer");
    m_receipt = receipt;
    m_sessionDigest = jsonDigest(receipt);
    NewFile::Status status = NewFile::Status::Ok;
    NewFile file = NewFile::create(path, 0600, status);
    if (status != NewFile::Status::Ok || !file.isOpen())
        failNativeSessionEvents("Cannot create new event evidence");
    m_file = std::move(file);
    // Syncing the folder makes the new file's directory entry durable; syncing the file's data
    // alone need not do that.
    if (!NewFile::syncFolderOf(path))
        failNativeSessionEvents("Cannot create new event evidence");
    // Ticks of 0 let append() read the counter itself when the receipt requires a clock.
    append(QStringLiteral("session_started"), -1, 0, 0, QString(), 0);
}

// Builds the event, validates it on copies of the state, writes it durably and only then updates
// the members. A rejected event therefore leaves both the file and the chain state as they were.
void NativeSessionEvents::append(const QString &kind, qint32 questionIndex, qint64 displayPosition, qint64 elapsedMs,
                                 const QString &answer, quint64 ticks)
{
    // Sequences run from 0 to maximumPreparedEvents - 1, the same count the reader accepts. The
    // start and stop events take up places too.
    if (!m_file.isOpen() || m_stopped || m_nextSequence > maximumPreparedEvents - 1 || displayPosition < 0
        || elapsedMs < 0)
        failNativeSessionEvents("Event evidence unavailable/bounded");
    const ReceiptRules rules = rulesOf(m_receipt);
    if (questionIndex < -1 || questionIndex >= rules.mapping.size())
        failNativeSessionEvents("Question outside the frozen mapping");
    QJsonObject event{
        {QStringLiteral("contract"), QStringLiteral("native-prepared-event-1")},
        {QStringLiteral("session_digest"), m_sessionDigest},
        {QStringLiteral("sequence"), m_nextSequence},
        {QStringLiteral("previous_digest"), m_previousDigest},
        {QStringLiteral("kind"), kind},
        {QStringLiteral("question_index"), questionIndex},
        {QStringLiteral("display_position"), double(displayPosition)},
        {QStringLiteral("host_elapsed_ms"), double(elapsedMs)},
        {QStringLiteral("answer"), answer},
        {QStringLiteral("source"), sourceText},
    };
    if (rules.sourceClockRequired) {
        // 0 stands for "now", so a caller can't record a literal tick of 0.
        if (ticks == 0)
            ticks = qpcNow();
        if (ticks < m_lastTicks)
            failNativeSessionEvents("Operator source clock moved backwards; no event appended");
        // Written as decimal text because a 64-bit counter may exceed what a JSON double holds
        // exactly.
        event.insert(QStringLiteral("host_counter_ticks"), QString::number(ticks));
        event.insert(QStringLiteral("source_clock_id"), rules.sourceClock.value(QStringLiteral("clock_id")));
    }
    if (questionIndex >= 0)
        event.insert(QStringLiteral("question_id"), rules.mapping.at(questionIndex).toObject().value(QStringLiteral("id")));
    qint32 phase = m_phase;
    qint32 openQuestion = m_openQuestion;
    validateEvent(event, rules, m_nextSequence, m_lastElapsed, phase, openQuestion);

    const QByteArray sealed = SealedJsonEnvelope::seal(
        QJsonObject{{QStringLiteral("contract"), SealedJsonEnvelope::contract},
                    {QStringLiteral("kind"), eventKind},
                    {QStringLiteral("record"), event}});
    // The reader applies the same size limit to the length prefix, so a frame that passes here is
    // not refused there for its size.
    if (sealed.size() < 1 || sealed.size() > maximumPreparedEventBytes)
        failNativeSessionEvents("Event evidence unavailable/bounded");
    QByteArray frame;
    frame.reserve(sealed.size() + 4);
    // Most significant byte first: a length of 300 is written as 00 00 01 2C, and the reader
    // rebuilds 1 * 256 + 44.
    const quint32 length = quint32(sealed.size());
    frame.append(char((length >> 24) & 0xff));
    frame.append(char((length >> 16) & 0xff));
    frame.append(char((length >> 8) & 0xff));
    frame.append(char(length & 0xff));
    frame.append(sealed);
    // The frame goes out in one write call and is synced before the event counts as recorded. A
    // final frame cut short by an interruption is what the reader reports as a torn tail.
    if (m_file.write(frame) != NewFile::Status::Ok || ::fdatasync(m_file.descriptor()) != 0)
        failNativeSessionEvents("Event persistence failed; stop and preserve partial evidence");

    m_previousDigest = jsonDigest(event);
    m_phase = phase;
    m_openQuestion = openQuestion;
    m_lastElapsed = elapsedMs;
    if (rules.sourceClockRequired)
        m_lastTicks = readCanonicalTicks(event, QStringLiteral("host_counter_ticks"));
    ++m_nextSequence;
}

// The writer is marked stopped only after the stop event is durable; if append() throws, the file
// stays open and unstopped.
void NativeSessionEvents::stop(qint64 displayPosition, qint64 elapsedMs, quint64 ticks)
{
    append(QStringLiteral("operator_stopped"), -1, displayPosition, elapsedMs, QString(), ticks);
    m_stopped = true;
    m_file.close();
}

QJsonObject readPreparedEventJournal(const QString &path, const QJsonObject &receipt)
{
    requireExistingLocalFile(path);
    QByteArray bytes;
    try {
        LockedEvidenceFile file(path, maximumPreparedJournalBytes);
        const qint64 size = file.size();
        if (size < 0 || size > maximumPreparedJournalBytes)
            failNativeSessionEvents("Event evidence unavailable/bounded");
        bytes.resize(int(size));
        qint64 done = 0;
        while (done < size) {
            // Reads at most 4 MiB at a time. Reaching the end before the size taken at the start
            // is an error, not a shorter journal.
            const qint64 got = file.read(bytes.data() + done, std::min<qint64>(4 * 1024 * 1024, size - done));
            if (got <= 0)
                failNativeSessionEvents("Event evidence unavailable/bounded");
            done += got;
        }
        // A journal that changed while it was read is not this journal.
        file.verifyIdentity();
    } catch (const LockedEvidenceFile::Error &) {
        failNativeSessionEvents("Event evidence unavailable/bounded");
    }

    const ReceiptRules rules = rulesOf(receipt);
    Walk walk{rules, jsonDigest(receipt), "Event/session chain mismatch", QString()};
    QJsonArray events;
    bool torn = false;
    qint64 offset = 0;
    const qint64 size = bytes.size();
    const auto *data = reinterpret_cast<const unsigned char *>(bytes.constData());
    while (offset < size) {
        if (size - offset < 4) {
            torn = true;
            break;
        }
        // A prefix with its top bit set turns negative, as FF FF FF FF becomes -1, and is refused
        // as a bad length.
        const qint32 length = qint32((quint32(data[offset]) << 24) | (quint32(data[offset + 1]) << 16)
                                     | (quint32(data[offset + 2]) << 8) | quint32(data[offset + 3]));
        if (length < 1 || length > maximumPreparedEventBytes || walk.count >= maximumPreparedEvents)
            failNativeSessionEvents("Invalid event size/count");
        // A plausible length with too few bytes behind it, say 300 announced and 120 left, ends
        // the loop and keeps the events already read. A bad length, seal or chain link fails the
        // whole read instead.
        if (size - offset - 4 < length) {
            torn = true;
            break;
        }
        // fromRawData does not copy, so bytes must stay alive and unchanged while the envelope is
        // opened.
        const QJsonObject envelope =
            SealedJsonEnvelope::open(QByteArray::fromRawData(bytes.constData() + offset + 4, length));
        offset += 4 + length;
        if (envelope.value(QStringLiteral("kind")) != QJsonValue(eventKind))
            failNativeSessionEvents("Event/session chain mismatch");
        const QJsonObject record = envelope.value(QStringLiteral("record")).toObject();
        walk.step(record);
        events.append(record);
    }
    // Tick order is checked in a second pass, so a break in the chain is reported before any clock
    // that ran backwards.
    if (rules.sourceClockRequired) {
        walk.lastTicks = 0;
        for (const QJsonValue &event : qAsConst(events))
            walk.checkTicks(event.toObject());
    }
    // An empty file gives no events and "incomplete_unterminated" here; verifyPreparedJournalState
    // then refuses it for having no events.
    return QJsonObject{
        {QStringLiteral("events"), events},
        {QStringLiteral("status"), statusOf(torn, walk.stopped)},
        {QStringLiteral("professional_ready"), false},
    };
}

// Works on the journal object alone, without the file: it recomputes the receipt digest and
// replays each event, so a changed, dropped or reordered event breaks the chain.
void verifyPreparedJournalState(const QJsonObject &receipt, const QJsonObject &journal)
{
    const ReceiptRules rules = rulesOf(receipt);
    const QJsonArray events = journal.value(QStringLiteral("events")).toArray();
    if (rules.mapping.size() < 1 || rules.mapping.size() > 1000 || events.size() < 1
        || events.size() > maximumPreparedEvents)
        failNativeSessionEvents("Prepared marker evidence is unavailable/bounded; retain the database and journal");
    const QString status = journal.value(QStringLiteral("status")).toString();
    if (status != QLatin1String("incomplete_torn_tail")
        && status != QLatin1String("operator_stopped_not_a_coverage_certificate")
        && status != QLatin1String("incomplete_unterminated"))
        failNativeSessionEvents("Unrecognized prepared journal state");
    Walk walk{rules, jsonDigest(receipt), "Prepared event/session chain mismatch", QString()};
    for (const QJsonValue &value : events) {
        const QJsonObject record = value.toObject();
        walk.step(record);
        if (rules.sourceClockRequired)
            walk.checkTicks(record);
    }
    // The stop status and a final stop event must come together. A torn journal whose last whole
    // event is a stop is therefore refused as well.
    if ((status == QLatin1String("operator_stopped_not_a_coverage_certificate")) != walk.stopped)
        failNativeSessionEvents("Prepared journal stop state is inconsistent");
}

}
