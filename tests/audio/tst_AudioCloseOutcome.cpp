/*
 * Runs whole closes on real recordings and checks what they leave behind. A case records, calls
 * beginAudioCloseAttempt, then runAudioClose or commitFailedAudioClose, and finally
 * verifyAudioCloseOutcome against the files on disk. In between it tampers with evidence, cancels,
 * injects write faults or has a helper process killed. The close first reserves a pending file and
 * then renames it to the outcome, so many cases ask which of the two names exists. Completed
 * outcomes need the matching result for verification, and failed ones need an empty object.
 */
#include "audio/AudioCloseAttempt.h"
#include "audio/AudioCloseOutcome.h"
#include "audio/AudioCloseOutput.h"
#include "audio/OriginalAudioIntent.h"

#include "evidence/JsonDigest.h"
#include "evidence/KestrilonNextError.h"
#include "evidence/RoomAudioReadback.h"
#include "next/handoff/SessionSidecar.h"

#include "AudioTestSupport.h"
#include "RoomAudioCloseFixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <functional>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using namespace AudioTestSupport;
using namespace RoomAudioCloseFixture;

namespace {

// The record of a sidecar as our shell tool prints it.
QJsonObject dumpedAudioCloseOutcome(const QString &path)
{
    // Goes through a separate program, so the comparison does not rest on this process reading
    // back what it wrote itself. If the tool fails the object is empty, and the comparisons that
    // follow fail.
    bool ok = false;
    const QByteArray out = run(QStringLiteral(KESTRILON_BINARY_DIR "/bin/kestrilon-sidecar-json"), {path}, &ok);
    return ok ? QJsonDocument::fromJson(out).object() : QJsonObject();
}

// Changes one bit in place: the size and the identity of the file stay the same, and only its
// content differs.
void flipByteAudioCloseOutcome(const QString &path, qint64 offset)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadWrite));
    QVERIFY(f.seek(offset));
    char c = 0;
    QVERIFY(f.getChar(&c));
    // Reading the byte moved the position on by one, so it has to go back before the changed byte
    // is written.
    QVERIFY(f.seek(offset));
    QVERIFY(f.putChar(char(c ^ 0x40)));
}

}

class tst_AudioCloseOutcome : public QObject
{
    Q_OBJECT

    static QString helper() { return QStringLiteral(KESTRILON_BINARY_DIR "/tests/audio/audio_close_crash_helper"); }

    // A close job for the session of <root>/session.json, run by a process that starts now, as
    // the next run of the program would; its result document.
    static QJsonObject nextClose(const QString &root)
    {
        // A process's start is known only to the clock tick (10 ms), and a close attempt counts as
        // abandoned only when it is provably older than the run that takes it over. The next run
        // of the program never starts within a tick of the kill; neither may this one.
        QTest::qSleep(50);
        QProcess next;
        // The helper leaves its event loop after 60 seconds by its own timer, which is why the
        // wait below sets no limit.
        next.start(helper(), {"next-close", root, root + "/session.json"});
        if (!next.waitForFinished(-1))
            return QJsonObject{{"helper", "timed out"}};
        // A helper that printed "refused" or nothing gives an empty object here, so the caller
        // fails when it compares the status or the code.
        return QJsonDocument::fromJson(next.readAllStandardOutput().trimmed()).object();
    }

    QTemporaryDir m_dir;
    // Raised before each use, so the first id is 701. The killed-close test draws from the same
    // counter, which keeps its folder apart from the others.
    int m_session = 700;

    Recording recording(int version, const Options &options = Options())
    {
        const int id = ++m_session;
        const QString root = m_dir.filePath(QStringLiteral("root-%1").arg(id));
        QDir().mkpath(root);
        return record(root, preparedSession(id, version), options);
    }

    static QString file(const Recording &r, const char *suffix) { return r.receiptPath + QLatin1String(suffix); }

    // A snapshot of the evidence by content. Comparing two of them finds changed bytes and also
    // close files that were added or removed, because the keys differ then. "wav" and "journal"
    // cannot clash with a suffix, since those are empty or begin with a dot.
    QMap<QString, QString> digests(const Recording &r)
    {
        QMap<QString, QString> out;
        for (const QString &suffix : closeFileSuffixes(r))
            out.insert(suffix, sha256sumOf(r.receiptPath + suffix));
        out.insert("wav", sha256sumOf(r.wavPath));
        if (QFileInfo::exists(r.journalPath))
            out.insert("journal", sha256sumOf(r.journalPath));
        return out;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        qputenv("KESTRILON_DATA_DIR", m_dir.filePath("data").toUtf8());
        qputenv("KESTRILON_KEY_DIR", m_dir.filePath("keys").toUtf8());
    }

