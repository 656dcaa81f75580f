// The 50 ms tick of the examination window.
#include "classic/window/ui/MainWindow.h"
#include "evidence/InterfaceText.h"

#include "acquisition/DeviceEngine.h"
#include "acquisition/SaverEngine.h"
#include "acquisition/ui/KestrilonQwtScene.h"

#include <qwt_plot.h>
#include "camera/CameraSettings.h"
#include "camera/ui/CameraSupport.h"
#include "camera/ui/CameraDialog.h"
#include "classic/ui/PlayerDialog.h"
#include "classic/window/ChartRules.h"
#include "classic/window/HeldKeys.h"
#include "classic/window/LiveIntake.h"
#include "classic/window/QuestionMarks.h"
#include "classic/window/SessionControl.h"
#include "classic/window/ui/CameraGraphPanel.h"
#include "classic/window/ui/ChartRenderers.h"
#include "classic/window/ui/MainWindowForm.h"

#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QDoubleSpinBox>
#include <QGraphicsView>
#include <QLabel>
#include <QToolBar>
#include <QWidgetAction>

#include <cmath>
#include <utility>

namespace {

QString twoDigits(int v)
{
    return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0'));
}

}

void MainWindow::timer_overflow()
{
    if (!ui || m_state.destroying)
        return;
    // 1. Room-audio health.
    checkRoomAudioHealth();
    // 2. Recorder health of a prepared recording; step 1 may have halted it already. A failed
    // writer of either kind also ends the session's pulse rows at its last chart row.
    if (m_state.sessionActive && sessionControl())
        sessionControl()->limitBeatsToStoredChart();
    if (m_state.sessionActive && !m_state.preparedReceipt.isEmpty() && !m_state.evidenceHalted && m_inputs.saver) {
        const QString failure = SessionControl::recorderHealthFailure(m_state, m_inputs.saver->sessionReport().error);
        if (!failure.isEmpty())
            haltOnEvidenceFailure(failure);
    } else if (m_state.sessionActive && sessionControl()) {
        // A classic recording goes on without its writer; the examiner is told at once.
        sessionControl()->checkClassicRecorder();
    }

    // 3. Prompt clean-up.
    if ((!m_state.sessionActive || m_state.reviewMode || m_state.paused) && m_promptShown)
        hideNextQuestionPrompt();

    // 4.
    ++m_tickCount;
    pollPendingMuxes();

    // 5. Camera action.
    const bool computerCamera = m_cameraPanel && m_cameraPanel->cameraActive();
    {
        // A review's camera is its video player: the action shows and hides it.
        const bool computerCase = !m_state.cameraModeReview && m_cameraSupport
            && m_cameraSupport->settings().cameraMode == CameraSettings::ComputerCamera;
        bool shown = false;
        if (computerCase)
            shown = computerCamera;
        else if (m_state.cameraModeReview)
            shown = m_playerDialog && m_playerDialog->isVisible();
        else
            shown = cameraDialog() && cameraDialog()->isVisible();
        const bool blocked = ui->actionCamera->blockSignals(true);
        ui->actionCamera->setChecked(shown);
        ui->actionCamera->blockSignals(blocked);
        ui->cameraSignals->setVisible(shown && !computerCase);
    }
    updateCameraControls();

    // The channel table is built here, on the GUI thread, from the first packet's kind.
    if (const int kind = m_intake->packetKindSeen()) {
        if (m_channelActions.isEmpty() || (m_deviceChannelCount == 0 && isCameraGraphChannel(0)))
            ensureChannelTable(kind == 4);
    }

    // 6.
    if (m_channelTableReady && m_state.noChannels)
        setSessionUiMode(m_state.uiModeReview, true);

    // 7. A question's text in the status bar stays while it awaits its answer.
    if (!questionMarks() || !questionMarks()->questionPending())
        updateConnectionMessage();
    // A recording without its device: warned, logged and marked at its row.
    watchDeviceOutage();

    // 8. Device model selector.
    if (ui->deviceModelComboBox->currentText() != m_state.deviceModel) {
        const bool blocked = ui->deviceModelComboBox->blockSignals(true);
        ui->deviceModelComboBox->setCurrentText(m_state.deviceModel);
        ui->deviceModelComboBox->blockSignals(blocked);
    }
    m_state.deviceModelText = ui->deviceModelComboBox->currentText();
    ui->deviceModelComboBox->setEnabled(!m_state.sessionActive && !m_state.reviewMode);

    // 9. Keyboard: the held key marks every chart row the recorder admits until the next tick.
    std::uint8_t pressedKey = 0;
    if (m_state.sessionActive && !m_state.reviewMode && !m_state.paused)
        pressedKey = m_heldKeys->lowestHeld();
    if (m_inputs.saver)
        m_inputs.saver->exchangeKeyMark(pressedKey);

    // 10. Horizontal scale.
    const double zoom = ui->zoomSpinBox->value();
    // Setting the step rewrites the box's text from its value: only when it changes, so that a
    // zoom being typed survives the tick.
    if (zoom != m_zoomOfStep) {
        m_zoomOfStep = zoom;
        ui->zoomSpinBox->setSingleStep(zoom / 25);
    }
    const double p = 1.0 / zoom;
    if (p != m_appliedScale) {
        m_appliedScale = p;
        m_mainScene->setGridScale(float(p));
        m_hrvScene->setGridScale(float(p));
        m_mainScene->update();
        m_hrvScene->update();
    }

    // 12. Samples are taken over even while paused: a recording never loses rows.
    // A review holds only its loaded samples: a packet that slipped in as it opened is not drawn.
    const bool newSamples = !m_state.reviewMode && m_intake->takeSamples(pressedKey);
    const int count = m_intake->channelData[0].size();
    if (newSamples) {
        m_viewStartSample = -1;
        m_cursorSample = m_state.sessionActive ? count : 0;
    }

    // 13-14. Camera alignment and its tool bar.
    if (m_cameraSupport) {
        if (m_state.sessionActive)
            m_cameraSupport->setRecordedSampleIndex(std::max(count - 1, 0));
        // By mode, not by capture: the camera rows keep step with the chart while the camera is
        // off too, and the tool bar's chooser is there before capture starts.
        if (!m_state.reviewMode && computerCameraMode())
            m_cameraSupport->padGraphSamples(count);
    }
    const bool cameraBar =
        computerCameraMode() || (m_state.reviewMode && m_cameraSupport && m_cameraSupport->recordedRowCount() > 0);
    if (m_cameraPanel)
        m_cameraPanel->toolbar()->setVisible(cameraBar);
    // Wide enough for the longest lane label in the font in use (names differ by language).
    const int legend = m_renderers->legendWidth();
    if (cameraBar) {
        ui->labelsView->setFixedWidth(std::max(240, legend));
    } else {
        ui->labelsView->setMinimumWidth(std::max(40, legend));
        ui->labelsView->setMaximumWidth(std::max(80, legend));
    }
    // Labels, legends and texts change their widths with the language and the session: checked
    // at every tick (a cached layout answers at once).
    fitContentsToScreen();

    // 15. Session clock.
    const int s = m_cursorSample;
    if (!showReviewTimer()) {
        ui->timerLabel->setToolTip(QString());
        ui->timerLabel->setText(interfaceText("Session timer : %1:%2:%3")
                                    .arg(twoDigits(s / 216000), twoDigits((s / 3600) % 60), twoDigits((s / 60) % 60)));
    }

    // Pausing holds the redraw: the last frame stays up. A review is paused too (no packet
    // reaches it) and is drawn from its loaded samples.
    if (m_state.paused && !m_state.reviewMode)
        return;
    drawCharts(newSamples);
}

