#pragma once

#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>

namespace KestrilonNext {

// The text of one selector entry: the record's label value, two spaces, "[", the first 8
// characters of its "id", "]". A label that is not text reads as empty.
QString recordSelectorText(const QJsonObject &record, const QString &labelKey);

// What guideAnalysisSelection reads of the analysis selector: its current entry's data and its
// two dynamic properties "containedAnalysisSelection" and "explicitNativeGuideSelection".
struct AnalysisSelectorState
{
    QString currentData;
    QString containedSelection;
    QString explicitNativeGuideSelection;
};

// The analysis id the examiner guide may use: a contained selection that is still current; empty
// for an analysis made from a native reviewed recording that the examiner has not picked by
// hand; otherwise the shown analysis id.
QString guideAnalysisSelection(const AnalysisSelectorState &selector, const QString &shownAnalysisId,
                               const QJsonObject &shownAnalysis);

// Hosting modes of the workspace window.
constexpr int developmentHostingMode = 0;
constexpr int preparationHostingMode = 1;

// Tab counts of the two hosting modes, and the positions that other subsystems name.
constexpr int developmentTabCount = 23;
constexpr int preparationTabCount = 20;
constexpr int examSetupTabPosition = 10;
constexpr int caseDossierTabPosition = 11;
constexpr int issueCoverageTabPosition = 12;
constexpr int guidedPreparationTabPosition = 13;
constexpr int examineeIntakeTabPosition = 14;
constexpr int workflowTabPosition = 15;
constexpr int recordedSessionTabPosition = 18;  // development workspace only
constexpr int sessionBackupTabPosition = 19;    // development workspace only

// Position of the "Office & Examiner Opinions" page: 20 in the development workspace, 17 in the
// preparation mode.
int officeTabPosition(int hostingMode);

// True while the examination is in "rehearsal" or "paused", or an analysis import runs.
bool examNavigationLocked(const QString &examState, bool analysisRunning);

// The examination lock positions that exist in a window of `tabCount` tabs, ascending: 0, 1, 2,
// 3, 5, 6, 10, 11, 12, 13, 14, 17 and, in the development workspace (where the recorded session
// and session backup pages exist), 18 and 19.
QList<int> examLockPositions(int hostingMode, int tabCount);

// What Workspace::setCurrentExam decides about the tabs for the current selection.
struct ExamLockInput
{
    int hostingMode = developmentHostingMode;
    int tabCount = developmentTabCount;
    QString examState;       // the current examination's "state"; empty without one
    bool analysisRunning = false;
    bool hasExam = false;     // an examination is current
    bool hasCase = false;     // the case selector has data
    bool hasExaminee = false; // the examinee selector has data
};

// Enabled state of the page at every tab position that the examination selection governs
// (positions that do not exist are left out; the others keep whatever state they had); its tab
// is enabled likewise unless examTabStaysSelectable. The lock positions and the Office page are
// enabled exactly when not locked; the case dossier also needs a case, issue
// coverage and guided preparation an examination, and the examinee intake a case and an
// examinee.
QMap<int, bool> examTabStates(const ExamLockInput &input);

// Whether the tab at `position` stays selectable whatever examTabStates says of its page: the
// development workspace's Office page, which a lock leaves readable but not editable.
bool examTabStaysSelectable(int hostingMode, int position);

}

using KestrilonNext::guideAnalysisSelection;
using KestrilonNext::recordSelectorText;
