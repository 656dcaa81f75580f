/*
 * Runs a background job that prepares a review of a closed recording and exports its audio to a
 * new file, then checks the result object, the files left behind and the worker threads. One
 * recording is made in initTestCase and shared; cleanup compares its folder digests after each
 * test, so a test that damages session files closes a recording of its own. Completions arrive
 * through the finished signal, which is delivered by the event loop, so tests either spin a loop
 * in the harness or poll with the QTRY macros. Injected thread starts and the export step hook
 * hold a worker at a known point where timing would otherwise be a race.
 */
#include "audio/NativeAudioReviewJob.h"

#include "audio/AudioCloseFiles.h"
#include "audio/VerifiedAudioExport.h"
#include "next/handoff/SessionSidecar.h"

#include "AudioTestSupport.h"
#include "RoomAudioCloseFixture.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using namespace AudioTestSupport;
using namespace RoomAudioCloseFixture;

namespace {

using ReviewPtr = std::shared_ptr<const NativeAudioPreparedReview>;

QStringList sortedKeys(const QJsonObject &o)
{
    QStringList keys = o.keys();
    keys.sort();
    return keys;
}

// What the examination window does with its short-lived review jobs (items 1 to 4), without
// widgets: the modal progress dialog becomes an event loop that the job's finished signal accepts
// and that a "cancel" of the dialog rejects.
class ReviewWindowHarness : public QObject
{
public:
    // Set only when a prepare passes every check. A failed prepare leaves the former value, which
    // is null in a new harness, and exportTo hands it to the job as it is.
    ReviewPtr kept;
    // The result of the last completion that wait accepted and released. It is emptied when wait
    // fails, so an old success cannot be read as the outcome of a later operation.
    QJsonObject lastResult;
    bool cancelDialog = false;

    // Item 1.
    bool prepare(const QString &root, const QJsonObject &record)
    {
        // The receipt on disk must equal the record passed in before any job is created, so a
        // stale record never reaches the worker.
        const QString receipt = preparedReceiptPath(root, record.value("session_id").toInt());
        if (!audioCloseJsonEqual(readSessionSidecar(receipt), record))
            return false;
        NativeAudioReviewJob job;
        if (!job.startPrepare({root, record}))
            return false;
        const NativeAudioReviewCompletionPtr completion = wait(job);
        QPointer<QObject> owner(this);
        // Comparing with a JSON true is strict: a missing key, a number or a text counts as
        // failure. A success without a review is refused too.
        if (!completion || completion->result.value("success") != QJsonValue(true) || !completion->review || !owner)
            return false;
        // The receipt is read a second time because the event loop ran while the worker did its
        // job, and the file may have changed meanwhile. The review is kept only if the record
        // still matches.
        if (!audioCloseJsonEqual(readSessionSidecar(receipt), record))
            return false;
        kept = completion->review;
        return true;
    }

    // Item 2: the question box answered, then the save dialog's path.
    QString exportTo(bool yes, const QString &chosen)
    {
        if (!yes || chosen.isEmpty())
            return QStringLiteral("not exported");
        NativeAudioReviewJob job;
        // A null review, left by a prepare that failed, is refused by startExport and so ends here
        // as a failed export without a wait.
        if (!job.startExport(kept, chosen, true))
            return QStringLiteral("export failed");
        const NativeAudioReviewCompletionPtr completion = wait(job);
        return completion && completion->result.value("success") == QJsonValue(true) ? QStringLiteral("exported")
                                                                                     : QStringLiteral("export failed");
    }

