/*
 * Builds the workspace's form pages and carries out what their buttons ask for. The builders keep
 * the input widgets in members; the handlers later copy those into plain form structures, hand
 * them to the store functions and then refresh the selectors or the question tree. Many buttons go
 * through runGuardedAction, which turns an exception into a message box, while the native analysis
 * and recovery handlers catch their own. Handlers that open a dialog watch the window and the
 * dialog through QPointer, because either may be gone when the dialog returns.
 */
#include "next/workspace/ui/Workspace.h"

#include "classic/AskUser.h"
#include "classic/ui/CellTextDirection.h"
#include "evidence/InterfaceText.h"
#include "evidence/KestrilonNextError.h"
#include "next/evidence/ui/NativeAnalysisReviewDialog.h"
#include "next/evidence/ui/NativeRecordingEvidenceDialog.h"
#include "next/evidence/ui/NativeRecordingHistoryDialog.h"
#include "next/recovery/ui/NativeRecoveryDialog.h"
#include "next/workspace/WorkspaceForms.h"
#include "next/workspace/ui/GuidedRehearsalWidget.h"
#include "next/workspace/ui/QuestionReviewWidget.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTextEdit>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace KestrilonNext {

namespace {

// The button has no parent at first; Qt gives it one when its layout belongs to a widget, which
// for a button row happens at addLayout. A caption such as "Import & analyze recording" is stored
// with "&&" and drawn with a single "&". The object name is optional and read as Latin-1.
QPushButton *addButtonWorkspaceForms(QBoxLayout *layout, const QString &text, const char *objectName = nullptr)
{
    // "&" in a caption is text, not a keyboard mnemonic.
    auto *button = new QPushButton(QString(text).replace(QLatin1Char('&'), QStringLiteral("&&")));
    if (objectName)
        button->setObjectName(QString::fromLatin1(objectName));
    layout->addWidget(button);
    return button;
}

// Gives the code or id stored with the current item, not its translated caption. With no current
// item the result is an empty string.
QString selectorId(const QComboBox *selector)
{
    return selector->currentData().toString();
}

// Two texts keep apart a run without a known commit and one that was saved but not displayed. The
// second takes the analysis id for %1 and warns against saving twice.
const char kNativeNotCompleted[] =
    "Native recording analysis was not opened or completed. No successful save was reported by this dialog.";
const char kSavedNotRefreshed[] = "Analysis %1 was saved. Its current display could not be refreshed. Do not save it "
                                  "again merely to refresh the display. No original recording files were changed.";

}

// The widgets are created without a parent and pass to the page once the form layout is added to
// the page's layout. The inputs are kept in members because createExamineeFromForm reads them on a
// later click.
void Workspace::buildExamineePage()
{
    auto *page = new QWidget;
    auto *layout = new QVBoxLayout(page);
    auto *form = new QFormLayout;
    m_personName = new QLineEdit;
    m_personLanguage = new QLineEdit(QStringLiteral("English"));
    m_personBirth = new QLineEdit;
    m_personBirth->setPlaceholderText(interfaceText("YYYY-MM-DD / YYYY / unknown"));
    m_personOccupation = new QLineEdit;
    m_personContact = new QLineEdit;
    m_personBackground = new QPlainTextEdit;
    form->addRow(interfaceText("Full name *"), m_personName);
    form->addRow(interfaceText("Language / comprehension *"), m_personLanguage);
    form->addRow(interfaceText("Birth date / precision"), m_personBirth);
    form->addRow(interfaceText("Occupation / functional background"), m_personOccupation);
    form->addRow(interfaceText("Contact — if needed"), m_personContact);
    form->addRow(interfaceText("Relevant background, sources, accommodations and limitations"), m_personBackground);
    layout->addLayout(form);
    // The inner lambda may throw freely: runGuardedAction reports the failure, so the exception
    // does not travel out through Qt's signal delivery.
    connect(addButtonWorkspaceForms(layout, interfaceText("Save new examinee")), &QPushButton::clicked, this,
            [this]() { runGuardedAction([this]() { createExamineeFromForm(); }); });
    m_examineeView = new QPlainTextEdit;
    m_examineeView->setReadOnly(true);
    layout->addWidget(m_examineeView, 1);
    addPage(page, interfaceText("Examinee"));
}

