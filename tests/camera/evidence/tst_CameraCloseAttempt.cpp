// The attempt files of a camera close: intent, pending and committed outcome, never overwritten.
#include "CameraCloseFixture.h"

#include "camera/evidence/CameraArtifactSeal.h"
#include "camera/evidence/CameraCloseAttempt.h"
#include "evidence/EvidenceOutputFile.h"
#include "evidence/JsonDigest.h"
#include "next/handoff/SessionSidecar.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <csignal>
#include <functional>
#include <thread>
#include "tests/runner/TestMetaTypes.h"
#include "tests/KilledChild.h"

#include <sys/wait.h>
#include <unistd.h>

using namespace CameraCloseFixture;

namespace {

using MutationCameraCloseAttempt = std::function<void(QJsonObject &)>;

// Gives the code that the call threw, or an empty string when it returned. The racing test calls
// it inside its threads, where an exception that got out would end the whole process.
QString codeOfCameraCloseAttempt(const std::function<void()> &call)
{
    try {
        call();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    }
    return QString();
}

// Runs an external program and returns its trimmed standard output, so modes and digests are
// checked by something other than the code under test. The wait has no time limit, and a program
// that cannot start gives an empty string, which fails the comparisons with a fixed value.
QString toolCameraCloseAttempt(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(-1);
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// The names of this session's attempt and result files, sorted by name so that tests can compare
// the whole list. Everything here uses session 7; a file of another session would not be listed.
QStringList attemptNames(const QString &root)
{
    return QDir(root).entryList({"session-7.native-camera-host-*"}, QDir::AllEntries | QDir::Hidden, QDir::Name);
}

}


// Walks an attempt through its life: begin writes the intent, finish or fail commits one outcome,
// and verify reads everything again. Since what is allowed next depends on which files exist, the
// tests compare the folder's content as well as the returned codes.
class tst_CameraCloseAttempt : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Numbers the session folders 1, 2, 3 and so on, across all tests of the run.
    int m_next = 1;

    // Writes a new session into a folder of its own. Reusing one would not work: a single leftover
    // attempt file makes the next begin refuse.
    Session fresh(const Options &options = Options())
    {
        const QString root = m_dir.filePath(QString::number(m_next++));
        QDir().mkpath(root);
        return write(root, 7, options);
    }

private slots:
    void initTestCase()
    {
        // Data and keys are redirected into the temporary folder before the first session is
        // written, which keeps the test away from the data and keys of the account that runs it.
        QVERIFY(m_dir.isValid());
        qputenv("KESTRILON_DATA_DIR", m_dir.filePath("data").toUtf8());
        qputenv("KESTRILON_KEY_DIR", m_dir.filePath("keys").toUtf8());
    }

    void cleanup()
    {
        // Runs after each test and each data row, also when a check has failed and returned early,
        // so an injected fault cannot leak into the next one.
        EvidenceOutputFile::setFaultForTesting(EvidenceOutputFile::FaultFunction());
    }

