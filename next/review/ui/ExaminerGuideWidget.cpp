/*
 * Shows the saved guide of one exam and opens the destination it names, but only after reading the
 * guide again. Data enters through setExam and refresh, which read from the store, or through
 * setProjection, which takes a projection already in hand; both paths end in showProjection, and a
 * failed read ends in showUnverified. The shared state is m_projection, the guide the user was
 * last shown. openNextAction compares it by digest with a fresh read and calls a callback only
 * when the two agree. An empty m_projection therefore means that nothing can be opened yet.
 */
#include "next/review/ui/ExaminerGuideWidget.h"

#include "evidence/InterfaceLanguage.h"
#include "evidence/InterfaceText.h"
#include "evidence/JsonDigest.h"
#include "evidence/KestrilonNextError.h"
#include "next/review/StatusText.h"
#include "next/store/NativeOwnerRead.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>
#include <exception>

namespace KestrilonNext {

namespace {

const char emptyInstruction[] = "Examiner Guide — select an examination to see the next saved-evidence action.";
const char emptyStatus[] = "Read-only navigation. No preparation, recording or approval happens automatically.";
const char unverifiedInstruction[] = "Examiner Guide — evidence UNVERIFIED.";
const char unverifiedStatus[] =
    "Saved evidence or current access could not be verified. Inspect the workflow; no readiness is inferred.";
const char changedStatus[] = "Saved evidence changed. Read the refreshed instruction, then select Open next action "
                             "again. Nothing was changed or opened.";
const char refusedStatus[] =
    "The exact destination is locked, unavailable or has pending editor work. Save or explicitly clear pending work "
    "and stop active work where appropriate. This guide never unlocks a page or discards text.";
const char failedInstruction[] = "Examiner Guide — evidence UNVERIFIED. No action was taken.";
const char failedStatus[] =
    "Refresh the guide after inspecting saved evidence and current access. No readiness is inferred.";
// Marks where the action wording ends inside an instruction. examinerGuideInstructionText cuts the
// text here and puts a translated state in place of what follows.
const char savedStateSeparator[] = "\nSaved state: ";

QLabel *wrappedLabel(const QString &objectName, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setObjectName(objectName);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

// A whole JSON number within int; otherwise the fallback.
int integerOf(const QJsonObject &object, const char *key, int fallback)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (!value.isDouble())
        return fallback;
    const double number = value.toDouble();
    // The range is tested on the double because converting a value outside int would be undefined
    // behaviour. 3.0 passes and gives 3, while 2.5 fails the floor test and gives the fallback.
    if (!std::isfinite(number) || std::floor(number) != number || number < -2147483648.0 || number > 2147483647.0)
        return fallback;
    return int(number);
}

// An absent member and one that is not a string both give an empty string, so callers cannot tell
// those cases from a stored "".
QString textOf(const QJsonObject &object, const char *key)
{
    return object.value(QLatin1String(key)).toString();
}

}

// Two action codes get a sentence built from separate projection fields, so each state word can be
// translated by itself. Every other instruction goes as a whole through translateStatusText.
QString examinerGuideInstructionText(const QJsonObject &projection)
{
    const QString action = textOf(projection, "action_code");
    const QString instruction = textOf(projection, "instruction");
    if (action == QLatin1String("review_exact_question"))
        return interfaceTextArgs("Review question %1 in the current saved set. Wording: %2; comprehension: %3. Perform "
                                 "and save each required review explicitly; identity questions are not comparison "
                                 "questions.",
                                 {QString::number(integerOf(projection, "question_position", 0)),
                                  trInterfaceText(textOf(projection, "wording_state")),
                                  trInterfaceText(textOf(projection, "comprehension_state"))});
    // For "Do X\nSaved state: draft" the index is 4, so "Do X" is translated alone and the state
    // comes from preparation_state, not from the text after the marker. Without the marker the
    // index is -1 and the instruction is translated as a whole below.
    const int separator = instruction.indexOf(QLatin1String(savedStateSeparator));
    if (action == QLatin1String("perform_preparation_step") && separator >= 0)
        return interfaceTextArgs("%1\nSaved state: %2. Record your actual action, evidence reference, limitations and "
                                 "decision; this guide never confirms it for you.",
                                 {trInterfaceText(instruction.left(separator)),
                                  trInterfaceText(textOf(projection, "preparation_state"))});
    return translateStatusText(instruction);
}

ExaminerGuideWidget::ExaminerGuideWidget(Store *store, OpenTab openTab, QWidget *parent, OpenTarget openTarget)
    : QWidget(parent)
    , m_store(store)
    , m_openTab(std::move(openTab))
    , m_openTarget(std::move(openTarget))
{
    setObjectName(QStringLiteral("examinerGuide"));
    // A plain QWidget subclass paints no style-sheet background without this.
    setAttribute(Qt::WA_StyledBackground, true);
    setStyleSheet(QStringLiteral("#examinerGuide{background:#edf4fa;border:1px solid #b5cadd;border-radius:4px}"));
    setLayoutDirection(uiLayoutDirection());

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(10, 7, 10, 7);
    auto *texts = new QVBoxLayout;
    m_instruction = wrappedLabel(QStringLiteral("examinerGuideInstruction"), this);
    m_status = wrappedLabel(QStringLiteral("examinerGuideStatus"), this);
    texts->addWidget(m_instruction);
    texts->addWidget(m_status);
    layout->addLayout(texts, 1);

    auto *refreshButton = new QPushButton(interfaceText("Refresh guide"), this);
    refreshButton->setObjectName(QStringLiteral("refreshExaminerGuide"));
    m_open = new QPushButton(interfaceText("Open next action"), this);
    m_open->setObjectName(QStringLiteral("openExaminerGuideAction"));
    m_open->setEnabled(false);
    layout->addWidget(refreshButton);
    layout->addWidget(m_open);

    connect(refreshButton, &QPushButton::clicked, this, [this] { refresh(); });
    connect(m_open, &QPushButton::clicked, this, [this] { openNextAction(); });

    // The exam id is still empty here, so this writes the introductory texts and returns before
    // any read of the store.
    refresh();
}

ExaminerGuideWidget::~ExaminerGuideWidget() = default;

void ExaminerGuideWidget::setExam(const QString &examId, const QString &selectedAnalysisId)
{
    // Both ids must be in place before refresh, which copies them and compares the members with
    // the copies once the read returns.
    m_examId = examId;
    m_selectedAnalysisId = selectedAnalysisId;
    m_projection = QJsonObject();
    refresh();
}

void ExaminerGuideWidget::setProjection(const QString &examId, const QString &selectedAnalysisId,
                                        const QJsonObject &projection)
{
    // An absent member compares unequal to a string value, so a projection without exam_id or
    // contract is refused like one with a wrong value.
    if (projection.value(QStringLiteral("exam_id")) != QJsonValue(examId)
        || projection.value(QStringLiteral("contract")) != QJsonValue(QStringLiteral("examiner-guide-1")))
        throw Error(QStringLiteral("Guide projection identity differs"));
    // The analysis id may be absent, but once present it must match; a JSON null counts as a
    // mismatch.
    if (projection.contains(QStringLiteral("selected_analysis_id"))
        && projection.value(QStringLiteral("selected_analysis_id")) != QJsonValue(selectedAnalysisId))
        throw Error(QStringLiteral("Guide projection analysis differs"));
    m_examId = examId;
    m_selectedAnalysisId = selectedAnalysisId;
    showProjection(projection);
}

// A null store is reported as an exception, so both callers handle it in the same catch block as a
// failed read.
QJsonObject ExaminerGuideWidget::readGuide(const QString &examId, const QString &analysisId)
{
    if (!m_store)
        throw Error(QStringLiteral("Native owner read is unavailable or changed"));
    return NativeOwnerRead::readExaminerGuide(*m_store, examId, analysisId);
}

// The old projection is dropped and the button disabled before the read, so events handled during
// a nested read find nothing from the earlier guide to open.
void ExaminerGuideWidget::refresh()
{
    const QPointer<ExaminerGuideWidget> self(this);
    const QString examId = m_examId;
    const QString analysisId = m_selectedAnalysisId;
    m_projection = QJsonObject();
    m_open->setEnabled(false);

    if (examId.isEmpty()) {
        m_instruction->setText(interfaceText(emptyInstruction));
        m_status->setText(interfaceText(emptyStatus));
        return;
    }

    bool failed = false;
    QJsonObject projection;
    try {
        projection = readGuide(examId, analysisId);
    } catch (...) {
        // Every failure, of the standard family or not, ends in the same unverified state.
        failed = true;
    }
    // A late answer for an exam or analysis that is no longer current is discarded.
    if (!self || m_examId != examId || m_selectedAnalysisId != analysisId)
        return;
    if (failed)
        showUnverified(interfaceText(unverifiedInstruction), interfaceText(unverifiedStatus));
    else
        showProjection(projection);
}

// Reads the guide again, compares it with what is shown, then calls one callback. The user thus
// opens the destination whose instruction was on screen, not one that replaced it in the meantime.
void ExaminerGuideWidget::openNextAction()
{
    const QPointer<ExaminerGuideWidget> self(this);
    const QString examId = m_examId;
    const QString analysisId = m_selectedAnalysisId;
    // The pointer is tested first, so the members are not read once the panel is gone.
    const auto stillCurrent = [&] { return self && m_examId == examId && m_selectedAnalysisId == analysisId; };

    QJsonObject fresh;
    try {
        fresh = readGuide(examId, analysisId);
    } catch (...) {
        if (stillCurrent())
            showUnverified(interfaceText(failedInstruction), interfaceText(failedStatus));
        return;
    }
    if (!stillCurrent())
        return;

    // If the panel shows step 3 and a save has moved the guide to step 4, the digests differ, step
    // 4 is shown and a second press is needed. An empty projection takes the same path, because
    // this method can be called while the button is disabled.
    if (m_projection.isEmpty() || jsonDigest(m_projection) != jsonDigest(fresh)) {
        showProjection(fresh);
        // Must follow showProjection, which writes the projection's own notice into the same
        // label.
        m_status->setText(interfaceText(changedStatus));
        return;
    }

    bool opened = false;
    try {
        const QString targetName = textOf(fresh, "target_name");
        // The fallback is -1 because 0 is a valid tab index. A non-empty target name takes
        // precedence over the tab.
        const int tab = integerOf(fresh, "target_tab", -1);
        if (!targetName.isEmpty()) {
            // A copy: the callback may destroy the panel, and the panel owns the original.
            const OpenTarget openTarget = m_openTarget;
            // An empty callback gives false here instead of throwing, so the user sees the refused
            // text.
            opened = openTarget && openTarget(targetName);
        } else if (tab >= 0) {
            const OpenTab openTab = m_openTab;
            opened = openTab && openTab(tab);
        }
    } catch (...) {
        if (stillCurrent())
            showUnverified(interfaceText(failedInstruction), interfaceText(failedStatus));
        return;
    }
    if (!self)
        return;
    // The refused text also covers a guide that names neither a destination nor a tab, since
    // opened then keeps its initial false.
    m_status->setText(opened ? trInterfaceText(textOf(fresh, "notice")) : interfaceText(refusedStatus));
}

// Keeps the projection as the baseline for the digest comparison in openNextAction, besides
// displaying it.
void ExaminerGuideWidget::showProjection(const QJsonObject &projection)
{
    m_projection = projection;
    m_instruction->setText(interfaceTextArgs("Examiner Guide — %1", {examinerGuideInstructionText(projection)}));
    m_status->setText(trInterfaceText(textOf(projection, "notice")));
    const QJsonValue targetName = projection.value(QStringLiteral("target_name"));
    // Enables the button for the same two cases openNextAction can act on: target_tab 0 is enough,
    // and -1 with no name is not.
    m_open->setEnabled(integerOf(projection, "target_tab", -1) >= 0
                       || (targetName.isString() && !targetName.toString().isEmpty()));
}

// Clearing the projection makes the next openNextAction treat any successful read as changed, so
// an unverified state cannot lead straight to an opening.
void ExaminerGuideWidget::showUnverified(const QString &instruction, const QString &status)
{
    m_projection = QJsonObject();
    m_open->setEnabled(false);
    m_instruction->setText(instruction);
    m_status->setText(status);
}

}