// Holds two forms on one page: the upper one creates a case, the lower one adds sources and
// assertions to the case chosen in the case selector.
void Workspace::buildCasePage()
{
    auto *page = new QWidget;
    auto *layout = new QVBoxLayout(page);
    auto *caseForm = new QFormLayout;
    m_caseTitle = new QLineEdit;
    m_caseDescription = new QPlainTextEdit;
    m_caseDescription->setMaximumHeight(110);
    caseForm->addRow(interfaceText("Neutral title *"), m_caseTitle);
    caseForm->addRow(interfaceText("Case details, people, timeline, limitations and exculpatory information"),
                     m_caseDescription);
    layout->addLayout(caseForm);
    connect(addButtonWorkspaceForms(layout, interfaceText("Save new case")), &QPushButton::clicked, this,
            [this]() { runGuardedAction([this]() { createCaseFromForm(); }); });
    auto *sourceForm = new QFormLayout;
    m_sourceReference = new QLineEdit;
    m_assertionSource = new QComboBox;
    m_assertionText = new QPlainTextEdit;
    m_assertionText->setMaximumHeight(90);
    m_assertionAction = new QLineEdit;
    m_assertionTimeScope = new QLineEdit;
    m_assertionStatus = new QComboBox;
    // The caption is translated but the untranslated code is stored as item data, so what
    // addAssertionFromForm saves does not depend on the interface language. The temporary UTF-8
    // bytes live until the end of the statement, long enough for the lookup.
    for (const QString &code : assertionStatusCodes())
        m_assertionStatus->addItem(interfaceText(code.toUtf8().constData()), code);
    sourceForm->addRow(interfaceText("Source: document / informant / page / time *"), m_sourceReference);
    sourceForm->addRow(interfaceText("Assertion source"), m_assertionSource);
    sourceForm->addRow(interfaceText("Individual assertion *"), m_assertionText);
    sourceForm->addRow(interfaceText("Action for draft (e.g. remove the item)"), m_assertionAction);
    sourceForm->addRow(interfaceText("Time scope"), m_assertionTimeScope);
    sourceForm->addRow(interfaceText("Assertion status — not a finding of guilt"), m_assertionStatus);
    layout->addLayout(sourceForm);
    connect(addButtonWorkspaceForms(layout, interfaceText("Add source to case")), &QPushButton::clicked, this,
            [this]() { runGuardedAction([this]() { addSourceFromForm(); }); });
    connect(addButtonWorkspaceForms(layout, interfaceText("Add sourced assertion")), &QPushButton::clicked, this,
            [this]() { runGuardedAction([this]() { addAssertionFromForm(); }); });
    layout->addStretch();
    addPage(page, interfaceText("Case, Sources & Assertions"));
}

