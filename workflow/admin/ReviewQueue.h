#pragma once

#include "workflow/admin/OfficeReadSource.h"

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVector>

#include <optional>

// One examination in the supervisors' review queue. Texts are held untranslated (codes and
// English texts); pages translate them for display only.
struct ReviewQueueRow
{
    int incidentId = 0;
    int examId = 0;
    QString caseNumber;
    QString title;
    QString examinee;
    QString issue;
    QString governanceState;
    int blockedCount = 0;
    int warningCount = 0;
    int consistencyCount = 0;
    int overrideCount = 0;
    int approvalExceptionCount = 0;
    int pretestUnlockCount = 0;
    bool legalReviewRequired = false;
    QString findingsStatus;
    bool findingsAwaitingReview = false;
    bool reportAwaitingSignoff = false;
    bool reportFinalized = false;
    QString queueType;
    QString machineInterpretation;
    QString reviewedInterpretation;
    QString changeLevel;
    QString confidenceText;
    bool hasReviewedDiff = false;
    QString machineConfidence;
    QString reviewedConfidence;
    bool materialChange = false;
    bool confidenceIncreased = false;
    bool confidenceDropped = false;
};

// The row of one exam from what was read for it; `diff` is empty when the comparison left no
// exam-level diff; `finalizedReportExams` the incident's exams holding a finalized report (over
// every version). Pure.
ReviewQueueRow makeReviewQueueRow(const IncidentRecord &incident, const IncidentWorkspaceSnapshot &snapshot,
                                  const ExamRecord &exam, const GovernanceSummary &summary,
                                  const std::optional<ExamAnalyticsDiff> &diff,
                                  const QSet<int> &finalizedReportExams, int consistencyCount);
// The untranslated queue type of a row: the first that applies, in order of precedence.
QString reviewQueueTypeOf(const ReviewQueueRow &row);
// Active stored hits of the snapshot whose rule type is "consistency_check".
int consistencyHitCount(const IncidentWorkspaceSnapshot &snapshot);

// Every exam of every incident, incidents newest first, exams as the workspace lists them. False
// with the service's message when the incident list cannot be read (rows then empty); incidents
// and exams whose own reads fail are left out silently.
bool deriveReviewQueueRows(OfficeReadSource &source, QVector<ReviewQueueRow> &rows, QString &message);

// The untranslated filter entries, in combo order.
const QStringList &reviewQueueTypes();
const QStringList &reviewSeverityFilters();
const QStringList &reviewDrillFilters();
// Whether a filter entry lists the row (an unknown entry lists every row).
bool reviewQueueFilterShows(const QString &entry, const ReviewQueueRow &row);
bool reviewSeverityFilterShows(const QString &entry, const ReviewQueueRow &row);
bool reviewDrillFilterShows(const QString &entry, const ReviewQueueRow &row);
// The three filters, then the search text (trimmed, lower-cased; blank matches every row) over
// the row's stored texts and their labels in the current language.
bool reviewQueueRowShown(const ReviewQueueRow &row, const QString &queue, const QString &severity,
                         const QString &drill, const QString &search);

// Translated labels of the queue's own texts; any other text unchanged.
QString reviewQueueTypeLabel(const QString &text);
QString findingsQueueStatusLabel(const QString &text);
// The report column: "Awaiting signoff", "Finalized" or "Draft / not ready" (untranslated).
QString reviewQueueReportState(const ReviewQueueRow &row);

// The queue as CSV (UTF-8, header line first), every row in list order, stored texts.
QByteArray reviewQueueCsv(const QVector<ReviewQueueRow> &rows);
