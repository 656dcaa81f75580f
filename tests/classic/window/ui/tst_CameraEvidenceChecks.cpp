// The camera reference and recorded video checks of the evidence dialog: what each accepts from its
// inspection, the re-proof of the selected session around it, the window's file-work flag, and a
// run over a real sealed camera session with the pinned ffmpeg.
#include "CameraReferenceFixture.h"

#include "tests/app/ui/UiTestSupport.h"

#include "classic/window/ClassicWindowInputs.h"
#include "classic/window/ui/CameraEvidenceChecks.h"
#include "classic/window/ui/MainWindow.h"
#include "evidence/KestrilonNextError.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QThread>
#include <QVBoxLayout>
#include <QtTest>

#include <atomic>
#include <functional>
#include <memory>
#include "tests/runner/TestMetaTypes.h"

namespace {

using Mutation = std::function<void(QJsonObject &)>;

// The failure text names no cause, so the cases below tell the refusals apart by how many receipt
// loads and inspections took place.
const QString kReferenceFailure = "Camera reference check failed or remains incomplete. Original files were retained; "
                                  "no Replay qualification was granted.";
const QString kVideoFailure = "Recorded video check failed or remains incomplete. Original files were retained; no "
                              "Replay qualification was granted.";

// The third number is a sum: cached and degraded rows are reported together, so the payload's 2
// cached and 3 degraded rows read as 5. The arguments fill %1 to %5 in the order in which they are
// given.
QString referenceSuccess(int a, int u, int c, int p, int s)
{
    return QString("Camera reference check: %1 linked frame(s), %2 unreferenced, %3 cached or degraded, %4 before "
                   "context acknowledgement, %5 unsupported. No video/audio synchronization or professional "
                   "acceptance is certified.")
        .arg(a).arg(u).arg(c).arg(p).arg(s);
}

QString videoSuccess(int selected, int expected)
{
    return QString("Recorded video check: %1 decoded output packet(s) match %2 recorded capture submission(s). "
                   "Selected video only; no image identity, source-clock, audio/video synchronization or "
                   "professional acceptance is certified.")
        .arg(selected).arg(expected);
}

// An acceptable answer whose first five counts all differ, so that two counts swapped in the text
// would show. Its rows 7, 1, 2, 3, 4, 0 become the text numbers 7, 1, 5, 4, 0.
QJsonObject referencePayload()
{
    return QJsonObject{{"contract", "native-camera-reference-inspection-1"},
                       {"professional_ready", false},
                       {"activation_allowed", false},
                       {"media_accepted", false},
                       {"reference_consistency",
                        QJsonObject{{"reference_audit", QJsonObject{{"anchored_rows", 7},
                                                                    {"unreferenced_capture_rows", 1},
                                                                    {"cached_unanchored_rows", 2},
                                                                    {"unanchored_degraded_rows", 3},
                                                                    {"pre_context_rows", 4},
                                                                    {"unsupported_payload_rows", 0}}}}}};
}

// Everything but the two counts is fixed at its acceptable value. They are JSON values, so that
// rows can pass equal, unequal, zero or negative numbers; other defects are added with setIn.
QJsonObject videoPayload(const QJsonValue &selected, const QJsonValue &expected)
{
    return QJsonObject{{"contract", "native-camera-encoded-inspection-1"},
                       {"media_accepted", false},
                       {"activation_allowed", false},
                       {"professional_ready", false},
                       {"encoded_readback", QJsonObject{{"decoder_executed", true},
                                                        {"owned_child_signaled", true},
                                                        {"owned_outputs_complete", true},
                                                        {"selected_output_packet_count_consistent", true},
                                                        {"selected_output_packet_count", selected},
                                                        {"expected_capture_submissions", expected}}}};
}

// Builds an edit for one key at a slash-separated path, applied later to a copy of the payload. An
// undefined value removes the key, which keeps "missing" apart from "present with a wrong value".
Mutation setIn(const QString &path, const QJsonValue &value)
{
    return [path, value](QJsonObject &root) {
        const QStringList keys = path.split('/');
        // A std::function, because a lambda has no name by which to call itself. It captures
        // itself and root's helpers by reference, which holds since it is used only within this
        // call.
        std::function<void(QJsonObject &, int)> go = [&](QJsonObject &o, int i) {
            if (i == keys.size() - 1) {
                if (value.isUndefined())
                    o.remove(keys[i]);
                else
                    o.insert(keys[i], value);
                return;
            }
            // toObject() returns a copy, so the changed inner object has to be inserted again on
            // the way out. For "encoded_readback/decoder_executed" the flag is changed in the copy
            // at depth 1 and the copy is put back at depth 0; without that the edit would be lost.
            QJsonObject inner = o.value(keys[i]).toObject();
            go(inner, i + 1);
            o.insert(keys[i], inner);
        };
        go(root, 0);
    };
}

// Waits like the busy window, without a person: until the work ends, or leaves when told to.
class ScriptedWait : public NativeAudioFileWork::BusyWait
{
public:
    // Makes wait() abandon the work at once instead of polling for its end.
    bool leave = false;
    // Runs once per wait, on the waiting thread, before the first look at whether the work has
    // ended. Tests use it to observe or change the window while a check is under way.
    std::function<void()> during;
    QString label;
    int calls = 0;