// Each button runs through runGuardedAction, and the handlers that change questions refresh the
// tree afterwards, so it shows what the store now holds.
void Workspace::buildQuestionsPage()
{
    auto *page = new QWidget;
    auto *layout = new QVBoxLayout(page);
    m_questionTree = new QTreeWidget;
    m_questionTree->setObjectName(QStringLiteral("questionTree"));
    m_questionTree->setHeaderLabels(
        {interfaceText("Type"), interfaceText("Wording"), interfaceText("Source"), interfaceText("Approved")});
    m_questionTree->setColumnWidth(1, 500);
    followLayoutDirection(m_questionTree);
    layout->addWidget(m_questionTree, 1);
    auto *row = new QHBoxLayout;
    connect(addButtonWorkspaceForms(row, interfaceText("Generate assertion drafts")), &QPushButton::clicked, this, [this]() {
        runGuardedAction([this]() {
            m_store.generateAssertionOnlyDrafts(m_currentExamId);
            refreshQuestions();
        });
    });
    connect(addButtonWorkspaceForms(row, interfaceText("Edit selected wording")), &QPushButton::clicked, this,
            [this]() { runGuardedAction([this]() { editSelectedWording(); }); });
    connect(addButtonWorkspaceForms(row, interfaceText("Review selected question")), &QPushButton::clicked, this, [this]() {
        runGuardedAction([this]() {
            // The selection is read before anything else changes, and the tab is switched last. If
            // a step throws, the user stays on this page with the failure box.
            const QString id = selectedQuestionId();
            // Must come before m_questionReview is used. The exam is then set ahead of the
            // question, since the question is looked for within that exam.
            ensurePage(m_questionReviewTab);
            m_questionReview->setExam(m_currentExamId);
            m_questionReview->selectQuestion(id);
            m_tabs->setCurrentIndex(m_questionReviewTab);
        });
    });
    layout->addLayout(row);
    m_manualDraft = new QPlainTextEdit;
    m_manualDraft->setMaximumHeight(70);
    layout->addWidget(m_manualDraft);
    m_questionType = new QComboBox;
    // As with the assertion status, the code travels as item data and the caption is only for
    // display; addManualDraft reads the code.
    for (const QString &code : manualQuestionTypeCodes())
        m_questionType->addItem(interfaceText(code.toUtf8().constData()), code);
    layout->addWidget(m_questionType);
    connect(addButtonWorkspaceForms(layout, interfaceText("Add manual draft — review required")), &QPushButton::clicked, this,
            [this]() { runGuardedAction([this]() { addManualDraft(); }); });
    addPage(page, interfaceText("Questions & Review"));
}

void Workspace::buildPreparationPage()
{
    auto *page = new QWidget;
    auto *layout = new QVBoxLayout(page);
    // Each box is filed under its step code, so other methods can find it by code instead of by
    // caption. The code also ends the object name, after the fixed prefix "preparationStep_".
    for (const QString &code : preparationStepCodes()) {
        auto *box = new QCheckBox(interfaceText(preparationStepLabel(code).toUtf8().constData()));
        box->setObjectName(QStringLiteral("preparationStep_") + code);
        m_stepBoxes.insert(code, box);
        layout->addWidget(box);
    }
    connect(addButtonWorkspaceForms(layout, interfaceText("Lock rehearsal snapshot")), &QPushButton::clicked, this, [this]() {
        runGuardedAction([this]() {
            // The exam is loaded again after the freeze so that the page shows its new state. If
            // freezeExam throws, the reload is skipped and the failure is reported.
            m_store.freezeExam(m_currentExamId, attributionText());
            setCurrentExam();
        });
    });
    m_examStateLine = new QLabel;
    m_examStateLine->setObjectName(QStringLiteral("examStateLine"));
    layout->addWidget(m_examStateLine);
    m_promptPreview = new QLabel(interfaceText("Select a question on the Questions tab"));
    m_promptPreview->setObjectName(QStringLiteral("promptPreview"));
    m_promptPreview->setWordWrap(true);
    m_promptPreview->setStyleSheet(QStringLiteral("background:#e5f1ff;padding:18px;font-size:20px"));
    layout->addWidget(m_promptPreview);
    connect(addButtonWorkspaceForms(layout, interfaceText("Open frozen set / guided rehearsal")), &QPushButton::clicked, this,
            [this]() {
                // Uses reportFailure and not runGuardedAction, so the rehearsal can be opened
                // while an analysis is running.
                reportFailure([this]() {
                    ensurePage(m_rehearsalTab);
                    m_rehearsal->setExam(m_currentExamId);
                    m_tabs->setCurrentIndex(m_rehearsalTab);
                });
            });
    layout->addWidget(new QLabel(interfaceText(
        "Execution and event marking are now in Guided Rehearsal. This draft preview is not a live prompt.")));
    layout->addStretch();
    addPage(page, interfaceText("Preparation & Rehearsal"));
}