    // The whole successful path, followed by the two things that must hold afterwards: no step can
    // be repeated, and a later change to the recording is found.
    void completedAttempt()
    {
        const Session s = fresh();
        const QJsonObject intent = beginCameraAttempt(s.root, s.receipt, s.closeRequest, CameraAttemptCancelQuery());
        QCOMPARE(intent.value("status").toString(), QString("intent_not_completion"));
        // Begin leaves the intent as the only attempt file; its status says in words that it does
        // not stand for a finished close.
        QCOMPARE(attemptNames(s.root), QStringList{"session-7.native-camera-host-attempt"});
        const QJsonObject outcome = finishCameraAttempt(s.root, s.receipt, CameraAttemptCancelQuery());
        QCOMPARE(outcome.value("status").toString(), QString("completed_candidate_preservation"));
        QCOMPARE(outcome.value("reason"), QJsonValue(QString()));
        // Pins the number of members, so a member added to or dropped from the outcome has to be
        // reflected here.
        QCOMPARE(outcome.size(), 27);
        // The list is complete, so it also shows that no pending or partial file was left behind.
        QCOMPARE(attemptNames(s.root), (QStringList{"session-7.native-camera-host-attempt",
                                                    "session-7.native-camera-host-attempt.outcome",
                                                    "session-7.native-camera-host-result"}));
        // Mode 600: read and write for the owner, nothing for anybody else.
        for (const QString &name : attemptNames(s.root))
            QCOMPARE(toolCameraCloseAttempt("stat", {"-c", "%a", s.root + "/" + name}), QString("600"));
        // sha256sum prints the digest followed by the file name, and 64 hex digits are the 32
        // bytes of the digest. The recorded value is that of the stored file, whereas
        // intent_digest below is taken over the JSON content.
        QCOMPARE(outcome.value("intent_ciphertext_sha256").toString(),
                 toolCameraCloseAttempt("sha256sum", {cameraAttemptPath(s.root, 7)}).left(64));
        QCOMPARE(outcome.value("candidate_ciphertext_sha256").toString(),
                 toolCameraCloseAttempt("sha256sum", {cameraHostResultPath(s.root, 7)}).left(64));
        QCOMPARE(outcome.value("intent_digest").toString(), jsonDigest(intent));
        // The returned object, the stored file and the verified result must be the same, so a
        // caller may use any of the three.
        QCOMPARE(readSessionSidecar(cameraAttemptOutcomePath(s.root, 7)), outcome);
        QCOMPARE(verifyCameraAttemptOutcome(s.root, s.receipt, CameraAttemptCancelQuery()), outcome);

        // Nothing repeats.
        QCOMPARE(codeOfCameraCloseAttempt([&] { beginCameraAttempt(s.root, s.receipt, s.closeRequest, CameraAttemptCancelQuery()); }),
                 QString("camera_attempt_existing_journal_never_retried"));
        QCOMPARE(codeOfCameraCloseAttempt([&] { finishCameraAttempt(s.root, s.receipt, CameraAttemptCancelQuery()); }),
                 QString("camera_attempt_outcome_never_overwritten"));
        QCOMPARE(codeOfCameraCloseAttempt([&] { failCameraAttempt(s.root, s.receipt, "helper_failed"); }),
                 QString("camera_attempt_outcome_never_overwritten"));

        // What a user changes afterwards is found, and nothing is written.
        const QStringList before = attemptNames(s.root);
        QFile sidecar(s.root + "/camera-v1-7.jsonl");
        QVERIFY(sidecar.open(QIODevice::Append));
        // A single byte at the end is enough to break the sealed state.
        sidecar.write("x");
        sidecar.close();
        QCOMPARE(codeOfCameraCloseAttempt([&] { verifyCameraAttemptOutcome(s.root, s.receipt, CameraAttemptCancelQuery()); }),
                 QString("camera_seal_stored_bytes_or_claims_changed"));
        QCOMPARE(attemptNames(s.root), before);
    }

    void otherChangesAreFound()
    {
        const Session s = fresh();
        beginCameraAttempt(s.root, s.receipt, s.closeRequest, CameraAttemptCancelQuery());
        finishCameraAttempt(s.root, s.receipt, CameraAttemptCancelQuery());
        // The added file is empty, so no existing content changes; it is the list of files that no
        // longer fits.
        writeFile(s.mediaFolder + "/extra", "");
        QCOMPARE(codeOfCameraCloseAttempt([&] { verifyCameraAttemptOutcome(s.root, s.receipt, CameraAttemptCancelQuery()); }),
                 QString("closed_camera_inventory_changed_or_unknown"));
        QFile::remove(s.mediaFolder + "/extra");
        // Points to another key folder for one call. The code is stored first and compared after
        // the variable is restored, because a failing QCOMPARE returns at once and would leave the
        // wrong folder set for the following tests.
        const QByteArray keys = qgetenv("KESTRILON_KEY_DIR");
        qputenv("KESTRILON_KEY_DIR", m_dir.filePath("other-keys").toUtf8());
        const QString code = codeOfCameraCloseAttempt([&] { verifyCameraAttemptOutcome(s.root, s.receipt, CameraAttemptCancelQuery()); });
        qputenv("KESTRILON_KEY_DIR", keys);
        QCOMPARE(code, QString("Cannot decrypt diagnostic with the user key of this user account"));
        // With the extra file gone and the keys back, verification must pass again; an exception
        // here would fail the test. The failed checks have therefore left no lasting mark.
        verifyCameraAttemptOutcome(s.root, s.receipt, CameraAttemptCancelQuery());
    }

