// The selected question's detail and the coupling with the graphical signal review: the panel
// shows the event's windows and exclusions, and hands packages back to the editors.
#include "workflow/exam/ui/PostExamAnalyticsTab.h"

#include "classic/AskUser.h"
#include "evidence/InterfaceText.h"
#include "workflow/exam/AnalyticsReviewInput.h"
#include "workflow/exam/PostExamAnalyticsTexts.h"
#include "workflow/exam/ui/AnalyticsSignalReviewWidget.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>

void PostExamAnalyticsTab::onQuestionSelectionChanged()
{
    // A remembered click belongs to the question selected before; a later drag must not write its
    // old text into the fields of this one.
    m_clickBoundary = -1;
    m_detail->setPlainText(questionDetailText(m_data, selectedQuestionRow()));
    refreshEventReviewEditor();
    // This has to run before the signal refresh, which reads the reviewed windows out of the
    // boundary fields filled here.
    refreshWindowCorrectionEditor();
    refreshSignalReview();
}

// Redraws the panel from the loaded data and the present text of the boundary fields, so a
// boundary that is typed or clicked shows before it is saved. It stores nothing, and every handler
// that changes a boundary calls it again.
void PostExamAnalyticsTab::refreshSignalReview()
{
    const int row = selectedQuestionRow();
    // Leaving here also keeps the -1 of an empty selection away from the event list below.
    if (row < 0 || m_data.rawRows.isEmpty()) {
        m_signal->clearReview();
        return;
    }
    const ExamQuestionEventRecord &event = m_data.events.at(row);
    const AnalyticsWindows machine = machineWindows(m_data.segments, event.event_id);
    // Built from the field texts rather than from a stored correction; the machine windows are
    // handed in alongside.
    const AnalyticsWindows reviewed = reviewedWindowsFromFields(boundaryTexts(), machine);
    int first = 0;
    int last = 0;
    signalVisibleRange(machine, m_data.rawRows.size(), first, last);
    m_signal->setSamples(m_data.rawRows);
    m_signal->setPackageRange(first, last);
    m_signal->setMachineWindows(machine.baselineStart, machine.baselineEnd, machine.responseStart,
                                machine.responseEnd, machine.recoveryStart, machine.recoveryEnd);
    m_signal->setReviewedWindows(true, reviewed.baselineStart, reviewed.baselineEnd, reviewed.responseStart,
                                 reviewed.responseEnd, reviewed.recoveryStart, reviewed.recoveryEnd);
    m_signal->setExclusions(eventExclusions(m_data, event.event_id));
    // The event is marked at the start of the machine's response window, and stays there when the
    // reviewed windows are moved.
    m_signal->setEventPackage(machine.responseStart);
    m_signal->setTimingConfidence(event.capture_state);
    m_visualState->setText(visualReviewStateText(m_data, row, m_signal->hoverPackage()));
}

void PostExamAnalyticsTab::onSignalHoverPackageChanged(int packageNo)
{
    m_visualState->setText(visualReviewHoverText(packageNo, m_signal->selectionStartPackage(),
                                                 m_signal->selectionEndPackage()));
}

void PostExamAnalyticsTab::onSignalSelectionRangeChanged(int startPackage, int endPackage)
{
    // A press that turns into a drag marks an exclusion range, not a boundary.
    if (m_clickBoundary >= 0 && startPackage != endPackage) {
        // Undoes what the press wrote. If the field held "120", a press at 135 makes it "135", and
        // dragging on to 140 brings "120" back. Clearing the index afterwards makes the remaining
        // steps of the same drag skip this block.
        m_boundaryEdits[m_clickBoundary]->setText(m_clickBoundaryOldText);
        m_clickBoundary = -1;
        refreshSignalReview();
    }
    m_visualState->setText(visualReviewSelectionText(m_signal->hoverPackage(), startPackage, endPackage));
}

void PostExamAnalyticsTab::onSignalClickedPackage(int packageNo)
{
    // Cleared before the checks, so a click that is refused leaves no earlier boundary behind for
    // a drag to restore.
    m_clickBoundary = -1;
    const int index = m_boundaryCombo->currentIndex();
    if (!m_reviewAllowed || packageNo < 0 || index < 0 || index >= 6)
        return;
    m_clickBoundary = index;
    // The old text must be taken before the write below replaces it, since a drag may need it
    // back.
    m_clickBoundaryOldText = m_boundaryEdits[index]->text();
    writeBoundary(index, packageNo);
}

// Changes only the field and the drawing; the new boundary is stored when the window correction is
// saved.
void PostExamAnalyticsTab::writeBoundary(int index, int packageNo)
{
    if (index < 0 || index >= 6)
        return;
    m_boundaryEdits[index]->setText(QString::number(packageNo));
    refreshSignalReview();
}

void PostExamAnalyticsTab::onApplyHoverToBoundary()
{
    const int hover = m_signal->hoverPackage();
    // A negative package number means there is no hover position to apply.
    if (hover < 0) {
        m_ask->informOver(this, trInterface("Signal Review"),
                          trInterface("Hover over the signal panel first, then apply that package position to a "
                                      "reviewed boundary."));
        return;
    }
    const int index = m_boundaryCombo->currentIndex();
    if (index >= 0 && index < 6)
        m_boundaryEdits[index]->setText(QString::number(hover));
    refreshSignalReview();
}

// Copies the dragged interval into the exclusion editor and stores nothing; the exclusion is added
// by onAddExclusion.
void PostExamAnalyticsTab::onUseSelectionForExclusion()
{
    const int start = m_signal->selectionStartPackage();
    const int end = m_signal->selectionEndPackage();
    if (start < 0 || end < 0) {
        m_ask->informOver(this, trInterface("Signal Review"),
                          trInterface("Drag across the signal panel to select an interval before using it as an "
                                      "exclusion."));
        return;
    }
    m_exclusionStart->setText(QString::number(start));
    m_exclusionEnd->setText(QString::number(end));
    // A note the analyst has already typed is kept; only a blank one gets the default.
    if (m_exclusionNote->text().trimmed().isEmpty())
        m_exclusionNote->setText(interfaceText("Selected from graphical review panel."));
}
