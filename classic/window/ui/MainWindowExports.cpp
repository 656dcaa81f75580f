// The examination window's review exports: the chart image export and the complete recording CSV
// export. Both are components of their own; the window lends them its recorded data.
#include "classic/window/ui/MainWindow.h"
#include "classic/ui/RecordingReview.h"

#include "app/ApplicationDataFolder.h"
#include "camera/CameraGraphChannels.h"
#include "camera/ui/CameraSupport.h"
#include "classic/ui/MessageBoxAskUser.h"
#include "classic/window/ChartExportData.h"
#include "classic/window/ClassicReviewLoader.h"
#include "classic/window/LiveIntake.h"
#include "classic/window/ReviewCsvExport.h"
#include "classic/window/SessionCsvExport.h"
#include "classic/window/ui/ChartImageExportCommand.h"

#include <QAction>
#include <QStatusBar>

namespace {

// The complete CSV export's view of the window; read on the GUI thread.
class WindowCsvSource : public CompleteCsvSource
{
public:
    // Keeps borrowed pointers only: all three objects must outlive the source. The camera may be
    // null, the window and the intake may not.
    WindowCsvSource(MainWindow* window, LiveIntake* intake, CameraSupport* camera)
        : m_window(window)
        , m_intake(intake)
        , m_camera(camera)
    {
    }
    LoadedReview loadedReview() const override { return m_window->loadedReview(); }
    QStringList channelNames() const override
    {
        const QVector<const QVector<float>*>& samples = m_window->channelSampleVectors();
        // Cut to the number of sample vectors, so that the index into samples below stays valid: 8
        // names with 6 vectors give 6 names.
        QStringList names = m_window->channelNames().toList().mid(0, samples.size());
        // The window shows a camera lane under its translated label; the file keeps the
        // channel's key, so that its headers do not change with the interface language.
        if (m_camera)
            for (int c = 0; c < names.size(); ++c)
                for (int k = 0; k < cameraGraphChannelCount; ++k)
                    if (samples[c] == &m_camera->channelSamples(k)) {
                        // The lane is recognised by the address of its sample vector, not by its
                        // label, since the label depends on the interface language.
                        names[c] = cameraGraphChannelKeys().value(k);
                        break;
                    }
        return names;
    }
    QVector<const QVector<float>*> channelSamples() const override
    {
        return m_window->channelSampleVectors();
    }
    const std::vector<std::uint8_t>& sampleKeys() const override { return m_intake->sampleEvents; }
    // Hands out the mutex without locking it. pulseRecords returns a reference to the live
    // records, so the reader has to hold this lock itself.
    std::mutex& hrvLock() override { return m_intake->pulseMutex; }
    const std::vector<PulseRecord>& pulseRecords() const override { return m_intake->pulseRecords; }
    QVector<QuestionMark> questionMarks() const override { return m_window->reviewMarkers().questionMarks; }
    QVector<QuestionMark> answerMarks() const override { return m_window->reviewMarkers().answerMarks; }
    bool writeCameraSamplesCsv(const QString& filePath) override
    {
        // Without camera support there is nothing to write, and the result is false.
        return m_camera && m_camera->writeCameraSamplesCsv(filePath);
    }
    bool writeSessionSummary(const QString& exportFolder) override
    {
        return m_camera && m_camera->writeSessionSummary(exportFolder);
    }

private:
    MainWindow* m_window;
    LiveIntake* m_intake;
    CameraSupport* m_camera;
};

QString exportStartFolder()
{
    // The program's own folder is not writable on Linux: exports start in the data folder.
    return SessionCsvExport::defaultFolder(applicationDataFolder());
}

}

// The CSV export holds a plain pointer to csvSource. Members are destroyed in reverse order, so
// declaring the source first lets it outlive the export.
struct MainWindow::ReviewExports {
    std::unique_ptr<ChartImageExportCommand> chartImage;
    std::unique_ptr<WindowCsvSource> csvSource;
    std::unique_ptr<CompleteCsvExport> completeCsv;
};

// Defined here because deleting needs the full type, which only this file has.
void MainWindow::ReviewExportsDeleter::operator()(ReviewExports* exports) const
{
    delete exports;
}