    // Each row edits either the receipt or the close request of an accepted pair and names the
    // code expected for it. An empty code means that the intent can be built.
    void intentRefusals_data()
    {
        QTest::addColumn<MutationCameraCloseAttempt>("receiptEdit");
        QTest::addColumn<MutationCameraCloseAttempt>("requestEdit");
        QTest::addColumn<QString>("code");
        // Leaves its object as it is, so that a row can edit one side and keep the other.
        const MutationCameraCloseAttempt none = [](QJsonObject &) {};
        const QString receipt = "camera_attempt_invalid_receipt";
        const QString request = "camera_attempt_invalid_close_request";
        QTest::newRow("accepted") << none << none << QString();
        // Even with the value false the member is refused: under this contract its presence alone
        // is wrong.
        QTest::newRow("-5 with host clock member") << MutationCameraCloseAttempt([](QJsonObject &r) {
            r.insert("contract", "native-prepared-session-5");
            r.insert("room_audio_host_clock_required", false);
        }) << none << receipt;
        QTest::newRow("-6 audio not required") << MutationCameraCloseAttempt([](QJsonObject &r) { r.insert("room_audio_required", false); }) << none << receipt;
        // The session number must be a whole, positive number of JSON number type, so 7.5, "7" and
        // 0 fail alike.
        QTest::newRow("session 7.5") << MutationCameraCloseAttempt([](QJsonObject &r) { r.insert("session_id", 7.5); }) << none << receipt;
        QTest::newRow("session \"7\"") << MutationCameraCloseAttempt([](QJsonObject &r) { r.insert("session_id", "7"); }) << none << receipt;
        QTest::newRow("session 0") << MutationCameraCloseAttempt([](QJsonObject &r) { r.insert("session_id", 0); }) << none << receipt;
        // An extra member inside the source clock has a code of its own, different from that for
        // the receipt around it.
        QTest::newRow("source clock extra") << MutationCameraCloseAttempt([](QJsonObject &r) {
            QJsonObject c = r.value("source_clock").toObject();
            c.insert("x", 1);
            r.insert("source_clock", c);
        }) << none << "camera_attempt_invalid_clock";
        // The request must have exactly its five members: one more and one fewer are both refused.
        QTest::newRow("sixth key") << none << MutationCameraCloseAttempt([](QJsonObject &r) { r.insert("x", 1); }) << request;
        QTest::newRow("fourth key") << none << MutationCameraCloseAttempt([](QJsonObject &r) { r.remove("stop_request_ticks"); }) << request;
        // Only a real boolean will do. 0 and "false" could both be read as false by a loose
        // conversion.
        QTest::newRow("clock failed 0") << none << MutationCameraCloseAttempt([](QJsonObject &r) { r.insert("camera_clock_failed", 0); }) << request;
        QTest::newRow("clock failed \"false\"") << none << MutationCameraCloseAttempt([](QJsonObject &r) { r.insert("camera_clock_failed", "false"); }) << request;
        // A failed clock cannot supply a stop time, so null ticks are accepted together with the
        // flag.
        QTest::newRow("clock failed, no stop") << none << MutationCameraCloseAttempt([](QJsonObject &r) {
            r.insert("camera_clock_failed", true);
            r.insert("stop_request_ticks", QJsonValue::Null);
        }) << QString();
        // The lower limit is inclusive: ticks equal to the origin pass, and one tick less is
        // refused.
        QTest::newRow("stop at origin") << none << MutationCameraCloseAttempt([](QJsonObject &r) { r.insert("stop_request_ticks", QString::number(originTicks)); }) << QString();
        QTest::newRow("stop below origin") << none << MutationCameraCloseAttempt([](QJsonObject &r) { r.insert("stop_request_ticks", QString::number(originTicks - 1)); })
                                           << "camera_attempt_invalid_stop_ticks";
    }

