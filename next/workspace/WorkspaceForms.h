#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <functional>

namespace KestrilonNext {

class Store;

// The record actions of the workspace's own forms. Records are built from the texts exactly as
// typed (the Store trims when it checks and refuses with its own messages: "Name is required",
// "Case title is required", "Source reference is required", "Assertion text required", ...); a
// refused call writes nothing.

struct ExamineeForm
{
    QString name;
    QString language;
    QString birth;
    QString occupation;
    QString contact;
    QString background;
};

// {"name", "language", "birth", "occupation", "contact", "background", "source":
// "operator_entry_unverified"}.
QJsonObject examineeRecord(const ExamineeForm &form);
// Store::createPerson; the new person id.
QString saveExamineeForm(Store &store, const ExamineeForm &form);

struct CaseForm
{
    QString title;
    QString description;
};

// Store::createCase with {"title", "description"}; the new case id.
QString saveCaseForm(Store &store, const CaseForm &form);

// Store::addSource with {"reference", "verification": "unverified"} under the case; the new id.
QString addSourceForm(Store &store, const QString &caseId, const QString &reference);

struct AssertionForm
{
    QString text;
    QString action;
    QString timeScope;
    QString status; // one of assertionStatusCodes()
};

// Store::addAssertion with {"text", "action", "time_scope", "status"} under the case and source.
QString addAssertionForm(Store &store, const QString &caseId, const QString &sourceId, const AssertionForm &form);

// Codes of the assertion status selector, in its order: reported, corroborated, disputed,
// refuted, unknown.
QStringList assertionStatusCodes();
// Codes of the manual draft type selector, in its order: relevant, neutral, comparison,
// instruction.
QStringList manualQuestionTypeCodes();
// The English label of each legacy preparation step code (for interfaceText), in the order of
// preparationStepCodes(); empty for an unknown code.
QString preparationStepLabel(const QString &stepCode);

// One text question to the examiner: title, label, initial text; true with the answer when the
// examiner accepted, false when cancelled. `multiLine` chooses a multi-line or a one-line input.
using AskTextFunction = std::function<bool(const QString &title, const QString &label, const QString &initialText,
                                           bool multiLine, QString &answer)>;

// "Edit selected wording": "Select a question" (before any dialog) without a question; loads the
// question, asks for the new wording ("Edit draft" / "Changes invalidate previous approval",
// multi-line, initial text the stored wording) and, for a question generated from a plan run,
// for a reason ("Manual wording change" / "Reason required; previous wording and review will be
// retained", multi-line, empty); then Store::editDraftWording. A cancelled dialog changes
// nothing and answers false. When the store is closed or destroyed while a dialog is open (the
// window went away), nothing more is done and the answer is false.
bool editQuestionWording(Store &store, const QString &questionId, const AskTextFunction &ask);

struct ManualDraftForm
{
    QString text;
    QString type; // one of manualQuestionTypeCodes()
};

// "Add manual draft — review required": asks for the basis ("Source and rationale" / "Source /
// authorized template and rationale", one line, empty), then Store::addManualQuestion with
// {"text", "type", "basis"} for the examination. Answers the new question id, or the empty text
// when the dialog was cancelled or the store went away meanwhile.
QString addManualDraftForm(Store &store, const QString &examId, const ManualDraftForm &form,
                           const AskTextFunction &ask);

// Decision codes of a saved-analysis review, in list order: accept_description, disagree,
// defer, request_reanalysis.
QStringList analysisReviewDecisionCodes();
// The code at the position of the first entry of `shownEntries` equal to `chosen`; empty when
// none is (the shown entries are the codes' translated texts, so a translation never changes
// the recorded code).
QString analysisReviewDecisionFor(const QStringList &shownEntries, const QString &chosen);

}
