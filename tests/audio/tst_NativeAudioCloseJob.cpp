/*
 * Closes room audio recordings in the background through NativeAudioCloseJob and checks which
 * completion arrives and which files remain. A job takes a ticket in start, runs the close on a
 * worker thread and delivers the completion later from the event loop, so the tests have to keep
 * that loop turning. CloseWindowHarness plays the window that waits for the job, and
 * GateNativeAudioCloseJob holds the worker back so that a test can act before the close body runs.
 * Each recording gets its own session number and directory, because a session is closed only once.
 */
#include "audio/AudioCloseAttempt.h"
#include "audio/AudioCloseOutcome.h"
#include "audio/NativeAudioCloseJob.h"

#include "evidence/KestrilonNextError.h"
#include "next/handoff/SessionSidecar.h"

#include "AudioTestSupport.h"
#include "RoomAudioCloseFixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace AudioTestSupport;
using namespace RoomAudioCloseFixture;

namespace {

const QString finishingText = QStringLiteral(
    "Room audio preservation is finishing in the background. Keep all session files; no complete recording is "
    "certified yet.");

// What the examination window does with its one close job (its items 1 to 6), without widgets:
// the modal progress dialog becomes an event loop that runs while the job does.
class CloseWindowHarness : public QObject
{
public:
    // A child of the harness, so QObject deletes it; tests reach it directly to set a thread start
    // or attach a spy.
    NativeAudioCloseJob *job;
    // The session of the latest start attempt, 0 before the first. It filters incoming completions
    // and stops finalise from starting the same session twice.
    int lastStarted = 0;
    // The completion received for lastStarted. It is cleared when another session starts and when
    // finalise accepts it, but it stays after a refusal.
    NativeAudioCloseCompletionPtr kept;
    // The completion finalise accepted, held for the test to inspect after the job has released
    // it.
    NativeAudioCloseCompletionPtr examined;
    // Works once: finalise acts on it in its first pass through the wait loop and clears it.
    bool leavePendingWhileWaiting = false;

    CloseWindowHarness()
        : job(new NativeAudioCloseJob(this))
    {
        connect(job, &NativeAudioCloseJob::finishedWithEvidence, this,
                [this](const NativeAudioCloseCompletionPtr &completion) {
                    // A result without a session number reads as 0, which cannot match a session
                    // that was started, since the job takes positive numbers.
                    if (completion->result.value("session_id").toInt(0) == lastStarted)
                        kept = completion;
                });
    }

    // The job is deleted afterwards, by the QObject base, and its destructor waits for the worker.
    // The cancel is therefore requested before that wait begins.
    ~CloseWindowHarness() override { job->requestCancel(); }

    // An empty text means the window may go on, either because the close completed or because no
    // room audio was required. Any other text is the reason it may not.
    QString finalise(const NativeAudioCloseTicket &ticket)
    {
        // Compared with a JSON true, so a missing key or a value of another type counts as not
        // required.
        if (ticket.session.value("room_audio_required") != QJsonValue(true))
            return QString();
        const int id = ticket.session.value("session_id").toInt();
        // A repeated call for the same session does not start it again; it waits for the running
        // job or looks at what was kept. That also holds after a refused start, where the next
        // call ends as incomplete.
        if (id != lastStarted) {
            lastStarted = id;
            kept.reset();
            if (!job->start(ticket))
                return QStringLiteral("Audio close attempt did not start");
        }
        bool accepted = true;
        QElapsedTimer waited;
        waited.start();
        // The job counts as running until its completion is delivered, and delivery needs
        // processEvents in this thread. When the loop ends, the lambda above has therefore already
        // set kept.
        while (job->isRunning()) {
            if (leavePendingWhileWaiting) {
                // "Leave pending": the dialog ends without being accepted.
                job->requestCancel();
                accepted = false;
                leavePendingWhileWaiting = false;
            }
            if (waited.elapsed() > 60000)
                return QStringLiteral("harness timeout");
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        // Checked before kept is looked at, so a cancelled completion remains there for the caller
        // to read.
        if (!accepted)
            return QStringLiteral("Audio close is incomplete");
        // Each part is needed: failed, cancelled and observation results also arrive as
        // completions, but without evidence leases or without the completed status.
        if (!kept || kept->evidenceLeases.empty() || kept->result.value("session_id").toInt(0) != id
            || kept->result.value("status") != QJsonValue("completed_result_preservation"))
            return QStringLiteral("Audio close is incomplete");
        // The shared pointer is copied first, so the completion outlives both the release by the
        // job and the reset of kept.
        examined = kept;
        job->releaseCompletion(kept);
        kept.reset();
        return QString();
    }

    QString openAudioSetup() const { return job->isRunning() ? finishingText : QString(); }
};

// A worker start that waits for the test before the close body runs.
struct GateNativeAudioCloseJob
{
    // Guards open. The worker uses this object through a captured pointer, so a gate has to
    // outlive the job; tests declare it first, which destroys it last.
    std::mutex mutex;
    std::condition_variable cv;
    bool open = false;

