/*
 * Checks what the classic database recorded for a prepared session against that session's event
 * journal, and turns the journal into a list of question presentations. Marker rows are read over
 * one connection in one transaction, after the receipt, the database path and the session row have
 * been checked. Reconciliation then walks the journal in order with one cursor per marker list;
 * the presentation builder walks the same events and needs no database. Both call
 * verifyPreparedJournalState first, because their loops rely on an event order they do not check
 * themselves. A mismatch throws, so no partial result is returned.
 */
#include "next/handoff/PreparedMarkers.h"

#include "evidence/KestrilonNextError.h"
#include "next/handoff/ClassicDatabaseAccess.h"
#include "next/handoff/NativeSessionEvents.h"
#include "next/handoff/PreparedSessionReceipt.h"
#include "next/handoff/PreparedStartChecks.h"

#include <QElapsedTimer>
#include <QJsonValue>

#include <chrono>
#include <cmath>
#include <thread>

#include <sqlite3.h>

namespace KestrilonNext {

namespace {

[[noreturn]] void failPreparedMarkers(const char *message)
{
    throw Error(QString::fromLatin1(message));
}

// The same figure as maximumPreparedEvents for the journal. It applies to the question list and
// the answer list separately.
constexpr int maximumMarkers = 100000;
// Shared by two failures: query_only not being in force, and a test gate that is not released in
// time.
const char *const snapshotUnavailable = "Cannot establish a read-only original marker snapshot";


// A column read as a number the way a loose conversion would: integers and reals as they are, text
// only when all of it is a number; NULL and anything else is no number.
bool numberOf(const ClassicQuery &rows, int column, double &number)
{
    // SQLite types each value, not each column, so one column can hold an integer in one row and
    // text in the next. Blobs fall to the default case with NULL.
    switch (rows.storageType(column)) {
    case SQLITE_INTEGER:
        number = double(rows.value(column).toLongLong());
        return true;
    case SQLITE_FLOAT:
        number = rows.value(column).toDouble();
        return true;
    case SQLITE_TEXT: {
        bool ok = false;
        // Surrounding spaces are dropped first: " 12 " reads as 12, while "12a" and empty text
        // return false. Callers must test the result before using the number.
        number = rows.value(column).toString().trimmed().toDouble(&ok);
        return ok;
    }
    default:
        return false;
    }
}

}

// Starts no transaction of its own: the caller must hold one if the two lists are to show the same
// database state. The id order matters, because reconcilePreparedMarkers pairs rows with journal
// events purely by position.
QJsonArray readOriginalMarkerRows(ClassicDatabaseConnection &connection, qint32 sessionId, bool answers)
{
    // The column order is fixed by the reads below: 0 is time, 1 is question, and 2 is answer,
    // which exists in the answers query only.
    const QByteArray sql = answers ? QByteArrayLiteral("SELECT time,question,answer FROM sessionanswers WHERE sessionID=? ORDER BY id")
                                   : QByteArrayLiteral("SELECT time,question FROM sessionquestions WHERE sessionID=? ORDER BY id");
    ClassicQuery rows;
    try {
        rows = execOrThrow(connection, QString::fromLatin1(sql), {sessionId});
    } catch (const Error &error) {
        // The two failures are told apart by the exact message text, so rewording it where it is
        // thrown would turn a schema failure into the general one below.
        if (QString::fromUtf8(error.what()) == QLatin1String("Database statement unavailable"))
            failPreparedMarkers("Original marker schema unavailable");
        failPreparedMarkers("Original marker query failed");
    }
    QJsonArray markers;
    while (rows.next()) {
        // Tested before appending, so 100,000 rows pass and row 100,001 throws.
        if (markers.size() >= maximumMarkers)
            failPreparedMarkers("Original marker limit exceeded");
        double time = 0, question = 0;
        // Position 0 is valid, but a question id must be at least 1, and both must be whole: 2.0
        // and "2" pass, 2.5 and -1 fail. Finiteness needs its own test because floor of infinity
        // equals infinity.
        if (!numberOf(rows, 0, time) || !numberOf(rows, 1, question) || !std::isfinite(time) || time < 0
            || std::floor(time) != time || !std::isfinite(question) || question <= 0
            || std::floor(question) != question)
            failPreparedMarkers("Invalid original marker identity/position");
        QJsonObject marker{{QStringLiteral("display_position"), time}, {QStringLiteral("legacy_question_id"), question}};
        if (answers) {
            double answer = 0;
            // A NULL answer is no number and fails here, so an unanswered row cannot be read as
            // "no". 0 and 1 are the accepted values.
            if (!numberOf(rows, 2, answer) || (answer != 0 && answer != 1))
                failPreparedMarkers("Original answer is not an explicit Boolean");
            marker.insert(QStringLiteral("answer"), answer == 1);
        }
        markers.append(marker);
    }
    // The loop stops as soon as next() is false, so failure has to be asked for separately;
    // otherwise a read cut short would pass as a complete list.
    if (rows.failed())
        failPreparedMarkers("Original marker query failed");
    return markers;
}

OriginalSessionMarkers readOriginalSessionMarkers(const QString &classicDatabase, const QJsonObject &receipt,
                                                  const std::shared_ptr<MarkerSnapshotGate> &gate)
{
    // A missing or non-integral id becomes 0, which validatePreparedSessionRecord rejects because
    // ids start at 1.
    const qint32 sessionId = qint32(integralOr(receipt.value(QStringLiteral("session_id")), 0));
    validatePreparedSessionRecord(receipt, sessionId);
    const QJsonValue legacy = receipt.value(QStringLiteral("transfer")).toObject().value(QStringLiteral("legacy_database"));
    // Compared as exact text, so the receipt must hold the path in the form
    // requireExistingLocalFile returns. This comes before the connection is opened.
    if (!legacy.isString() || legacy.toString() != requireExistingLocalFile(classicDatabase))
        failPreparedMarkers("Prepared evidence belongs to another original database");
    ClassicDatabaseConnection connection(classicDatabase, true);
    // Lets SQLite wait up to 3 seconds for a lock held by another connection instead of failing at
    // once.
    execOrThrow(connection, QStringLiteral("PRAGMA busy_timeout=3000"));
    execOrThrow(connection, QStringLiteral("PRAGMA query_only=ON"));
    {
        ClassicQuery queryOnly = execOrThrow(connection, QStringLiteral("PRAGMA query_only"));
        if (!queryOnly.next() || queryOnly.storageType(0) != SQLITE_INTEGER || queryOnly.value(0).toLongLong() != 1)
            failPreparedMarkers(snapshotUnavailable);
    }
    // A plain BEGIN is deferred: SQLite fixes the snapshot at the first read, not here. The
    // session row check and both marker reads must stay inside this transaction, or a write
    // between them could mix two states.
    execOrThrow(connection, QStringLiteral("BEGIN"));
    verifySessionBinding(connection, receipt);
    // Signalled after the binding check and before the marker reads, so another thread can change
    // the database in between. Without a gate the block is skipped.
    if (gate) {
        gate->entered.store(true);
        QElapsedTimer deadline;
        deadline.start();
        while (!gate->released.load() && deadline.elapsed() < 5000)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // The wait also ends at the deadline, so the flag decides whether it was a release or a
        // timeout.
        if (!gate->released.load())
            failPreparedMarkers(snapshotUnavailable);
    }
    OriginalSessionMarkers markers;
    markers.questionMarkers = readOriginalMarkerRows(connection, sessionId, false);
    markers.answerMarkers = readOriginalMarkerRows(connection, sessionId, true);
    // The read transaction ends with the connection, uncommitted.
    return markers;
}

// Pairs events and markers strictly in order. For example, a question_offset for index 0 at
// position 120 followed by a "yes" must meet a first question marker at 120 with the legacy id of
// mapping entry 0, and a first answer marker with the same id, its own event's position and true.
QJsonObject reconcilePreparedMarkers(const QJsonObject &receipt, const QJsonObject &journal,
                                     const QJsonArray &questionMarkers, const QJsonArray &answerMarkers)
{
    verifyPreparedJournalState(receipt, journal);
    const QJsonArray mapping = receipt.value(QStringLiteral("transfer")).toObject().value(QStringLiteral("mapping")).toArray();
    int questionsMatched = 0;
    int answersMatched = 0;
    for (const QJsonValue &value : journal.value(QStringLiteral("events")).toArray()) {
        const QJsonObject event = value.toObject();
        const QString kind = event.value(QStringLiteral("kind")).toString();
        const bool answer = kind == QLatin1String("answer_selected");
        // Other kinds, such as question_onset and paused, are not compared with the database and
        // move neither cursor.
        if (!answer && kind != QLatin1String("question_offset"))
            continue;
        const QJsonArray &markers = answer ? answerMarkers : questionMarkers;
        // A reference, so the increment below advances the counter that belongs to the chosen
        // list.
        int &matched = answer ? answersMatched : questionsMatched;
        if (matched >= markers.size())
            failPreparedMarkers("Prepared marker is missing from the original database; retain all evidence");
        const QJsonObject marker = markers.at(matched).toObject();
        ++matched;
        const qint64 q = integralOr(event.value(QStringLiteral("question_index")), -1);
        const QJsonValue legacyValue = marker.value(QStringLiteral("legacy_question_id"));
        const QJsonValue positionValue = marker.value(QStringLiteral("display_position"));
        // The fallbacks NAN and -1 fail the checks below. With a default of 0, an absent position
        // could match an event at position 0.
        const double legacy = legacyValue.isDouble() ? legacyValue.toDouble() : NAN;
        const double position = positionValue.isDouble() ? positionValue.toDouble() : -1;
        const QJsonValue eventPosition = event.value(QStringLiteral("display_position"));
        // The order of these tests matters: the index range is checked before mapping.at, and
        // finiteness before the cast to qint64. The fallback 0 for a bad mapping id cannot match,
        // since the marker's id must be above 0.
        const bool same = q >= 0 && q < mapping.size() && std::isfinite(legacy) && std::isfinite(position)
            && legacy > 0 && std::floor(legacy) == legacy && position >= 0 && std::floor(position) == position
            && integralOr(mapping.at(int(q)).toObject().value(QStringLiteral("legacy_question_id")), 0) == qint64(legacy)
            && eventPosition.isDouble() && eventPosition.toDouble() == position;
        if (!same)
            failPreparedMarkers("Prepared question identity/order/display position differs between database and journal");
        if (answer) {
            const QJsonValue stored = marker.value(QStringLiteral("answer"));
            // The stored value must be a real JSON Boolean; a missing one would otherwise convert
            // to false and match a "no".
            if (!stored.isBool()
                || stored.toBool() != (event.value(QStringLiteral("answer")) == QJsonValue(QStringLiteral("yes"))))
                failPreparedMarkers("Prepared answer differs between database and journal");
        }
    }
    // Neither count can exceed its list, so a difference means leftover rows: three question
    // markers against two question_offset events fail here.
    if (questionsMatched != questionMarkers.size() || answersMatched != answerMarkers.size())
        failPreparedMarkers("Original database contains markers without matching prepared journal evidence");
    // The journal status is passed along because "matched" covers only the events that could be
    // read; a torn tail shows up there.
    return QJsonObject{
        {QStringLiteral("contract"), QStringLiteral("native-prepared-marker-reconciliation-1")},
        {QStringLiteral("status"), QStringLiteral("matched")},
        {QStringLiteral("question_markers"), questionsMatched},
        {QStringLiteral("answer_markers"), answersMatched},
        {QStringLiteral("journal_status"), journal.value(QStringLiteral("status"))},
        {QStringLiteral("read_only"), true},
        {QStringLiteral("professional_ready"), false},
    };
}

QJsonObject presentationTimePoint(const QJsonObject &receipt, const QJsonObject &event)
{
    QJsonObject point{{QStringLiteral("host_elapsed_ms"), event.value(QStringLiteral("host_elapsed_ms"))},
                      {QStringLiteral("display_position"), event.value(QStringLiteral("display_position"))}};
    // The counter and clock id are copied only for receipts that require a source clock, so other
    // time points leave the keys out instead of holding empty values.
    if (receipt.value(QStringLiteral("source_clock_required")) == QJsonValue(true)) {
        point.insert(QStringLiteral("host_counter_ticks"), event.value(QStringLiteral("host_counter_ticks")));
        point.insert(QStringLiteral("source_clock_id"), event.value(QStringLiteral("source_clock_id")));
    }
    return point;
}

// Keeps one open presentation in current, where an empty object means none is open. With an onset
// at 1000 ms, an offset at 4000 and an answer at 5500, control_held_ms is 3000 and
// selection_delay_ms is 1500.
QJsonObject buildPreparedPresentations(const QJsonObject &receipt, const QJsonObject &journal)
{
    verifyPreparedJournalState(receipt, journal);
    const QJsonArray mapping = receipt.value(QStringLiteral("transfer")).toObject().value(QStringLiteral("mapping")).toArray();
    QJsonArray presentations;
    QJsonObject current;
    int answered = 0;
    const auto elapsed = [](const QJsonObject &point) {
        return point.value(QStringLiteral("host_elapsed_ms")).toDouble();
    };
    for (const QJsonValue &value : journal.value(QStringLiteral("events")).toArray()) {
        const QJsonObject event = value.toObject();
        const QString kind = event.value(QStringLiteral("kind")).toString();
        if (kind == QLatin1String("question_onset")) {
            const qint64 index = integralOr(event.value(QStringLiteral("question_index")), 0);
            const QJsonObject entry = mapping.at(int(index)).toObject();
            // Numbered from 1 by place in the list, so a question shown again after its answer
            // gets a new number with the same question_index.
            current = QJsonObject{
                {QStringLiteral("presentation"), presentations.size() + 1},
                {QStringLiteral("question_index"), double(index)},
                {QStringLiteral("question_id"), entry.value(QStringLiteral("id"))},
                {QStringLiteral("text"), entry.value(QStringLiteral("text"))},
                {QStringLiteral("legacy_type"), entry.value(QStringLiteral("legacy_type"))},
                {QStringLiteral("onset"), presentationTimePoint(receipt, event)},
                {QStringLiteral("pause_events"), 0},
                {QStringLiteral("state"), QStringLiteral("question_control_held")},
            };
        } else if (kind == QLatin1String("question_offset") && !current.isEmpty()) {
            const QJsonObject offset = presentationTimePoint(receipt, event);
            current.insert(QStringLiteral("offset"), offset);
            current.insert(QStringLiteral("control_held_ms"),
                           elapsed(offset) - elapsed(current.value(QStringLiteral("onset")).toObject()));
            current.insert(QStringLiteral("state"), QStringLiteral("awaiting_answer_selection"));
        } else if (kind == QLatin1String("answer_selected") && !current.isEmpty()) {
            const QJsonObject selection = presentationTimePoint(receipt, event);
            current.insert(QStringLiteral("answer_selection"), selection);
            current.insert(QStringLiteral("answer"), event.value(QStringLiteral("answer")));
            current.insert(QStringLiteral("selection_delay_ms"),
                           elapsed(selection) - elapsed(current.value(QStringLiteral("offset")).toObject()));
            current.insert(QStringLiteral("state"), QStringLiteral("answer_selected"));
            presentations.append(current);
            // Clearing it keeps a pause before the next onset from being counted for the answered
            // question.
            current = QJsonObject();
            ++answered;
        } else if (kind == QLatin1String("paused") && !current.isEmpty()) {
            // Counts pauses, not their length; the paused time stays inside the millisecond
            // differences above.
            current.insert(QStringLiteral("pause_events"), current.value(QStringLiteral("pause_events")).toInt() + 1);
        }
    }
    // A question still open when the journal ends is kept in its last state, without the later
    // fields. Since other entries are appended only when answered, unanswered_presentations is 0
    // or 1.
    if (!current.isEmpty())
        presentations.append(current);
    return QJsonObject{
        {QStringLiteral("contract"), QStringLiteral("native-prepared-presentations-1")},
        {QStringLiteral("presentations"), presentations},
        {QStringLiteral("answered_presentations"), answered},
        {QStringLiteral("unanswered_presentations"), presentations.size() - answered},
        {QStringLiteral("journal_status"), journal.value(QStringLiteral("status"))},
        {QStringLiteral("timing_source"), QStringLiteral("operator_host_clock_including_pauses_not_speech_detection")},
        {QStringLiteral("read_only"), true},
        {QStringLiteral("professional_ready"), false},
    };
}

}
