#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

class WorkflowService;

// Direct, role-gated reads of the analysis runs' immutable receipts and snapshots, on a
// connection of their own; they never write. The incident is always bound with the exam, so
// that a run of another incident's exam is never shown.

// The 100 newest receipts of the exam, newest first: {run_uuid, layer, saved_at,
// analytics_json}. False (receipts empty) when access is refused or the read fails.
bool loadAnalysisSummaryReceipts(WorkflowService *service, int incidentId, int examId,
                                 QJsonArray &receipts);

// The retained output of one run, verified against its stored digest and naming that run and
// exam. True with an empty object when the run has no snapshot; false (output empty) when
// access is refused, the read fails, the snapshot exceeds kRetainedOutputLimit or does not
// verify.
bool loadRetainedAnalysisOutput(WorkflowService *service, int incidentId, int examId,
                                const QString &runId, QJsonObject &output);
constexpr int kRetainedOutputLimit = 33554432;

// The check of one retained output: at most kRetainedOutputLimit bytes whose lower-case
// hexadecimal SHA-256 is `digest`, parsing as one JSON object whose "run_uuid" is the run and
// whose "exam_id" is the exam. True with the object; false (output empty) otherwise.
bool verifyRetainedAnalysisOutput(const QByteArray &bytes, const QString &digest, const QString &runId, int examId,
                                  QJsonObject &output);

// One line about the run's input manifest in an analytics document, for the summary cards.
QString inputManifestSummaryText(const QString &analyticsJson);

// The text shown for one selected receipt row: the manifest alone, or manifest and retained
// output as indented JSON; the unavailable text when a read is refused or fails.
QString analysisInputDetailsText(WorkflowService *service, int incidentId, int examId,
                                 const QJsonArray &listed, int row);

// The list line of one receipt: layer label, time stamp and run id, the last two isolated
// left to right.
QString analysisReceiptListText(const QJsonObject &receipt);