    // Runs after every case, even one that a failed comparison ended early, so an injected fault
    // cannot reach the next case.
    void cleanup() { AudioCloseOutput::setFaultForTesting(nullptr); }

    void completedClose_data()
    {
        QTest::addColumn<int>("version");
        QTest::newRow("native-prepared-session-4") << 4;
        QTest::newRow("native-prepared-session-5") << 5;
        QTest::newRow("native-prepared-session-6") << 6;
    }

    // The user's check: the close leaves exactly its four files beside the receipt, and the digests
    // sealed inside match sha256sum of the files as stored.
    void completedClose()
    {
        QFETCH(int, version);
        const Recording r = recording(version);
        const QJsonObject attempt = beginAudioCloseAttempt(r.ticket, {});
        AudioCloseLeases leases;
        const QJsonObject outcome = runAudioClose(r.ticket, {}, &leases);

        QCOMPARE(outcome.value("status").toString(), QStringLiteral("completed_result_preservation"));
        QCOMPARE(outcome.value("reason").toString(), QString());
        QCOMPARE(closeFileSuffixes(r), QStringList({"", ".audio-close-intent", ".audio-close-outcome", ".audio-intent",
                                                    ".audio-result"}));
        QVERIFY(QFileInfo::exists(r.wavPath));
        QCOMPARE(QFileInfo::exists(r.journalPath), version == 6);
        // The five files listed above and the WAV make six. A version 6 session adds its clock
        // journal as the seventh.
        QCOMPARE(QDir(r.root).entryList(QDir::Files).size(), version == 6 ? 7 : 6);

        const QJsonObject result = dumpedAudioCloseOutcome(file(r, ".audio-result"));
        QCOMPARE(dumpedAudioCloseOutcome(file(r, ".audio-close-outcome")), outcome);
        QCOMPARE(result.value("contract").toString(), QStringLiteral("native-room-audio-result-3"));
        QCOMPARE(result.value("base_contract").toString(),
                 version == 6 ? QStringLiteral("native-room-audio-result-2") : QStringLiteral("native-room-audio-result-1"));
        QCOMPARE(result.value("success"), QJsonValue(true));
        QCOMPARE(result.value("wav_sha256").toString(), sha256sumOf(r.wavPath));
        // Skips the 44-byte WAV header, so that this digest covers the samples alone.
        QCOMPARE(result.value("pcm_sha256").toString(), sha256sumOf(r.wavPath, 44));
        // Two kinds of digest are sealed: the ciphertext digest is taken over the file as stored,
        // and the plain one over the JSON record inside. The first can be checked with sha256sum,
        // while the second needs the decrypted record.
        QCOMPARE(result.value("close_attempt_ciphertext_sha256").toString(), sha256sumOf(file(r, ".audio-close-intent")));
        QCOMPARE(result.value("close_attempt_digest").toString(), jsonDigest(attempt));
        QCOMPARE(outcome.value("close_intent_ciphertext_sha256").toString(), sha256sumOf(file(r, ".audio-close-intent")));
        QCOMPARE(outcome.value("audio_result_ciphertext_sha256").toString(), sha256sumOf(file(r, ".audio-result")));
        QCOMPARE(outcome.value("audio_result_digest").toString(), jsonDigest(result));
        QCOMPARE(outcome.value("close_intent_digest").toString(), jsonDigest(attempt));
        QCOMPARE(outcome.value("ticket_binding_digest").toString(), jsonDigest(audioCloseTicketJson(r.ticket)));
        if (version == 6) {
            QCOMPARE(result.value("intent_ciphertext_sha256").toString(), sha256sumOf(file(r, ".audio-intent")));
            QCOMPARE(result.value("host_clock_writer_summary").toObject().value("sha256").toString(),
                     sha256sumOf(r.journalPath));
        }
        // Producer leases (journal and WAV with intent and receipt, or intent, WAV and receipt), then
        // the close intent and the result.
        QCOMPARE(int(leases.size()), version == 6 ? 6 : 5);
        QCOMPARE(leases.at(leases.size() - 2)->path(), file(r, ".audio-close-intent"));
        QCOMPARE(leases.back()->path(), file(r, ".audio-result"));
        for (const auto &lease : leases)
            lease->verifyIdentity();

        QCOMPARE(verifyAudioCloseOutcome(r.root, r.session, result, {}), outcome);
        // An empty object claims a close without a result, which only a failed outcome allows.
        QCOMPARE(codeOf([&] { verifyAudioCloseOutcome(r.root, r.session, QJsonObject(), {}); }),
                 QStringLiteral("audio_close_diagnostics_require_failed_outcome"));
        QJsonObject other = result;
        // One frame more is enough: the supplied result must equal the sealed one as a whole, not
        // just name the same session.
        other.insert("frames", result.value("frames").toInt() + 1);
        QCOMPARE(codeOf([&] { verifyAudioCloseOutcome(r.root, r.session, other, {}); }),
                 QStringLiteral("audio_close_supplied_result_changed"));

        // The user's check: a second begin is refused and changes no file.
        const QMap<QString, QString> before = digests(r);
        QCOMPARE(codeOf([&] { beginAudioCloseAttempt(r.ticket, {}); }),
                 QStringLiteral("audio_close_existing_attempt_never_retried"));
        QCOMPARE(codeOf([&] { runAudioClose(r.ticket, {}, nullptr); }),
                 QStringLiteral("audio_close_existing_result_never_retried"));
        QCOMPARE(codeOf([&] { commitFailedAudioClose(r.ticket, "cancelled"); }),
                 QStringLiteral("audio_close_outcome_never_overwritten"));
        QCOMPARE(digests(r), before);

        // The leases keep watch: a file renamed under them is noticed.
        QVERIFY(QFile::rename(r.wavPath, r.wavPath + ".moved"));
        // Counts the lease that was actually tested. Without it, the loop would pass silently if
        // no lease had the path of the WAV.
        int watched = 0;
        for (const auto &lease : leases) {
            if (lease->path() != r.wavPath)
                continue;
            ++watched;
            QVERIFY(codeOf([&] { lease->verifyIdentity(); }).startsWith("evidence: evidence_lease_"));
        }
        QCOMPARE(watched, 1);
    }