    // Returns true only once finished() does. Both other exits call leaveFn first and return
    // false, so the caller is told of the abandonment before it gets control back.
    bool wait(const QString &text, const std::function<bool()> &finished, const std::function<void()> &leaveFn) override
    {
        ++calls;
        label = text;
        // Comes before the leave test, so a hook also runs in a wait that is then abandoned. The
        // hook may destroy the window or the dialog, but not this object, which the harness holds
        // as a separate member.
        if (during)
            during();
        if (leave) {
            leaveFn();
            return false;
        }
        QElapsedTimer t;
        t.start();
        while (!finished()) {
            // A worker that never ends is left after 60 seconds, so the test fails on its result
            // instead of hanging.
            if (t.elapsed() > 60000) {
                leaveFn();
                return false;
            }
            // Keeps events for this thread flowing while it polls; the short sleep keeps the loop
            // from using a whole core.
            QCoreApplication::processEvents();
            QThread::msleep(5);
        }
        return true;
    }
};

}


class tst_CameraEvidenceChecks : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // The marker exists only to be changed: a receipt with marker "b" has the same contract and
    // session id but is a different receipt, so comparing ids alone would not notice the
    // replacement.
    const QJsonObject m_receipt{{"contract", "native-prepared-session-6"}, {"session_id", 7}, {"marker", "a"}};

    struct Harness
    {
        // Window and dialog are owned separately, and the dialog is not a child of the window, so
        // a test can destroy either one while the other lives on.
        std::unique_ptr<MainWindow> window;
        std::unique_ptr<QWidget> dialog;
        // Owned by the dialog as its child, so this pointer dangles once the dialog is reset.
        QLabel *label = nullptr;
        ScriptedWait wait;
        int loads = 0;
        int inspections = 0;
        QList<QJsonObject> storedReceipts; // what each load answers in turn; the last one repeats
        QJsonObject payload;
        // The first half of what the video inspection returns, next to the payload. The reference
        // inspection has no such flag.
        bool videoSuccessFlag = true;
        bool inspectionThrows = false;
        QString decoderSeen;
        CameraEvidenceCheckContext context;
    };

    // Builds a window in review of the given receipt, with the same receipt stored, so the
    // selection holds unless a test changes one side. The harness lives on the heap because the
    // context keeps the address of its wait and the services keep the address of the harness
    // itself; both must stay put when it is returned.
    std::unique_ptr<Harness> harness(const QJsonObject &receipt)
    {
        auto h = std::make_unique<Harness>();
        ClassicWindowInputs inputs;
        inputs.localPort = 0;
        inputs.sessionsFolder = m_dir.path() + "/sessions/";
        h->window = std::make_unique<MainWindow>(inputs);
        h->window->state().reviewMode = true;
        h->window->state().reviewJson = QJsonObject{{"receipt", receipt}};
        h->dialog = std::make_unique<QWidget>();
        // The text "previous" shows later whether a check wrote to the label at all.
        h->label = new QLabel("previous", h->dialog.get());
        h->storedReceipts = {receipt};
        // The context is the one made for the window, and only its services are replaced below, so
        // the checks still read the window's own state.
        h->context = cameraEvidenceCheckContext(h->window.get(), h->label, h->dialog.get());
        Harness *raw = h.get();
        h->context.services.busyWait = &h->wait;
        h->context.services.loadReceipt = [raw](const QString &, const QString &, qint32 id) {
            // The index stops at the last entry. With {receipt, other} the first load gives
            // receipt, and the second and later ones give other. The list must not be empty, or
            // the index would be -1.
            const QJsonObject r = raw->storedReceipts.at(qMin(raw->loads, raw->storedReceipts.size() - 1));
            ++raw->loads;
            // The load is counted before this test, so a refused one still shows in loads. A
            // session id stored as text reads as 0 here, since toInt() does not convert strings.
            if (r.value("session_id").toInt() != id)
                throw KestrilonNext::Error("wrong id");
            return r;
        };
        h->context.services.inspectReferences = [raw](const QString &, const QJsonObject &, const std::function<bool()> &) {
            // Counted before the throw, so an inspection that fails still counts as one that was
            // started.
            ++raw->inspections;
            if (raw->inspectionThrows)
                throw KestrilonNext::Error("camera_reference_invalid_session");
            return raw->payload;
        };
        h->context.services.inspectVideo = [raw](const QString &, const QJsonObject &, const QString &decoder,
                                                 const std::function<bool()> &) {
            ++raw->inspections;
            raw->decoderSeen = decoder;
            if (raw->inspectionThrows)
                throw KestrilonNext::Error("native_encoded_camera_failed");
            return std::make_pair(raw->videoSuccessFlag, raw->payload);
        };
        return h;
    }

    static void run(bool video, const CameraEvidenceCheckContext &context)
    {
        if (video)
            checkRecordedVideo(context);
        else
            checkCameraReferences(context);
    }

    // The property a check leaves on its status label. It has no value until a check has written a
    // result, then true or false, so "not run" and "failed" can be told apart.
    static const char *propertyOf(bool video) { return video ? "encodedVideoAuditCompleted" : "referenceAuditCompleted"; }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        useTemporaryDataFolders(m_dir.path());
        QDir().mkpath(m_dir.path() + "/sessions");
    }

    // Runs after each data row. A worker still busy after 30 seconds fails that row instead of
    // running on unnoticed into the next.
    void cleanup() { QVERIFY(NativeAudioFileWork::waitForWorkers(30000)); }

    // What each check accepts from its inspection; an empty text expects the failure text.
    void payloads_data()
    {
        QTest::addColumn<bool>("video");
        QTest::addColumn<QJsonObject>("base");
        QTest::addColumn<Mutation>("edit");
        QTest::addColumn<bool>("successFlag");
        QTest::addColumn<QString>("text");
        const Mutation none = [](QJsonObject &) {};
        const QJsonObject ref = referencePayload();
        const QJsonValue gone = QJsonValue(QJsonValue::Undefined);
        // Ends in a slash so that a count's name can be appended to give a full path for setIn.
        const QString audit = "reference_consistency/reference_audit/";

        QTest::newRow("references complete") << false << ref << none << true << referenceSuccess(7, 1, 5, 4, 0);
        // Zero in all six counts is still a complete reference result, unlike the video check,
        // which refuses 0/0 below.
        QTest::newRow("references all zero") << false << ref
            << Mutation([](QJsonObject &o) {
                   QJsonObject a{{"anchored_rows", 0}, {"unreferenced_capture_rows", 0}, {"cached_unanchored_rows", 0},
                                 {"unanchored_degraded_rows", 0}, {"pre_context_rows", 0}, {"unsupported_payload_rows", 0}};
                   o.insert("reference_consistency", QJsonObject{{"reference_audit", a}});
               })
            << true << referenceSuccess(0, 0, 0, 0, 0);
        for (const char *count : {"anchored_rows", "unreferenced_capture_rows", "cached_unanchored_rows",
                                  "unanchored_degraded_rows", "pre_context_rows", "unsupported_payload_rows"}) {
            // Each of the six counts is needed by itself: a missing one must not be read as zero,
            // not even the two that are merely added together.
            QTest::addRow("references without %s", count) << false << ref << setIn(audit + count, gone) << true << "";
            QTest::addRow("references %s -1", count) << false << ref << setIn(audit + count, -1) << true << "";
        }
        QTest::newRow("references count 1.5") << false << ref << setIn(audit + "anchored_rows", 1.5) << true << "";
        QTest::newRow("references count as text") << false << ref << setIn(audit + "anchored_rows", "7") << true << "";
        QTest::newRow("references without audit") << false << ref << setIn("reference_consistency", gone) << true << "";
        QTest::newRow("references other contract") << false << ref
            << setIn("contract", "native-camera-reference-inspection-2") << true << "";
        QTest::newRow("references professional ready") << false << ref << setIn("professional_ready", true) << true << "";
        QTest::newRow("references activation allowed") << false << ref << setIn("activation_allowed", true) << true << "";
        // A missing flag must not pass for false, and in the next row neither may the number 0.
        QTest::newRow("references activation missing") << false << ref << setIn("activation_allowed", gone) << true << "";
        QTest::newRow("references professional as 0") << false << ref << setIn("professional_ready", 0) << true << "";

        const QJsonObject v = videoPayload(120, 120);
        QTest::newRow("video 120/120") << true << v << none << true << videoSuccess(120, 120);
        QTest::newRow("video 1/1") << true << videoPayload(1, 1) << none << true << videoSuccess(1, 1);
        // Equal counts are not enough, there must be at least one packet: 0/0 and -1/-1 fail
        // although both sides agree, and 1/1 is the smallest that passes.
        QTest::newRow("video 0/0") << true << videoPayload(0, 0) << none << true << "";
        QTest::newRow("video 119/120") << true << videoPayload(119, 120) << none << true << "";
        QTest::newRow("video -1/-1") << true << videoPayload(-1, -1) << none << true << "";
        QTest::newRow("video without selected count") << true << v
            << setIn("encoded_readback/selected_output_packet_count", gone) << true << "";
        QTest::newRow("video without expected count") << true << v
            << setIn("encoded_readback/expected_capture_submissions", gone) << true << "";
        // The payload itself is acceptable here; only the flag returned with it refuses the
        // result.
        QTest::newRow("video inspection unsuccessful") << true << v << none << false << "";
        QTest::newRow("video other contract") << true << v << setIn("contract", "native-camera-reference-inspection-1") << true << "";
        QTest::newRow("video media accepted") << true << v << setIn("media_accepted", true) << true << "";
        QTest::newRow("video activation allowed") << true << v << setIn("activation_allowed", true) << true << "";
        QTest::newRow("video professional ready") << true << v << setIn("professional_ready", true) << true << "";
        for (const char *flag : {"decoder_executed", "owned_child_signaled", "owned_outputs_complete",
                                 "selected_output_packet_count_consistent"}) {
            QTest::addRow("video %s false", flag) << true << v << setIn(QString("encoded_readback/") + flag, false) << true << "";
            QTest::addRow("video without %s", flag) << true << v << setIn(QString("encoded_readback/") + flag, gone) << true << "";
        }
    }

    void payloads()
    {
        QFETCH(bool, video);
        QFETCH(QJsonObject, base);
        QFETCH(Mutation, edit);
        QFETCH(bool, successFlag);
        QFETCH(QString, text);
        auto h = harness(m_receipt);
        edit(base);
        h->payload = base;
        h->videoSuccessFlag = successFlag;
        bool flagDuringWork = false;
        // Read from inside the wait, the only moment at which the test can see the flag raised,
        // since it is lowered again when the check returns.
        h->wait.during = [&] { flagDuringWork = h->window->state().nativeFileWorkActive; };
        run(video, h->context);
        QCOMPARE(h->inspections, 1);
        // The receipt is read once before the inspection and once after it. Rows with a refused
        // payload but a true flag still expect both readings.
        QCOMPARE(h->loads, successFlag ? 2 : 1); // an unsuccessful run needs no second reading
        QVERIFY(flagDuringWork);
        QVERIFY(!h->window->state().nativeFileWorkActive);
        QCOMPARE(h->wait.label, video ? QString("Checking recorded video in a bounded background process. Leaving "
                                               "this check does not qualify Replay.")
                                      : QString("Checking recorded camera references in the background. This does "
                                                "not verify video/audio synchronization."));
        if (video)
            QCOMPARE(h->decoderSeen, QString("/usr/bin/ffmpeg"));
        const bool complete = !text.isEmpty();
        QCOMPARE(h->label->text(), complete ? text : (video ? kVideoFailure : kReferenceFailure));
        // A refused result sets the property to false; it does not leave it unset.
        QCOMPARE(h->label->property(propertyOf(video)), QVariant(complete));
    }

    // The selected session must stay the stored and loaded one around the inspection.
    void selection_data()
    {
        QTest::addColumn<bool>("video");
        QTest::addColumn<QString>("change");
        QTest::addColumn<int>("inspections");
        for (bool video : {false, true}) {
            const char *name = video ? "video" : "references";
            QTest::addRow("%s: receipt replaced before", name) << video << "replaced before" << 0;
            // The first reading matches, so the inspection runs; the second returns marker "b",
            // and the finished result is discarded.
            QTest::addRow("%s: receipt replaced between readings", name) << video << "replaced between" << 1;
            QTest::addRow("%s: window left review", name) << video << "left review" << 1;
            QTest::addRow("%s: another recording loaded", name) << video << "other review" << 1;
            // Left before the worker began or after: either way nothing of it is used.
            QTest::addRow("%s: examiner left the check", name) << video << "left pending" << -1;
            QTest::addRow("%s: inspection threw", name) << video << "throws" << 1;
            // Stored and loaded receipts agree here, both with "7" as text, yet the check must
            // refuse before it inspects anything.
            QTest::addRow("%s: session id as text", name) << video << "id text" << 0;
        }
    }

    void selection()
    {
        QFETCH(bool, video);
        QFETCH(QString, change);
        QFETCH(int, inspections);
        QJsonObject receipt = m_receipt;
        if (change == "id text")
            receipt.insert("session_id", "7");
        auto h = harness(receipt);
        h->payload = video ? videoPayload(5, 5) : referencePayload();
        QJsonObject other = receipt;
        other.insert("marker", "b");
        if (change == "replaced before")
            h->storedReceipts = {other};
        else if (change == "replaced between")
            h->storedReceipts = {receipt, other};
        else if (change == "left review")
            h->wait.during = [&] { h->window->state().reviewMode = false; };
        else if (change == "other review")
            h->wait.during = [&] { h->window->state().reviewJson = QJsonObject{{"receipt", other}}; };
        else if (change == "left pending")
            h->wait.leave = true;
        else if (change == "throws")
            h->inspectionThrows = true;
        run(video, h->context);
        // After an abandoned wait the worker may still be running. It has to end before its count
        // is read, and before the retry below changes the fields it uses.
        QVERIFY(NativeAudioFileWork::waitForWorkers(30000));
        if (inspections >= 0)
            QCOMPARE(h->inspections, inspections);
        QCOMPARE(h->label->text(), video ? kVideoFailure : kReferenceFailure);
        QCOMPARE(h->label->property(propertyOf(video)), QVariant(false));
        QVERIFY(!h->window->state().nativeFileWorkActive);

        // The next click on an unchanged selection completes: each attempt stands alone.
        if (change == "left review" || change == "other review" || change == "left pending" || change == "throws") {
            // Puts back whatever the first attempt changed. The cases with a replaced receipt are
            // not retried, because their stored receipt would still differ.
            h->window->state().reviewMode = true;
            h->window->state().reviewJson = QJsonObject{{"receipt", receipt}};
            h->wait.during = nullptr;
            h->wait.leave = false;
            h->inspectionThrows = false;
            run(video, h->context);
            QCOMPARE(h->label->text(), video ? videoSuccess(5, 5) : referenceSuccess(7, 1, 5, 4, 0));
            QCOMPARE(h->label->property(propertyOf(video)), QVariant(true));
        }
    }

    void anotherFileJobRunning()
    {
        auto h = harness(m_receipt);
        h->payload = referencePayload();
        h->window->state().nativeFileWorkActive = true;
        checkCameraReferences(h->context);
        checkRecordedVideo(h->context);
        QCOMPARE(h->label->text(), QString("previous"));
        QVERIFY(!h->label->property("referenceAuditCompleted").isValid());
        QVERIFY(!h->label->property("encodedVideoAuditCompleted").isValid());
        // None of the three counters can be negative, so a sum of 0 means that nothing was loaded,
        // inspected or waited for.
        QCOMPARE(h->loads + h->inspections + h->wait.calls, 0);
        QVERIFY(h->window->state().nativeFileWorkActive); // still the other job's
    }

    // The window or the label gone while the busy window shows: nothing is written.
    void goneDuringTheCheck_data()
    {
        QTest::addColumn<bool>("video");
        QTest::addColumn<bool>("windowGoes");
        QTest::newRow("references, window closed") << false << true;
        QTest::newRow("video, window closed") << true << true;
        QTest::newRow("references, dialog closed") << false << false;
        QTest::newRow("video, dialog closed") << true << false;
    }

    void goneDuringTheCheck()
    {
        QFETCH(bool, video);
        QFETCH(bool, windowGoes);
        auto h = harness(m_receipt);
        h->payload = video ? videoPayload(5, 5) : referencePayload();
        // Becomes null when the dialog deletes the label, where the harness's plain pointer would
        // dangle.
        QPointer<QLabel> label = h->label;
        h->wait.during = [&] {
            if (windowGoes)
                h->window.reset();
            else
                h->dialog.reset();
        };
        run(video, h->context);
        QCOMPARE(h->inspections, 1);
        // With the window gone the label survives, and must keep its old text and get no property.
        // With the dialog gone the window survives, and its file-work flag must still be lowered.
        if (windowGoes) {
            QVERIFY(label);
            QCOMPARE(label->text(), QString("previous"));
            QVERIFY(!label->property(propertyOf(video)).isValid());
        } else {
            QVERIFY(!label);
            QVERIFY(!h->window->state().nativeFileWorkActive);
        }
    }

    // The evidence dialog's buttons reach the checks through their object names.
    void buttonsConnected()
    {
        auto h = harness(m_receipt);
        auto *layout = new QVBoxLayout(h->dialog.get());
        auto *refButton = new QPushButton("Check Camera References");
        refButton->setObjectName("nativeCameraReferenceCheck");
        auto *refLabel = new QLabel;
        refLabel->setObjectName("nativeCameraReferenceStatus");
        auto *videoButton = new QPushButton("Check Recorded Video");
        videoButton->setObjectName("nativeEncodedVideoCheck");
        auto *videoLabel = new QLabel;
        videoLabel->setObjectName("nativeEncodedVideoStatus");
        for (QWidget *w : {static_cast<QWidget *>(refButton), static_cast<QWidget *>(refLabel),
                           static_cast<QWidget *>(videoButton), static_cast<QWidget *>(videoLabel)})
            layout->addWidget(w);
        CameraEvidenceCheckServices services = h->context.services;
        // Called after the widgets have their names and have been placed in the dialog by the
        // layout, since that is how they are found.
        connectCameraEvidenceChecks(h->window.get(), h->dialog.get(), services);
        h->payload = referencePayload();
        // The check waits within the click, so its text is already there when click() returns.
        refButton->click();
        QCOMPARE(refLabel->text(), referenceSuccess(7, 1, 5, 4, 0));
        QVERIFY(videoLabel->text().isEmpty());
        h->payload = videoPayload(120, 120);
        videoButton->click();
        QCOMPARE(videoLabel->text(), videoSuccess(120, 120));
        QCOMPARE(h->decoderSeen, QString("/usr/bin/ffmpeg"));
        h->label->hide();
        h->dialog->resize(900, 240);
        refLabel->setWordWrap(true);
        videoLabel->setWordWrap(true);
        h->dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(h->dialog.get()));
        saveScreenshot(h->dialog.get(), "camera-evidence-checks-en");
    }

    // The real inspections over a sealed camera session of five frames, the pinned ffmpeg decoding.
    void realInspections()
    {
        const QString root = QDir(m_dir.path()).canonicalPath() + "/sealed";
        QVERIFY(QDir().mkpath(root));
        const CameraCloseFixture::Session s = CameraReferenceFixture::writeSealed(root, 7, 5);
        auto h = harness(s.receipt);
        // Only this copy is changed: the inspection services are emptied so that the real ones
        // run, while the receipt loads and the wait remain the harness's.
        CameraEvidenceCheckContext context = h->context;
        context.sessionsFolder = root;
        context.services.inspectReferences = nullptr;
        context.services.inspectVideo = nullptr;
        checkCameraReferences(context);
        QCOMPARE(h->label->text(), referenceSuccess(5, 0, 0, 0, 0));
        checkRecordedVideo(context);
        QCOMPARE(h->label->text(), videoSuccess(5, 5));
        QCOMPARE(h->label->property("encodedVideoAuditCompleted"), QVariant(true));
        // Two checks with two receipt readings each.
        QCOMPARE(h->loads, 4);
    }
};

QTEST_MAIN(tst_CameraEvidenceChecks)
#include "tst_CameraEvidenceChecks.moc"