void Workspace::buildAnalysisPage()
{
    auto *page = new QWidget;
    auto *layout = new QVBoxLayout(page);
    layout->addWidget(new QLabel(interfaceText("Import a JSON recording with source timestamps and explicit question "
                                               "links. No deception inference or fabricated data.")));
    m_handoffStatus = new QLabel;
    m_handoffStatus->setObjectName(QStringLiteral("nativeAnalysisHandoffStatus"));
    // Plain text keeps Qt from guessing at rich text, so characters such as "<" in a status appear
    // as they are.
    m_handoffStatus->setTextFormat(Qt::PlainText);
    m_handoffStatus->setWordWrap(true);
    layout->addWidget(m_handoffStatus);
    connect(addButtonWorkspaceForms(layout, interfaceText("Import & analyze recording"), "importRecording"), &QPushButton::clicked,
            this, [this]() { runGuardedAction([this]() { pickRecordingForImport(); }); });
    connect(addButtonWorkspaceForms(layout, interfaceText("Inspect original prepared chart records (not time/phase analysis)"),
                      "inspectNativeIndexedEvidence"),
            &QPushButton::clicked, this, [this]() { runGuardedAction([this]() { inspectIndexedEvidence(); }); });
    // This handler and the next two are connected without a guard because they catch
    // std::exception themselves and show their own wording.
    connect(addButtonWorkspaceForms(layout, interfaceText("Analyze Original Prepared Recording"), "analyzeNativePreparedRecording"),
            &QPushButton::clicked, this, [this]() { analyzePreparedRecording(); });
    connect(addButtonWorkspaceForms(layout, interfaceText("Choose Original Recording from Folder"),
                      "browseNativePreparedRecordings"),
            &QPushButton::clicked, this, [this]() { chooseRecordingFromHistory(); });
    connect(addButtonWorkspaceForms(layout, interfaceText("Native full database/session backup and isolated recovery"),
                      "nativeFullRecovery"),
            &QPushButton::clicked, this, [this]() { openNativeRecovery(); });
    m_analysisSelector = new QComboBox;
    m_analysisSelector->setObjectName(QStringLiteral("analysisHistorySelector"));
    m_analysisSelector->setProperty("containedAnalysisSelection", QString());
    m_analysisSelector->setProperty("explicitNativeGuideSelection", QString());
    layout->addWidget(m_analysisSelector);
    m_analysisDisplay = new QTextEdit;
    m_analysisDisplay->setObjectName(QStringLiteral("analysisDisplay"));
    m_analysisDisplay->setReadOnly(true);
    layout->addWidget(m_analysisDisplay, 1);
    auto *row = new QHBoxLayout;
    m_reviewButton = addButtonWorkspaceForms(row, interfaceText("Save separate examiner review"), "saveAnalysisReview");
    m_exportButton = addButtonWorkspaceForms(row, interfaceText("Export description to JSON"), "exportAnalysisDescription");
    // Both buttons start disabled, so a click has no effect until other code enables them.
    m_reviewButton->setEnabled(false);
    m_exportButton->setEnabled(false);
    connect(m_reviewButton, &QPushButton::clicked, this, [this]() { reviewSavedAnalysis(); });
    connect(m_exportButton, &QPushButton::clicked, this, [this]() { exportDescriptionJson(); });
    layout->addLayout(row);
    addPage(page, interfaceText("Signal Analysis & Review"));
}

// Copies the fields as typed and leaves checking to saveExamineeForm. If that throws, the lines
// after it do not run, so the selectors and the current choice stay as they were.
void Workspace::createExamineeFromForm()
{
    ExamineeForm form;
    form.name = m_personName->text();
    form.language = m_personLanguage->text();
    form.birth = m_personBirth->text();
    form.occupation = m_personOccupation->text();
    form.contact = m_personContact->text();
    form.background = m_personBackground->toPlainText();
    const QString id = saveExamineeForm(m_store, form);
    // The selectors have to be refreshed first, otherwise findData would search a list without the
    // new examinee. It returns -1 for an id it does not find, which clears the selection.
    refreshSelectors();
    m_examineeSelector->setCurrentIndex(m_examineeSelector->findData(id, Qt::UserRole, Qt::MatchExactly));
}

// Works like createExamineeFromForm: save, refresh, then select the new case by its id.
void Workspace::createCaseFromForm()
{
    CaseForm form;
    form.title = m_caseTitle->text();
    form.description = m_caseDescription->toPlainText();
    const QString id = saveCaseForm(m_store, form);
    refreshSelectors();
    m_caseSelector->setCurrentIndex(m_caseSelector->findData(id, Qt::UserRole, Qt::MatchExactly));
}