    // Builds outcome documents without touching a file. An empty reason makes a completed outcome,
    // and any other reason makes a failed one.
    void outcomeDocument()
    {
        const QJsonObject attempt{{"contract", "native-room-audio-close-attempt-1"}, {"session_id", 3},
                                  {"session_digest", QString(64, '1')}, {"ticket_binding", QJsonObject{{"a", 1}}}};
        const QJsonObject completed = audioCloseOutcomeJson(attempt, QString(64, '2'), QString(), QString(64, '3'),
                                                            QString(64, '4'));
        QCOMPARE(completed.size(), 28);
        QCOMPARE(completed.value("status").toString(), QStringLiteral("completed_result_preservation"));
        QCOMPARE(completed.value("audio_result_digest").toString(), QString(64, '3'));
        QCOMPARE(completed.value("producer_returned_before_commit"), QJsonValue(true));
        QCOMPARE(completed.value("same_windows_account_required"), QJsonValue(true));
        QCOMPARE(completed.value("ticket_binding_digest").toString(), jsonDigest(QJsonObject{{"a", 1}}));
        // These members stay false even in a completed outcome: a close records that files were
        // preserved and claims none of these things.
        for (const char *claim : {"caller_acknowledgement_verified", "power_loss_durability_verified",
                                  "directory_namespace_immutable", "source_write_performed", "authenticated",
                                  "shared_clock_verified", "sample_time_verified", "pts_verified",
                                  "exposure_time_verified", "device_time_verified", "speech_timing_verified",
                                  "professional_ready", "media_accepted", "activation_allowed"})
            QCOMPARE(completed.value(QLatin1String(claim)), QJsonValue(false));
        // Result digests are passed in here too, yet a failed outcome must come out with null in
        // both places, so that it can never point to a result.
        const QJsonObject failed = audioCloseOutcomeJson(attempt, QString(64, '2'), "thread_start_failed",
                                                         QString(64, '3'), QString(64, '4'));
        QCOMPARE(failed.value("status").toString(), QStringLiteral("failed_result_preservation"));
        QVERIFY(failed.value("audio_result_digest").isNull());
        QVERIFY(failed.value("audio_result_ciphertext_sha256").isNull());
        QCOMPARE(failed.value("independent_result_read_returned_before_commit"), QJsonValue(false));
        // Reasons are compared exactly: a trailing blank here and a capital letter below are
        // enough to be refused.
        QCOMPARE(codeOf([&] { audioCloseOutcomeJson(attempt, QString(), "cancelled ", QJsonValue(), QJsonValue()); }),
                 QStringLiteral("audio_close_reason_not_allowlisted"));
        QVERIFY(isAllowedAudioCloseReason("input_close_failed"));
        QVERIFY(!isAllowedAudioCloseReason("Cancelled"));
    }