    // Item 3.
    NativeAudioReviewCompletionPtr wait(NativeAudioReviewJob &job)
    {
        NativeAudioReviewCompletionPtr completion;
        bool accepted = false;
        QEventLoop dialog;
        // The loop is the context object, so the connection ends with it. The lambda refers to
        // locals of this call, while the job belongs to the caller and lives on after the return.
        connect(&job, &NativeAudioReviewJob::finished, &dialog, [&](const NativeAudioReviewCompletionPtr &c) {
            completion = c;
            accepted = true;
            dialog.quit();
        });
        // A zero timer can fire only once exec is running, so the cancel comes after the dialog
        // has opened. Unless finished was handled before it, accepted stays false and the call
        // returns null without a wait for the worker.
        if (cancelDialog) {
            QTimer::singleShot(0, &dialog, [&] {
                job.requestCancel();
                dialog.quit();
            });
        }
        // Ends the loop after 60 seconds even if finished never comes; accepted is then still
        // false and the operation counts as failed.
        QTimer::singleShot(60000, &dialog, &QEventLoop::quit);
        dialog.exec();
        // Releasing is the job's own check that this completion is the current one. It returns
        // false for a completion already released or replaced by a newer start, and such a result
        // is not passed on.
        if (accepted && completion && job.releaseCompletion(completion)) {
            lastResult = completion->result;
            return completion;
        }
        // Reached after a cancel, a timeout or a refused release. The worker may still be running
        // here; the callers hold the job as a local, so its destructor does the waiting.
        job.requestCancel();
        lastResult = QJsonObject();
        return nullptr;
    }
};

// Holds a worker at a point until the test lets it go.
struct GateNativeAudioReviewJob
{
    // Guards both flags below; they are read and written only with it held.
    std::mutex mutex;
    std::condition_variable cv;
    bool reached = false;
    bool open = false;

    // Marks the point as reached and then sleeps with the mutex given up. Since open is never
    // reset, a release that comes before the arrival is not lost, and later arrivals pass straight
    // through.
    void arrive()
    {
        std::unique_lock<std::mutex> lock(mutex);
        reached = true;
        cv.notify_all();
        cv.wait(lock, [this] { return open; });
    }
    // Returns false after 60 seconds instead of hanging the test run when the worker never gets to
    // the gate.
    bool waitReached()
    {
        std::unique_lock<std::mutex> lock(mutex);
        return cv.wait_for(lock, std::chrono::seconds(60), [this] { return reached; });
    }
    void release()
    {
        // The flag changes under the mutex, so the change cannot slip between the worker's test of
        // open and its going to sleep, which would lose the wake-up.
        std::lock_guard<std::mutex> lock(mutex);
        open = true;
        cv.notify_all();
    }
};

// A thread start that counts the bodies that ran to their end.
struct CountingStart
{
    // Raised on the thread that calls the start, while ended is raised on the worker; both are
    // atomic because the test thread reads them while a worker may be running.
    std::atomic<int> started{0};
    std::atomic<int> ended{0};

    NativeAudioReviewJob::ThreadStart start(GateNativeAudioReviewJob *gate = nullptr)
    {
        // The worker waits at the gate, if there is one, before it touches the body, and counts
        // itself as ended only after the body has returned. A count of ended equal to started
        // therefore means that no body is still at work. Returning true tells the job that the
        // thread exists; threadStartFailure covers false.
        return [this, gate](std::thread &thread, std::function<void()> body) {
            ++started;
            thread = std::thread([this, gate, body = std::move(body)] {
                if (gate)
                    gate->arrive();
                body();
                ++ended;
            });
            return true;
        };
    }
};

}

