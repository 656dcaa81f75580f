// The camera record of a recorded session, its host-clock evidence and its close request.
#include "CameraSessionTestSupport.h"
#include "CameraTestSupport.h"

#include "camera/CameraRecordStart.h"
#include "camera/CameraSessionRecord.h"
#include "camera/ui/CameraSupport.h"
#include "platform/ChildProcess.h"
#include "platform/NewFile.h"

#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>

#include <cerrno>
#include <stdexcept>

#include <csignal>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <sys/types.h>

using namespace CameraSessionTest;

namespace {

// 10,000 ms past the deadline's start in nanoseconds.
constexpr std::uint64_t startTicks = 5000000000000ULL;

// The folder holds the files that the camera works on, so it must outlive the returned camera. The
// tests declare the folder first and the camera second, and locals are destroyed in reverse order,
// which keeps that rule.
std::unique_ptr<CameraSupport> computerCamera(CameraTestFolder& folder)
{
    folder.writeSettings(CameraTestFolder::fakeHelperPath());
    return folder.makeCamera();
}

// Reads the rows back from disk instead of asking the camera, so a test sees what was really
// written. A record that cannot be read cleanly gives an empty list plus a warning, and a
// comparison with expected kinds then fails instead of passing on half a record.
QList<QJsonObject> rowsOf(const CameraSupport& camera, int sessionId)
{
    QString fault;
    const QList<QJsonObject> rows = recordRows(camera.recordFilePath(sessionId), &fault);
    if (!fault.isEmpty())
        qWarning("record fault: %s", qPrintable(fault));
    return fault.isEmpty() ? rows : QList<QJsonObject>();
}

}