    void intentRefusals()
    {
        QFETCH(MutationCameraCloseAttempt, receiptEdit);
        QFETCH(MutationCameraCloseAttempt, requestEdit);
        QFETCH(QString, code);
        QJsonObject receipt = preparedSession(7);
        receiptEdit(receipt);
        // Built from the receipt after its edit and outside the helper that catches exceptions, so
        // an edit that buildCameraHostClock itself rejects would fail the test instead of
        // producing a code.
        QJsonObject request = closeRequest(buildCameraHostClock(receipt));
        requestEdit(request);
        // Building the intent touches no session folder, so accepted and refused rows can both run
        // it without any files.
        QCOMPARE(codeOfCameraCloseAttempt([&] { buildCameraAttemptIntent(receipt, request); }), code);
        if (!code.isEmpty()) {
            // Refused before any file is made.
            const Session s = fresh();
            // Begin must report the same code as the plain build and leave no attempt file, so a
            // corrected request could still start an attempt in that folder.
            QCOMPARE(codeOfCameraCloseAttempt([&] { beginCameraAttempt(s.root, receipt, request, CameraAttemptCancelQuery()); }), code);
            QVERIFY(attemptNames(s.root).isEmpty());
        }
    }

    // A begin without an outcome is reported as pending or busy, while a completed attempt gives
    // the existing journal code. The digest taken before and after shows that the refused begin
    // did not rewrite the intent.
    void secondBeginLeavesTheIntent()
    {
        const Session s = fresh();
        beginCameraAttempt(s.root, s.receipt, s.closeRequest, CameraAttemptCancelQuery());
        const QString sum = toolCameraCloseAttempt("sha256sum", {cameraAttemptPath(s.root, 7)});
        QCOMPARE(codeOfCameraCloseAttempt([&] { beginCameraAttempt(s.root, s.receipt, s.closeRequest, CameraAttemptCancelQuery()); }),
                 QString("camera_attempt_pending_or_busy_never_retried"));
        QCOMPARE(toolCameraCloseAttempt("sha256sum", {cameraAttemptPath(s.root, 7)}), sum);
        // A partial intent of a killed begin blocks the same way.
        const Session t = fresh();
        // The file is empty: its presence under the partial name blocks, whatever it holds.
        writeFile(cameraAttemptPartialPath(t.root, 7), "");
        QCOMPARE(codeOfCameraCloseAttempt([&] { beginCameraAttempt(t.root, t.receipt, t.closeRequest, CameraAttemptCancelQuery()); }),
                 QString("camera_attempt_pending_or_busy_never_retried"));
    }

    void failedAttempts()
    {
        const Session s = fresh();
        beginCameraAttempt(s.root, s.receipt, s.closeRequest, CameraAttemptCancelQuery());
        // A reason outside the fixed list is refused without using up the attempt, so the accepted
        // reason below can still be committed.
        QCOMPARE(codeOfCameraCloseAttempt([&] { failCameraAttempt(s.root, s.receipt, "disk_full"); }),
                 QString("camera_attempt_reason_not_allowlisted"));
        const QJsonObject outcome = failCameraAttempt(s.root, s.receipt, "helper_timeout");
        QCOMPARE(outcome.value("status").toString(), QString("failed_candidate_preservation"));
        // A failed outcome has the candidate members too, set to null or false, so a reader does
        // not meet missing members.
        QCOMPARE(outcome.value("candidate_digest"), QJsonValue(QJsonValue::Null));
        QCOMPARE(outcome.value("candidate_create_returned_before_commit"), QJsonValue(false));
        // Verify accepts a failed outcome as well: it confirms what was recorded, not that the
        // close succeeded.
        QCOMPARE(verifyCameraAttemptOutcome(s.root, s.receipt, CameraAttemptCancelQuery()), outcome);
        QCOMPARE(codeOfCameraCloseAttempt([&] { failCameraAttempt(s.root, s.receipt, "helper_failed"); }),
                 QString("camera_attempt_outcome_never_overwritten"));
        QVERIFY(!QFile::exists(cameraHostResultPath(s.root, 7)));
    }

