#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace KestrilonNext {

class Store;

// Read-only verifications of a saved analysis of the experimental engine ("descriptive-signals-2")
// and of a report candidate built from it. Each states in a contract-tagged document every check
// made and every permission not granted; none writes, approves or allows an export. Only the main
// program holds them, and nothing calls them yet.

struct SavedExperimentalVerification
{
    QJsonObject analysis;     // exactly as opened from its row
    QJsonObject verification; // "experimental-saved-v2-verification-1"
};

// Against its row, its native source binding and frozen snapshot (one isolated read-only snapshot
// of the database), with numeric reproduction. Owner thread only. Its own refusals:
// "Native owner read is unavailable or changed".
SavedExperimentalVerification verifySavedExperimentalAnalysis(Store &store, const QString &examId,
                                                              const QString &analysisId,
                                                              const QString &rawAnalysisDigest);

// The supplied candidate against the supplied saved analysis, without the database. Its own
// refusals: "Experimental report input is inconsistent; no export or approval is allowed".
QJsonObject verifyExperimentalReportCandidate(const QJsonObject &savedAnalysis, const QJsonObject &candidate,
                                              const QString &analysisId, const QString &examId,
                                              const QString &rawAnalysisDigest);

// Reads the saved analysis, its binding and frozen snapshot in one read transaction of an
// isolated read-only connection, then checks the candidate against what it read. Owner thread
// only. Its own refusals: "Joined experimental report verification is unavailable or changed; no
// export is allowed".
QJsonObject verifyJoinedExperimentalReport(Store &store, const QString &examId, const QString &analysisId,
                                           const QString &rawAnalysisDigest, const QJsonObject &candidate);

}
