#pragma once

#include "next/workspace/ChartChannel.h"

#include <QJsonObject>
#include <QList>

namespace KestrilonNext {

// The validated input of one graphical evidence report: the exam review summary and the exact
// preserved analysis as given, the analysis's preserved recording and its parsed channels (both
// empty for a report of the summary alone). Lives for one render or print call.
struct GraphicalEvidenceReport
{
    QJsonObject summary;
    QJsonObject analysis;
    QJsonObject recording;
    QList<ChartChannel> channels;
};

constexpr int graphicalReportQuestionBound = 2000;
constexpr int graphicalReportWindowBound = 512;
constexpr double graphicalReportLatestSecond = 1e9;

// Checks the summary ("exam-review-summary-1") and the analysis against each other, against the
// preserved recording they name, its native attribution, the opinion binding and a re-run of the
// descriptive analysis, in a fixed order; the first failure throws KestrilonNext::Error with a
// fixed English text, or the called check's own error unchanged. Reads and writes nothing else.
GraphicalEvidenceReport buildGraphicalEvidenceReport(const QJsonObject &summary, const QJsonObject &analysis);

// The six window marks of a recording presentation in seconds (a missing or non-numeric member
// reads 0) and the window texts the appendix prints.
struct ReportWindowMarks
{
    double baselineStart = 0;
    double questionOnset = 0;
    double questionOffset = 0;
    double answerOnset = 0;
    double answerOffset = 0;
    double recoveryEnd = 0;
};
ReportWindowMarks reportWindowMarks(const QJsonObject &presentation);
// "Baseline 1-3 s | Question 3-4.5 s | ..."
QString reportPhaseLine(const ReportWindowMarks &marks);
QString reportWindowTitle(int number, const ChartChannel &channel);
QString reportSourceLine(const QString &questionText, const QJsonObject &presentation);
QString reportAxisCaption(bool native);

}