// QtTest calls the private slots: initTestCase once at the start, cleanup after each test and each
// data row, and a slot ending in _data to supply the rows for the test of the same name.
class tst_NativeAudioReviewJob : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_base;
    // Raised before use, so the first recording gets 4401 and each later one its own id and root
    // folder.
    int m_session = 4400;
    int m_folders = 0;
    Recording m_recording;
    // Prepared once without a job, so the export tests do not depend on startPrepare working. It
    // is const and shared; a test that needs a faulty review changes a copy.
    ReviewPtr m_review;
    QMap<QString, QString> m_sessionDigests;

    Recording closed(int version = 6)
    {
        const int id = ++m_session;
        const QString root = m_base + QStringLiteral("/root-%1").arg(id);
        QDir().mkpath(root);
        Options options;
        // Enough audio for more than one copy step: even at one byte a frame this gives 72000
        // bytes, above the 65536 that cancelDuringCopy expects after the first block.
        options.frames = 72000;
        return recordClosed(root, preparedSession(id, version), options);
    }

    // A new folder for each call, so a listing of it shows just what the test and its export put
    // there.
    QString freshFolder()
    {
        const QString path = m_base + QStringLiteral("/out-%1").arg(++m_folders);
        QDir().mkpath(path);
        return path;
    }

    // Reads the completion from the recorded arguments of one emission, counted from 0. Check the
    // spy's count first, as an index past the end is not caught here.
    static NativeAudioReviewCompletionPtr delivered(const QSignalSpy &spy, int index = 0)
    {
        return spy.at(index).at(0).value<NativeAudioReviewCompletionPtr>();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // The canonical path has no symbolic links, so paths built from it are already in resolved
        // form.
        m_base = QDir(m_dir.path()).canonicalPath();
        // Both variables are set before the first recording is made, so code that reads them then
        // works inside the temporary folder, which is removed at the end.
        qputenv("KESTRILON_DATA_DIR", (m_base + "/data").toUtf8());
        qputenv("KESTRILON_KEY_DIR", (m_base + "/keys").toUtf8());
        m_recording = closed();
        // The digests are taken before the review is prepared, so the comparison in cleanup would
        // also show a change made by that preparation.
        m_sessionDigests = folderDigests(m_recording.root);
        m_review = std::make_shared<const NativeAudioPreparedReview>(
            prepareAudioReview({m_recording.root, m_recording.session}, {}));
    }

    // The result objects written out in full, so that a wrong flag in the job cannot pass.
    void resultObjects_data()
    {
        QTest::addColumn<QJsonObject>("result");
        QTest::addColumn<QByteArray>("expected");
        // Compact JSON from a QJsonObject has its keys in sorted order, so these five flags fit as
        // one piece between "operation" and "status".
        const QByteArray flags = R"("professional_ready":false,"sample_time_verified":false,)"
                                 R"("shared_clock_verified":false,"source_write_performed":false,)"
                                 R"("speech_timing_verified":false)";
        QTest::newRow("prepared") << NativeAudioReviewJob::preparedResult()
                                  << R"({"operation":"prepare",)" + flags
                + R"(,"status":"prepared_verified_bytes_not_room_coverage","success":true})";
        // The export's own result object carries no operation, which is added here as the job
        // does. Its extra key sorts before "operation" and therefore opens the expected text.
        QJsonObject exported = audioExportResult();
        exported.insert("operation", "export");
        QTest::newRow("exported") << exported
                                  << R"({"destination_namespace_immutable":false,"operation":"export",)" + flags
                + R"(,"status":"exported_new_verified_bytes_not_media_acceptance","success":true})";
        // The second argument says whether the operation was cancelled, and it alone decides
        // between the two failure texts in this row and the next.
        QTest::newRow("prepare failed")
            << NativeAudioReviewJob::failureResult(NativeAudioReviewJob::Operation::Prepare, false)
            << R"({"operation":"prepare",)" + flags + R"(,"status":"audio_review_failed_preserve_files","success":false})";
        QTest::newRow("export cancelled")
            << NativeAudioReviewJob::failureResult(NativeAudioReviewJob::Operation::Export, true)
            << R"({"operation":"export",)" + flags
                + R"(,"status":"cancelled_preserve_partial_files","success":false})";
    }

    void resultObjects()
    {
        QFETCH(QJsonObject, result);
        QFETCH(QByteArray, expected);
        // Comparing the whole text also catches an added key or a value of another type, which
        // checks of single fields would miss.
        QCOMPARE(QJsonDocument(result).toJson(QJsonDocument::Compact), expected);
    }

    void cleanup()
    {
        // A failed check leaves its test early, so the hook is taken out here and not at the end
        // of a test; the hooks refer to locals of the test that set them.
        setAudioExportStepHookForTesting(nullptr);
        QCOMPARE(folderDigests(m_recording.root), m_sessionDigests);
    }

    void registersTheCompletionType()
    {
        NativeAudioReviewJob job;
        // The lookup by name must come before qMetaTypeId, which registers the type itself and
        // would hide a constructor that did not.
        const int id = QMetaType::type("NativeAudioReviewCompletionPtr");
        QVERIFY(id != QMetaType::UnknownType);
        QCOMPARE(id, qMetaTypeId<NativeAudioReviewCompletionPtr>());
    }

    // The user's checks through the window's own sequence: prepare, then export to a new file
    // (sha256sum, cmp, mode 600, ffprobe), with every session file unchanged.
    void prepareAndExportThroughTheWindow()
    {
        ReviewWindowHarness window;
        QVERIFY(window.prepare(m_recording.root, m_recording.session));
        QVERIFY(window.kept && window.kept->isValid());
        QCOMPARE(window.lastResult, NativeAudioReviewJob::preparedResult());
        QCOMPARE(sortedKeys(window.lastResult),
                 QStringList({"operation", "professional_ready", "sample_time_verified", "shared_clock_verified",
                              "source_write_performed", "speech_timing_verified", "status", "success"}));
        QCOMPARE(window.lastResult.value("status").toString(),
                 QStringLiteral("prepared_verified_bytes_not_room_coverage"));
        QCOMPARE(window.kept->wavSha256, sha256sumOf(m_recording.wavPath));
        QCOMPARE(folderDigests(m_recording.root), m_sessionDigests);

        const QString destination = freshFolder() + QStringLiteral("/review copy.wav");
        QCOMPARE(window.exportTo(true, destination), QStringLiteral("exported"));
        QJsonObject expected = audioExportResult();
        expected.insert("operation", "export");
        QCOMPARE(window.lastResult, expected);
        // Nine keys: the eight that a prepare returns and destination_namespace_immutable.
        QCOMPARE(window.lastResult.size(), 9);
        QCOMPARE(window.lastResult.value("destination_namespace_immutable"), QJsonValue(false));

        QCOMPARE(sha256sumOf(destination), window.kept->wavSha256);
        bool same = false;
        // cmp compares the bytes themselves, apart from the digests that the code under test also
        // works with.
        run(QStringLiteral("cmp"), {m_recording.wavPath, destination}, &same);
        QVERIFY(same);
        QCOMPARE(QString::fromUtf8(run("stat", {"-c", "%a", destination})).trimmed(), QStringLiteral("600"));
        const QJsonObject probe = ffprobeAudio(destination);
        QCOMPARE(probe.value("channels").toString(), QString::number(m_recording.intent.value("channels").toInt()));
        QCOMPARE(probe.value("sample_rate").toString(),
                 QString::number(m_recording.intent.value("sample_rate").toInt()));
        QCOMPARE(folderDigests(m_recording.root), m_sessionDigests);

        // The question answered No, or no path chosen: nothing is started.
        const QString folder = freshFolder();
        QCOMPARE(window.exportTo(false, folder + "/no.wav"), QStringLiteral("not exported"));
        QCOMPARE(window.exportTo(true, QString()), QStringLiteral("not exported"));
        // The folder is still empty, so neither declined call created a file.
        QCOMPARE(entries(folder), QStringList());
    }

    void refusedPrepare_data()
    {
        QTest::addColumn<QJsonValue>("sessionId");
        QTest::newRow("0") << QJsonValue(0);
        QTest::newRow("-1") << QJsonValue(-1);
        QTest::newRow("2.5") << QJsonValue(2.5);
        // Undefined marks the row in which the key is taken out altogether.
        QTest::newRow("missing") << QJsonValue(QJsonValue::Undefined);
        // The text holds the number that the first recording was given, 4400 + 1, so the row is
        // refused for its JSON type and not for an unknown id.
        QTest::newRow("text") << QJsonValue("4401");
    }

    void refusedPrepare()
    {
        QFETCH(QJsonValue, sessionId);
        QJsonObject session = m_recording.session;
        if (sessionId.isUndefined())
            session.remove("session_id");
        else
            session.insert("session_id", sessionId);
        NativeAudioReviewJob job;
        CountingStart threads;
        job.setThreadStartForTesting(threads.start());
        QSignalSpy finished(&job, &NativeAudioReviewJob::finished);
        // A bad id is refused on the calling thread: the start returns false, no thread is begun
        // and no completion follows.
        QVERIFY(!job.startPrepare({m_recording.root, session}));
        QVERIFY(!job.isRunning());
        QCOMPARE(threads.started.load(), 0);
        // Runs the event loop for a moment, so a signal that had been queued by mistake would be
        // delivered and counted.
        QTest::qWait(100);
        QCOMPARE(finished.count(), 0);
    }

    void refusedExport_data()
    {
        // Each row spoils one input and leaves the others valid, so the refusal can only come from
        // the check on that input.
        QTest::addColumn<QString>("fault");
        QTest::newRow("not confirmed") << "unconfirmed";
        QTest::newRow("empty destination") << "empty";
        QTest::newRow("no review") << "none";
        QTest::newRow("upper-case digest") << "upper";
        QTest::newRow("44 bytes") << "small";
    }

    void refusedExport()
    {
        QFETCH(QString, fault);
        const QString folder = freshFolder();
        QString destination = folder + QStringLiteral("/x.wav");
        bool confirmed = true;
        ReviewPtr review = m_review;
        if (fault == "unconfirmed") {
            confirmed = false;
        } else if (fault == "empty") {
            destination.clear();
        } else if (fault == "none") {
            review.reset();
        } else {
            // A copy of the good review with a single field changed; the shared one must stay
            // intact for the other tests. The upper-case digest is the same value in other
            // letters, so its refusal shows that the lower-case form is required.
            auto changed = std::make_shared<NativeAudioPreparedReview>(*m_review);
            if (fault == "upper")
                changed->wavSha256 = changed->wavSha256.toUpper();
            else
                changed->fileBytes = 44;
            review = changed;
        }
        NativeAudioReviewJob job;
        CountingStart threads;
        job.setThreadStartForTesting(threads.start());
        QVERIFY(!job.startExport(review, destination, confirmed));
        QVERIFY(!job.isRunning());
        QCOMPARE(threads.started.load(), 0);
        QCOMPARE(entries(folder), QStringList());
    }

    // A failure of the prepare itself is delivered as the generic failure with no review.
    void failedPrepare()
    {
        // Uses its own recording because the audio file is renamed, which would make cleanup fail
        // for the shared one.
        const Recording r = closed(4);
        QVERIFY(QFile::rename(r.wavPath, r.wavPath + ".away"));
        NativeAudioReviewJob job;
        QSignalSpy finished(&job, &NativeAudioReviewJob::finished);
        // The start succeeds although the audio file is gone: that is found out by the worker and
        // reported through finished, not by the return value.
        QVERIFY(job.startPrepare({r.root, r.session}));
        QVERIFY(job.isRunning());
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 60000);
        const auto c = delivered(finished);
        QCOMPARE(c->result, NativeAudioReviewJob::failureResult(NativeAudioReviewJob::Operation::Prepare, false));
        QCOMPARE(c->result.value("status").toString(), QStringLiteral("audio_review_failed_preserve_files"));
        QCOMPARE(c->result.value("operation").toString(), QStringLiteral("prepare"));
        QCOMPARE(c->result.value("success"), QJsonValue(false));
        QCOMPARE(c->result.size(), 8);
        QVERIFY(!c->review);
        QVERIFY(!job.isRunning());
        // A prepare that fails halfway must not leave a lock on any file of the session folder.
        for (const QString &name : entries(r.root))
            QVERIFY2(!lockedByAReader(r.root + "/" + name), qPrintable(name));
    }

    // The user's check: an existing destination is untouched and the job says the files are kept.
    void existingDestination_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("file") << "file";
        QTest::newRow("folder") << "folder";
        QTest::newRow("link to a file") << "link";
    }

    void existingDestination()
    {
        QFETCH(QString, kind);
        const QString folder = freshFolder();
        const QString destination = folder + QStringLiteral("/taken.wav");
        const QString target = folder + QStringLiteral("/target.wav");
        // Written for every kind, though only the link points to it, so that the final listing is
        // the same two names in all rows. For the link it also shows that the export did not write
        // through to the target.
        writeFile(target, "an earlier export");
        if (kind == "file")
            writeFile(destination, "an earlier export");
        else if (kind == "folder")
            QVERIFY(QDir().mkdir(destination));
        else
            QVERIFY(QFile::link(target, destination));
        // State is recorded before the start. A folder has no content to digest, so its digest
        // stays empty and the later comparison is skipped for it.
        const QString before = statOf(destination);
        const QString targetBefore = sha256sumOf(target);
        const QString contentBefore = kind == "folder" ? QString() : sha256sumOf(destination);

        NativeAudioReviewJob job;
        QSignalSpy finished(&job, &NativeAudioReviewJob::finished);
        QVERIFY(job.startExport(m_review, destination, true));
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 60000);
        const auto c = delivered(finished);
        // The job accepts the start and fails in the worker, with the cancelled flag false: a
        // taken destination is an ordinary failure.
        QCOMPARE(c->result, NativeAudioReviewJob::failureResult(NativeAudioReviewJob::Operation::Export, false));
        QCOMPARE(c->result.value("status").toString(), QStringLiteral("audio_review_failed_preserve_files"));
        QCOMPARE(c->result.value("operation").toString(), QStringLiteral("export"));
        QVERIFY(!c->review);
        QCOMPARE(statOf(destination), before);
        QCOMPARE(sha256sumOf(target), targetBefore);
        if (!contentBefore.isEmpty())
            QCOMPARE(sha256sumOf(destination), contentBefore);
        QCOMPARE(entries(folder), QStringList({"taken.wav", "target.wav"}));
    }

    // The user's check: a cancel during the copy leaves a shorter new file and says so.
    void cancelDuringCopy()
    {
        const QString destination = freshFolder() + QStringLiteral("/cancelled.wav");
        GateNativeAudioReviewJob gate;
        bool first = true;
        // Parks the worker after its first copied block only; without the flag the hook would go
        // to the gate again at each block. The hook runs on the worker, so nothing else touches
        // the flag meanwhile.
        setAudioExportStepHookForTesting([&](AudioExportStep step, const QString &) {
            if (step == AudioExportStep::CopiedBlock && first) {
                first = false;
                gate.arrive();
            }
        });
        NativeAudioReviewJob job;
        QSignalSpy finished(&job, &NativeAudioReviewJob::finished);
        QVERIFY(job.startExport(m_review, destination, true));
        QVERIFY(gate.waitReached());
        // The cancel is requested while the worker stands at the gate, so it is in place before a
        // second block can be copied. Releasing first would make the file size depend on timing.
        job.requestCancel();
        gate.release();
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 60000);
        const auto c = delivered(finished);
        QCOMPARE(c->result, NativeAudioReviewJob::failureResult(NativeAudioReviewJob::Operation::Export, true));
        QCOMPARE(c->result.value("status").toString(), QStringLiteral("cancelled_preserve_partial_files"));
        QVERIFY(!c->review);
        const qint64 size = QString::fromUtf8(run("stat", {"-c", "%s", destination})).trimmed().toLongLong();
        // Exactly one block was written: the cancel takes effect between blocks and the partial
        // file is left in place.
        QCOMPARE(size, qint64(65536));
        QVERIFY(size < qint64(m_review->fileBytes));
        QVERIFY(!lockedByAReader(destination));
    }

    void cancelledPrepare()
    {
        NativeAudioReviewJob job;
        GateNativeAudioReviewJob gate;
        CountingStart threads;
        // The gate sits in front of the body, so the cancel is already set when the operation
        // begins and the prepare must notice it by itself.
        job.setThreadStartForTesting(threads.start(&gate));
        QSignalSpy finished(&job, &NativeAudioReviewJob::finished);
        QVERIFY(job.startPrepare({m_recording.root, m_recording.session}));
        QVERIFY(gate.waitReached());
        job.requestCancel();
        gate.release();
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 60000);
        const auto c = delivered(finished);
        QCOMPARE(c->result, NativeAudioReviewJob::failureResult(NativeAudioReviewJob::Operation::Prepare, true));
        QVERIFY(!c->review);
    }

    void startWhilePublishedButNotDelivered()
    {
        NativeAudioReviewJob job;
        // The body runs at once, so the operation is published before the start returns.
        job.setThreadStartForTesting([](std::thread &, std::function<void()> body) {
            body();
            return true;
        });
        QSignalSpy finished(&job, &NativeAudioReviewJob::finished);
        QVERIFY(job.startPrepare({m_recording.root, m_recording.session}));
        // The work is done but its completion waits for the event loop. Until delivery the job
        // counts as running, refuses both kinds of start and has nothing to release.
        QVERIFY(job.isRunning());
        QVERIFY(!job.startPrepare({m_recording.root, m_recording.session}));
        QVERIFY(!job.startExport(m_review, freshFolder() + "/x.wav", true));
        QVERIFY(!job.releaseCompletion(nullptr));
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 10000);
        const auto old = delivered(finished);
        QVERIFY(old->review && old->review->isValid());
        QVERIFY(!job.isRunning());

        // After delivery the next operation may start, released or not; the old state is dropped.
        const QString destination = freshFolder() + QStringLiteral("/next.wav");
        // The new start is accepted without a release of the old completion and discards it, so
        // releasing the old one afterwards fails. The test's own pointer keeps the old review
        // alive.
        QVERIFY(job.startExport(old->review, destination, true));
        QVERIFY(!job.releaseCompletion(old));
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 2, 60000);
        const auto exported = delivered(finished, 1);
        QCOMPARE(exported->result.value("status").toString(),
                 QStringLiteral("exported_new_verified_bytes_not_media_acceptance"));
        // The export's completion carries the very review object it was given, not a copy.
        QCOMPARE(exported->review.get(), old->review.get());
        QVERIFY(job.releaseCompletion(exported));
        // A completion can be released once; the second attempt returns false and changes nothing.
        QVERIFY(!job.releaseCompletion(exported));
        QVERIFY(!job.isRunning());
        QCOMPARE(finished.count(), 2);
    }

    void threadStartFailure_data()
    {
        QTest::addColumn<bool>("exporting");
        QTest::newRow("prepare") << false;
        QTest::newRow("export") << true;
    }

    void threadStartFailure()
    {
        QFETCH(bool, exporting);
        const QString folder = freshFolder();
        NativeAudioReviewJob job;
        job.setThreadStartForTesting([](std::thread &, std::function<void()>) { return false; });
        QSignalSpy finished(&job, &NativeAudioReviewJob::finished);
        // The start still returns true when no thread could be made. The failure comes through
        // finished like any other, so a caller has one path to handle after an accepted start.
        QVERIFY(exporting ? job.startExport(m_review, folder + "/x.wav", true)
                          : job.startPrepare({m_recording.root, m_recording.session}));
        QVERIFY(job.isRunning());
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 10000);
        const auto c = delivered(finished);
        QCOMPARE(c->result, NativeAudioReviewJob::failureResult(exporting ? NativeAudioReviewJob::Operation::Export
                                                                          : NativeAudioReviewJob::Operation::Prepare,
                                                                false));
        QVERIFY(!c->review);
        QCOMPARE(entries(folder), QStringList());
    }

    // One job runs operation after operation; each start after a delivery joins the finished worker.
    void operationsOneAfterAnother()
    {
        NativeAudioReviewJob job;
        CountingStart threads;
        job.setThreadStartForTesting(threads.start());
        QSignalSpy finished(&job, &NativeAudioReviewJob::finished);
        QVERIFY(job.startPrepare({m_recording.root, m_recording.session}));
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 60000);
        // Held by the test, since the job drops its own state at the next start.
        const ReviewPtr review = delivered(finished)->review;
        QVERIFY(review);
        const QString folder = freshFolder();
        for (int i = 0; i < 3; ++i) {
            // With i = 2 the prepare and copies 0 and 1 have run, so at least 3 workers must have
            // ended when this start returns. The spy then reaches i + 2 = 4 emissions, the newest
            // at index i + 1 = 3.
            QVERIFY(job.startExport(review, folder + QStringLiteral("/copy-%1.wav").arg(i), true));
            // The previous worker was joined; the new one may already have ended as well.
            QVERIFY(threads.ended.load() >= i + 1);
            QTRY_COMPARE_WITH_TIMEOUT(finished.count(), i + 2, 60000);
            QCOMPARE(delivered(finished, i + 1)->result.value("success"), QJsonValue(true));
        }
        QCOMPARE(entries(folder), QStringList({"copy-0.wav", "copy-1.wav", "copy-2.wav"}));
    }

    void destroyedWhileExporting()
    {
        const QString destination = freshFolder() + QStringLiteral("/left.wav");
        std::atomic<int> blocks{0};
        // The sleep stretches the copy, so that the job is deleted while blocks are still being
        // written.
        setAudioExportStepHookForTesting([&](AudioExportStep step, const QString &) {
            if (step == AudioExportStep::CopiedBlock) {
                ++blocks;
                std::this_thread::sleep_for(std::chrono::milliseconds(30));
            }
        });
        CountingStart threads;
        int emitted = 0;
        // A copy with its own reference count, so that the count below tells whether the job or
        // its worker still holds it.
        auto review = std::make_shared<const NativeAudioPreparedReview>(*m_review);
        {
            auto *job = new NativeAudioReviewJob;
            job->setThreadStartForTesting(threads.start());
            connect(job, &NativeAudioReviewJob::finished, this, [&emitted] { ++emitted; });
            QVERIFY(job->startExport(review, destination, true));
            // Waiting for one block makes sure the destination exists and the worker is in the
            // middle of the copy when the job is deleted.
            QTRY_VERIFY_WITH_TIMEOUT(blocks.load() >= 1, 60000);
            delete job;
        }
        // The destructor waited for the worker: it has ended and let go of the review.
        QCOMPARE(threads.ended.load(), 1);
        QCOMPARE(review.use_count(), long(1));
        QTest::qWait(150);
        QCOMPARE(emitted, 0);
        // A file shorter than the review's size shows that the destructor cancelled the copy and
        // did not merely wait for it to finish.
        QVERIFY(QFileInfo(destination).size() < qint64(m_review->fileBytes));
        QVERIFY(!lockedByAReader(destination));
    }

    void destroyedWhilePreparing()
    {
        const Recording r = closed(6);
        CountingStart threads;
        int emitted = 0;
        {
            NativeAudioReviewJob job;
            job.setThreadStartForTesting(threads.start());
            connect(&job, &NativeAudioReviewJob::finished, this, [&emitted] { ++emitted; });
            // The job goes out of scope right after the start, at whatever point the worker has
            // reached. The counter is declared outside the block so that it can be read after the
            // destructor.
            QVERIFY(job.startPrepare({r.root, r.session}));
        }
        QCOMPARE(threads.ended.load(), 1);
        QTest::qWait(150);
        QCOMPARE(emitted, 0);
        for (const QString &name : entries(r.root))
            QVERIFY2(!lockedByAReader(r.root + "/" + name), qPrintable(name));
    }

    // A dialog cancelled by the examiner: the window treats the operation as failed, asks the
    // job to stop, and the job's end waits for the worker.
    void dialogCancelled()
    {
        ReviewWindowHarness window;
        window.cancelDialog = true;
        const Recording r = closed(4);
        QVERIFY(!window.prepare(r.root, r.session));
        QVERIFY(!window.kept);
        // The job was a local of prepare, so its destructor has already waited for the worker and
        // the locks seen here are final.
        for (const QString &name : entries(r.root))
            QVERIFY2(!lockedByAReader(r.root + "/" + name), qPrintable(name));
    }
};

// Creates a QCoreApplication, which gives the tests their event loop without needing a display.
// The moc output is included after it because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(tst_NativeAudioReviewJob)
#include "tst_NativeAudioReviewJob.moc"