    void preservationFailureIsCommitted()
    {
        // No media folder: the host result cannot be written, the failure is the outcome.
        const Session s = fresh(Options{6, 5, false, false});
        beginCameraAttempt(s.root, s.receipt, s.closeRequest, CameraAttemptCancelQuery());
        // The failure comes back as an outcome and not as an exception, so a caller has to look at
        // the reason and cannot rely on finish() having returned.
        const QJsonObject outcome = finishCameraAttempt(s.root, s.receipt, CameraAttemptCancelQuery());
        QCOMPARE(outcome.value("reason").toString(), QString("candidate_preservation_failed"));
        QCOMPARE(outcome.value("candidate_ciphertext_sha256"), QJsonValue(QJsonValue::Null));
        QCOMPARE(outcome.value("independent_candidate_read_returned_before_commit"), QJsonValue(false));
        QVERIFY(!QFile::exists(cameraAttemptPendingPath(s.root, 7)));
        QCOMPARE(verifyCameraAttemptOutcome(s.root, s.receipt, CameraAttemptCancelQuery()), outcome);
    }

    // Begin accepts a request whose camera clock failed, as the refusal table also shows. The stop
    // comes in finish, which commits a failure and writes no host result.
    void clockFailedIsNeverSealed()
    {
        const Session s = fresh();
        QJsonObject request = s.closeRequest;
        request.insert("camera_clock_failed", true);
        beginCameraAttempt(s.root, s.receipt, request, CameraAttemptCancelQuery());
        const QJsonObject outcome = finishCameraAttempt(s.root, s.receipt, CameraAttemptCancelQuery());
        QCOMPARE(outcome.value("reason").toString(), QString("candidate_preservation_failed"));
        QVERIFY(!QFile::exists(cameraHostResultPath(s.root, 7)));
    }

    // A cancel at each poll in turn: before the host result exists the attempt commits "cancelled";
    // once it exists the preservation is committed as completed. Never a pending file left.
    void cancelAtEveryPoll()
    {
        // Counts the polls of one undisturbed run, which tells the loop below how many places
        // there are to cancel.
        int total = 0;
        {
            const Session s = fresh();
            beginCameraAttempt(s.root, s.receipt, s.closeRequest, CameraAttemptCancelQuery());
            finishCameraAttempt(s.root, s.receipt, [&] { ++total; return false; });
        }
        // Guards the loop: with only a few polls the test would pass while covering little.
        QVERIFY(total > 10);
        int cancelled = 0;
        // Goes one past the last poll. With 12 polls, for example, stops 1 to 12 each cancel at a
        // different one, and stop 13 is never reached, so that run completes.
        for (int stopAt = 1; stopAt <= total + 1; ++stopAt) {
            const Session s = fresh();
            beginCameraAttempt(s.root, s.receipt, s.closeRequest, CameraAttemptCancelQuery());
            int calls = 0;
            // Once the stop is reached the answer stays yes, so finish cannot carry on because a
            // later poll says no.
            const QJsonObject outcome = finishCameraAttempt(s.root, s.receipt, [&] { return ++calls >= stopAt; });
            QVERIFY(!QFile::exists(cameraAttemptPendingPath(s.root, 7)));
            QVERIFY(QFile::exists(cameraAttemptOutcomePath(s.root, 7)));
            // The host result on disk decides which outcome is right: a result that exists must
            // not be recorded as cancelled.
            const bool resultWritten = QFile::exists(cameraHostResultPath(s.root, 7));
            if (resultWritten) {
                QCOMPARE(outcome.value("status").toString(), QString("completed_candidate_preservation"));
            } else {
                QCOMPARE(outcome.value("reason").toString(), QString("cancelled"));
                ++cancelled;
            }
            QCOMPARE(verifyCameraAttemptOutcome(s.root, s.receipt, CameraAttemptCancelQuery()), outcome);
        }
        // All runs but the last must have been cancelled. If a poll came after the host result was
        // written, that run would count as completed and the number would be too low.
        QCOMPARE(cancelled, total);
        // A throwing query before the host result counts as a cancel.
        const Session s = fresh();
        beginCameraAttempt(s.root, s.receipt, s.closeRequest, CameraAttemptCancelQuery());
        // Throws an int, which is not a std::exception, so finish has to catch everything. The
        // call is not wrapped here and must return an outcome.
        QCOMPARE(finishCameraAttempt(s.root, s.receipt, []() -> bool { throw 1; }).value("reason").toString(),
                 QString("cancelled"));
    }

