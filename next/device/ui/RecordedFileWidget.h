#pragma once

#include "next/device/RecordedFileAudit.h"
#include "next/device/RecordedPacketReader.h"
#include "next/review/RecordedWorkScope.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QStringList>
#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>

class QComboBox;
class QDialog;
class QLabel;
class QPushButton;
class QSpinBox;
class QTimer;

namespace KestrilonNext {

class DeviceAskUser;

// The "Recorded File Playback" page: opens a recorded device file, checks it twice in the
// background into a checked in-memory copy, plays that copy at a nominal rate with channel charts,
// inspects windows of up to 300 frames and opens the frozen-question review on the same copy.
// Never opens a serial port, never writes to the source and never claims timing.
class RecordedFileWidget : public QWidget
{
public:
    using BindingProvider = std::function<QJsonObject()>;
    // Makes the frozen-question review dialog (the recorded source review dialog unless replaced):
    // the checked copy, its digest, the binding, the binding provider (the page's source guard),
    // the parent, the work scope and the language.
    using ReviewDialogFactory = std::function<QDialog *(std::shared_ptr<const QByteArray>, QByteArray, QJsonObject,
                                                        BindingProvider, QWidget *,
                                                        std::shared_ptr<RecordedWorkScope>, QString)>;

    RecordedFileWidget(QWidget *parent, std::shared_ptr<RecordedWorkScope> workScope);
    ~RecordedFileWidget() override;

    bool setInterfaceLanguage(const QString &code);
    QString interfaceLanguage() const { return m_language; }
    void setExamBindingProvider(BindingProvider provider);
    void setReviewDialogFactory(ReviewDialogFactory factory) { m_reviewFactory = std::move(factory); }
    void setAskUser(DeviceAskUser *ask) { m_ask = ask; }
    void showStatus(const QString &key, const QStringList &arguments = QStringList());

    bool selectRecordedFile(const QString &path);
    void chooseRecordedFile();
    void toggleFileCheck();
    void inspectFrameWindow();
    void startPlayback();
    void pausePlayback();
    void stopPlayback();
    void launchFrozenQuestionReview();
    void playbackTick();

    // Read access for the workspace and tests.
    QString statusText() const;
    bool isPlaying() const { return m_playing; }
    bool isJobRunning() const { return m_jobRunning; }
    qint64 framesPlayed() const { return m_framesPlayed; }
    qint64 checkedPacketCount() const { return m_checkedCount; }
    QByteArray checkedDigest() const { return m_checkedDigest; }
    const QJsonArray &shownFrames() const { return m_shown; }
    qint64 windowStart() const { return m_windowStart; }
    const std::shared_ptr<RecordedWorkScope> &workScope() const { return m_scope; }
    // The clock playback is paced by; tests advance it through this seam.
    void setPlaybackClockForTesting(std::function<qint64()> elapsedMs) { m_clockForTesting = std::move(elapsedMs); }

protected:
    void hideEvent(QHideEvent *event) override;

private:
    void refreshStatus();
    void updateControls();
    void retranslate();
    QString text(const QString &key, const QStringList &arguments = QStringList()) const;
    void forgetCheck();
    void giveUpFile();
    void setShown(const QJsonArray &frames);
    bool inspectable() const;
    void finishFileCheck(const RecordedFileAuditResult &result);
    void finishFrameInspection(const RecordedFileWindowResult &result);
    enum class JobStart { NoOperation, Refused, Started, CouldNotStart };
    template <typename Result, typename Work, typename Done>
    JobStart startJob(Work work, Done done, const Result &onThrow, const char *couldNotStart);
    qint64 elapsedMs() const;

    RecordedPacketReader m_reader;
    std::shared_ptr<RecordedWorkScope> m_scope;
    QTimer *m_timer = nullptr;
    QWidget *m_charts = nullptr;
    BindingProvider m_provider;
    ReviewDialogFactory m_reviewFactory;
    DeviceAskUser *m_ask = nullptr;
    std::unique_ptr<DeviceAskUser> m_defaultAsk;

    QString m_language = QStringLiteral("en");
    QString m_statusKey = QStringLiteral("Choose a recorded file. No COM port is opened.");
    QStringList m_statusArguments;
    bool m_fileDialogOpen = false;
    QString m_selectedPath;
    bool m_fileSelected = false;
    QByteArray m_checkedDigest;
    qint64 m_checkedCount = 0;
    bool m_jobRunning = false;
    bool m_cancelRequested = false;
    std::shared_ptr<std::atomic<bool>> m_cancel;
    bool m_playing = false;
    int m_rate = 60;
    QElapsedTimer m_clock;
    std::function<qint64()> m_clockForTesting;
    qint64 m_base = 0;
    qint64 m_framesPlayed = 0;
    QJsonArray m_shown;
    bool m_windowShown = false;
    qint64 m_windowStart = -1;

    QLabel *m_notice = nullptr;
    QLabel *m_languageLabel = nullptr;
    QComboBox *m_languageBox = nullptr;
    QPushButton *m_open = nullptr;
    QPushButton *m_play = nullptr;
    QPushButton *m_pause = nullptr;
    QPushButton *m_stop = nullptr;
    QComboBox *m_speed = nullptr;
    QPushButton *m_check = nullptr;
    QSpinBox *m_frameStart = nullptr;
    QPushButton *m_inspect = nullptr;
    QPushButton *m_previous = nullptr;
    QPushButton *m_next = nullptr;
    QPushButton *m_review = nullptr;
    QLabel *m_status = nullptr;
};

}