    // A capture that never opened: the result is written, says so, and the outcome fails.
    void inputNeverOpened()
    {
        Options o;
        o.capture = false;
        const Recording r = recording(6, o);
        beginAudioCloseAttempt(r.ticket, {});
        AudioCloseLeases leases;
        // A failure of the input does not stop the close: it still writes a result with success
        // false and commits an outcome. No lease is handed out, because there is no completed
        // evidence to watch.
        const QJsonObject outcome = runAudioClose(r.ticket, {}, &leases);
        QCOMPARE(outcome.value("reason").toString(), QStringLiteral("input_close_failed"));
        QVERIFY(leases.empty());
        const QJsonObject result = readSessionSidecar(file(r, ".audio-result"));
        QCOMPARE(result.value("success"), QJsonValue(false));
        QCOMPARE(result.value("error").toString(), QStringLiteral("audio_start_failed"));
        QCOMPARE(result.value("generation").toString(), QStringLiteral("0"));
        // A result file exists, but the failed outcome does not vouch for it. Verification
        // therefore takes the empty object and refuses the result itself.
        QCOMPARE(verifyAudioCloseOutcome(r.root, r.session, QJsonObject(), {}), outcome);
        QCOMPARE(codeOf([&] { verifyAudioCloseOutcome(r.root, r.session, result, {}); }),
                 QStringLiteral("audio_close_result_has_no_completed_outcome"));
    }

    void tamperingAfterTheBegin_data()
    {
        QTest::addColumn<int>("version");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("reason");
        QTest::newRow("WAV byte flipped, legacy") << 5 << 0 << "verification_failed";
        QTest::newRow("WAV byte flipped, host clock") << 6 << 0 << "verification_failed";
        QTest::newRow("journal line edited") << 6 << 1 << "verification_failed";
        QTest::newRow("intent replaced by a copy under its lease") << 6 << 2 << "verification_failed";
        // Without a lease from the capture a byte-identical copy is the same evidence.
        QTest::newRow("WAV replaced by an identical copy") << 4 << 3 << "";
    }

    void tamperingAfterTheBegin()
    {
        QFETCH(int, version);
        QFETCH(int, kind);
        QFETCH(QString, reason);
        const Recording r = recording(version);
        // The attempt is made before the damage, so what has to notice it is the close body and
        // not the begin.
        beginAudioCloseAttempt(r.ticket, {});
        switch (kind) {
        case 0:
            // Byte 100 lies behind the 44-byte header, so a sample changes and the file still
            // looks like a proper WAV.
            flipByteAudioCloseOutcome(r.wavPath, 100);
            break;
        case 1: {
            QByteArray journal = readAll(r.journalPath);
            const int at = journal.indexOf("\"ordinal\":\"1\"");
            QVERIFY(at > 0);
            // The digit is the twelfth character of the text searched for, at offset 11: nine
            // characters of the quoted name, a colon and a quote come before it. The ordinal turns
            // from 1 into 9 and the length stays the same.
            journal[at + 11] = '9';
            QVERIFY(QFile::remove(r.journalPath));
            writeFile(r.journalPath, journal);
            break;
        }
        case 2:
        case 3: {
            const QString path = kind == 2 ? file(r, ".audio-intent") : r.wavPath;
            // The copy has the same bytes but is another file. Under the lease of the version 6
            // ticket that counts as a change. In version 4 nothing holds the WAV, and its digest
            // still matches.
            const QByteArray bytes = readAll(path);
            QVERIFY(QFile::rename(path, path + ".old"));
            writeFile(path, bytes);
            break;
        }
        }
        AudioCloseLeases leases;
        const QJsonObject outcome = runAudioClose(r.ticket, {}, &leases);
        QCOMPARE(outcome.value("reason").toString(), reason);
        const QJsonObject result = readSessionSidecar(file(r, ".audio-result"));
        // The row without a reason expects a completed close, so its result must name the digest
        // of the copy and pass verification.
        if (reason.isEmpty()) {
            QCOMPARE(result.value("wav_sha256").toString(), sha256sumOf(r.wavPath));
            QCOMPARE(verifyAudioCloseOutcome(r.root, r.session, result, {}), outcome);
            return;
        }
        QVERIFY(leases.empty());
        QCOMPARE(result.value("success"), QJsonValue(false));
        // The result of a failed close names no WAV digest, so nobody can take the damaged file
        // for confirmed evidence.
        QCOMPARE(result.value("wav_sha256").toString(), QString());
        QCOMPARE(verifyAudioCloseOutcome(r.root, r.session, QJsonObject(), {}), outcome);
    }

    void legacyReadbackCodeBecomesTheError()
    {
        const Recording r = recording(4);
        beginAudioCloseAttempt(r.ticket, {});
        flipByteAudioCloseOutcome(r.wavPath, 200);
        runAudioClose(r.ticket, {}, nullptr);
        // The result keeps the precise code from the readback in "error", while the outcome
        // carries only the general reason, as the legacy row of the tampering test shows.
        QCOMPARE(readSessionSidecar(file(r, ".audio-result")).value("error").toString(),
                 QStringLiteral("audio_pcm_digest_mismatch"));
    }