    void release()
    {
        // Setting open under the mutex closes the gap between the worker's check and its wait, in
        // which a notification would be lost.
        std::lock_guard<std::mutex> lock(mutex);
        open = true;
        cv.notify_all();
    }

    // Returns a function that starts a real thread but parks it at the gate. Its true result tells
    // the job that a worker exists, even though the close body has not begun.
    NativeAudioCloseJob::ThreadStart start()
    {
        return [this](std::thread &thread, std::function<void()> body) {
            thread = std::thread([this, body = std::move(body)] {
                std::unique_lock<std::mutex> lock(mutex);
                // The predicate covers a gate opened before the worker got here as well as
                // spurious wake-ups.
                cv.wait(lock, [this] { return open; });
                // Unlocked before the body, so that the whole close does not run with the gate's
                // mutex held.
                lock.unlock();
                body();
            });
            return true;
        };
    }
};

}

class tst_NativeAudioCloseJob : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Raised before use, so the first session is 1101. Distinct numbers keep recordings apart
    // although they share the data and key directories.
    int m_session = 1100;

    Recording recording(int version = 6, const Options &options = Options())
    {
        const int id = ++m_session;
        const QString root = m_dir.filePath(QStringLiteral("root-%1").arg(id));
        QDir().mkpath(root);
        return record(root, preparedSession(id, version), options);
    }

    static QString file(const Recording &r, const char *suffix) { return r.receiptPath + QLatin1String(suffix); }

    static QString reasonOf(const NativeAudioCloseCompletionPtr &c) { return c->result.value("reason").toString(); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // Set before the first recording is made, so that data and keys land in the temporary
        // directory.
        qputenv("KESTRILON_DATA_DIR", m_dir.filePath("data").toUtf8());
        qputenv("KESTRILON_KEY_DIR", m_dir.filePath("keys").toUtf8());
    }

    void completedCloseThroughTheWindow()
    {
        const Recording r = recording();
        CloseWindowHarness window;
        // Attached before finalise, which runs the event loop itself; a spy created later would
        // miss the signal.
        QSignalSpy finished(window.job, &NativeAudioCloseJob::finished);
        QCOMPARE(window.finalise(r.ticket), QString());
        QCOMPARE(finished.count(), 1);
        QVERIFY(window.examined);
        // The delivered result has to be the very document that the close left on disk.
        QCOMPARE(window.examined->result, readSessionSidecar(file(r, ".audio-close-outcome")));
        QCOMPARE(int(window.examined->evidenceLeases.size()), 6);
        QVERIFY(!window.job->isRunning());
        // The released completion stays usable for whoever still holds it.
        for (const auto &lease : window.examined->evidenceLeases)
            lease->verifyIdentity();
        QCOMPARE(window.openAudioSetup(), QString());
    }

    void refusedStarts_data()
    {
        QTest::addColumn<QJsonValue>("sessionId");
        // Undefined makes the test remove the key; the other rows replace the number with
        // something that is not a positive whole number.
        QTest::newRow("missing") << QJsonValue(QJsonValue::Undefined);
        QTest::newRow("text") << QJsonValue("7");
        QTest::newRow("zero") << QJsonValue(0);
        QTest::newRow("negative") << QJsonValue(-3);
        QTest::newRow("3.5") << QJsonValue(3.5);
    }

    void refusedStarts()
    {
        QFETCH(QJsonValue, sessionId);
        Recording r = recording(4);
        if (sessionId.isUndefined())
            r.ticket.session.remove("session_id");
        else
            r.ticket.session.insert("session_id", sessionId);
        NativeAudioCloseJob job;
        QVERIFY(!job.start(r.ticket));
        QVERIFY(!job.isRunning());
        // The empty suffix is the receipt itself. Only the files from before the close are there,
        // so a refused start has written nothing.
        QCOMPARE(closeFileSuffixes(r), QStringList({"", ".audio-intent"}));
    }

