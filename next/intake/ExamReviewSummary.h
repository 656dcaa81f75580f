#pragma once

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QSet>
#include <QString>

namespace KestrilonNext {

class Store;

// The count sections of the exam review summary. Each reads only its one object and cannot
// fail: the summary carries linkage and counts, never claims, titles, sources or intake values.
QJsonObject issueCoverageCounts(const QJsonObject &coverage);
QJsonObject caseDossierCounts(const QJsonObject &projection);
QJsonObject examineeIntakeCounts(const QJsonObject &intakeState);

// What the per-question step of one summary run shares with the run.
struct SummaryQuestionRun
{
    Store &store;
    QString examId;
    // The native reviewed attribution of the selected analysis; empty when not attributed.
    QJsonObject attribution;
    QJsonObject selectedAnalysis;
    // Question id -> "presentation_id" values of the selected analysis, in presentation order.
    QHash<QString, QJsonArray> presentationsByQuestion;
    QSet<QString> listed;
    int missing = 0;
    QJsonArray questions;

    SummaryQuestionRun(Store &owner, const QString &exam, const QJsonObject &attributionObject,
                       const QJsonObject &analysis);
};

// Appends at most one question entry to `run.questions`: nothing for an id already listed.
// Throws KestrilonNext::Error "Cross-exam question evidence rejected" for a question of another
// exam, and the store's errors unchanged.
void appendSummaryQuestion(SummaryQuestionRun &run, const QJsonObject &question, const QString &scope);

}