    void refusalsBeforeTheReservation_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("code");
        QTest::newRow("intent re-sealed with one member changed") << 0 << "audio_close_ticket_binding_invalid";
        QTest::newRow("attempt re-sealed with one member changed") << 1 << "audio_close_intent_changed";
        QTest::newRow("leftover pending") << 2 << "audio_close_pending_or_existing_never_retried";
        QTest::newRow("existing result") << 3 << "audio_close_existing_result_never_retried";
        QTest::newRow("ticket changed after the begin") << 4 << "audio_close_ticket_changed_after_begin";
        QTest::newRow("no attempt") << 5 << "evidence: evidence_handle_unavailable";
    }

    void refusalsBeforeTheReservation()
    {
        QFETCH(int, kind);
        QFETCH(QString, code);
        Recording r = recording(6);
        // The "no attempt" row skips the begin, so the close body finds no close-intent file to
        // open.
        if (kind != 5)
            beginAudioCloseAttempt(r.ticket, {});
        switch (kind) {
        case 0: {
            QJsonObject intent = readSessionSidecar(file(r, ".audio-intent"));
            intent.insert("device_label", "Other microphone");
            // The new seal is valid, but the stored bytes and one member differ from what the
            // attempt was bound to.
            reseal(file(r, ".audio-intent"), intent);
            break;
        }
        case 1: {
            QJsonObject attempt = readSessionSidecar(file(r, ".audio-close-intent"));
            attempt.insert("same_windows_account_required", false);
            reseal(file(r, ".audio-close-intent"), attempt);
            break;
        }
        case 2: writeFile(file(r, ".audio-close-pending"), QByteArray()); break;
        case 3: writeFile(file(r, ".audio-result"), "x"); break;
        // A single millisecond counts: the ticket must be the same one that the begin sealed into
        // the attempt.
        case 4: r.ticket.hostStopRequestMs += 1; break;
        }
        // Taken after the damage, so the comparison at the end shows that the refused close
        // created nothing, not even a reservation.
        const QStringList before = closeFileSuffixes(r);
        QCOMPARE(codeOf([&] { runAudioClose(r.ticket, {}, nullptr); }), code);
        QCOMPARE(closeFileSuffixes(r), before);
    }

    // A failed commit still commits beside an existing result, and names no result.
    void failedCommitBesideAnExistingResult()
    {
        const Recording r = recording(5);
        beginAudioCloseAttempt(r.ticket, {});
        // Not a sealed sidecar. The failed commit must neither read it nor remove it, and the
        // checks below find its bytes untouched.
        writeFile(file(r, ".audio-result"), "a result from elsewhere");
        const QJsonObject outcome = commitFailedAudioClose(r.ticket, "thread_start_failed");
        QCOMPARE(outcome.value("reason").toString(), QStringLiteral("thread_start_failed"));
        QVERIFY(outcome.value("audio_result_digest").isNull());
        QCOMPARE(readSessionSidecar(file(r, ".audio-close-outcome")), outcome);
        QCOMPARE(readAll(file(r, ".audio-result")), QByteArray("a result from elsewhere"));
        QVERIFY(!QFileInfo::exists(file(r, ".audio-close-pending")));
        QCOMPARE(codeOf([&] { commitFailedAudioClose(r.ticket, "cancelled"); }),
                 QStringLiteral("audio_close_outcome_never_overwritten"));
        // An outcome exists by now, and still the reason is what gets reported: the allowlist is
        // checked before the folder.
        QCOMPARE(codeOf([&] { commitFailedAudioClose(r.ticket, "cancelled "); }),
                 QStringLiteral("audio_close_reason_not_allowlisted"));
    }

    void failedCommitRefusals()
    {
        const Recording r = recording(6);
        // A failure can be recorded only for an attempt that was begun, because the outcome is
        // bound to the close-intent file.
        QCOMPARE(codeOf([&] { commitFailedAudioClose(r.ticket, "cancelled"); }),
                 QStringLiteral("evidence: evidence_handle_unavailable")); // never begun
        beginAudioCloseAttempt(r.ticket, {});
        // An empty pending file is enough to refuse. This call does not take over a reservation,
        // whoever left it behind.
        writeFile(file(r, ".audio-close-pending"), QByteArray());
        QCOMPARE(codeOf([&] { commitFailedAudioClose(r.ticket, "cancelled"); }),
                 QStringLiteral("audio_close_pending_or_existing_never_retried"));
        QVERIFY(!QFileInfo::exists(file(r, ".audio-close-outcome")));
    }

    // Every cancellation check of the close body through a counting, sticky callback. Before the
    // reservation the body throws and leaves nothing new; after it the close always commits, with
    // reason "cancelled" while no result was created; a reservation is never left behind.
    void cancellationAtEveryCheck()
    {
        int total = 0;
        {
            const Recording r = recording(6);
            beginAudioCloseAttempt(r.ticket, {});
            // The first run never cancels and only counts the checks, which gives the number of
            // places to stop at below.
            const QJsonObject outcome = runAudioClose(r.ticket, [&total] { ++total; return false; }, nullptr);
            QCOMPARE(outcome.value("status").toString(), QStringLiteral("completed_result_preservation"));
        }
        QVERIFY(total > 10);
        int threw = 0;
        int cancelled = 0;
        // The round at total + 1 is the control: its callback never fires, so that close must
        // complete.
        for (int stopAt = 1; stopAt <= total + 1; ++stopAt) {
            const Recording r = recording(6);
            beginAudioCloseAttempt(r.ticket, {});
            int calls = 0;
            QJsonObject outcome;
            const QString code =
                codeOf([&] { outcome = runAudioClose(r.ticket, [&] { return ++calls >= stopAt; }, nullptr); });
            QVERIFY(!QFileInfo::exists(file(r, ".audio-close-pending")));
            if (!code.isEmpty()) {
                ++threw;
                QVERIFY2(code == QLatin1String("audio_close_cancelled")
                             || code == QLatin1String("evidence: evidence_read_cancelled"),
                         qPrintable(code));
                // A close that threw leaves the folder as the begin left it.
                QCOMPARE(closeFileSuffixes(r), QStringList({"", ".audio-close-intent", ".audio-intent"}));
                continue;
            }
            if (stopAt > total) {
                QCOMPARE(outcome.value("status").toString(), QStringLiteral("completed_result_preservation"));
                continue;
            }
            ++cancelled;
            QCOMPARE(outcome.value("reason").toString(), QStringLiteral("cancelled"));
            // A cancelled close has no result file at all, so the outcome verifies with the empty
            // object.
            QVERIFY(!QFileInfo::exists(file(r, ".audio-result")));
            QCOMPARE(verifyAudioCloseOutcome(r.root, r.session, QJsonObject(), {}), outcome);
        }
        QVERIFY(threw > 0);
        QVERIFY(cancelled > 0);
        // Each stopping place ended in exactly one of the two ways, and the control round counts
        // in neither. A check whose answer was ignored would have completed and failed the
        // comparison of the reason.
        QCOMPARE(threw + cancelled, total);
    }

    // A commit that fails leaves the verified outcome under its pending name and hands out no lease;
    // the session then stays unverifiable.
    void commitFailureLeavesThePendingOutcome()
    {
        const Recording r = recording(4);
        beginAudioCloseAttempt(r.ticket, {});
        AudioCloseOutput::setFaultForTesting([](AudioCloseOutput::Operation op, const QByteArray &, qint64 *) {
            // Only the rename fails. The writes go through, so the pending file already holds the
            // complete outcome when the commit breaks off.
            return op == AudioCloseOutput::Operation::Rename ? EIO : 0;
        });
        AudioCloseLeases leases;
        QCOMPARE(codeOf([&] { runAudioClose(r.ticket, {}, &leases); }),
                 QStringLiteral("audio_close_commit_failed_pending_retained"));
        AudioCloseOutput::setFaultForTesting(nullptr);
        QVERIFY(leases.empty());
        QCOMPARE(readSessionSidecar(file(r, ".audio-close-pending")).value("status").toString(),
                 QStringLiteral("completed_result_preservation"));
        // The result and the text of the outcome are both intact, yet a pending name means that
        // the commit was never finished, and verification stops there.
        QCOMPARE(codeOf([&] { verifyAudioCloseOutcome(r.root, r.session, readSessionSidecar(file(r, ".audio-result")), {}); }),
                 QStringLiteral("audio_close_pending_unverified"));
        // Nor can a failed outcome be put in its place: the pending file blocks this way out as
        // well.
        QCOMPARE(codeOf([&] { commitFailedAudioClose(r.ticket, "verification_failed"); }),
                 QStringLiteral("audio_close_pending_or_existing_never_retried"));
    }

    // The user's check: kill -9 during a close, then a new close job in the next run of the
    // program: a failed outcome "interrupted_close" that verifies, never a permanent refusal. The
    // recording (about 190 MB) makes the close last long enough to be killed inside it.
    void killedCloseEndsAsInterrupted_data()
    {
        QTest::addColumn<int>("delayMs");
        QTest::newRow("at once") << 0;
        QTest::newRow("after 150 ms") << 150;
    }

    void killedCloseEndsAsInterrupted()
    {
        QFETCH(int, delayMs);
        const int id = ++m_session;
        const QString root = m_dir.filePath(QStringLiteral("root-%1").arg(id));
        QVERIFY(QDir().mkpath(root));
        QProcess close;
        // 48,000 × 1000 makes 48,000,000 frames, or 1000 seconds of sound. At four bytes a stereo
        // frame that is 192,000,000 bytes for the close to read.
        close.start(helper(), {"close", root, QString::number(id), QString::number(48000LL * 1000)});
        QVERIFY(close.waitForStarted());
        QByteArray said;
        // Output can arrive in parts, so it is collected until the whole line is there. The loop
        // also ends if the helper dies first, and the check below then shows its error text.
        while (!said.contains("closing\n") && close.state() == QProcess::Running) {
            close.waitForReadyRead(1000);
            said += close.readAllStandardOutput();
        }
        QVERIFY2(said.contains("closing\n"), close.readAllStandardError().constData());
        if (delayMs > 0)
            QTest::qSleep(delayMs);
        ::kill(pid_t(close.processId()), SIGKILL);
        QVERIFY(close.waitForFinished(-1));
        // Picks up what was written just before the kill. "closed" in it would mean that the close
        // had returned and the test had interrupted nothing. The word "closing" does not contain
        // it.
        said += close.readAllStandardOutput();
        QVERIFY2(!said.contains("closed"), "the close ended before it could be killed: record more frames");

        // The session was prepared inside the helper, so the file it wrote is the only way to the
        // same document here.
        const QJsonObject session = QJsonDocument::fromJson(readAll(root + "/session.json")).object();
        const QString receipt = root + QStringLiteral("/session-%1.native-prepared").arg(id);
        QVERIFY(QFileInfo::exists(receipt + ".audio-close-intent"));
        QVERIFY(!QFileInfo::exists(receipt + ".audio-close-outcome"));
        // Which code comes back depends on the moment of the kill, so the test asks only that
        // verification is refused.
        QVERIFY(!codeOf([&] { verifyAudioCloseOutcome(root, session, QJsonObject(), {}); }).isEmpty());

        const QJsonObject outcome = nextClose(root);
        QCOMPARE(outcome.value("status").toString(), QStringLiteral("failed_result_preservation"));
        QCOMPARE(outcome.value("reason").toString(), QStringLiteral("interrupted_close"));
        QCOMPARE(verifyAudioCloseOutcome(root, session, QJsonObject(), {}), outcome);
        QCOMPARE(dumpedAudioCloseOutcome(receipt + ".audio-close-outcome"), outcome);
        QVERIFY(!QFileInfo::exists(receipt + ".audio-close-pending"));

        // Ended for good: a further close job changes nothing.
        const QString committed = sha256sumOf(receipt + ".audio-close-outcome");
        // The committed outcome bars a second takeover. The job reports one general code, and the
        // digest below shows that the file was not written again.
        QCOMPARE(nextClose(root).value("code").toString(), QStringLiteral("audio_close_attempt_unavailable_preserve_files"));
        QCOMPARE(sha256sumOf(receipt + ".audio-close-outcome"), committed);
        // Frees the large WAV at once, so the rows do not pile up such files in the temporary
        // directory.
        QFile::remove(roomAudioWavPath(root, session));
    }

    // An empty reservation that a killed close left (what a kill between the reservation and its
    // first byte leaves) is taken over by the next run; one that holds bytes, or that a live close
    // still holds, is left alone; and nothing is taken over inside the run that made it.
    void abandonedReservation_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("interrupted");
        QTest::newRow("empty, abandoned") << 0 << true;
        QTest::newRow("no reservation, abandoned") << 1 << true;
        QTest::newRow("partly written") << 2 << false;
        QTest::newRow("empty, held by a live close") << 3 << false;
        QTest::newRow("outcome already committed") << 4 << false;
    }

    void abandonedReservation()
    {
        QFETCH(int, kind);
        QFETCH(bool, interrupted);
        Recording r = recording(6);
        beginAudioCloseAttempt(r.ticket, {});
        // The test process lives on, unlike a killed close, so it gives up the lease that the end
        // of a process would have released.
        r.ticket.intentLease.reset();
        const QString pending = file(r, ".audio-close-pending");
        int holder = -1;
        if (kind == 0 || kind == 3) {
            // The object ends with this block and nothing was written through it, which leaves the
            // empty file that a kill right after the reservation would leave.
            AudioCloseOutput reservation(pending);
        }
        if (kind == 2)
            writeFile(pending, "x");
        if (kind == 3) {
            // Plays the live close: a shared lock on a descriptor of its own, kept open until the
            // next run has finished. O_CLOEXEC keeps the helper from inheriting it, since a copy
            // in the child would hold the same lock. LOCK_NB makes a conflict fail instead of
            // hanging the test.
            holder = ::open(QFile::encodeName(pending).constData(), O_RDONLY | O_CLOEXEC);
            QVERIFY(holder >= 0);
            QCOMPARE(::flock(holder, LOCK_SH | LOCK_NB), 0);
        }
        if (kind == 4)
            commitFailedAudioClose(r.ticket, "verification_failed");
        // This run made the files: it never takes them over itself.
        QCOMPARE(codeOf([&] { commitInterruptedAudioClose(r.root, r.session); }),
                 QStringLiteral("audio_close_interruption_unproven"));
        // Taken after the refusal in this run, so that whatever differs later can only come from
        // the next process.
        const QMap<QString, QString> before = digests(r);

        // The helper reads its session from this file. Its name does not start with the receipt's
        // name, so the snapshots leave it out.
        QFile sessionFile(r.root + "/session.json");
        QVERIFY(sessionFile.open(QIODevice::WriteOnly));
        sessionFile.write(QJsonDocument(r.session).toJson(QJsonDocument::Compact));
        sessionFile.close();
        const QJsonObject outcome = nextClose(r.root);
        // Closed before the comparisons, because a failing one returns from the function and would
        // keep the lock for the rest of the run.
        if (holder >= 0)
            ::close(holder);
        if (!interrupted) {
            QCOMPARE(outcome.value("code").toString(), QStringLiteral("audio_close_attempt_unavailable_preserve_files"));
            QCOMPARE(digests(r), before);
            return;
        }
        QCOMPARE(outcome.value("reason").toString(), QStringLiteral("interrupted_close"));
        // The member must be present and null. A missing one would be undefined and would not
        // compare equal.
        QCOMPARE(outcome.value("audio_result_digest"), QJsonValue(QJsonValue::Null));
        QCOMPARE(verifyAudioCloseOutcome(r.root, r.session, QJsonObject(), {}), outcome);
        // The pending name is gone and no result was made: taking over an interrupted close only
        // records that it failed.
        QCOMPARE(closeFileSuffixes(r), QStringList({"", ".audio-close-intent", ".audio-close-outcome", ".audio-intent"}));
    }

    void verificationRefusals_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("code");
        QTest::newRow("outcome re-sealed with one member changed") << 0 << "audio_close_outcome_binding_changed";
        QTest::newRow("result re-sealed with one member changed") << 1 << "audio_close_supplied_result_changed";
        QTest::newRow("leftover pending") << 2 << "audio_close_pending_unverified";
        QTest::newRow("cancelled at the start") << 3 << "audio_close_cancelled";
        QTest::newRow("receipt re-sealed with one member changed") << 4 << "audio_close_prepared_identity_changed";
        QTest::newRow("outcome missing") << 5 << "evidence: evidence_handle_unavailable";
        QTest::newRow("result missing") << 6 << "evidence: evidence_handle_unavailable";
        QTest::newRow("cancelled at the end") << 7 << "audio_close_cancelled";
    }

    void verificationRefusals()
    {
        QFETCH(int, kind);
        QFETCH(QString, code);
        const Recording r = recording(6);
        beginAudioCloseAttempt(r.ticket, {});
        // The close completes before anything is damaged, so the code of a row comes from
        // verification alone.
        runAudioClose(r.ticket, {}, nullptr);
        QJsonObject result = readSessionSidecar(file(r, ".audio-result"));
        // Left empty in most rows, which means that verification cannot be cancelled there.
        AudioCloseCancel cancel;
        switch (kind) {
        case 0: {
            QJsonObject outcome = readSessionSidecar(file(r, ".audio-close-outcome"));
            outcome.insert("media_accepted", true);
            // The new seal is valid, so only a comparison with the outcome expected for this
            // attempt can find the changed claim.
            reseal(file(r, ".audio-close-outcome"), outcome);
            break;
        }
        case 1: {
            QJsonObject changed = result;
            changed.insert("host_stop_request_ms", result.value("host_stop_request_ms").toInt() + 1);
            // Here the file changes and the caller keeps the old result. In completedClose it is
            // the other way round, and both give the same code.
            reseal(file(r, ".audio-result"), changed);
            break;
        }
        case 2: writeFile(file(r, ".audio-close-pending"), "x"); break;
        case 3: cancel = [] { return true; }; break;
        case 4: {
            QJsonObject receipt = r.session;
            // The caller still passes the unchanged session, so the receipt on disk no longer
            // matches it.
            receipt.insert("session_time", 1);
            reseal(r.receiptPath, receipt);
            break;
        }
        case 5: QVERIFY(QFile::remove(file(r, ".audio-close-outcome"))); break;
        case 6: QVERIFY(QFile::remove(file(r, ".audio-result"))); break;
        case 7: {
            int total = 0;
            // The first pass counts the checks on intact files. The second is then stopped at the
            // very last one, which shows that a cancellation still counts once everything else has
            // matched.
            verifyAudioCloseOutcome(r.root, r.session, result, [&total] { ++total; return false; });
            cancel = [total, calls = 0]() mutable { return ++calls == total; };
            break;
        }
        }
        QCOMPARE(codeOf([&] { verifyAudioCloseOutcome(r.root, r.session, result, cancel); }), code);
    }
};

QTEST_GUILESS_MAIN(tst_AudioCloseOutcome)
#include "tst_AudioCloseOutcome.moc"
