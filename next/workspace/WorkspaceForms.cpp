/*
 * Turns the contents of workspace forms into JSON records for the Store, and supplies the code
 * lists and step labels that go with them. The plain save functions make a single Store call and
 * return its result. editQuestionWording and addManualDraftForm ask the user for text first, and
 * the Store may vanish meanwhile, so they take its alive flag before the first question and test
 * it after each answer. A cancelled question or a vanished Store ends them before anything is
 * written.
 */
#include "next/workspace/WorkspaceForms.h"

#include "evidence/InterfaceText.h"
#include "evidence/KestrilonNextError.h"
#include "next/store/Store.h"

#include <atomic>
#include <memory>

namespace KestrilonNext {

namespace {

// A dialog runs a nested event loop in which the window, and the Store it holds, may be
// destroyed: the Store's shared alive flag outlives it and says so.
bool stillAlive(const std::shared_ptr<std::atomic<bool>> &alive)
{
    // A missing flag counts as gone, so callers stop rather than use the reference.
    return alive && alive->load(std::memory_order_acquire);
}

}

QJsonObject examineeRecord(const ExamineeForm &form)
{
    // The source is fixed here and not taken from the form. personFieldsText compares against this
    // exact code to choose its label, so the two must change together.
    return QJsonObject{{QStringLiteral("name"), form.name},
                       {QStringLiteral("language"), form.language},
                       {QStringLiteral("birth"), form.birth},
                       {QStringLiteral("occupation"), form.occupation},
                       {QStringLiteral("contact"), form.contact},
                       {QStringLiteral("background"), form.background},
                       {QStringLiteral("source"), QStringLiteral("operator_entry_unverified")}};
}

QString saveExamineeForm(Store &store, const ExamineeForm &form)
{
    return store.createPerson(examineeRecord(form));
}

QString saveCaseForm(Store &store, const CaseForm &form)
{
    return store.createCase(
        QJsonObject{{QStringLiteral("title"), form.title}, {QStringLiteral("description"), form.description}});
}

QString addSourceForm(Store &store, const QString &caseId, const QString &reference)
{
    // The verification state is also fixed: a source added this way starts as unverified whatever
    // the caller has.
    return store.addSource(caseId, QJsonObject{{QStringLiteral("reference"), reference},
                                               {QStringLiteral("verification"), QStringLiteral("unverified")}});
}

QString addAssertionForm(Store &store, const QString &caseId, const QString &sourceId, const AssertionForm &form)
{
    return store.addAssertion(caseId, sourceId,
                              QJsonObject{{QStringLiteral("text"), form.text},
                                          {QStringLiteral("action"), form.action},
                                          {QStringLiteral("time_scope"), form.timeScope},
                                          {QStringLiteral("status"), form.status}});
}

QStringList assertionStatusCodes()
{
    return {QStringLiteral("reported"), QStringLiteral("corroborated"), QStringLiteral("disputed"),
            QStringLiteral("refuted"), QStringLiteral("unknown")};
}

QStringList manualQuestionTypeCodes()
{
    return {QStringLiteral("relevant"), QStringLiteral("neutral"), QStringLiteral("comparison"),
            QStringLiteral("instruction")};
}

// Gives the English text without translating it. An unknown code gives a null string, and the
// match is exact, including case.
QString preparationStepLabel(const QString &stepCode)
{
    static const struct {
        const char *code;
        const char *label;
    } labels[] = {
        {"identity", "Verify identity"},
        {"scope", "Define the scope of inquiry"},
        {"voluntary_consent", "Explain the procedure and document voluntary consent"},
        {"suitability", "Review suitability for this session"},
        {"question_comprehension", "Review every question and comprehension"},
        {"equipment", "Check equipment, timing and storage — no live connection in this mode"},
    };
    for (const auto &entry : labels) {
        // The codes are plain ASCII, but the equipment label contains a dash outside ASCII, so
        // labels are decoded as UTF-8.
        if (stepCode == QLatin1String(entry.code))
            return QString::fromUtf8(entry.label);
    }
    return QString();
}

// Returns true only once the new wording has been handed to the store; false means cancelled or
// store gone. A missing selection throws instead.
bool editQuestionWording(Store &store, const QString &questionId, const AskTextFunction &ask)
{
    if (questionId.isEmpty())
        throw Error(QStringLiteral("Select a question"));
    const QJsonObject question = store.loadRecord(QStringLiteral("questions"), questionId);
    // A question with a plan run id needs a second answer, the reason for the change.
    const bool fromPlanRun = !question.value(QStringLiteral("plan_run_id")).toString().isEmpty();
    // This copy must be taken before the first dialog: afterwards the store reference may no
    // longer be valid to ask.
    const auto alive = store.aliveFlag();

    QString wording;
    // An unset function is treated like a cancelled dialog.
    if (!ask || !ask(interfaceText("Edit draft"), interfaceText("Changes invalidate previous approval"),
                     question.value(QStringLiteral("text")).toString(), true, wording))
        return false;
    if (!stillAlive(alive))
        return false;
    // Stays empty for a question without a plan run and is passed on that way.
    QString reason;
    if (fromPlanRun) {
        if (!ask(interfaceText("Manual wording change"),
                 interfaceText("Reason required; previous wording and review will be retained"), QString(), true, reason))
            return false;
        // The second dialog is another chance for the store to go, so the earlier test no longer
        // counts.
        if (!stillAlive(alive))
            return false;
    }
    store.editDraftWording(questionId, wording, reason);
    return true;
}

// The basis is asked for before anything is stored, so cancelling leaves no question without one.
// An empty result means that nothing was added.
QString addManualDraftForm(Store &store, const QString &examId, const ManualDraftForm &form,
                           const AskTextFunction &ask)
{
    const auto alive = store.aliveFlag();
    QString basis;
    if (!ask || !ask(interfaceText("Source and rationale"), interfaceText("Source / authorized template and rationale"),
                     QString(), false, basis))
        return QString();
    if (!stillAlive(alive))
        return QString();
    return store.addManualQuestion(examId, QJsonObject{{QStringLiteral("text"), form.text},
                                                       {QStringLiteral("type"), form.type},
                                                       {QStringLiteral("basis"), basis}});
}

// The order is part of the contract, because analysisReviewDecisionFor maps a shown entry to its
// code by position.
QStringList analysisReviewDecisionCodes()
{
    return {QStringLiteral("accept_description"), QStringLiteral("disagree"), QStringLiteral("defer"),
            QStringLiteral("request_reanalysis")};
}

QString analysisReviewDecisionFor(const QStringList &shownEntries, const QString &chosen)
{
    // The shown text may be translated, so its position is used rather than its words: the third
    // entry gives "defer". Text that is not in the list gives -1 and so an empty code, as does an
    // entry beyond the four codes.
    const int position = shownEntries.indexOf(chosen);
    const QStringList codes = analysisReviewDecisionCodes();
    if (position < 0 || position >= codes.size())
        return QString();
    return codes.at(position);
}

}
