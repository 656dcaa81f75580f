// Device outages of a recording: the tick's watch, the warning while the device is away, the
// reviewed session's outages and their marks over the chart.
#include "classic/window/ui/MainWindow.h"

#include "acquisition/DeviceEngine.h"
#include "acquisition/DevicePacket.h"
#include "acquisition/SaverEngine.h"
#include "acquisition/ui/KestrilonQwtScene.h"
#include "app/ClassicDatabase.h"

#include <qwt_plot.h>
#include "classic/window/ChartRules.h"
#include "classic/window/DeviceOutageWatch.h"
#include "classic/window/LiveIntake.h"
#include "classic/window/QuestionMarks.h"
#include "classic/window/RecordingTimeline.h"
#include "classic/window/ui/ChartNotice.h"
#include "classic/window/ui/MainWindowForm.h"
#include "evidence/InterfaceText.h"
#include "platform/MonotonicClock.h"

#include <QFontMetricsF>
#include <QGraphicsView>
#include <QLabel>
#include <QStatusBar>

#include <cmath>

struct MainWindow::OutageParts {
    OutageParts(ClassicDatabase* db, LogFile* log) : watch(db, log) {}
    DeviceOutageWatch watch;
    QVector<ClassicDatabase::DeviceOutage> reviewed;
    QVector<RecordingGap> reviewedGaps;
    qint64 reviewedStorageStop = -1;
    ChartNotice* bar = nullptr;
    // The session whose device serial the engine holds to, -1 for none.
    int serialSession = -1;
};

void MainWindow::OutagePartsDeleter::operator()(OutageParts* parts) const
{
    delete parts;
}

namespace {

qint64 monotonicMsMainWindowOutage()
{
    return qint64(MonotonicClock::ticks() / (MonotonicClock::frequency / 1000));
}

QString outageLabel(qint64 durationMs)
{
    if (durationMs < 0)
        return interfaceText("Device outage");
    return interfaceText("Device outage %1 s").arg(QString::number(double(durationMs) / 1000.0, 'f', 1));
}

QString markLabel(const RecordingTimeline::Mark& mark)
{
    if (mark.storageStop)
        return interfaceText("Storing stopped at chart row %1").arg(mark.row);
    if (mark.outage)
        return outageLabel(mark.lostMs);
    return interfaceText("Frames lost %1 (%2 s)")
        .arg(mark.framesLost)
        .arg(QString::number(double(std::max<qint64>(mark.lostMs, 0)) / 1000.0, 'f', 1));
}

}

MainWindow::OutageParts& MainWindow::outageParts()
{
    if (!m_outageParts) {
        m_outageParts.reset(new OutageParts(m_inputs.classicDb, m_inputs.mainLog));
        // The outage and gap rows go through the session's writer with its marks: the tick runs
        // no statement.
        if (questionMarks())
            m_outageParts->watch.setMarkWriter(questionMarks()->markWriter());
        // Over the top of the main chart, where it covers chart lines only: a recording without
        // its device must not pass for one that records, and its warning moves no control.
        auto* bar = new ChartNotice(ui->mainGraphics, ChartNotice::Edge::Top, QStringLiteral("deviceOutageWarning"),
                                    QColor(0xc0, 0x00, 0x00), Qt::white);
        bar->setObjectName(QStringLiteral("deviceOutageBar"));
        auto* warning = bar->findChild<QLabel*>(QStringLiteral("deviceOutageWarning"));
        QFont large = warning->font();
        large.setPixelSize(16);
        warning->setFont(large);
        m_outageParts->bar = bar;
    }
    return *m_outageParts;
}

void MainWindow::watchDeviceOutage()
{
    OutageParts& parts = outageParts();
    const int recording = m_state.sessionActive && !m_state.reviewMode ? m_state.sessionId : -1;
    const bool connected = m_inputs.deviceEngine && m_inputs.deviceEngine->isConnected();
    qint64 rows = 0;
    if (recording > 0 && m_inputs.saver)
        rows = qint64(m_inputs.saver->sessionReport().accepted_chart_records);
    const qint64 now = monotonicMsMainWindowOutage();
    // A recording holds one device, its kind and serial: once it runs, the engine takes up only the
    // device it started with, whatever answers behind the port's name after a loss.
    if (m_inputs.deviceEngine) {
        if (recording > 0 && parts.serialSession != recording && connected) {
            const DeviceEngine::DeviceIdentity device = m_inputs.deviceEngine->connectedDevice();
            if (!device.isEmpty()) {
                m_inputs.deviceEngine->setSessionDevice(device);
                parts.serialSession = recording;
            }
        } else if (recording <= 0 && parts.serialSession > 0) {
            m_inputs.deviceEngine->setSessionDevice(DeviceEngine::DeviceIdentity());
            parts.serialSession = -1;
        }
    }
    const DeviceOutageWatch::Change change = parts.watch.update(recording, connected, rows, now);
    storeRecordingGaps(recording);
    if (parts.watch.deviceAway()) {
        const QString refused = m_inputs.deviceEngine ? m_inputs.deviceEngine->refusedSerialNumberText() : QString();
        QString refusedKind;
        // With the session's serial the serial alone would not say what was refused: its kind does.
        if (!refused.isEmpty()
            && m_inputs.deviceEngine->refusedDeviceKind() != m_inputs.deviceEngine->sessionDevice().kind)
            refusedKind = DeviceFrame::kindName(m_inputs.deviceEngine->refusedDeviceKind());
        const QString text = deviceOutageWarningText(
            parts.watch.awayMs(now) / 1000, parts.watch.outages().isEmpty() ? 0 : parts.watch.outages().last().chartRow,
            refused, refused.isEmpty() ? QString() : m_inputs.deviceEngine->refusedPort(), refusedKind);
        if (parts.bar->isHidden() || parts.bar->text() != text)
            parts.bar->showText(text);
    } else if (!parts.bar->isHidden()) {
        parts.bar->clear();
    }
    if (change == DeviceOutageWatch::Change::Returned && !parts.watch.outages().isEmpty()) {
        const ClassicDatabase::DeviceOutage& last = parts.watch.outages().last();
        statusBar()->showMessage(interfaceText("The device is back. Its outage of %1 s is marked at chart row %2.")
                                     .arg(QString::number(double(last.durationMs) / 1000.0, 'f', 1))
                                     .arg(last.chartRow),
                                 15000);
    }
}

