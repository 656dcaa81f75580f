// The whole camera close on the real helper: a prepared session recorded from synthetic frames,
// the close request the camera support emits, and the close job a window would start with it.
#include "CameraCloseFixture.h"
#include "CameraTestSupport.h"

#include "camera/evidence/CameraArtifactSeal.h"
#include "camera/evidence/CameraCloseAttempt.h"
#include "camera/evidence/CameraSealInputs.h"
#include "camera/evidence/NativeCameraCloseJob.h"
#include "camera/ui/CameraSupport.h"
#include "evidence/JsonDigest.h"
#include "next/handoff/SessionSidecar.h"
#include "platform/MonotonicClock.h"

#include <QDir>
#include <QProcess>
#include <QSignalSpy>
#include <QtTest>

#include "tests/ToolDigests.h"

using ToolDigests::sha256sum;

namespace {

// Each wait below gets this full limit for itself, so a slow start of the helper takes nothing
// away from the later steps.
const int helperTimeoutMs = 60000;

}

class tst_CameraCloseEndToEnd : public QObject
{
    Q_OBJECT

private slots:
    // One slot holds the whole run because each step needs the state the one before it left. A
    // failed check returns at once and the rest is skipped.
    void recordedSessionIsPreserved()
    {
        CameraTestFolder folder;
        folder.useRealHelper();
        const QString sessions = QDir::cleanPath(folder.sessionsFolder());

        // The prepared session as preparation leaves it, on this host's counter.
        QJsonObject receipt = CameraCloseFixture::preparedSession(7);
        QJsonObject source = receipt.value("source_clock").toObject();
        // One tick before the present reading, so readings taken later on this counter lie after
        // the origin. It is stored as text because a JSON number is a double, exact only up to
        // 2^53.
        const std::uint64_t origin = MonotonicClock::ticks() - 1;
        source.insert("origin_ticks", QString::number(origin));
        receipt.insert("source_clock", source);
        writeSessionSidecar(preparedReceiptPath(sessions, 7), receipt);
        const QJsonObject context = buildCameraHostClock(receipt);

        auto camera = folder.makeCamera();
        // Connected before closeSession(), since the count is checked straight after that call
        // with no wait: the signal has to be emitted inside it.
        QSignalSpy closed(camera.get(), &CameraSupport::sessionClosed);
        QVERIFY(camera->start());
        QTRY_VERIFY_WITH_TIMEOUT(camera->lastFrameTimeMs() >= 0, helperTimeoutMs);
        QVERIFY(camera->beginSession(7, false, context));
        QTRY_VERIFY_WITH_TIMEOUT(camera->clockAcknowledged() && camera->lastSparseObservationTicks() > 0, helperTimeoutMs);
        // The save result's gate: the chart recording was finalised while the camera ran.
        writeSessionSidecar(preparedReceiptPath(sessions, 7) + ".save-result",
                            CameraCloseFixture::saveResult(receipt, 10, MonotonicClock::ticks()));
        // Keeps the event loop running while frames are recorded; the audit at the end needs more
        // than 5 rows.
        QTest::qWait(1500);
        camera->closeSession();
        QCOMPARE(closed.count(), 1);
        const QJsonObject request = closed.first().first().toJsonObject();

        // What the window checks before it starts the job.
        QCOMPARE(request.value("camera_clock_context").toObject().value("session_digest").toString(), jsonDigest(receipt));
        NativeCameraCloseJob job;
        QSignalSpy finished(&job, &NativeCameraCloseJob::finished);
        QVERIFY(job.start(sessions, receipt, request, 45000));
        // wait() needs an emission after this point, so the job must finish through the event loop
        // and not inside start(). The camera is stopped only afterwards.
        QVERIFY(finished.wait(helperTimeoutMs));
        camera->stop();
        const QJsonObject outcome = finished.first().first().toJsonObject();
        QCOMPARE(outcome.value("status").toString(), QString("completed_candidate_preservation"));

        // The wildcard also picks up hidden and leftover files, so one extra name with this prefix
        // fails the comparison.
        QCOMPARE(QDir(sessions).entryList({"session-7.native-camera-host-*"}, QDir::Files | QDir::Hidden, QDir::Name),
                 (QStringList{"session-7.native-camera-host-attempt", "session-7.native-camera-host-attempt.outcome",
                              "session-7.native-camera-host-result"}));
        QCOMPARE(outcome.value("candidate_ciphertext_sha256").toString(), sha256sum(cameraHostResultPath(sessions, 7)));
        QCOMPARE(verifyCameraAttemptOutcome(sessions, receipt, CameraAttemptCancelQuery()), outcome);
        const QJsonObject seal = readCameraHostResult(sessions, receipt, CameraCancelCallback());
        // A missing object or key reads as 0 here and fails too.
        QVERIFY(seal.value("media").toObject().value("capture_audit").toObject().value("rows").toDouble() > 5);
    }
};

QTEST_MAIN(tst_CameraCloseEndToEnd)
#include "tst_CameraCloseEndToEnd.moc"