    // The user's check: the same job refuses the session again; a new job delivers the observation
    // document; no file changes.
    void aSessionIsClosedOnce()
    {
        const Recording r = recording();
        NativeAudioCloseJob job;
        QSignalSpy delivered(&job, &NativeAudioCloseJob::finishedWithEvidence);
        QVERIFY(job.start(r.ticket));
        // The close has not been delivered yet, so the job is busy whatever the ticket says.
        QVERIFY(!job.start(r.ticket)); // busy
        QTRY_COMPARE_WITH_TIMEOUT(delivered.count(), 1, 60000);
        const auto completion = delivered.at(0).at(0).value<NativeAudioCloseCompletionPtr>();
        QCOMPARE(completion->result.value("status").toString(), QStringLiteral("completed_result_preservation"));
        QVERIFY(!job.start(r.ticket)); // started before
        QVERIFY(job.releaseCompletion(completion));
        QVERIFY(!job.start(r.ticket)); // still, after the release

        // Hashes by suffix. The list of suffixes is read again for the second map, so a file that
        // was added or removed shows up as well as one that changed.
        QMap<QString, QString> before;
        for (const QString &suffix : closeFileSuffixes(r))
            before.insert(suffix, sha256sumOf(r.receiptPath + suffix));
        // A new job has no memory of the session, so start succeeds. That the session was already
        // closed shows only in the delivered completion.
        NativeAudioCloseJob second;
        QSignalSpy secondDelivered(&second, &NativeAudioCloseJob::finishedWithEvidence);
        QVERIFY(second.start(r.ticket));
        QTRY_COMPARE_WITH_TIMEOUT(secondDelivered.count(), 1, 60000);
        const auto observation = secondDelivered.at(0).at(0).value<NativeAudioCloseCompletionPtr>();
        // The observation document is built from the session number alone and so says nothing
        // about what the first close achieved.
        QCOMPARE(observation->result, NativeAudioCloseJob::observationDocument(r.session.value("session_id").toInt()));
        QCOMPARE(observation->result.value("code").toString(),
                 QStringLiteral("audio_close_attempt_unavailable_preserve_files"));
        QVERIFY(observation->evidenceLeases.empty());
        QMap<QString, QString> after;
        for (const QString &suffix : closeFileSuffixes(r))
            after.insert(suffix, sha256sumOf(r.receiptPath + suffix));
        QCOMPARE(after, before);
    }

    void startWhilePublishedButNotDelivered()
    {
        const Recording first = recording(4);
        const Recording second = recording(4);
        NativeAudioCloseJob job;
        // The body runs at once, so the close is published before start returns.
        job.setThreadStartForTesting([](std::thread &, std::function<void()> body) {
            // Runs in the calling thread and leaves the std::thread empty, so the job must cope
            // with a worker that has nothing to join.
            body();
            return true;
        });
        QSignalSpy delivered(&job, &NativeAudioCloseJob::finishedWithEvidence);
        QVERIFY(job.start(first.ticket));
        // The close is done but no events have been processed, so the job still counts as running
        // and refuses even a different session.
        QVERIFY(job.isRunning());
        QVERIFY(!job.start(second.ticket));
        QTRY_COMPARE_WITH_TIMEOUT(delivered.count(), 1, 10000);
        const auto old = delivered.at(0).at(0).value<NativeAudioCloseCompletionPtr>();
        QVERIFY(!job.isRunning());
        // After delivery a new session may start, released or not; the old state is dropped.
        QVERIFY(job.start(second.ticket));
        // Starting the second session made the job forget the first completion. The pointer held
        // here still keeps that completion readable, as the last check shows.
        QVERIFY(!job.releaseCompletion(old));
        QTRY_COMPARE_WITH_TIMEOUT(delivered.count(), 2, 10000);
        QCOMPARE(old->result.value("status").toString(), QStringLiteral("completed_result_preservation"));
    }

    void threadStartFailure()
    {
        const Recording r = recording();
        NativeAudioCloseJob job;
        job.setThreadStartForTesting([](std::thread &, std::function<void()>) { return false; });
        QSignalSpy delivered(&job, &NativeAudioCloseJob::finishedWithEvidence);
        // Start returns true although no thread came up: the failure is reported later through the
        // same signal as a result, and the job counts as running until then.
        QVERIFY(job.start(r.ticket));
        QVERIFY(job.isRunning());
        QTRY_COMPARE_WITH_TIMEOUT(delivered.count(), 1, 10000);
        const auto c = delivered.at(0).at(0).value<NativeAudioCloseCompletionPtr>();
        QCOMPARE(reasonOf(c), QStringLiteral("thread_start_failed"));
        QVERIFY(c->evidenceLeases.empty());
        // The failure is also recorded on disk as an outcome, while no audio result is written.
        QCOMPARE(readSessionSidecar(file(r, ".audio-close-outcome")), c->result);
        QVERIFY(!QFileInfo::exists(file(r, ".audio-result")));
    }