// Builds the exports on first use and returns the same ones afterwards. It is const so that the
// const getters can call it; the cast gives the exports the window they work on.
MainWindow::ReviewExports& MainWindow::reviewExports() const
{
    if (!m_reviewExports) {
        auto* self = const_cast<MainWindow*>(this);
        m_reviewExports.reset(new ReviewExports);
        ChartImageExportCommand::Hooks hooks;
        // Asks the window again at each call, so an export sees the data of that moment and not of
        // the first use.
        hooks.source = [self] { return self->chartExportSource(); };
        hooks.status = [self](const QString& text, int ms) { self->statusBar()->showMessage(text, ms); };
        hooks.startFolder = exportStartFolder;
        m_reviewExports->chartImage =
            std::make_unique<ChartImageExportCommand>(self, m_inputs.ask, m_inputs.dialogs, std::move(hooks));
        // Must exist before the next step, which passes its raw pointer on. The intake and camera
        // pointers are taken once, here, and are not refreshed later.
        m_reviewExports->csvSource = std::make_unique<WindowCsvSource>(self, m_intake.get(), m_cameraSupport);
        m_reviewExports->completeCsv = std::make_unique<CompleteCsvExport>(
            m_reviewExports->csvSource.get(), &MessageBoxAskUser::orDefault(m_inputs.ask), exportStartFolder);
    }
    return *m_reviewExports;
}

ChartImageExportCommand* MainWindow::chartImageExport() const
{
    return reviewExports().chartImage.get();
}

CompleteCsvExport* MainWindow::completeCsvExport() const
{
    return reviewExports().completeCsv.get();
}

void MainWindow::on_actionActionSaveJpeg_triggered()
{
    if (refuseReviewExport())
        return;
    reviewExports().chartImage->run();
}

bool MainWindow::exportCompleteCsv()
{
    // A refused export and one that fails in run both give false; the caller cannot tell them
    // apart.
    if (refuseReviewExport())
        return false;
    return reviewExports().completeCsv->run();
}

LoadedReview MainWindow::loadedReview() const
{
    // The replay component already holds the review as the snapshot rules read it.
    return m_recordingReview ? m_recordingReview->loadedReview() : LoadedReview();
}

bool MainWindow::buildOperatorEventsCsv(const EvidenceReviewSnapshot& snapshot, QByteArray& csvBytes,
                                        QJsonObject& manifestMember) const
{
    return ReviewCsvExport::buildOperatorEventsCsv(loadedReview(), snapshot, csvBytes, manifestMember);
}

// Describes the recorded data for the chart export. Much of it is passed as pointers into the
// window's own data, so the result is usable only while the window lives and that data stays in
// place.
ChartExportSource MainWindow::chartExportSource() const
{
    ChartExportSource source;
    source.reviewLoaded = m_state.reviewMode;
    source.recordingInProgress = m_state.sessionActive;
    // Only channels with both samples and an action are taken: 10 vectors and 8 actions give 8
    // channels.
    const int count = std::min(m_channelSamples.size(), m_channelActions.size());
    for (int i = 0; i < count; ++i) {
        ChartExportSource::ChartChannel channel;
        channel.samples = m_channelSamples[i];
        // A missing name becomes an empty text instead of dropping the channel, so channel
        // positions still match those in the window.
        channel.text = i < m_channelNames.size() ? m_channelNames[i] : QString();
        channel.checked = m_channelActions[i] && m_channelActions[i]->isChecked();
        channel.camera = isCameraGraphChannel(i);
        source.channels << channel;
    }
    for (const QPen& pen : m_channelPens)
        source.pens << pen.color();
    source.deviceChannelCount = m_deviceChannelCount;
    source.sessionId = m_state.sessionId;
    source.recordingStartTime = m_state.sessionStartTime;
    source.reviewSamples = &m_intake->channelData[0];
    source.pulseRecords = &m_intake->pulseRecords;
    source.sampleKeys = &m_intake->sampleEvents;
    const ReviewMarkers& markers = reviewMarkers();
    source.questionMarks = &markers.questionMarks;
    source.answerMarks = &markers.answerMarks;
    source.deviceOutages = &deviceOutages();
    source.recordingGaps = &recordingGaps();
    source.storageStopRow = storageStopRow();
    // The question texts are copied, unlike the marks above, which point into the window's
    // markers.
    for (const ReviewQuestionEntry& entry : markers.entries)
        source.questionList << entry.text;
    // The mutexes are handed over, not locked here, so whoever reads through the pointers above
    // has to take them.
    source.recordedDataLocks = {{&m_intake->pulseMutex, &m_intake->drawMutex, &m_intake->channelMutex}};
    return source;
}