// The source is attached to the case currently selected; with none selected, the id handed to
// addSourceForm is empty.
void Workspace::addSourceFromForm()
{
    addSourceForm(m_store, selectorId(m_caseSelector), m_sourceReference->text());
    refreshSelectors();
}

// Case, source and status are passed as stored codes or ids, while the other parts are taken as
// typed.
void Workspace::addAssertionFromForm()
{
    AssertionForm form;
    form.text = m_assertionText->toPlainText();
    form.action = m_assertionAction->text();
    form.timeScope = m_assertionTimeScope->text();
    form.status = selectorId(m_assertionStatus);
    addAssertionForm(m_store, selectorId(m_caseSelector), selectorId(m_assertionSource), form);
    refreshSelectors();
}

// The store function does the editing and calls back through ask when it needs text from the user.
// This keeps the dialogs here and lets the callback say no when the window has gone.
void Workspace::editSelectedWording()
{
    const QString id = selectedQuestionId();
    QPointer<Workspace> self(this);
    const AskTextFunction ask = [self](const QString &title, const QString &label, const QString &initial,
                                       bool multiLine, QString &answer) {
        if (!self)
            return false;
        const bool accepted = self->m_ask->askTextOver(self, title, label, initial, multiLine, answer);
        // Tested again because the window may be destroyed while the question is open. An accepted
        // answer then still counts as a refusal.
        return accepted && self;
    };
    editQuestionWording(m_store, id, ask);
    if (self)
        refreshQuestions();
}

// Text and type are read before any dialog opens, so later changes to the page do not affect this
// draft. The ask callback follows the same rules as in editSelectedWording.
void Workspace::addManualDraft()
{
    ManualDraftForm form;
    form.text = m_manualDraft->toPlainText();
    form.type = selectorId(m_questionType);
    QPointer<Workspace> self(this);
    const AskTextFunction ask = [self](const QString &title, const QString &label, const QString &initial,
                                       bool multiLine, QString &answer) {
        if (!self)
            return false;
        const bool accepted = self->m_ask->askTextOver(self, title, label, initial, multiLine, answer);
        return accepted && self;
    };
    addManualDraftForm(m_store, m_currentExamId, form, ask);
    if (self)
        refreshQuestions();
}

void Workspace::inspectIndexedEvidence()
{
    // May throw because its button calls it through runGuardedAction, which shows the message.
    if (m_currentExamId.isEmpty())
        throw Error(QStringLiteral("Select the exact frozen exam first"));
    // The dialog is a child of the window, so it is destroyed along with it. The QPointer then
    // becomes null and the delete below does nothing, where a plain pointer would be deleted
    // twice.
    QPointer<NativeRecordingEvidenceDialog> dialog = new NativeRecordingEvidenceDialog(&m_store, m_currentExamId, this);
    m_ask->runDialog(*dialog);
    delete dialog;
}

// Runs the review dialog and then decides from the receipt, not from the dialog's result code,
// whether an analysis was saved. Closing the dialog without a commit ends quietly.
void Workspace::analyzePreparedRecording()
{
    QPointer<Workspace> self(this);
    QPointer<NativeAnalysisReviewDialog> dialog;
    std::shared_ptr<NativeAnalysisReviewDialog::CommitReceipt> receipt;
    QString analysisId;
    try {
        if (m_analysisRunning || m_currentExamId.isEmpty())
            throw Error(QStringLiteral("Native analysis is unavailable"));
        const QString examId = m_currentExamId;
        dialog = new NativeAnalysisReviewDialog(&m_store, examId, attributionText(), this);
        // The receipt is shared, so it outlives the dialog and can still be read after the delete.
        // It is fetched before the dialog runs so that the catch block can see a commit too.
        receipt = dialog->commitReceipt();
        m_ask->runDialog(*dialog);
        delete dialog;
        if (self && receipt && receipt->commit) {
            analysisId = receipt->commit->analysisId;
            // The analysis is already saved here; a false result concerns only the display. The
            // window is tested again because it may have gone during the handoff.
            if (!showSavedAnalysisHandoff(receipt) && self)
                showAnalysisNotice(interfaceTextArgs(kSavedNotRefreshed, {analysisId}), true);
        }
    } catch (const std::exception &) {
        // Does nothing if the dialog was already deleted, since the QPointer is null by then.
        delete dialog;
        if (!self)
            return;
        // A commit in the receipt means the failure came after saving. The notice then names the
        // saved analysis, so the user does not take it for lost and save it a second time.
        if (receipt && receipt->commit)
            showAnalysisNotice(interfaceTextArgs(kSavedNotRefreshed, {receipt->commit->analysisId}), true);
        else
            showAnalysisNotice(interfaceText(kNativeNotCompleted), true);
    }
}

