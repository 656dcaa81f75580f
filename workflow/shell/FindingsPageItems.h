/*
 * Declares the row and filter of a findings queue spanning all cases, with the functions that
 * build rows from incident snapshots and test a row against a filter.
 */
#pragma once

#include "workflow/service/WorkflowService.h"

#include <QString>
#include <QVector>

// One row of the cross-case findings queue.
struct FindingsWorkItem
{
    int incidentId = 0;
    int examId = 0;
    QString caseNumber;
    QString incidentTitle;
    QString examineeName;
    QString issueTitle;
    // Stays as is when the exam has no finding.
    QString findingsStatus = QStringLiteral("No findings yet");
    QString governanceState; // a status code or "Unavailable"
    QString legalReview;     // "Required", "No" or "Unknown"
    QString finalizedState = QStringLiteral("Not finalized");
    // The newest finding's update time, or its creation time if never updated; without a finding,
    // the exam's update time.
    QString lastUpdated;
};

struct FindingsQueueFilter
{
    // The three defaults let every row pass.
    QString findingsState = QStringLiteral("All findings states");
    QString governance = QStringLiteral("Any governance");
    QString legal = QStringLiteral("Any legal state");
};

FindingsWorkItem makeFindingsWorkItem(const IncidentWorkspaceSnapshot &snapshot, const ExamRecord &exam,
                                      bool governanceBuilt, const GovernanceSummary &governance);
WorkflowResult buildFindingsWorkItems(WorkflowService &service, QVector<FindingsWorkItem> &items);
// `needle` must already be lower-case, because only the row's text is lower-cased.
bool findingsWorkItemPasses(const FindingsWorkItem &item, const QString &needle,
                            const FindingsQueueFilter &filter);
// The Next column's English text.
QString findingsNextText(const FindingsWorkItem &item);