qint64 MainWindow::deviceAwayRow()
{
    const int recording = m_state.sessionActive && !m_state.reviewMode ? m_state.sessionId : -1;
    if (recording < 1 || !m_inputs.deviceEngine)
        return -1;
    // Asked of the engine itself: a mark must not slip into the gap before the tick sees the loss.
    if (m_inputs.deviceEngine->isConnected())
        return -1;
    const DeviceOutageWatch& watch = outageParts().watch;
    if (watch.deviceAway() && watch.sessionId() == recording && !watch.outages().isEmpty())
        return watch.outages().last().chartRow;
    // Not seen by the tick yet: the row the watch will keep.
    return m_inputs.saver ? qint64(m_inputs.saver->sessionReport().accepted_chart_records) : 0;
}

bool MainWindow::deviceOutageWarningShown() const
{
    return m_outageParts && m_outageParts->bar && !m_outageParts->bar->isHidden();
}

void MainWindow::loadReviewOutages(int sessionId)
{
    OutageParts& parts = outageParts();
    parts.reviewed.clear();
    parts.reviewedGaps.clear();
    parts.reviewedStorageStop = -1;
    if (m_inputs.classicDb) {
        m_inputs.classicDb->deviceOutages(sessionId, parts.reviewed);
        m_inputs.classicDb->recordingGaps(sessionId, parts.reviewedGaps);
        m_inputs.classicDb->storageStop(sessionId, parts.reviewedStorageStop);
    }
}

void MainWindow::storeRecordingGaps(int sessionId)
{
    if (sessionId > 0) {
        const std::vector<RecordingGap> gaps = m_intake->takeGaps();
        if (!gaps.empty())
            outageParts().watch.addGaps(sessionId, gaps);
    }
    for (const auto& [session, gap] : m_intake->takeLateGaps())
        outageParts().watch.addGaps(session, {gap});
}

void MainWindow::endRecording(int sessionId)
{
    // The watch sees no recording now: an outage still open is closed with it.
    watchDeviceOutage();
    if (sessionId < 1)
        return;
    const std::vector<RecordingGap> gaps = m_intake->endRecording(sessionId);
    if (!gaps.empty())
        outageParts().watch.addGaps(sessionId, gaps);
}

const QVector<RecordingGap>& MainWindow::recordingGaps() const
{
    static const QVector<RecordingGap> none;
    if (!m_outageParts)
        return none;
    return m_state.reviewMode ? m_outageParts->reviewedGaps : m_outageParts->watch.gaps();
}

const QVector<DeviceOutage>& MainWindow::deviceOutages() const
{
    static const QVector<ClassicDatabase::DeviceOutage> none;
    if (!m_outageParts)
        return none;
    return m_state.reviewMode ? m_outageParts->reviewed : m_outageParts->watch.outages();
}

qint64 MainWindow::storageStopRow() const
{
    if (m_state.reviewMode)
        return m_outageParts ? m_outageParts->reviewedStorageStop : -1;
    if (!m_state.sessionActive || m_state.sessionId < 1 || !m_inputs.saver)
        return -1;
    // Read from the recorder itself: a mark must not slip past the stop before the tick sees it.
    const RecordingReport report = m_inputs.saver->sessionReport();
    if (report.session_id != m_state.sessionId || report.error.isEmpty())
        return -1;
    return qint64(report.chart_bytes / std::uint64_t(SaverEngine::chartRowSize));
}

void MainWindow::drawDeviceOutages(int firstSample, double scale, int width, int height)
{
    const QPen pen(QColor(0xd0, 0, 0), 3.0, Qt::DashLine);
    const RecordingTimeline timeline(deviceOutages(), recordingGaps(), storageStopRow());
    QVector<double> lefts;
    QVector<double> widths;
    QStringList texts;
    for (const RecordingTimeline::Mark& mark : timeline.marks()) {
        const double x = (double(mark.row) - firstSample) * scale;
        if (x < 0 || x > width)
            continue;
        m_mainScene->addLine(x, 0, x, height, pen);
        texts << markLabel(mark);
        lefts << x + 2;
    }
    if (texts.isEmpty())
        return;
    // Marks close together put their labels in rows beneath each other: one over another reads as
    // neither. The scene draws labels in the view's font.
    const QFontMetricsF metrics(ui->mainGraphics->font());
    for (const QString& text : qAsConst(texts))
        widths << metrics.horizontalAdvance(text);
    const QVector<int> rows = ChartRules::stackedLabelRows(lefts, widths, 4.0);
    for (int i = 0; i < texts.size(); ++i)
        m_mainScene->addLabel(texts[i], QPointF(lefts[i], 4 + rows[i] * (std::ceil(metrics.height()) + 2)),
                              Qt::white, QBrush(QColor(0xd0, 0, 0)));
}