    void pendingLeftoverBlocksEverything()
    {
        const Session s = fresh();
        beginCameraAttempt(s.root, s.receipt, s.closeRequest, CameraAttemptCancelQuery());
        // Fails only the rename that gives the outcome its final name. The pending file has been
        // written by then and stays behind, which is the state this test needs.
        EvidenceOutputFile::setFaultForTesting([](EvidenceOutputFile::Operation op, const QByteArray &name, qint64 *) {
            return op == EvidenceOutputFile::Operation::Rename && name.endsWith(".outcome") ? EIO : 0;
        });
        QCOMPARE(codeOfCameraCloseAttempt([&] { failCameraAttempt(s.root, s.receipt, "helper_timeout"); }),
                 QString("camera_attempt_commit_failed_pending_retained"));
        // Removed before the calls below, so their refusals come from the leftover file and not
        // from the fault.
        EvidenceOutputFile::setFaultForTesting(EvidenceOutputFile::FaultFunction());
        QVERIFY(QFile::exists(cameraAttemptPendingPath(s.root, 7)));
        // The same leftover has three codes: begin reports an existing journal, fail and finish
        // report pending or busy, and verify says that it is unverified.
        QCOMPARE(codeOfCameraCloseAttempt([&] { beginCameraAttempt(s.root, s.receipt, s.closeRequest, CameraAttemptCancelQuery()); }),
                 QString("camera_attempt_existing_journal_never_retried"));
        QCOMPARE(codeOfCameraCloseAttempt([&] { failCameraAttempt(s.root, s.receipt, "helper_timeout"); }),
                 QString("camera_attempt_pending_or_busy_never_retried"));
        QCOMPARE(codeOfCameraCloseAttempt([&] { finishCameraAttempt(s.root, s.receipt, CameraAttemptCancelQuery()); }),
                 QString("camera_attempt_pending_or_busy_never_retried"));
        QCOMPARE(codeOfCameraCloseAttempt([&] { verifyCameraAttemptOutcome(s.root, s.receipt, CameraAttemptCancelQuery()); }),
                 QString("camera_attempt_pending_unverified"));
    }

    // kill -9 at each step of a begin or a finish: what stays is under the attempt's own visible
    // names (never a hidden one), it blocks what would repeat a step as the lifecycle says, and
    // the refusal changes no byte.
    void killedCloseLeavesOnlyVisibleBlockingFiles_data()
    {
        QTest::addColumn<bool>("inFinish");
        QTest::addColumn<int>("operation");
        QTest::addColumn<int>("occurrence");
        const struct {
            const char *name;
            EvidenceOutputFile::Operation operation;
        } steps[] = {{"create", EvidenceOutputFile::Operation::Create},
                     {"write", EvidenceOutputFile::Operation::Write},
                     {"flush", EvidenceOutputFile::Operation::Flush},
                     {"rename", EvidenceOutputFile::Operation::Rename},
                     {"folder sync", EvidenceOutputFile::Operation::SyncFolder}};
        // Five rows for begin, which writes a single file, so the first occurrence of each step is
        // enough.
        for (const auto &step : steps)
            QTest::newRow(qPrintable(QStringLiteral("begin at %1").arg(QLatin1String(step.name))))
                << false << int(step.operation) << 1;
        // Finish leaves two new files, the host result and the outcome, so each step is cut at its
        // first and at its second occurrence. That makes ten rows.
        for (int occurrence = 1; occurrence <= 2; ++occurrence)
            for (const auto &step : steps)
                QTest::newRow(qPrintable(QStringLiteral("finish at %1 %2").arg(QLatin1String(step.name)).arg(occurrence)))
                    << true << int(step.operation) << occurrence;
    }

