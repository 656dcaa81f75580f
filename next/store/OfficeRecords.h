#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

namespace KestrilonNext {

class Store;

// Shared by the Office records of the edition database: examiner profiles, assignments, opinion
// drafts, declared peer reviews and the worklist built from them.

// "workflow-account-reference-2" with a canonical authority and account uuid, an account id of
// at least 1 and a key that is the digest of exactly those two members.
bool isWorkflowAccountReference(const QJsonObject &reference);
// Refuses with `message` a text that is blank after trimming or longer than `maximum` as entered.
void requireBoundedText(const QString &text, int maximum, const QString &message);
// The "id" of the last record of the list; empty for an empty list.
QString lastRecordId(const QJsonArray &records);
// The current UTC time as Office records store it (ISO 8601, milliseconds, Z).
QString officeUtcNow();

// "office-opinion-analysis-binding-1" of one saved analysis of the exam, after reproducing the
// analysis from its preserved recording. Reads only.
QJsonObject buildOpinionAnalysisBinding(Store &store, const QString &examId, const QString &analysisId);
// The same over the exam's analysis records as the Store listed them a moment ago.
QJsonObject buildOpinionAnalysisBinding(Store &store, const QString &examId, const QString &analysisId,
                                        const QJsonArray &examAnalyses);
// What a binding of the exam is built from, as stored bytes: the exam row, the analysis row and
// the exam's question rows. Equal states give equal bindings (the engine is deterministic).
QByteArray opinionBindingSourceState(Store &store, const QString &examId, const QString &analysisId);

// The "PeerReviewStatus" of an exam of schema 4 or 5 from its records as already read (each list
// in insertion order; the profiles in their latest-version form).
QJsonObject peerReviewStatusFrom(const QJsonObject &exam, const QJsonArray &assignments, const QJsonArray &opinions,
                                 const QJsonArray &reviews, const QJsonArray &snapshots, const QJsonArray &analyses,
                                 const QJsonArray &latestProfiles);

// Loads a record of an Office table only when both its row and its payload belong to the exam.
QJsonObject loadExamHistoryRecord(Store &store, const QString &examId, const QString &table,
                                  const QString &recordId);

// English source texts of the codes; the pages translate them when they show them.
QString workStateLabel(const QString &code);
QString examStateLabel(const QString &state);
QString peerReviewStateLabel(const QString &code);

}
