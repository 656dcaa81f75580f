/*
 * Decisions about selector texts, the analysis a guide may use and the tabs a lock governs,
 * computed purely from the values passed in; no widget is touched and no state is kept.
 * examTabStates joins the tab rules: it takes one flag from examNavigationLocked, spreads it over
 * examLockPositions, then overwrites the positions that have further conditions.
 */
#include "next/workspace/WorkspaceSelection.h"

#include <QJsonValue>

namespace KestrilonNext {

QString recordSelectorText(const QJsonObject &record, const QString &labelKey)
{
    const QString label = record.value(labelKey).toString();
    const QString id = record.value(QStringLiteral("id")).toString();
    return label + QStringLiteral("  [") + id.left(8) + QLatin1Char(']');
}

QString guideAnalysisSelection(const AnalysisSelectorState &selector, const QString &shownAnalysisId,
                               const QJsonObject &shownAnalysis)
{
    // Two empty strings compare equal, so without the emptiness test a selector with no contained
    // selection and no current data would answer with an empty id here and never reach the shown
    // analysis.
    if (!selector.containedSelection.isEmpty() && selector.containedSelection == selector.currentData)
        return selector.containedSelection;
    const QJsonValue contract =
        shownAnalysis.value(QStringLiteral("source_recording")).toObject().value(QStringLiteral("native_review_contract"));
    // A native reviewed recording reaches the guide only once the examiner picked it by hand.
    if (contract.isString() && contract.toString() == QLatin1String("native-reviewed-analysis-input-1")
        && selector.explicitNativeGuideSelection != shownAnalysisId)
        return QString();
    return shownAnalysisId;
}

int officeTabPosition(int hostingMode)
{
    return hostingMode == preparationHostingMode ? 17 : 20;
}

bool examNavigationLocked(const QString &examState, bool analysisRunning)
{
    return analysisRunning || examState == QLatin1String("rehearsal") || examState == QLatin1String("paused");
}

QList<int> examLockPositions(int hostingMode, int tabCount)
{
    QList<int> positions{0, 1, 2, 3, 5, 6, 10, 11, 12, 13, 14, 17};
    // In the preparation mode 18 and 19 are the Office worklist and the playback page, which
    // stay reachable.
    if (hostingMode == developmentHostingMode)
        positions << recordedSessionTabPosition << sessionBackupTabPosition;
    QList<int> existing;
    for (int position : positions) {
        // With 15 tabs, positions 0 to 14 of the list stay and 17, 18 and 19 drop out.
        if (position < tabCount)
            existing << position;
    }
    return existing;
}

QMap<int, bool> examTabStates(const ExamLockInput &input)
{
    const bool unlocked = !examNavigationLocked(input.examState, input.analysisRunning);
    QMap<int, bool> states;
    for (int position : examLockPositions(input.hostingMode, input.tabCount))
        states.insert(position, unlocked);
    // Insert replaces what the loop stored, so the conditions below win over the plain lock flag
    // and must come after it. Position 20, the development Office page, is not in the lock list
    // and enters the map only here.
    const auto put = [&](int position, bool enabled) {
        if (position >= 0 && position < input.tabCount)
            states.insert(position, enabled);
    };
    put(officeTabPosition(input.hostingMode), unlocked);
    put(examSetupTabPosition, unlocked);
    put(issueCoverageTabPosition, unlocked && input.hasExam);
    put(guidedPreparationTabPosition, unlocked && input.hasExam);
    put(examineeIntakeTabPosition, unlocked && input.hasExaminee && input.hasCase);
    put(caseDossierTabPosition, unlocked && input.hasCase);
    return states;
}

bool examTabStaysSelectable(int hostingMode, int position)
{
    // In the preparation mode the Office page sits at lock position 17 and is locked with it.
    return hostingMode == developmentHostingMode && position == officeTabPosition(hostingMode);
}

}