    void killedCloseLeavesOnlyVisibleBlockingFiles()
    {
        QFETCH(bool, inFinish);
        QFETCH(int, operation);
        QFETCH(int, occurrence);
        const Session s = fresh();
        // The intent is made in this process, undisturbed, so that the kill falls inside finish.
        if (inFinish)
            beginCameraAttempt(s.root, s.receipt, s.closeRequest, CameraAttemptCancelQuery());
        // Hidden and system entries are listed too, so a temporary file under a hidden name would
        // be noticed.
        const QStringList before = QDir(s.root).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        QVERIFY2(diedKilled([&] {
                     // SIGKILL cannot be caught and runs no destructors, so the files stay as they
                     // were at that moment. The count and the fault function are set inside the
                     // killed call, so the calls made afterwards in this process run without the
                     // fault.
                     int seen = 0;
                     EvidenceOutputFile::setFaultForTesting([&](EvidenceOutputFile::Operation op, const QByteArray &, qint64 *) {
                         // Counts only operations of the chosen kind. If the wanted occurrence is
                         // never reached, the call ends normally and the check fails with its
                         // message.
                         if (int(op) == operation && ++seen == occurrence)
                             ::raise(SIGKILL);
                         return 0;
                     });
                     if (inFinish)
                         finishCameraAttempt(s.root, s.receipt, CameraAttemptCancelQuery());
                     else
                         beginCameraAttempt(s.root, s.receipt, s.closeRequest, CameraAttemptCancelQuery());
                 }),
                 "the close was not cut off");

        const QStringList allowed{"session-7.native-camera-host-attempt", "session-7.native-camera-host-attempt.partial",
                                  "session-7.native-camera-host-attempt.pending",
                                  "session-7.native-camera-host-attempt.outcome", "session-7.native-camera-host-result",
                                  "session-7.native-camera-host-result.partial"};
        const QStringList after = QDir(s.root).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        QStringList digests;
        for (const QString &name : after) {
            // Skips the session's own files, which were there before. The intent of a finish row
            // was there too, but it is on the allowed list and so gets its digest taken.
            if (before.contains(name) && !allowed.contains(name))
                continue;
            QVERIFY2(allowed.contains(name), qPrintable(name));
            digests << toolCameraCloseAttempt("sha256sum", {s.root + "/" + name});
        }
        const QString again = codeOfCameraCloseAttempt(
            [&] { beginCameraAttempt(s.root, s.receipt, s.closeRequest, CameraAttemptCancelQuery()); });
        // Begin may succeed in one situation: the kill hit a begin before either the partial file
        // or the intent existed. In all other cases one of the two blocking codes is required.
        QVERIFY2(again == "camera_attempt_pending_or_busy_never_retried"
                     || again == "camera_attempt_existing_journal_never_retried"
                     || (!inFinish && !after.contains("session-7.native-camera-host-attempt.partial")
                         && !after.contains("session-7.native-camera-host-attempt") && again.isEmpty()),
                 qPrintable(again));
        // After a refusal the same files are hashed again in the same order, so the two lists can
        // be compared directly. A successful begin has rightly changed the folder and is left out.
        if (!again.isEmpty()) {
            QStringList still;
            for (const QString &name : after)
                if (allowed.contains(name))
                    still << toolCameraCloseAttempt("sha256sum", {s.root + "/" + name});
            QCOMPARE(still, digests);
        }
        // A pending file must not pass for an outcome, even when its content is complete.
        if (after.contains("session-7.native-camera-host-attempt.pending"))
            QCOMPARE(codeOfCameraCloseAttempt([&] { verifyCameraAttemptOutcome(s.root, s.receipt, CameraAttemptCancelQuery()); }),
                     QString("camera_attempt_pending_unverified"));
    }

    void receiptReplacedAfterTheStart()
    {
        const Session s = fresh();
        beginCameraAttempt(s.root, s.receipt, s.closeRequest, CameraAttemptCancelQuery());
        // Differs from the stored receipt in one member. Finish is still called with the old
        // object, so the change can only be noticed by reading the file.
        QJsonObject other = s.receipt;
        other.insert("session_time", 1);
        QVERIFY(QFile::rename(s.receiptPath, s.receiptPath + ".old"));
        writeSessionSidecar(s.receiptPath, other);
        QCOMPARE(codeOfCameraCloseAttempt([&] { finishCameraAttempt(s.root, s.receipt, CameraAttemptCancelQuery()); }),
                 QString("camera_attempt_frozen_receipt_changed"));
        // The refusal comes before anything is written for the outcome.
        QVERIFY(!QFile::exists(cameraAttemptPendingPath(s.root, 7)));
    }