// Runs two dialogs in turn: the history dialog supplies a recording, and the review dialog
// analyzes it. The exam id is fixed at the start and compared after each stage before the review
// opens, so a recording picked for one exam is not reviewed under another.
void Workspace::chooseRecordingFromHistory()
{
    QPointer<Workspace> self(this);
    QPointer<NativeRecordingHistoryDialog> history;
    QPointer<NativeAnalysisReviewDialog> review;
    std::shared_ptr<NativeAnalysisReviewDialog::CommitReceipt> receipt;
    try {
        if (m_analysisRunning || m_currentExamId.isEmpty())
            throw Error(QStringLiteral("Native analysis is unavailable"));
        const QString examId = m_currentExamId;
        history = new NativeRecordingHistoryDialog(&m_store, examId, this);
        const int result = m_ask->runDialog(*history);
        if (!self) {
            delete history;
            return;
        }
        QString path;
        std::shared_ptr<const NativeRecordingEvidence> evidence;
        if (result == QDialog::Accepted && history) {
            // Path and evidence are copied out before the history dialog is deleted. If it was
            // cancelled both stay empty, and the method returns below without a message.
            path = history->admittedReceiptPath();
            evidence = history->admittedEvidence();
        }
        delete history;
        if (!self || path.isEmpty() || !evidence || m_currentExamId != examId)
            return;
        review = new NativeAnalysisReviewDialog(&m_store, examId, attributionText(), this);
        // Fetched before loading, so a failure from here on can be told apart by whether a commit
        // exists.
        receipt = review->commitReceipt();
        const bool loaded = review->loadPreparedRecording(path, evidence);
        // A load that reports false ends here without a notice from this method; one that throws
        // is reported in the catch block.
        if (!self || !review || !loaded || m_currentExamId != examId) {
            delete review;
            return;
        }
        m_ask->runDialog(*review);
        delete review;
        if (self && receipt && receipt->commit) {
            if (!showSavedAnalysisHandoff(receipt) && self)
                showAnalysisNotice(interfaceTextArgs(kSavedNotRefreshed, {receipt->commit->analysisId}), true);
        }
    } catch (const std::exception &) {
        // Either dialog may be the one still open when the exception arrives. Deleting a null
        // QPointer has no effect, so both can be deleted without asking which.
        delete review;
        delete history;
        if (!self)
            return;
        if (receipt && receipt->commit)
            showAnalysisNotice(interfaceTextArgs(kSavedNotRefreshed, {receipt->commit->analysisId}), true);
        else
            showAnalysisNotice(interfaceText(kNativeNotCompleted), true);
    }
}

// Needs a selected exam but, unlike the analysis handlers, does not test for a running analysis.
// The exception's own text is not shown; a fixed message tells the user that no result is
// accepted.
void Workspace::openNativeRecovery()
{
    QPointer<Workspace> self(this);
    QPointer<NativeRecoveryDialog> dialog;
    try {
        if (m_currentExamId.isEmpty())
            throw Error(QStringLiteral("Select exam"));
        dialog = new NativeRecoveryDialog(&m_store, m_currentExamId, QString(), m_ask, this);
        m_ask->runDialog(*dialog);
        delete dialog;
    } catch (const std::exception &) {
        delete dialog;
        if (self)
            m_ask->warnNamedOver(this, QString(), interfaceText("Action not completed"),
                                 interfaceText("Recovery could not be completed. Authorization, selection or evidence "
                                               "may have changed. No result is accepted."));
    }
}

}