    // The thread does not start and the failed outcome cannot be written either.
    void threadStartFailureWithoutAnOutcome()
    {
        const Recording r = recording();
        NativeAudioCloseJob job;
        const QString pending = file(r, ".audio-close-pending");
        job.setThreadStartForTesting([pending](std::thread &, std::function<void()>) {
            // Planted from inside the thread start, so the file appears when start is already
            // under way and the failed outcome finds its pending name taken.
            writeFile(pending, "left by a crashed close");
            return false;
        });
        QSignalSpy delivered(&job, &NativeAudioCloseJob::finishedWithEvidence);
        QVERIFY(job.start(r.ticket));
        QTRY_COMPARE_WITH_TIMEOUT(delivered.count(), 1, 10000);
        QCOMPARE(delivered.at(0).at(0).value<NativeAudioCloseCompletionPtr>()->result.value("code").toString(),
                 QStringLiteral("audio_close_attempt_unavailable_preserve_files"));
        // The foreign file must keep its content: the job may neither overwrite it nor clear it
        // away.
        QCOMPARE(readAll(pending), QByteArray("left by a crashed close"));
    }

    void beginFailureDeliversTheObservation()
    {
        const Recording r = recording(5);
        // A result file that is already there prevents the close from beginning. The job then
        // delivers the observation document and leaves no close intent behind.
        writeFile(file(r, ".audio-result"), "x");
        NativeAudioCloseJob job;
        QSignalSpy delivered(&job, &NativeAudioCloseJob::finishedWithEvidence);
        QVERIFY(job.start(r.ticket));
        QTRY_COMPARE_WITH_TIMEOUT(delivered.count(), 1, 10000);
        const auto c = delivered.at(0).at(0).value<NativeAudioCloseCompletionPtr>();
        QCOMPARE(c->result, NativeAudioCloseJob::observationDocument(r.session.value("session_id").toInt()));
        QCOMPARE(c->result.size(), 9);
        QVERIFY(!QFileInfo::exists(file(r, ".audio-close-intent")));
    }

    void cancelDuringTheClose()
    {
        const Recording r = recording();
        GateNativeAudioCloseJob gate;
        NativeAudioCloseJob job;
        job.setThreadStartForTesting(gate.start());
        QSignalSpy delivered(&job, &NativeAudioCloseJob::finishedWithEvidence);
        QVERIFY(job.start(r.ticket));
        // Requested while the worker is parked at the gate, so the close body finds the cancel
        // already set and the outcome does not depend on timing.
        job.requestCancel();
        gate.release();
        QTRY_COMPARE_WITH_TIMEOUT(delivered.count(), 1, 60000);
        const auto c = delivered.at(0).at(0).value<NativeAudioCloseCompletionPtr>();
        QCOMPARE(reasonOf(c), QStringLiteral("cancelled"));
        QVERIFY(c->evidenceLeases.empty());
        // A cancelled close still leaves an outcome that passes verification, with an empty object
        // and no leases given, and it equals what was delivered.
        QCOMPARE(verifyAudioCloseOutcome(r.root, r.session, QJsonObject(), {}), c->result);
    }