    void racingBeginsLeaveOneIntent()
    {
        // Which thread wins, and how far the other gets, varies with timing, hence several rounds.
        for (int round = 0; round < 5; ++round) {
            const Session s = fresh();
            // Each thread writes its own element, and both are read after the joins, so no lock is
            // needed.
            QString codes[2];
            std::thread a([&] { codes[0] = codeOfCameraCloseAttempt([&] { beginCameraAttempt(s.root, s.receipt, s.closeRequest, CameraAttemptCancelQuery()); }); });
            std::thread b([&] { codes[1] = codeOfCameraCloseAttempt([&] { beginCameraAttempt(s.root, s.receipt, s.closeRequest, CameraAttemptCancelQuery()); }); });
            a.join();
            b.join();
            QCOMPARE(int(codes[0].isEmpty()) + int(codes[1].isEmpty()), 1);
            // One of the strings is empty, so the two joined together are exactly the refusal of
            // the loser, whichever thread that was.
            QCOMPARE(codes[0] + codes[1], QString("camera_attempt_pending_or_busy_never_retried"));
            QCOMPARE(attemptNames(s.root), QStringList{"session-7.native-camera-host-attempt"});
            QVERIFY(!QFile::exists(cameraAttemptPartialPath(s.root, 7)));
            // Throws if the file is not a valid intent for this receipt, so the surviving file is
            // checked for its content and not just its name. The temporary locked file lives until
            // the end of this statement.
            readCameraAttemptIntent(*std::make_unique<LockedEvidenceFile>(cameraAttemptPath(s.root, 7), cameraAttemptFileBound), s.receipt);
        }
    }

    // The other begin publishes its intent after this one looked at the name and before it reserved:
    // this one is refused as a second begin and leaves no reservation behind.
    void anIntentPublishedWhileReservingIsNotRetried()
    {
        const Session s = fresh();
        bool armed = true;
        // A marker that must be replaced: if the fault function never ran, the comparison below
        // fails instead of passing without a race.
        QString otherCode = QStringLiteral("not run");
        EvidenceOutputFile::setFaultForTesting(
            [&](EvidenceOutputFile::Operation operation, const QByteArray &, qint64 *) {
                if (operation == EvidenceOutputFile::Operation::Create && armed) {
                    // Cleared before the inner begin, which comes through this same function with
                    // its own create and would otherwise start yet another begin.
                    armed = false;
                    otherCode = codeOfCameraCloseAttempt([&] { beginCameraAttempt(s.root, s.receipt, s.closeRequest, CameraAttemptCancelQuery()); });
                }
                return 0;
            });
        const QString code = codeOfCameraCloseAttempt([&] { beginCameraAttempt(s.root, s.receipt, s.closeRequest, CameraAttemptCancelQuery()); });
        // The function refers to local variables of this test, so it is removed as soon as the
        // outer begin has returned.
        EvidenceOutputFile::setFaultForTesting(EvidenceOutputFile::FaultFunction());
        QCOMPARE(otherCode, QString());
        QCOMPARE(code, QString("camera_attempt_pending_or_busy_never_retried"));
        // Only the intent of the inner begin is left, and the file is read below to show that the
        // refused begin did not damage it.
        QCOMPARE(attemptNames(s.root), QStringList{"session-7.native-camera-host-attempt"});
        QVERIFY(!QFile::exists(cameraAttemptPartialPath(s.root, 7)));
        readCameraAttemptIntent(*std::make_unique<LockedEvidenceFile>(cameraAttemptPath(s.root, 7), cameraAttemptFileBound), s.receipt);
    }

    void intentChangedIsRefused()
    {
        const Session s = fresh();
        beginCameraAttempt(s.root, s.receipt, s.closeRequest, CameraAttemptCancelQuery());
        QJsonObject intent = readSessionSidecar(cameraAttemptPath(s.root, 7));
        intent.insert("professional_ready", true);
        QVERIFY(QFile::remove(cameraAttemptPath(s.root, 7)));
        // Written back through the normal sidecar writer, so the file can be decrypted and read.
        // The refusal must come from comparing its content with what the intent should be.
        writeSessionSidecar(cameraAttemptPath(s.root, 7), intent);
        QCOMPARE(codeOfCameraCloseAttempt([&] { finishCameraAttempt(s.root, s.receipt, CameraAttemptCancelQuery()); }),
                 QString("camera_attempt_intent_mismatch"));
    }
};

QTEST_GUILESS_MAIN(tst_CameraCloseAttempt)
#include "tst_CameraCloseAttempt.moc"