// Each test drives a real CameraSupport through beginSession, pause, clock or failure events and
// closeSession, then compares three outcomes: the rows in the JSONL file, the sessionClosed
// request and the status text. Time and write errors are injected through hooks shared by the
// whole process, so the tests depend on cleanup() to restore them.
class tst_CameraSessionRecord : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test calls this after every test function and every data row, also when a QVERIFY has
    // returned early. Without it, a manual clock or a failing write would carry over into the next
    // test.
    void cleanup()
    {
        MonotonicClock::setSourceForTesting(nullptr);
        NewFile::setFaultForTesting(nullptr);
    }

    void refusedSessionsLeaveNoTrace_data()
    {
        QTest::addColumn<int>("sessionId");
        QTest::addColumn<QJsonObject>("context");
        QTest::addColumn<QString>("status");
        // Rows that expect this text carry a context that breaks a rule. An empty status in the
        // other rows means that the refusal must be silent.
        const QString invalid = QStringLiteral("Camera host clock context is invalid or unavailable. No camera session was "
                                               "created; sensor recording is independent.");
        QTest::newRow("session 0") << 0 << QJsonObject() << QString();
        QTest::newRow("negative session") << -3 << QJsonObject() << QString();
        // The id has the right value but the wrong JSON type: "7" as text must not pass for the
        // number 7.
        QJsonObject textSession = context(7);
        textSession.insert(QStringLiteral("session_id"), QStringLiteral("7"));
        QTest::newRow("session id as text") << 7 << textSession << invalid;
        QTest::newRow("context of another session") << 7 << context(8) << invalid;
        QTest::newRow("other counter frequency")
            << 7 << context(7, sourceClock(QStringLiteral("1"), QStringLiteral("10000000"))) << invalid;
        // This is the largest signed 64-bit value, so the origin lies after any reading the clock
        // can give at the start of the session.
        QTest::newRow("origin in the future")
            << 7 << context(7, sourceClock(QStringLiteral("9223372036854775807"))) << invalid;
        // The set of members is closed: a context that is otherwise valid is refused because of
        // one unknown key.
        QJsonObject extra = context(7);
        extra.insert(QStringLiteral("note"), 1);
        QTest::newRow("a fifth member") << 7 << extra << invalid;
        // The clock id must be in lower case. Accepting both spellings would let one clock appear
        // under two different texts.
        QJsonObject upper = context(7);
        QJsonObject source = sourceClock();
        source.insert(QStringLiteral("clock_id"), QStringLiteral("2F6C1B8E-4D3A-4C1E-9B7A-0A1B2C3D4E5F"));
        upper.insert(QStringLiteral("source_clock"), source);
        QTest::newRow("upper-case clock id") << 7 << upper << invalid;
    }

    // A refusal has to be complete: no open session, no record file, and one status message at
    // most. The file check matters because a leftover file would block its session id for good.
    void refusedSessionsLeaveNoTrace()
    {
        QFETCH(int, sessionId);
        QFETCH(QJsonObject, context);
        QFETCH(QString, status);
        CameraTestFolder folder;
        auto camera = computerCamera(folder);
        QSignalSpy statusSpy(camera.get(), &CameraSupport::statusChanged);
        QVERIFY(!camera->beginSession(sessionId, false, context));
        QVERIFY(!camera->sessionOpen());
        QCOMPARE(statusSpy.count(), status.isEmpty() ? 0 : 1);
        QCOMPARE(camera->statusText(), status);
        // The pattern covers every session id, so a record created under a wrong number would be
        // found too.
        QCOMPARE(QDir(folder.sessionsFolder()).entryList(QStringList{QStringLiteral("camera-v1-*")}, QDir::Files),
                 QStringList());
    }

    // Creating a record must be exclusive: whatever already has the name, a file or a link, makes
    // beginSession fail. Hashes taken before and after prove that the content did not change.
    void anExistingRecordIsNeverTouched()
    {
        CameraTestFolder folder;
        auto camera = computerCamera(folder);
        const QString path = camera->recordFilePath(7);
        // sessionsFolder() already ends in a slash, so the joined text has two in a row. cleanPath
        // folds them into one, which is the form recordFilePath returns.
        QCOMPARE(path, QDir::cleanPath(folder.sessionsFolder() + QStringLiteral("/camera-v1-7.jsonl")));
        {
            QFile existing(path);
            QVERIFY(existing.open(QIODevice::WriteOnly));
            existing.write("{\"kind\":\"session\",\"session_id\":7}\n");
        }
        const QByteArray before = sha256Of(path);
        QVERIFY(!before.isEmpty());
        QSignalSpy status(camera.get(), &CameraSupport::statusChanged);
        QVERIFY(!camera->beginSession(7, false, context(7)));
        QCOMPARE(camera->statusText(),
                 QStringLiteral("Camera recording could not be created; existing files are never overwritten."));
        QCOMPARE(status.count(), 1);
        QVERIFY(!camera->sessionOpen());
        // Closing after a refused begin must do nothing; in particular it must not append closing
        // rows to the file that was already there.
        camera->closeSession();
        QCOMPARE(sha256Of(path), before);

        // A link under the name is refused as well, and its target stays as it was.
        const QString target = folder.dataFolder() + QStringLiteral("elsewhere.txt");
        QFile(target).open(QIODevice::WriteOnly);
        // The target is an empty file, so even one row written through the link would show up as a
        // size above 0.
        QVERIFY(QFile::link(target, camera->recordFilePath(8)));
        QVERIFY(!camera->beginSession(8, false, QJsonObject()));
        QCOMPARE(QFileInfo(target).size(), qint64(0));
    }

    // The context is optional. Without one the session is recorded in full, but there is no close
    // request row, no host_clock in the summary and no sessionClosed signal.
    void aSessionWithoutContextEndsWithSummaryAndEnd()
    {
        CameraTestFolder folder;
        auto camera = computerCamera(folder);
        QSignalSpy closed(camera.get(), &CameraSupport::sessionClosed);
        QVERIFY(camera->beginSession(7, true, QJsonObject()));
        // One session at a time: while 7 is open, a second begin is refused for the same id and
        // for another one, and the refused id 8 gets no file.
        QVERIFY(!camera->beginSession(7, false, QJsonObject()));
        QVERIFY(!camera->beginSession(8, false, QJsonObject()));
        QVERIFY(!QFile::exists(camera->recordFilePath(8)));
        camera->recordPauseAction(true);
        QVERIFY(camera->paused());
        camera->recordPauseAction(false);
        camera->closeSession();
        QCOMPARE(closed.count(), 0);
        QVERIFY(!camera->sessionOpen());

        const QList<QJsonObject> rows = rowsOf(*camera, 7);
        QCOMPARE(kinds(rows), (QStringList{"session", "pause", "resume", "session_summary", "session_end"}));
        const QJsonObject session = rows.first();
        // QJsonObject::keys() returns the keys sorted, so the expected list is alphabetical.
        // Comparing the whole list also catches a member that was added by mistake.
        QCOMPARE(session.keys(), (QStringList{"automated_deception_scoring", "camera_active", "camera_index", "contract",
                                              "kind", "legacy_format_changed", "provider",
                                              "recording_receipt_required", "session_id"}));
        QCOMPARE(session.value("camera_active").toBool(), true); // the caller's RealSense flag
        QCOMPARE(session.value("provider").toString(), QStringLiteral("computer_camera"));
        QCOMPARE(session.value("recording_receipt_required").toBool(), true);
        QCOMPARE(session.value("contract").toString(), QStringLiteral("kestrilon-camera-1.0.0"));
        const QJsonObject summary = rows.at(3).value("summary").toObject();
        QCOMPARE(summary.value("contract").toString(), QStringLiteral("kestrilon-camera-summary-1.0.0"));
        QVERIFY(!summary.contains("host_clock"));
        // Only the number of metrics is fixed here, so adding or removing one means changing this
        // count.
        QCOMPARE(summary.value("metrics").toObject().size(), 23);
        QVERIFY(rows.last().value("relative_time_ms").isDouble());

        QFileInfo info(camera->recordFilePath(7));
        // The mask keeps just the group and other bits, and all must be clear. Mode 0600 gives 0,
        // while 0644 would leave both read bits set and fail.
        QCOMPARE(int(info.permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther)), 0);

        // Pausing with no session only changes the flag.
        const QByteArray bytes = fileBytes(camera->recordFilePath(7));
        camera->recordPauseAction(true);
        QVERIFY(camera->paused());
        QCOMPARE(fileBytes(camera->recordFilePath(7)), bytes);
    }

    // With a context, closing builds one request and hands it out twice: as a row in the record
    // and as the argument of sessionClosed. Both copies must be equal, and the camera must forget
    // the context afterwards.
    void aSessionWithContextHandsOutItsCloseRequest()
    {
        CameraTestFolder folder;
        auto camera = computerCamera(folder);
        const QJsonObject ctx = context(7);
        QSignalSpy closed(camera.get(), &CameraSupport::sessionClosed);
        QVERIFY(camera->beginSession(7, false, ctx));
        QCOMPARE(camera->cameraClockContext(), ctx);
        // Read before the close, this is a lower bound for the stop time that closeSession takes
        // itself.
        const std::uint64_t before = qpcNow();
        camera->closeSession();
        QCOMPARE(closed.count(), 1);
        const QJsonObject request = closed.first().first().toJsonObject();
        QCOMPARE(request.keys(), (QStringList{"camera_clock_context", "camera_clock_failed", "contract", "session_id",
                                              "stop_request_ticks"}));
        QCOMPARE(request.value("contract").toString(), QStringLiteral("native-camera-close-request-1"));
        QCOMPARE(request.value("camera_clock_context").toObject(), ctx);
        QCOMPARE(request.value("camera_clock_failed").toBool(), false);
        QCOMPARE(request.value("session_id").toInt(), 7);
        // The ticks travel as decimal text because a JSON number read as a double is exact only up
        // to 2^53. The pattern also rules out a sign, a leading zero and the value 0.
        const QString ticks = request.value("stop_request_ticks").toString();
        QVERIFY(QRegularExpression(QStringLiteral("^[1-9][0-9]*$")).match(ticks).hasMatch());
        QVERIFY(ticks.toULongLong() >= before);

        const QList<QJsonObject> rows = rowsOf(*camera, 7);
        // The last three rows have a fixed order: the request first, then the summary, then the
        // end row. The checks below find the request and the summary by counting back from the
        // end.
        QCOMPARE(kinds(rows).mid(rows.size() - 3),
                 (QStringList{"camera_close_request", "session_summary", "session_end"}));
        QCOMPARE(rows.first().value("camera_clock_context").toObject(), ctx);
        QCOMPARE(rows.first().value("host_clock_status").toString(),
                 QStringLiteral("context_declared_not_capture_or_media_qualification"));
        QCOMPARE(rows.at(rows.size() - 3).value("request").toObject(), request);
        const QJsonObject hostClock = rows.at(rows.size() - 2).value("summary").toObject().value("host_clock").toObject();
        QCOMPARE(hostClock.value("context").toObject(), ctx);
        // No capture was reported in this session, and that is written as null, so a reader cannot
        // take it for an observation at tick 0.
        QVERIFY(hostClock.value("last_sparse_observation_ticks").isNull());
        QCOMPARE(hostClock.value("acknowledged").toBool(), false);
        // The state returns to no session.
        QVERIFY(camera->cameraClockContext().isEmpty());
        QVERIFY(!camera->clockFailed());
    }

    // A stop time earlier than the context's origin cannot be placed on the session's time line.
    // The request is still sent, but with null ticks and the failed flag set.
    void aStopBeforeTheOriginIsUnusable()
    {
        CameraTestFolder folder;
        auto camera = computerCamera(folder);
        // The value is set before the source is installed, so the first reading through the hook
        // already gives the intended time.
        manualTicks() = startTicks;
        MonotonicClock::setSourceForTesting(&readManualTicks);
        // The origin equals the current reading exactly, which is still accepted: only an origin
        // later than now is refused.
        QVERIFY(camera->beginSession(7, false, context(7, sourceClock(QString::number(startTicks)))));
        // One tick back is enough: 4999999999999 is below the origin of 5000000000000.
        manualTicks() = startTicks - 1;
        QSignalSpy closed(camera.get(), &CameraSupport::sessionClosed);
        camera->closeSession();
        QCOMPARE(closed.count(), 1);
        const QJsonObject request = closed.first().first().toJsonObject();
        QVERIFY(request.value("stop_request_ticks").isNull());
        QCOMPARE(request.value("camera_clock_failed").toBool(), true);
    }

    // A failed write ends the record but not the session. The file closes, one message is shown,
    // later rows are dropped, and closeSession still sends its request, now marked as failed.
    void aFailedWriteClosesTheRecordAndFailsTheRequest()
    {
        CameraTestFolder folder;
        auto camera = computerCamera(folder);
        QVERIFY(camera->beginSession(7, false, context(7)));
        camera->recordPauseAction(true);
        // The hook is asked before each file operation and returns the errno to fail with, or 0 to
        // let it go on. Only writes fail here, as they would on a full disk.
        NewFile::setFaultForTesting([](NewFile::Operation operation, const QByteArray&) {
            return operation == NewFile::Operation::Write ? ENOSPC : 0;
        });
        QSignalSpy status(camera.get(), &CameraSupport::statusChanged);
        camera->recordPauseAction(false);
        QCOMPARE(status.count(), 1);
        QCOMPARE(camera->statusText(), QStringLiteral("Camera recording write failed. Sensor recording is independent."));
        // The two states part here: the record is closed, yet the session stays open so that its
        // close request can still be sent.
        QVERIFY(!camera->recordOpen());
        QVERIFY(camera->sessionOpen());
        // Writing works again from here on, so a row missing later is missing because the record
        // stays closed and not because the disk still refuses it.
        NewFile::setFaultForTesting(nullptr);
        // Later rows are dropped without further messages.
        camera->recordPauseAction(true);
        QCOMPARE(status.count(), 1);
        QSignalSpy closed(camera.get(), &CameraSupport::sessionClosed);
        camera->closeSession();
        QCOMPARE(closed.count(), 1);
        QCOMPARE(closed.first().first().toJsonObject().value("camera_clock_failed").toBool(), true);
        // What was written before stays whole.
        QCOMPARE(kinds(rowsOf(*camera, 7)), (QStringList{"session", "pause"}));
    }

    // The failed flag must be settled after the last row is written, not when the request is
    // built. The row on disk and the emitted request can therefore differ.
    void aClosingRowThatFailsStillFailsTheRequest()
    {
        CameraTestFolder folder;
        auto camera = computerCamera(folder);
        QVERIFY(camera->beginSession(7, false, context(7)));
        // The close request row goes out; the summary row after it fails.
        int writes = 0;
        // Counting starts after beginSession, so the session row is not included. Write 1 is the
        // close request and write 2 the summary, which gets EIO. The && keeps other operations
        // from advancing the counter.
        NewFile::setFaultForTesting([&writes](NewFile::Operation operation, const QByteArray&) {
            return operation == NewFile::Operation::Write && ++writes == 2 ? EIO : 0;
        });
        QSignalSpy closed(camera.get(), &CameraSupport::sessionClosed);
        camera->closeSession();
        QCOMPARE(closed.count(), 1);
        QCOMPARE(closed.first().first().toJsonObject().value("camera_clock_failed").toBool(), true);
        const QList<QJsonObject> rows = rowsOf(*camera, 7);
        QCOMPARE(kinds(rows), (QStringList{"session", "camera_close_request"}));
        // This row was written while all was still well, so it says false. The signal came after
        // the failed summary and says true.
        QCOMPARE(rows.last().value("request").toObject().value("camera_clock_failed").toBool(), false);
    }

    // Each row gives a sequence of helper reports and the clock state expected after the last one.
    // Acknowledged and failed are independent: a clock that was acknowledged first and failed
    // later has both set.
    void hostClockReports_data()
    {
        QTest::addColumn<QList<QJsonObject>>("reports");
        QTest::addColumn<bool>("acknowledged");
        QTest::addColumn<bool>("failed");
        QTest::addColumn<QString>("lastTicks");
        const QJsonObject ctx = context(7);
        const QJsonObject other = context(8);
        // Builds a report for session 7 that is well formed in everything, so the ticks alone
        // decide whether it is accepted.
        auto withCapture = [&](const QString& ticks) {
            return recording(7, ctx, QStringLiteral("observed_unqualified"), captureRecord(ctx, ticks));
        };
        QJsonObject inactive = recording(7, ctx, QStringLiteral("awaiting_first_capture"));
        inactive.insert("active", false);
        QJsonObject failedOther = recording(8, other, QStringLiteral("failed"));

        QTest::newRow("awaiting acknowledges") << QList<QJsonObject>{recording(7, ctx, "awaiting_first_capture")}
                                               << true << false << QString();
        QTest::newRow("capture accepted") << QList<QJsonObject>{withCapture("100")} << true << false << "100";
        QTest::newRow("equal ticks twice") << QList<QJsonObject>{withCapture("100"), withCapture("100")} << true
                                           << false << "100";
        // Ticks may repeat but not go back. After 100 the report with 99 fails the clock, and the
        // last accepted value stays 100.
        QTest::newRow("ticks going back") << QList<QJsonObject>{withCapture("100"), withCapture("99")} << true << true
                                          << "100";
        QTest::newRow("ticks in the future") << QList<QJsonObject>{withCapture("9223372036854775807")} << false << true
                                             << QString();
        QTest::newRow("inactive before acknowledgement ignored") << QList<QJsonObject>{inactive} << false << false
                                                                 << QString();
        // The same inactive report means two things. Before the acknowledgement it is ignored,
        // since the recording may not have started; after it, it means that a running recording
        // has stopped.
        QTest::newRow("inactive after acknowledgement fails")
            << QList<QJsonObject>{recording(7, ctx, "awaiting_first_capture"), inactive} << true << true << QString();
        QTest::newRow("other session before acknowledgement ignored")
            << QList<QJsonObject>{recording(8, other, "awaiting_first_capture")} << false << false << QString();
        // A failure reported for session 8 must not spoil session 7, so the session id is looked
        // at before the status.
        QTest::newRow("failed for another session ignored") << QList<QJsonObject>{failedOther} << false << false
                                                            << QString();
        QTest::newRow("failed for this session") << QList<QJsonObject>{recording(7, ctx, "failed")} << false << true
                                                 << QString();
        // This report contradicts itself: it says that no capture has come yet and carries one. It
        // fails the clock and does not count as an acknowledgement.
        QTest::newRow("capture while awaiting")
            << QList<QJsonObject>{recording(7, ctx, "awaiting_first_capture", captureRecord(ctx, "100"))} << false
            << true << QString();
        QTest::newRow("other context") << QList<QJsonObject>{recording(7, context(7, sourceClock("2")), "awaiting_first_capture")}
                                       << false << true << QString();
        // The report is valid apart from the added "authenticated": true. Claiming more than was
        // observed fails the clock.
        QJsonObject claim = recording(7, ctx, "awaiting_first_capture");
        claim.insert("authenticated", true);
        QTest::newRow("a positive claim") << QList<QJsonObject>{claim} << false << true << QString();
        QJsonObject capture = captureRecord(ctx, "100");
        capture.insert("extra", 1);
        QTest::newRow("capture with a member more")
            << QList<QJsonObject>{recording(7, ctx, "observed_unqualified", capture)} << false << true << QString();
        capture = captureRecord(ctx, "100");
        // JSON has a single number type, so 7.0 equals 7 and the capture is accepted, unlike the
        // extra member in the row above.
        capture.insert("session_id", 7.0);
        QTest::newRow("capture session as 7.0")
            << QList<QJsonObject>{recording(7, ctx, "observed_unqualified", capture)} << true << false << "100";
        QTest::newRow("capture at the origin") << QList<QJsonObject>{withCapture("1")} << true << false << "1";
        QJsonObject unknown = recording(7, ctx, "qualified");
        QTest::newRow("unknown status") << QList<QJsonObject>{unknown} << false << true << QString();
    }

    void hostClockReports()
    {
        QFETCH(QList<QJsonObject>, reports);
        QFETCH(bool, acknowledged);
        QFETCH(bool, failed);
        QFETCH(QString, lastTicks);
        CameraTestFolder folder;
        auto camera = computerCamera(folder);
        QVERIFY(camera->beginSession(7, false, context(7)));
        QSignalSpy status(camera.get(), &CameraSupport::statusChanged);
        for (const QJsonObject& report : reports)
            camera->observeHostClockStatus(report);
        QCOMPARE(camera->clockAcknowledged(), acknowledged);
        QCOMPARE(camera->clockFailed(), failed);
        // Rows without an accepted capture have no digits in lastTicks; toULongLong() then gives
        // 0, the value the camera reports when it has observed nothing.
        QCOMPARE(camera->lastSparseObservationTicks(), std::uint64_t(lastTicks.toULongLong()));
        // The failure is announced once, however many reports come in.
        QCOMPARE(status.count(), failed ? 1 : 0);
        // More failures write no second incident row.
        if (failed) {
            camera->recordClockIncident();
            camera->observeHostClockStatus(recording(7, context(7), QStringLiteral("failed")));
        }
        camera->closeSession();
        const QStringList rows = kinds(rowsOf(*camera, 7));
        // The two further failures above must not add to this: the first one writes the incident
        // row and the diagnostic, and later ones find the clock already failed.
        QCOMPARE(rows.count(QStringLiteral("camera_clock_incident")), failed ? 1 : 0);
        if (failed)
            QCOMPARE(folder.diagnostics(), QStringList{QStringLiteral("camera_host_clock_failed")});
    }

    // The limit itself is still in time: 10,000 ms passes and 10,001 ms fails. While paused the
    // deadline does not run at all.
    void theDeadlineFailsOnlyPastTenSeconds_data()
    {
        QTest::addColumn<std::uint64_t>("elapsedMs");
        QTest::addColumn<bool>("paused");
        QTest::addColumn<bool>("failed");
        QTest::newRow("10,000 ms") << std::uint64_t(10000) << false << false;
        QTest::newRow("10,001 ms") << std::uint64_t(10001) << false << true;
        QTest::newRow("10,001 ms while paused") << std::uint64_t(10001) << true << false;
    }

    void theDeadlineFailsOnlyPastTenSeconds()
    {
        QFETCH(std::uint64_t, elapsedMs);
        QFETCH(bool, paused);
        QFETCH(bool, failed);
        CameraTestFolder folder;
        auto camera = computerCamera(folder);
        manualTicks() = startTicks;
        MonotonicClock::setSourceForTesting(&readManualTicks);
        // The wait for the helper's acknowledgement starts here, at startTicks, and no report
        // follows in this test.
        QVERIFY(camera->beginSession(7, false, context(7)));
        camera->recordPauseAction(paused);
        // The manual clock counts nanoseconds, so milliseconds are multiplied by 1,000,000: 10,001
        // ms becomes 10,001,000,000 ticks after the start.
        manualTicks() = startTicks + elapsedMs * 1000000ULL;
        camera->checkHostClockDeadline(10000);
        QCOMPARE(camera->clockFailed(), failed);
        camera->checkHostClockDeadline(-1);
        if (paused) {
            // Resuming gives the helper a fresh ten seconds.
            camera->recordPauseAction(false);
            // The resume happened 10,001 ms after the start. Another 10,000 ms is exactly the
            // limit counted from the resume, so the clock holds; the one millisecond added next
            // breaks it.
            manualTicks() = manualTicks() + 10000 * 1000000ULL;
            camera->checkHostClockDeadline(10000);
            QVERIFY(!camera->clockFailed());
            manualTicks() = manualTicks() + 1000000ULL;
            camera->checkHostClockDeadline(10000);
            QVERIFY(camera->clockFailed());
        }
    }

    // The deadline only guards the wait for the first acknowledgement. Once a report has been
    // accepted, a check 60 seconds later must not fail the clock, even without a further report.
    void anAcknowledgedClockHasNoDeadline()
    {
        CameraTestFolder folder;
        auto camera = computerCamera(folder);
        manualTicks() = startTicks;
        MonotonicClock::setSourceForTesting(&readManualTicks);
        QVERIFY(camera->beginSession(7, false, context(7)));
        camera->observeHostClockStatus(recording(7, context(7), QStringLiteral("awaiting_first_capture")));
        manualTicks() = startTicks + 60000ULL * 1000000ULL;
        camera->checkHostClockDeadline(10000);
        QVERIFY(!camera->clockFailed());
    }

    // An empty context is allowed and means recording without a host clock. A context that is
    // present has to pass in full and belong to the same session.
    void recordStartCommands_data()
    {
        QTest::addColumn<int>("sessionId");
        QTest::addColumn<QJsonObject>("context");
        QTest::addColumn<bool>("valid");
        QTest::newRow("no context") << 7 << QJsonObject() << true;
        QTest::newRow("context") << 7 << context(7) << true;
        QTest::newRow("session 0") << 0 << QJsonObject() << false;
        QTest::newRow("context of another session") << 7 << context(9) << false;
        // The nil UUID has a valid form but identifies nothing, so it is refused as a clock id.
        QJsonObject nil = sourceClock();
        nil.insert("clock_id", "00000000-0000-0000-0000-000000000000");
        QTest::newRow("nil clock id") << 7 << context(7, nil) << false;
    }

    void recordStartCommands()
    {
        QFETCH(int, sessionId);
        QFETCH(QJsonObject, context);
        QFETCH(bool, valid);
        if (!valid) {
            // The macro checks the type of the exception but not its text, so the call is repeated
            // below to compare the message.
            QVERIFY_EXCEPTION_THROWN(buildRecordStartCommand(sessionId, context), std::runtime_error);
            try {
                buildRecordStartCommand(sessionId, context);
            } catch (const std::runtime_error& error) {
                QCOMPARE(QString::fromLatin1(error.what()), QStringLiteral("Invalid camera host-clock command context"));
            }
            return;
        }
        const QJsonObject command = buildRecordStartCommand(sessionId, context);
        QCOMPARE(command.value("action").toString(), QStringLiteral("record_start"));
        QCOMPARE(command.value("session_id").toInt(), sessionId);
        // Without a context the key is left out, not sent as an empty object. The comparison after
        // this cannot tell the two apart, because a missing value also converts to an empty
        // object.
        QCOMPARE(command.contains("camera_clock_context"), !context.isEmpty());
        QCOMPARE(command.value("camera_clock_context").toObject(), context);
    }

    // shutdown() has to close an open session, and both the second shutdown() and the destructor
    // must find nothing left to close. One signal in total proves it.
    void quittingClosesTheSessionFirst()
    {
        CameraTestFolder folder;
        auto camera = computerCamera(folder);
        QSignalSpy closed(camera.get(), &CameraSupport::sessionClosed);
        QVERIFY(camera->beginSession(7, false, context(7)));
        camera->shutdown();
        camera->shutdown();
        camera.reset();
        QCOMPARE(closed.count(), 1);
        // The camera is gone by now, so the path is put together from the folder.
        QCOMPARE(kinds(recordRows(folder.sessionsFolder() + QStringLiteral("camera-v1-7.jsonl"))).last(),
                 QStringLiteral("session_end"));
    }

    // A handler of sessionClosed may close again or delete the camera. closeSession must therefore
    // have reset its state and written its last rows before it emits, and must not touch the
    // object after that.
    void aCarelessCallerMayDestroyTheCameraFromTheCloseSignal()
    {
        CameraTestFolder folder;
        auto camera = computerCamera(folder);
        // Ownership leaves the unique_ptr because the handler deletes the object; otherwise it
        // would be deleted twice.
        CameraSupport* raw = camera.release();
        int calls = 0;
        // Sender and receiver live in the same thread, so the handler runs directly inside
        // closeSession(), while that call is still on the stack.
        connect(raw, &CameraSupport::sessionClosed, raw, [raw, &calls](const QJsonObject&) {
            ++calls;
            raw->closeSession(); // a second close from the handler does nothing more
            delete raw;
        });
        QVERIFY(raw->beginSession(7, false, context(7)));
        raw->closeSession();
        QCOMPARE(calls, 1);
        QCOMPARE(kinds(recordRows(folder.sessionsFolder() + QStringLiteral("camera-v1-7.jsonl"))).last(),
                 QStringLiteral("session_end"));
    }

    // A killed process gets no chance to flush or tidy up, so the file shows what the row-by-row
    // writing guarantees by itself. A child process does the writing so that the test can survive
    // the kill.
    void aWriterKilledMidRecordLeavesWholeRows()
    {
        CameraTestFolder folder;
        const QString path = folder.sessionsFolder() + QStringLiteral("camera-v1-3.jsonl");
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            CameraSessionRecord record;
            // _exit leaves at once, without running the exit handlers and static destructors that
            // the child inherited from the test process. The loop below has no end of its own;
            // only the signal stops it.
            if (!record.create(path))
                ::_exit(2);
            for (qint64 i = 0;; ++i)
                record.append(QJsonObject{{"kind", "frame"}, {"sequence", double(i)}, {"bulk", QString(1500, QLatin1Char('b'))}});
        }
        // Waiting for 2,000,000 bytes makes the kill land in the middle of steady writing. With a
        // little over 1,500 bytes a row, that is well above the 1,000 lines asked for below.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(path).size() > 2000000, 20000);
        ::kill(child, SIGKILL);
        int status = 0;
        // The file is read only after the child has been reaped, so nothing can still be added to
        // it.
        QCOMPARE(::waitpid(child, &status, 0), child);
        QVERIFY(WIFSIGNALED(status));
        const QByteArray bytes = fileBytes(path);
        // One write per row keeps rows whole against anything but the kernel cutting a write
        // short at a page edge when the kill lands inside it: then only the last line is torn,
        // and it is a prefix of the row that was being written.
        const QList<QByteArray> lines = bytes.split('\n');
        QVERIFY(lines.size() > 1000);
        // The last piece is left out because it follows the final newline: it is either empty or a
        // torn row. Sequence numbers equal to the index show that no row is missing, doubled or
        // out of order.
        for (int i = 0; i + 1 < lines.size(); ++i) {
            const QJsonObject row = QJsonDocument::fromJson(lines.at(i)).object();
            QCOMPARE(row.value("sequence").toDouble(), double(i));
        }
        const QByteArray tail = lines.last();
        // Rebuilds the row that was due next. With 1,300 whole rows numbered 0 to 1299, split
        // gives 1,301 pieces and the next sequence is 1300. An empty tail passes too, as every
        // text starts with it.
        const QByteArray next = CameraSessionRecord::serialise(
            QJsonObject{{"kind", "frame"}, {"sequence", double(lines.size() - 1)}, {"bulk", QString(1500, QLatin1Char('b'))}});
        QVERIFY2(next.startsWith(tail), tail.left(80).constData());
        // The name is taken for good: a new session under it is refused.
        folder.writeSettings(CameraTestFolder::fakeHelperPath());
        auto camera = folder.makeCamera();
        QVERIFY(!camera->beginSession(3, false, QJsonObject()));
        QCOMPARE(fileBytes(path), bytes);
    }

    // The close request and the receipt belong to computer_camera mode. In realsense_3d mode even
    // a valid context gives neither, and the record has only its three basic rows.
    void otherModesRecordWithoutReceiptOrRequest()
    {
        CameraTestFolder folder;
        folder.writeSettings(CameraTestFolder::fakeHelperPath(), 0, QStringLiteral("realsense_3d"));
        auto camera = folder.makeCamera();
        QSignalSpy closed(camera.get(), &CameraSupport::sessionClosed);
        QVERIFY(camera->beginSession(7, true, context(7)));
        camera->closeSession();
        QCOMPARE(closed.count(), 0);
        const QList<QJsonObject> rows = rowsOf(*camera, 7);
        QCOMPARE(rows.first().value("provider").toString(), QStringLiteral("realsense_3d"));
        QCOMPARE(rows.first().value("recording_receipt_required").toBool(), false);
        QCOMPARE(kinds(rows), (QStringList{"session", "session_summary", "session_end"}));
    }
};

// The test class is declared in a .cpp file, so its generated moc code has to be included after
// it, or the private slots would not be found as tests.
QTEST_MAIN(tst_CameraSessionRecord)
#include "tst_CameraSessionRecord.moc"