    void leavePendingLeavesTheFinalisationIncomplete()
    {
        const Recording r = recording();
        GateNativeAudioCloseJob gate;
        CloseWindowHarness window;
        window.job->setThreadStartForTesting(gate.start());
        window.leavePendingWhileWaiting = true;
        // Finalise blocks this thread in its wait loop, so another one has to open the gate. The
        // 100 ms give the loop's first pass time to request the cancel before the close body runs.
        std::thread opener([&gate] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            gate.release();
        });
        QCOMPARE(window.finalise(r.ticket), QStringLiteral("Audio close is incomplete"));
        opener.join();
        // Finalise returned before accepting the completion, so it is still in kept and tells why
        // the close is incomplete.
        QVERIFY(window.kept);
        QCOMPARE(reasonOf(window.kept), QStringLiteral("cancelled"));
    }

    void windowRefusesOtherWorkWhileRunning()
    {
        const Recording r = recording(4);
        GateNativeAudioCloseJob gate;
        CloseWindowHarness window;
        window.job->setThreadStartForTesting(gate.start());
        // Started directly and not through finalise, which would wait until the job is done and
        // leave no moment to ask for the audio setup.
        QVERIFY(window.job->start(r.ticket));
        QVERIFY(window.job->isRunning());
        QCOMPARE(window.openAudioSetup(), finishingText);
        gate.release();
        QTRY_VERIFY_WITH_TIMEOUT(!window.job->isRunning(), 60000);
        QCOMPARE(window.openAudioSetup(), QString());
    }

    void releaseRules()
    {
        const Recording r = recording(4);
        GateNativeAudioCloseJob gate;
        NativeAudioCloseJob job;
        job.setThreadStartForTesting(gate.start());
        QSignalSpy delivered(&job, &NativeAudioCloseJob::finishedWithEvidence);
        // With nothing delivered, a null pointer must not count as a match for the job's own empty
        // state.
        QVERIFY(!job.releaseCompletion(NativeAudioCloseCompletionPtr()));
        QVERIFY(job.start(r.ticket));
        QVERIFY(!job.releaseCompletion(NativeAudioCloseCompletionPtr())); // before delivery
        gate.release();
        QTRY_COMPARE_WITH_TIMEOUT(delivered.count(), 1, 60000);
        const auto c = delivered.at(0).at(0).value<NativeAudioCloseCompletionPtr>();
        // The copy has equal content but another address: release goes by the object that was
        // delivered, not by what it says.
        QVERIFY(!job.releaseCompletion(std::make_shared<const NativeAudioCloseCompletion>(*c))); // another object
        QVERIFY(job.releaseCompletion(c));
        QVERIFY(!job.releaseCompletion(c)); // already released
        QVERIFY(!job.isRunning());
        QCOMPARE(c->result.value("status").toString(), QStringLiteral("completed_result_preservation"));
        // The release ends the job's hold on the completion, not the leases, which live as long as
        // the pointer held here.
        for (const auto &lease : c->evidenceLeases)
            lease->verifyIdentity();
    }

    // Exit during a close: the destructor cancels and waits for the worker, which commits a failed
    // outcome; nothing is delivered.
    void destroyedWhileTheWorkerRuns()
    {
        const Recording r = recording();
        GateNativeAudioCloseJob gate;
        auto *job = new NativeAudioCloseJob;
        job->setThreadStartForTesting(gate.start());
        QSignalSpy delivered(job, &NativeAudioCloseJob::finishedWithEvidence);
        QSignalSpy finished(job, &NativeAudioCloseJob::finished);
        QVERIFY(job->start(r.ticket));
        // Delete blocks this thread until the worker ends, so the gate is opened from another
        // thread. The 200 ms let the destructor set the cancel first; otherwise the close could
        // complete and the reason below would differ.
        std::thread opener([&gate] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            gate.release();
        });
        delete job;
        opener.join();
        // Gives a delivery left in the event queue the chance to arrive, so the zero counts below
        // mean something.
        QCoreApplication::processEvents();
        QCOMPARE(delivered.count(), 0);
        QCOMPARE(finished.count(), 0);
        // The worker has ended: its outcome is on disk, and no reservation is left.
        QCOMPARE(readSessionSidecar(file(r, ".audio-close-outcome")).value("reason").toString(),
                 QStringLiteral("cancelled"));
        QVERIFY(!QFileInfo::exists(file(r, ".audio-close-pending")));
    }

    // The evidence signal is emitted before finished, and its receiver may delete the job. The job
    // then has to stop without touching itself or emitting the second signal.
    void receiverDeletingTheJobSuppressesFinished()
    {
        const Recording r = recording(4);
        auto *job = new NativeAudioCloseJob;
        int finishedCount = 0;
        bool deliveredOnce = false;
        connect(job, &NativeAudioCloseJob::finishedWithEvidence, this, [&](const NativeAudioCloseCompletionPtr &) {
            deliveredOnce = true;
            delete job;
        });
        connect(job, &NativeAudioCloseJob::finished, this, [&](const QJsonObject &) { ++finishedCount; });
        QVERIFY(job->start(r.ticket));
        QTRY_VERIFY_WITH_TIMEOUT(deliveredOnce, 60000);
        // One more round of events, so that a finished signal queued for later would be counted
        // too.
        QCoreApplication::processEvents();
        QCOMPARE(finishedCount, 0);
    }
};

// Creates a QCoreApplication without a GUI, which supplies the event loop that deliveries depend
// on.
QTEST_GUILESS_MAIN(tst_NativeAudioCloseJob)
#include "tst_NativeAudioCloseJob.moc"
