// The camera close job: its start rules, the wait for the helper's receipt, and its worker's life.
#include "CameraCloseFixture.h"

#include "camera/evidence/CameraArtifactSeal.h"
#include "camera/evidence/CameraCloseAttempt.h"
#include "camera/evidence/CameraHelperOutputs.h"
#include "camera/evidence/NativeCameraCloseJob.h"
#include "next/handoff/SessionSidecar.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include "tests/runner/TestMetaTypes.h"

using namespace CameraCloseFixture;

namespace {

using MutationNativeCameraCloseJob = std::function<void(QJsonObject &)>;

// wait() runs the event loop until another emission arrives, so it can return false although a
// signal was recorded earlier; the isEmpty() test keeps that one. Taking the entry out leaves the
// spy empty for the next run or for a count. A timeout gives an empty object, which fails the
// caller's comparison.
QJsonObject finishedResult(QSignalSpy &spy, int timeoutMs = 30000)
{
    if (!spy.wait(timeoutMs) && spy.isEmpty())
        return QJsonObject();
    return spy.takeFirst().at(0).toJsonObject();
}

}


// Most tests follow one path: write a session, start a job on it, and let the spy's wait run the
// event loop until finished arrives. Sessions made with Options{6, 5, true, false} have no
// recording receipt yet, so the job has something to wait for.
class tst_NativeCameraCloseJob : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    int m_next = 1;

    // A new numbered root for each call keeps the attempt files apart, so several tests can use
    // session 7 without meeting one another's attempts.
    Session fresh(const Options &options = Options(), int sessionId = 7)
    {
        const QString root = m_dir.filePath(QString::number(m_next++));
        QDir().mkpath(root);
        return write(root, sessionId, options);
    }

