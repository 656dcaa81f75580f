#pragma once

#include "workflow/admin/OperationalAnalytics.h"

#include <QDateTime>
#include <QVector>
#include <QWidget>

#include <functional>
#include <memory>

class AskUser;
class OfficeReadSource;
class OfficeReadWorker;
class QComboBox;
class QDateEdit;
class QLabel;
class QPushButton;
class QTableView;
class QTableWidget;
class WorkflowService;

// The open cases as the detail table shows them: the texts are made from the computed rows when
// the view asks for a cell, so that tens of thousands of open cases cost no table item each.
// A new set of rows keeps the rows in place (the current row stays as a table's would).
class BacklogDetailModel;
struct OperationalAnalyticsShown;

// Office-wide workflow analytics for a chosen period: six summary panels, seven analytic tables
// and the open cases, filtered by period, governance, legal review, finalization and examiner,
// with a CSV export of every table. Recomputes everything on reload and on every filter change,
// on a worker of its own while the page says that it is computing; writes nothing to the database.
class OperationalAnalyticsPage : public QWidget
{
    Q_OBJECT
public:
    // `ask` answers the page's save chooser and boxes; the program's boxes when null.
    explicit OperationalAnalyticsPage(WorkflowService *service, QWidget *parent = nullptr, AskUser *ask = nullptr);
    ~OperationalAnalyticsPage() override;

    // Computes on the page's worker over the whole office; the tables keep what they show, and
    // the page says that it is computing, until the answer comes (analyticsShown). Only the
    // newest reload's answer is shown.
    void reload();
    // The same from a source the caller shares with other sections, on the calling thread.
    void reload(OfficeReadSource &source);
    bool isComputing() const;
    // Ends a computation in flight without its answer (the office is signing out).
    void stopReading();
    // For tests: runs on the worker before each computation, so that a test can hold one there.
    void setBeforeComputeForTesting(std::function<void()> hook) { m_beforeCompute = std::move(hook); }

    // For tests: the outputs of the last computation, and the moment ages are measured to
    // (the current time when not set).
    const OperationalAnalytics &analytics() const { return m_analytics; }
    void setNowForTesting(const QDateTime &now) { m_nowForTesting = now; }

signals:
    void openIncidentRequested(int incidentId);
    // The tables and summaries show a finished computation.
    void analyticsShown();

public slots:
    void onFiltersChanged();
    void onOpenSelectedIncident();
    void onExportCsv();

private:
    void computeAnalytics(OfficeReadSource &source);
    // Shows `shown`, which is left holding what the page showed before.
    void showComputed(bool computed, OperationalAnalyticsShown &shown);
    void populateTables();
    void refreshExaminerFilter(const QVector<ExaminerWorkloadRow> &rows);
    OperationalAnalyticsFilters currentFilters() const;
    // Says that the figures are being computed; Export waits for them.
    void showComputing(bool computing);

    WorkflowService *m_service;
    AskUser *m_ask;
    QDateEdit *m_from = nullptr;
    QDateEdit *m_to = nullptr;
    QComboBox *m_governance = nullptr;
    QComboBox *m_legal = nullptr;
    QComboBox *m_finalization = nullptr;
    QComboBox *m_examiner = nullptr;
    QVector<QLabel *> m_summaries;
    QTableWidget *m_trendTable = nullptr;
    QTableWidget *m_reviewedTable = nullptr;
    QTableWidget *m_issueTable = nullptr;
    QTableWidget *m_backlogTable = nullptr;
    QTableWidget *m_throughputTable = nullptr;
    QTableWidget *m_workloadTable = nullptr;
    QTableWidget *m_escalationTable = nullptr;
    QTableView *m_detailTable = nullptr;
    BacklogDetailModel *m_detailModel = nullptr;
    OperationalAnalytics m_analytics;
    QDateTime m_nowForTesting;
    QLabel *m_computing = nullptr;
    QPushButton *m_exportCsv = nullptr;
    // Made at the first reload; a page gone does not wait for a running computation.
    std::unique_ptr<OfficeReadWorker> m_worker;
    std::function<void()> m_beforeCompute;
};
