/*
 * Turns a transfer receipt and one classic session into a one-time reservation and a sealed
 * session receipt. It first checks everything it can without a write lock, then opens a BEGIN
 * IMMEDIATE transaction that reads the session again, builds the receipt, inserts the reservation
 * row and reads it back. The receipt file is written only after COMMIT, so a reservation that was
 * rolled back gets no file. An optional gate can hold the start before the transaction (stage 0)
 * or inside it (stage 1).
 */
#include "next/handoff/PreparedSessionStart.h"

#include "evidence/KestrilonNextError.h"
#include "next/handoff/ClassicDatabaseAccess.h"
#include "next/handoff/PreparedSessionReceipt.h"
#include "next/handoff/PreparedStartChecks.h"
#include "next/handoff/PreparedTransfer.h"
#include "next/handoff/SessionSidecar.h"

#include <QElapsedTimer>
#include <QJsonValue>

#include <chrono>
#include <thread>

#include <sqlite3.h>

namespace KestrilonNext {

namespace {

[[noreturn]] void failPreparedSessionStart(const char *message)
{
    throw Error(QString::fromLatin1(message));
}

}

void waitSyntheticBindingGate(const std::shared_ptr<SyntheticBindingGate> &gate, int stage)
{
    if (!gate || gate->stage != stage)
        return;
    // Set before the wait begins, so the other thread can see that the start is held here and make
    // its change before it sets `released`.
    gate->entered.store(true);
    QElapsedTimer deadline;
    deadline.start();
    while (!gate->released.load() && deadline.elapsed() < 5000)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Reads the flag once more, so a release that lands just as the 5 seconds run out still
    // counts.
    if (!gate->released.load())
        failPreparedSessionStart("Synthetic session binding gate timed out");
}

QJsonObject reservePreparedSession(const QJsonObject &transfer, const QString &classicDatabase,
                                   const QString &sessionsFolder, qint32 sessionId,
                                   const PreparedSessionRequirements &flags,
                                   const std::shared_ptr<SyntheticBindingGate> &gate)
{
    // The requirements build on each other: content digest needs finalization, room audio and
    // source clock need content digest, and the host clock needs all four. For example, roomAudio
    // without contentDigest stops here, before any database is opened.
    if (flags.roomAudioHostClock
        && !(flags.roomAudio && flags.sourceClock && flags.contentDigest && flags.finalization))
        failPreparedSessionStart("Room audio host clock requires room audio, source clock, content digest and checked finalization");
    if (flags.contentDigest && !flags.finalization)
        failPreparedSessionStart("Recording content digest requires checked finalization");
    if (flags.roomAudio && !flags.contentDigest)
        failPreparedSessionStart("Room audio requires sealed recording finalization");
    if (flags.sourceClock && !flags.contentDigest)
        failPreparedSessionStart("Source clock requires sealed recording finalization");

    validateTransferReceipt(transfer);
    if (sessionId < 1)
        failPreparedSessionStart("Positive original session ID required");
    const QJsonValue legacy = transfer.value(QStringLiteral("legacy_database"));
    if (!legacy.isString() || legacy.toString() != requireExistingLocalFile(classicDatabase))
        failPreparedSessionStart("Transfer belongs to a different original database");
    const qint32 customerId = requireExactJsonInteger(transfer.value(QStringLiteral("customer_id")), true);
    {
        // The inner block closes this first connection before the transfer check and the writing
        // connection open their own.
        ClassicDatabaseConnection connection(classicDatabase, true);
        if (readClassicSessionRow(connection, sessionId).userId != customerId)
            failPreparedSessionStart("Original session/person mismatch");
    }
    verifyTransferForStart(transfer, classicDatabase, true);
    waitSyntheticBindingGate(gate, 0);

    const QString reservation = QStringLiteral("native-prepared-session-%1").arg(sessionId);
    ClassicDatabaseConnection connection(classicDatabase, false);
    // Takes the write lock at once, so no other connection can change the session or add the same
    // reservation between the checks below and COMMIT. It stands outside the try because a failed
    // BEGIN leaves nothing to roll back.
    execOrThrow(connection, QStringLiteral("BEGIN IMMEDIATE"));
    QJsonObject receipt;
    try {
        // Read again under the lock, since the row may have changed after the first check. This
        // reading supplies the session time in the receipt.
        const ClassicSessionRow reference = readClassicSessionRow(connection, sessionId);
        if (reference.userId != customerId)
            failPreparedSessionStart("Original session/person mismatch");
        waitSyntheticBindingGate(gate, 1);

        receipt = QJsonObject{
            {QStringLiteral("contract"), QStringLiteral("native-prepared-session-1")},
            {QStringLiteral("session_id"), sessionId},
            {QStringLiteral("session_time"), reference.time},
            {QStringLiteral("transfer"), transfer},
            {QStringLiteral("professional_ready"), false},
            {QStringLiteral("timing"),
             QStringLiteral("legacy_display_position_and_operator_host_clock_not_verified_speech_or_device_clock")},
        };
        // Each call overwrites the contract, so the calls must stay in rising order for the
        // highest version to win. With finalization, content digest and source clock set, the
        // versions go 2, 3, 5 and the receipt ends as "native-prepared-session-5" with three
        // requirement keys.
        const auto require = [&](int version, const char *key) {
            receipt.insert(QStringLiteral("contract"), QStringLiteral("native-prepared-session-%1").arg(version));
            receipt.insert(QLatin1String(key), true);
        };
        if (flags.finalization)
            require(2, "recording_finalization_required");
        if (flags.contentDigest)
            require(3, "recording_content_digest_required");
        if (flags.roomAudio)
            require(4, "room_audio_required");
        if (flags.sourceClock) {
            require(5, "source_clock_required");
            receipt.insert(QStringLiteral("source_clock"), captureHostSourceClock());
        }
        if (flags.roomAudioHostClock)
            require(6, "room_audio_host_clock_required");

        {
            // Counts rows by name alone, so an earlier row blocks the session whatever value it
            // holds.
            ClassicQuery count =
                execOrThrow(connection, QStringLiteral("SELECT COUNT(*) FROM options WHERE name=?"), {reservation});
            if (!count.next() || count.value(0) != QVariant(qlonglong(0)))
                failPreparedSessionStart("This prepared session was already reserved; do not recreate missing evidence");
        }
        insertWithFittingId(connection, "options", "name, value", {reservation, 1});
        {
            ClassicQuery stored = execOrThrow(
                connection,
                QStringLiteral("SELECT name,value,typeof(name),typeof(value) FROM options WHERE name=? LIMIT 2"),
                {reservation});
            // The storage types are checked too, because SQLite can keep a value in another type
            // than the one bound.
            bool exact = stored.next() && stored.value(2).toString() == QLatin1String("text")
                && stored.value(0).toString() == reservation;
            if (exact) {
                try {
                    exact = requireExactSqliteInteger(stored.value(1), stored.value(3).toString(), true) == 1;
                } catch (const Error &) {
                    // A value that is not an exact integer ends in the same refusal as a wrong
                    // one.
                    exact = false;
                }
            }
            if (!exact || stored.next() || stored.failed())
                failPreparedSessionStart("Prepared session reservation was not stored exactly once");
        }
        // Other connections are locked out by now, but the insert itself could have changed the
        // row, for instance through a trigger.
        const ClassicSessionRow again = readClassicSessionRow(connection, sessionId);
        if (again.id != reference.id || again.userId != reference.userId || again.time != reference.time)
            failPreparedSessionStart("Prepared session binding changed during reservation");
        execOrThrow(connection, QStringLiteral("COMMIT"));
    } catch (...) {
        // SQLite ends the transaction by itself after some errors, such as a full disk; autocommit
        // is then on again and no ROLLBACK is due.
        if (!sqlite3_get_autocommit(connection.handle()))
            sqlite3_exec(connection.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
    writeSessionSidecar(preparedReceiptPath(sessionsFolder, sessionId), receipt);
    return receipt;
}

}