bool MainWindow::drawCharts(bool)
{
    // 11.
    m_mainScene->clear();
    m_hrvScene->clear();
    m_labelsScene->clear();
    for (QGraphicsView* view : {ui->mainGraphics, ui->hrvGraphics, ui->labelsView})
        view->setSceneRect(0, 0, view->width(), view->height());

    const int W = ui->mainGraphics->width();
    const int H = ui->mainGraphics->height();
    const double p = m_appliedScale;

    // 16. Lane layout.
    countCheckedChannels();
    if (m_state.checkedChannelCount == 0)
        m_state.checkedChannelCount = 1;
    const ChartRules::LaneLayout lanes =
        ChartRules::laneLayout(H, m_state.checkedChannelCount, ui->actionMixMode->isChecked());

    const QVector<float>& bvp = m_intake->channelData[0];
    // 17.
    if (!bvp.isEmpty())
        m_renderers->drawKeyMarks(W, H, p);

    // 18. Sample count (the camera-only view draws from the camera's samples).
    const bool computerCamera = m_cameraPanel && m_cameraPanel->cameraActive();
    int n = bvp.size();
    bool mapped = true;
    if (!m_state.sessionActive && !m_state.reviewMode && bvp.isEmpty() && computerCamera)
        n = m_cameraSupport->channelSamples(0).size();
    else
        mapped = hostMappingPresent(n);

    // 19.
    const bool smooth = ui->actionSmoothScrolliing->isChecked();
    int first = ChartRules::visibleStartIndex(n, W, p, m_viewStartSample, smooth);
    if (m_cursorX >= 0)
        first = int(m_cursorX / p + first);
    if (m_state.reviewMode && m_reviewSeekSample >= 0)
        first = m_reviewSeekSample;

    if (n > 0) {
        // 21. Beat bands.
        if (ui->actionBVP->isChecked() && ui->actionDraw_IBI->isChecked())
            m_renderers->drawBeatBands(W, 0, m_state.checkedChannelCount == 1 ? H : lanes.bottom(0), p);

        // 22. Lanes and legend; camera rows are appended to on the device thread.
        {
            std::lock_guard<std::mutex> lock(m_intake->drawMutex);
            const double reference = m_channelMaxima.empty() ? 0 : m_channelMaxima.front();
            int lane = 0;
            for (int row = 0; row < m_channelActions.size(); ++row) {
                QAction* action = m_channelActions[row];
                if (!action || !action->isChecked())
                    continue;
                const QVector<float>& series = *m_channelSamples[row];
                const int top = lanes.top(lane), bottom = lanes.bottom(lane);
                const bool cameraGraph = isCameraGraphChannel(row);
                if (cameraGraph)
                    m_renderers->drawCameraGraphCurve(series, W, p, m_channelPens[row], top, bottom);
                else
                    m_renderers->drawChannelCurve(series, W, p, m_channelPens[row], top, bottom, reference);
                if (!series.isEmpty()) {
                    const float value = first >= 0 && first < series.size() ? series[first] : series.back();
                    const QColor colour = m_channelPens[row].color();
                    if (!mapped)
                        m_renderers->drawLegendLabel(m_channelNames[row], top, colour, false, 0, 0);
                    else if (cameraGraph && (!std::isfinite(value) || series.size() < first + 1))
                        m_renderers->drawLegendLabel(m_channelNames[row] + interfaceText(" (unavailable)"), top, colour,
                                                     false, 0, 0);
                    else
                        m_renderers->drawLegendLabel(m_channelNames[row], top, colour, true, std::trunc(value), 0);
                }
                ++lane;
            }
        }
    }

    // 23. HRV.
    if (!bvp.isEmpty()) {
        bool picked = false;
        PulseRecord record;
        {
            std::lock_guard<std::mutex> lock(m_intake->pulseMutex);
            // The legend shows drawn beats only: a restart marker's made-up rate is no heart rate.
            const auto& rows = m_intake->pulseRecords;
            const bool cursor = m_cursorX >= 0 && first < bvp.size();
            const PulseRecord* last = nullptr;
            const PulseRecord* atCursor = nullptr;
            for (const PulseRecord& r : rows) {
                if (!ChartRules::drawnBeat(r))
                    continue;
                last = &r;
                if (cursor && r.time <= first)
                    atCursor = &r;
            }
            if (last && mapped) {
                record = atCursor ? *atCursor : *last;
                picked = true;
            }
        }
        double vlf = 0, lf = 0, hf = 0;
        if (picked) {
            const double sum =
                double(record.stats.vlfPowerEpoch) + record.stats.lfPowerEpoch + record.stats.hfPowerEpoch;
            if (sum > 0) {
                vlf = 100 * record.stats.vlfPowerEpoch / sum;
                lf = 100 * record.stats.lfPowerEpoch / sum;
                hf = 100 * record.stats.hfPowerEpoch / sum;
            }
        }
        updateBvpAmplitudeLabel(picked ? int(record.p1) : -1);
        if (ui->actionHRV->isChecked()) {
            m_renderers->drawHrvBands(p);
            const int y0 = ui->hrvGraphics->y() - 30;
            const int q = ui->hrvGraphics->height() / 4;
            const int step = std::max(18, int(q * 0.34));
            // The labels and offsets reserveLegendRoom makes room for.
            m_renderers->drawLegendLabel(interfaceText("stress"), y0, QColor(127, 0, 0), mapped, hf, -15);
            m_renderers->drawLegendLabel(interfaceText("HR"), y0 + step, Qt::black, mapped, picked ? record.hr : 0, 25);
            m_renderers->drawLegendLabel(interfaceText("relax"), y0 + 2 * step, QColor(0, 127, 0), mapped, lf, -15);
            m_renderers->drawLegendLabel(interfaceText("Fear"), y0 + 3 * step, QColor(255, 0, 0), mapped,
                                         picked ? record.inverseP1 : 0, 12);
            m_renderers->drawLegendLabel(interfaceText("thought"), y0 + 4 * step + 8, QColor(0, 0, 127), mapped,
                                         vlf, -4);
            m_renderers->drawPulseTrend(p, false);
            m_renderers->drawPulseTrend(p, true);
        }
        bool overview = false;
        if (ui->scrollGraphics->isVisible())
            overview = m_renderers->drawOverview(p);
        drawQuestionMarks(W, H, p, overview);
        if (ui->questionsView->isVisible())
            m_renderers->drawQuestionStrip();
        if (questionMarks() && questionMarks()->nextQuestionDelay() >= 0)
            updateNextQuestionPrompt(W);
    }

    // 24.
    m_mainScene->updatePlot();
    m_hrvScene->updatePlot();
    m_labelsScene->updatePlot();
    m_overviewScene->updatePlot();
    m_questionsScene->updatePlot();
    return true;
}

void MainWindow::reserveLegendRoom()
{
    // Every label a recording's legend can come to show, with its widest value: the column beside
    // the charts, and the question strip and Ask beside it, keep one width from Start to Stop.
    for (int row = 0; row < m_deviceChannelCount && row < m_channelNames.size(); ++row)
        if (!isCameraGraphChannel(row))
            m_renderers->reserveLegendLabel(m_channelNames[row], 0);
    for (const auto& label : {std::make_pair("stress", -15), std::make_pair("HR", 25), std::make_pair("relax", -15),
                              std::make_pair("Fear", 12), std::make_pair("thought", -4)})
        m_renderers->reserveLegendLabel(interfaceText(label.first), label.second);
    if (!computerCameraMode()) {
        ui->labelsView->setMinimumWidth(std::max(40, m_renderers->legendWidth()));
        ui->labelsView->setMaximumWidth(std::max(80, m_renderers->legendWidth()));
    }
}
