#pragma once

#include "next/store/analysis/ReportSnapshotRecord.h"
#include "workflow/repositories/ChartScoreRepository.h"
#include "workflow/repositories/FindingRepository.h"
#include "workflow/service/GovernanceSummary.h"
#include "workflow/service/IncidentWorkspaceSnapshot.h"

#include <QString>
#include <QVector>
#include <QWidget>

#include <functional>
#include <optional>

class AskUser;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;
class QTextBrowser;
class QTimer;
class WorkflowService;

// The incident page's examination report of one exam: a read-only preview of the current
// rendering, pinned to the exam's preserved finding revision, saved as frozen versioned
// snapshots, finalised behind the governance gate, exported as PDF and printed. A saved pinned
// snapshot is shown only while its HTML still hashes to its stored digest.
class ReportTab : public QWidget
{
    Q_OBJECT
public:
    // `ask` answers the tab's boxes and choosers; MessageBoxAskUser when null.
    ReportTab(WorkflowService *service, QWidget *parent = nullptr, AskUser *ask = nullptr);
    ~ReportTab() override;

    void setWorkspace(const IncidentWorkspaceSnapshot &snapshot);
    void selectExam(int examId);

    // Renders the report of the selected exam; sets the binding text, the mismatch flag and
    // preview readiness.
    QString buildReportHtml();
    QString governanceSummaryText(int examId, GovernanceSummary *summary = nullptr);

    std::optional<ReportSnapshotRecord> selectedSnapshot() const;
    int selectedExamId() const;
    bool previewReady() const { return m_previewReady; }
    QString bindingText() const { return m_bindingText; }
    QString currentHtml() const { return m_currentHtml; }
    bool reviewedMismatch() const { return m_reviewedMismatch; }
    // The HTML the preview shows: the current rendering or a verified snapshot.
    QString shownHtml() const { return m_shownHtml; }
    // The one-second access watch; tests shorten or fire it.
    QTimer *accessWatch() const { return m_accessTimer; }
    // Test seam: rewrites the binding text each rendering keeps, as if the evidence had moved
    // on between rendering and saving.
    void setBindingTextFilterForTests(std::function<QString(const QString &)> filter)
    {
        m_bindingFilter = std::move(filter);
    }

private slots:
    void onExamChanged();
    void onSaveSnapshot();
    void onFinalizeReport();
    void onExportPdf();
    void onPrintReport();
    void onShowCurrentPreview();
    void onSnapshotSelectionChanged();

private:
    void refresh();
    void loadSnapshots();
    void onVersionSearch();
    // The version number the search names ("12" or "v12"); 0 when it names none.
    int searchedVersion() const;
    void fillSnapshotTable();
    void showCurrentPreview();
    void showSnapshot(const ReportSnapshotRecord &record);
    void updateFinalizeAvailability();
    void onAccessWatch();
    void setPreviewHtml(const QString &html);
    bool hasAccess() const;
    QString finalizerName();
    ReportSnapshotRecord snapshotRecord(const QString &status);

    WorkflowService *m_service;
    AskUser *m_ask;
    IncidentWorkspaceSnapshot m_workspace;
    FindingRecord m_finding;
    QVector<ChartScoreRecord> m_chartScores;
    QVector<ReportSnapshotRecord> m_snapshots;
    QString m_currentHtml;
    QString m_bindingText;
    QString m_shownHtml;
    bool m_reviewedMismatch = false;
    bool m_previewReady = false;
    std::function<QString(const QString &)> m_bindingFilter;

    QComboBox *m_exam;
    QPushButton *m_finalize;
    QLabel *m_governance;
    QLabel *m_status;
    QLabel *m_latestFinalized;
    QLabel *m_guidance;
    QLabel *m_crossEntity;
    // Finds a version by its number over every version; empty lists the newest.
    QLineEdit *m_versionSearch;
    // Says that the list is cut, or that the searched version does not exist.
    QLabel *m_versionsNote;
    QTimer *m_versionPause = nullptr;
    QTableWidget *m_table;
    QTextBrowser *m_preview;
    QTimer *m_accessTimer;
};