private slots:
    // Set before any job or session exists, so that a worker thread never reads the environment
    // while it is being changed.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        qputenv("KESTRILON_DATA_DIR", m_dir.filePath("data").toUtf8());
        qputenv("KESTRILON_KEY_DIR", m_dir.filePath("keys").toUtf8());
    }

    // The time limit may be 1 to 60000 ms, both ends included. The receipt rows use a valid limit
    // of 100, so only the session id can be the cause of their refusal.
    void startRefusals_data()
    {
        QTest::addColumn<MutationNativeCameraCloseJob>("receiptEdit");
        QTest::addColumn<int>("timeoutMs");
        QTest::addColumn<bool>("started");
        // Declared as the std::function type on purpose: the << operator needs the exact type of
        // the column, and a bare lambda has a type of its own. The other rows wrap their lambdas
        // for the same reason.
        const MutationNativeCameraCloseJob none = [](QJsonObject &) {};
        QTest::newRow("timeout 1") << none << 1 << true;
        QTest::newRow("timeout 60000") << none << 60000 << true;
        QTest::newRow("timeout 0") << none << 0 << false;
        QTest::newRow("timeout 60001") << none << 60001 << false;
        QTest::newRow("session 7.5") << MutationNativeCameraCloseJob([](QJsonObject &r) { r.insert("session_id", 7.5); }) << 100 << false;
        QTest::newRow("session \"7\"") << MutationNativeCameraCloseJob([](QJsonObject &r) { r.insert("session_id", "7"); }) << 100 << false;
        QTest::newRow("session 0") << MutationNativeCameraCloseJob([](QJsonObject &r) { r.insert("session_id", 0); }) << 100 << false;
        QTest::newRow("session -2") << MutationNativeCameraCloseJob([](QJsonObject &r) { r.insert("session_id", -2); }) << 100 << false;
        // 2^31 is one more than the largest 32-bit int, so a whole positive number can still be
        // too large for an id.
        QTest::newRow("session 2^31") << MutationNativeCameraCloseJob([](QJsonObject &r) { r.insert("session_id", 2147483648.0); }) << 100 << false;
    }

    // A refused start shows in the return value alone and must leave no trace: the job is not
    // running and no attempt file exists for the session.
    void startRefusals()
    {
        QFETCH(MutationNativeCameraCloseJob, receiptEdit);
        QFETCH(int, timeoutMs);
        QFETCH(bool, started);
        const Session s = fresh(Options{6, 5, true, false});
        QJsonObject receipt = s.receipt;
        receiptEdit(receipt);
        NativeCameraCloseJob job;
        QSignalSpy spy(&job, &NativeCameraCloseJob::finished);
        QCOMPARE(job.start(s.root, receipt, s.closeRequest, timeoutMs), started);
        QCOMPARE(job.isRunning(), started);
        if (started) {
            // Cancelling keeps the accepted rows from sitting out their time limit. With a limit
            // of 1 ms the timeout may come first, so only the status is compared and not the
            // reason.
            job.requestCancel();
            QCOMPARE(finishedResult(spy).value("status").toString(), QString("failed_candidate_preservation"));
            QVERIFY(!job.isRunning());
        } else {
            QVERIFY(!QFile::exists(cameraAttemptPath(s.root, 7)));
        }
    }

    // Follows a complete session to its end and checks that the signal, job.result() and the
    // outcome verified from disk are all the same object.
    void completesAClosedSession()
    {
        const Session s = fresh();
        NativeCameraCloseJob job;
        QSignalSpy spy(&job, &NativeCameraCloseJob::finished);
        QVERIFY(job.start(s.root, s.receipt, s.closeRequest, 45000));
        // A second start is refused while the first is still running, and the running job is not
        // disturbed by it.
        QVERIFY(!job.start(s.root, s.receipt, s.closeRequest, 45000));
        const QJsonObject result = finishedResult(spy);
        QCOMPARE(result.value("status").toString(), QString("completed_candidate_preservation"));
        QCOMPARE(job.result(), result);
        QCOMPARE(verifyCameraAttemptOutcome(s.root, s.receipt, CameraAttemptCancelQuery()), result);
        // Keeps the event loop running a little longer, so that a second finished signal would be
        // delivered. The first one was taken out of the spy, so a count of 0 means it was emitted
        // once.
        QTest::qWait(120);
        QCOMPARE(spy.count(), 0);
        // The same id never again, also once finished; another id is welcome.
        QVERIFY(!job.start(s.root, s.receipt, s.closeRequest, 45000));
        // The second session has its own id and root but uses the same job object, which shows
        // that a finished job can be started again.
        const Session t = fresh(Options(), 8);
        QVERIFY(job.start(t.root, t.receipt, t.closeRequest, 45000));
        QCOMPARE(finishedResult(spy).value("status").toString(), QString("completed_candidate_preservation"));
    }

    void waitsForTheReceipt()
    {
        const Session s = fresh(Options{6, 5, true, false});
        NativeCameraCloseJob job;
        QSignalSpy spy(&job, &NativeCameraCloseJob::finished);
        QVERIFY(job.start(s.root, s.receipt, s.closeRequest, 20000));
        // Long enough to see that the job neither fails nor finishes while the receipt is absent.
        QTest::qWait(300);
        QVERIFY(job.isRunning());
        // Nothing tells the job about the new file; it has to find the receipt by looking again.
        writeFile(mediaPaths(s).at(3), QJsonDocument(recordingReceipt(s.context, 5)).toJson());
        QCOMPARE(finishedResult(spy).value("status").toString(), QString("completed_candidate_preservation"));
    }

    // checkCameraCloseRequest refuses a request with this flag set, but start() accepts it: the
    // failure is recorded as the outcome of the attempt. No receipt is present, so the job cannot
    // be waiting for one.
    void clockFailedEndsAtOnce()
    {
        const Session s = fresh(Options{6, 5, true, false});
        QJsonObject request = s.closeRequest;
        request.insert("camera_clock_failed", true);
        NativeCameraCloseJob job;
        QSignalSpy spy(&job, &NativeCameraCloseJob::finished);
        QElapsedTimer timer;
        timer.start();
        QVERIFY(job.start(s.root, s.receipt, request, 60000));
        const QJsonObject result = finishedResult(spy);
        QCOMPARE(result.value("reason").toString(), QString("helper_failed"));
        QVERIFY(timer.elapsed() < 60000); // before its time limit ran out
    }

    // The base receipt is a good one for session 7, and each of the first four rows spoils one
    // member of it. The last row is not complete JSON.
    void badReceiptEndsTheWait_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QJsonObject receipt = recordingReceipt(context(preparedSession(7)), 5);
        QJsonObject failed = receipt;
        failed.insert("state", "failed");
        QJsonObject other = receipt;
        other.insert("contract", "kestrilon-camera-recording-2.0.0");
        QJsonObject session = receipt;
        session.insert("session_id", 8);
        QTest::newRow("failed state") << QJsonDocument(failed).toJson();
        QTest::newRow("other contract") << QJsonDocument(other).toJson();
        QTest::newRow("other session") << QJsonDocument(session).toJson();
        // The number is changed in the text, and Compact is needed for that: the indented form
        // puts a space after the colon, so the search would find nothing and the receipt would
        // stay valid.
        QTest::newRow("fraction in frames") << QJsonDocument(receipt).toJson(QJsonDocument::Compact).replace("\"frames_recorded\":5", "\"frames_recorded\":5.5");
        QTest::newRow("not json") << QByteArray("{");
    }

    // The file is there before the start and the limit is 60 s, so helper_failed means that the
    // receipt was read and rejected, not that time ran out.
    void badReceiptEndsTheWait()
    {
        QFETCH(QByteArray, bytes);
        const Session s = fresh(Options{6, 5, true, false});
        writeFile(mediaPaths(s).at(3), bytes);
        NativeCameraCloseJob job;
        QSignalSpy spy(&job, &NativeCameraCloseJob::finished);
        QVERIFY(job.start(s.root, s.receipt, s.closeRequest, 60000));
        QCOMPARE(finishedResult(spy).value("reason").toString(), QString("helper_failed"));
    }

    // Two receipts that are treated as not ready instead of bad: one is locked and the other too
    // large. Both end in helper_timeout, which is why the limit is as short as 400 ms.
    void heldOrOversizedReceiptTimesOut()
    {
        const Session s = fresh(Options{6, 5, true, false});
        writeFile(mediaPaths(s).at(3), QJsonDocument(recordingReceipt(s.context, 5)).toJson());
        // Its writer still holds it.
        const int fd = ::open(QFile::encodeName(mediaPaths(s).at(3)).constData(), O_RDONLY | O_CLOEXEC);
        QVERIFY(fd >= 0);
        // A flock belongs to the open file description, so it also conflicts with a separate open
        // in this same process. An exclusive lock may be taken on a read-only descriptor. It must
        // be held until the result is in, or the job would find a good receipt.
        QCOMPARE(::flock(fd, LOCK_EX), 0);
        NativeCameraCloseJob job;
        QSignalSpy spy(&job, &NativeCameraCloseJob::finished);
        QVERIFY(job.start(s.root, s.receipt, s.closeRequest, 400));
        QCOMPARE(finishedResult(spy).value("reason").toString(), QString("helper_timeout"));
        ::close(fd);

        const Session t = fresh(Options{6, 5, true, false});
        // 65537 is 64 KiB plus one byte.
        writeFile(mediaPaths(t).at(3), QByteArray(65537, ' '));
        NativeCameraCloseJob second;
        QSignalSpy secondSpy(&second, &NativeCameraCloseJob::finished);
        QVERIFY(second.start(t.root, t.receipt, t.closeRequest, 400));
        QCOMPARE(finishedResult(secondSpy).value("reason").toString(), QString("helper_timeout"));
    }

    void cancelDuringTheWait()
    {
        const Session s = fresh(Options{6, 5, true, false});
        NativeCameraCloseJob job;
        QSignalSpy spy(&job, &NativeCameraCloseJob::finished);
        QVERIFY(job.start(s.root, s.receipt, s.closeRequest, 60000));
        // Gives the worker time to get into its wait, so that the cancel interrupts that and not
        // the start.
        QTest::qWait(100);
        QElapsedTimer timer;
        timer.start();
        job.requestCancel();
        const QJsonObject result = finishedResult(spy);
        QCOMPARE(result.value("reason").toString(), QString("cancelled"));
        QVERIFY(timer.elapsed() < 60000); // before its time limit ran out
        // A cancelled attempt is also committed to disk, and reading it back gives the same record
        // as the signal.
        QCOMPARE(verifyCameraAttemptOutcome(s.root, s.receipt, CameraAttemptCancelQuery()), result);
    }

    // The session is complete and could be preserved, but an attempt has already been begun. The
    // job still starts, then reports the fixed observation record for the session instead of
    // taking the attempt over.
    void existingAttemptGivesTheObservation()
    {
        const Session s = fresh();
        beginCameraAttempt(s.root, s.receipt, s.closeRequest, CameraAttemptCancelQuery());
        NativeCameraCloseJob job;
        QSignalSpy spy(&job, &NativeCameraCloseJob::finished);
        QVERIFY(job.start(s.root, s.receipt, s.closeRequest, 45000));
        const QJsonObject result = finishedResult(spy);
        QCOMPARE(result, NativeCameraCloseJob::observationRecord(7));
        QCOMPARE(result.value("code").toString(), QString("camera_close_attempt_unavailable_preserve_files"));
    }

    void destroyedWhileWaiting()
    {
        const Session s = fresh(Options{6, 5, true, false});
        {
            // Held by pointer so that the job can be destroyed at a chosen moment while the spy is
            // still there to count signals.
            auto job = std::make_unique<NativeCameraCloseJob>();
            QSignalSpy spy(job.get(), &NativeCameraCloseJob::finished);
            QVERIFY(job->start(s.root, s.receipt, s.closeRequest, 60000));
            QTest::qWait(100);
            // Destruction has to cancel the wait and join the worker; otherwise it would last up
            // to the 60 s limit. No finished signal may be emitted on the way.
            job.reset();
            QCOMPARE(spy.count(), 0);
        }
        // The worker was joined: its outcome is committed by the time the job is gone.
        QCOMPARE(verifyCameraAttemptOutcome(s.root, s.receipt, CameraAttemptCancelQuery()).value("reason").toString(),
                 QString("cancelled"));
    }

    // The handler deletes the sender during its own signal, so the job may not touch its members
    // once finished has been emitted.
    void destroyedFromItsOwnHandler()
    {
        const Session s = fresh(Options{6, 5, true, false});
        QJsonObject request = s.closeRequest;
        request.insert("camera_clock_failed", true);
        auto *job = new NativeCameraCloseJob;
        QJsonObject seen;
        connect(job, &NativeCameraCloseJob::finished, job, [&seen, job](const QJsonObject &result) {
            // Copied before the delete, because result is a reference and might not outlive the
            // job.
            seen = result;
            delete job;
        });
        QVERIFY(job->start(s.root, s.receipt, request, 1000));
        // Runs the event loop until the handler has been called. It looks at seen and not at job,
        // which is gone by then.
        QTRY_VERIFY_WITH_TIMEOUT(!seen.isEmpty(), 20000);
        QCOMPARE(seen.value("reason").toString(), QString("helper_failed"));
    }

    // The hook reports that no thread could be started. start() must then undo its preparations:
    // not running, no attempt file and the id still free.
    void refusedThreadStart()
    {
        const Session s = fresh(Options{6, 5, true, false});
        NativeCameraCloseJob job;
        job.setThreadStartForTesting([](std::thread &, std::function<void()>) { return false; });
        QVERIFY(!job.start(s.root, s.receipt, s.closeRequest, 100));
        QVERIFY(!job.isRunning());
        QVERIFY(!QFile::exists(cameraAttemptPath(s.root, 7)));
        // The id was not recorded: a working start takes it.
        job.setThreadStartForTesting(EvidenceWorkerThread::ThreadStart());
        QSignalSpy spy(&job, &NativeCameraCloseJob::finished);
        QVERIFY(job.start(s.root, s.receipt, s.closeRequest, 100));
        // With no receipt and a limit of 100 ms, a timeout is the proof that a worker really ran
        // this time.
        QCOMPARE(finishedResult(spy).value("reason").toString(), QString("helper_timeout"));
    }

    void startFromAnotherThreadIsRefused()
    {
        const Session s = fresh(Options{6, 5, true, false});
        NativeCameraCloseJob job;
        // Begins as true so that the test cannot pass unless start() really returned false. The
        // join comes before the read, which makes the other thread's write visible without a lock.
        bool started = true;
        std::thread other([&] { started = job.start(s.root, s.receipt, s.closeRequest, 100); });
        other.join();
        QVERIFY(!started);
    }
};

// The QCoreApplication made here supplies the event loop on which spy.wait() and qWait() depend.
QTEST_GUILESS_MAIN(tst_NativeCameraCloseJob)
#include "tst_NativeCameraCloseJob.moc"
