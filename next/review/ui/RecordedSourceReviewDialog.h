#pragma once

#include "next/review/RecordedWorkScope.h"

#include <QByteArray>
#include <QDialog>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>

class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QTableWidget;
class QToolButton;
template <typename T> class QFutureWatcher;

namespace KestrilonNext {

class IndexPlot;
class ReviewAskUser;

// The modal window in which a reviewer marks, for each frozen question of one examination, six
// frame indexes of a recorded device file, saves that review as a new sealed file and reports a
// saved review. It opens no database and never changes the recorded file or the examination; its
// background work runs one job at a time in the whole process.
class RecordedSourceReviewDialog : public QDialog
{
public:
    using ContextProvider = std::function<QJsonObject()>;

    // Throws KestrilonNext::Error with a "recorded_review_" code when 'binding' is not valid.
    RecordedSourceReviewDialog(std::shared_ptr<const QByteArray> sourceCopy, QByteArray expectedSourceSha256,
                               QJsonObject binding, ContextProvider contextProvider, QWidget *parent,
                               std::shared_ptr<RecordedWorkScope> workScope);
    ~RecordedSourceReviewDialog() override;

    bool setReviewLanguage(const QString &language);
    void refreshStatusTexts();
    void updateControls();
    // Not owned; the dialog's own file dialogs and message boxes when never set.
    void setAskUser(ReviewAskUser *ask);

    void startSourceCheck();
    void startFramePreview();
    bool saveReview(const QString &path);
    bool openReview(const QString &path, bool replaceConfirmed);
    bool startReport(bool exportToFile, const QString &path, bool pdf);
    // The buttons: ask for a name or a confirmation first.
    void saveThroughDialog();
    void openThroughDialog();
    void exportHtmlThroughDialog();
    void exportPdfThroughDialog();
    QJsonArray collectReviewWindows() const;
    QStringList selectedReportChannels() const;
    void reject() override;

    // Read access for the workspace and tests.
    int statusTextKey() const { return m_statusTextKey; }
    QStringList statusTextArgs() const { return m_statusTextArgs; }
    int identityTextKey() const { return m_identityTextKey; }
    QString reviewLanguage() const { return m_reviewLanguage; }
    bool isBusy() const { return m_busy; }
    bool draftEdited() const { return m_draftEdited; }
    QJsonObject sourceSnapshot() const { return m_sourceSnapshot; }
    QJsonObject savedReview() const { return m_savedReview; }
    QString parentPlanDigest() const { return m_parentPlanDigest; }
    const std::shared_ptr<RecordedWorkScope> &workScope() const { return m_workScope; }

private:
    struct ReviewJobRequest
    {
        std::function<QJsonObject(const std::atomic<bool> *)> work;
        std::function<void(const QJsonObject &)> completion;
        std::shared_ptr<std::atomic<int>> publicationGate;
        std::function<bool()> publicationCondition;
    };

    bool startBackgroundJob(ReviewJobRequest request);
    void finishBackgroundJob(QFutureWatcher<QJsonObject> *watcher, std::shared_ptr<std::atomic<bool>> cancel,
                             const std::function<void(const QJsonObject &)> &completion);
    void decidePublication(const std::shared_ptr<std::atomic<int>> &gate,
                           const std::shared_ptr<std::atomic<bool>> &cancel, const std::function<bool()> &condition);
    bool verifyContextUnchanged();
    void applyLoadedReview(const QJsonObject &review);
    void updateReportControlTexts();
    bool confirmDraftLoss(bool replace);
    void setStatusText(int key, const QStringList &arguments = QStringList());
    void setIdentityText(int key, const QStringList &arguments = QStringList());
    void markDraftEdited();
    QString reportLanguage() const;
    ReviewAskUser *ask() const;

    int m_statusTextKey = 27;
    int m_identityTextKey = 27;
    QStringList m_statusTextArgs;
    QStringList m_identityTextArgs;
    std::shared_ptr<const QByteArray> m_sourceCopy;
    std::shared_ptr<RecordedWorkScope> m_workScope;
    QByteArray m_expectedSourceSha256;
    QJsonObject m_binding;
    QJsonObject m_sourceSnapshot;
    QJsonObject m_savedReview;
    ContextProvider m_contextProvider;
    QString m_parentPlanDigest;
    QLabel *m_statusLabel = nullptr;
    QLabel *m_identityLabel = nullptr;
    QPlainTextEdit *m_reasonEdit = nullptr;
    QPlainTextEdit *m_wordingView = nullptr;
    QCheckBox *m_acknowledgementBox = nullptr;
    QTableWidget *m_windowsTable = nullptr;
    QPushButton *m_saveButton = nullptr;
    QPushButton *m_loadButton = nullptr;
    QPushButton *m_checkButton = nullptr;
    QPushButton *m_previewButton = nullptr;
    QSpinBox *m_previewFrameSpin = nullptr;
    QComboBox *m_previewChannelBox = nullptr;
    QComboBox *m_reportLanguageBox = nullptr;
    QComboBox *m_reviewLanguageBox = nullptr;
    QString m_reviewLanguage = QStringLiteral("en");
    QToolButton *m_reportChannelsButton = nullptr;
    QList<QAction *> m_reportChannelActions;
    QPushButton *m_reportPreviewButton = nullptr;
    QPushButton *m_reportHtmlButton = nullptr;
    QPushButton *m_reportPdfButton = nullptr;
    QCheckBox *m_reportDisclosureBox = nullptr;
    QLabel *m_reportPrivacyLabel = nullptr;
    IndexPlot *m_indexPlot = nullptr;
    QWidget *m_workArea = nullptr;
    std::shared_ptr<std::atomic<bool>> m_jobCancelFlag;
    bool m_busy = false;
    bool m_draftEdited = false;

    ReviewAskUser *m_ask = nullptr;
    std::unique_ptr<ReviewAskUser> m_defaultAsk;
};

// Worker side of the publication handshake: asks the GUI thread through 'gate' and waits at most
// five seconds (monotonic clock); true only when the GUI thread approved.
bool waitForPublicationApproval(const std::shared_ptr<std::atomic<int>> &gate, const std::atomic<bool> *cancel);

}
