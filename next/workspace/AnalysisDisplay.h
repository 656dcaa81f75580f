#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace KestrilonNext {

class Store;

// The only engine whose saved results the workspace shows, reviews and exports.
extern const char descriptiveAnalysisEngine[]; // "descriptive-signals-1"

// True when the analysis's "engine" is the descriptive engine.
bool isDisplayableAnalysis(const QJsonObject &analysis);

// A number of the analysis table: general format, 7 significant digits, C locale whatever the
// user's locale (0.123456789 -> "0.1234568", 0.000000001 -> "1e-09").
QString analysisNumberText(double value);

// A change between two measured values, for display only: analysisNumberText, except that the
// float noise of the subtraction reads "0" (-1.421085e-14 from two medians near 64): a change of
// at most 1e-12 of `reference`, the larger magnitude of the values it was taken from. Stored
// values are never changed.
QString analysisChangeText(double change, double reference);

// The display's HTML for a descriptive analysis: heading, one table per presentation with a row
// per measure and window ("baseline", "question", "waiting_for_answer", "answer", "recovery"),
// and the limitations. Texts from the analysis are HTML-escaped; fixed texts go through
// interfaceText; a missing median, change or range reads "Unavailable". Question wordings are
// not part of it.
QString analysisDescriptionHtml(const QJsonObject &analysis);

// The question ids an import of the examination correlates, in listing order. Throws
// KestrilonNext::Error "Select exam" without an examination and "No question identifiers to
// correlate" when it has no question.
QStringList recordingImportQuestionIds(Store &store, const QString &examId);

// The outcome of one background import, handed back to the GUI thread.
struct RecordingImportResult
{
    bool ok = false;
    QJsonObject analysis; // when ok
    QString message;      // the failure's message when not ok
};

// The body of the background import task: analyzeRecordingFile on the file (only read), with
// every failure caught and returned; never throws. Touches neither a Store nor a widget, so it
// may run on any thread.
RecordingImportResult runRecordingImport(const QString &path, const QStringList &questionIds);

// The GUI thread's side: saves a successful result as an analysis of the examination and returns
// the new id; a failed result is thrown back as KestrilonNext::Error with its message, and then
// nothing is saved.
QString saveRecordingImport(Store &store, const QString &examId, const RecordingImportResult &result);

}

using KestrilonNext::analysisDescriptionHtml;
using KestrilonNext::analysisNumberText;
using KestrilonNext::analysisChangeText;
