/*
 * Shows one person's review in a form and moves its data between the widgets, m_review and the
 * service. Receiving a workspace or choosing a person loads a record into m_review, showReview
 * copies it to the widgets, and collectReview copies the widgets back just before a save. m_input
 * tells typed input from shown values, so markShown has to follow each fill and each successful
 * save. A successful save emits a signal whose receivers may delete the tab, so code that runs on
 * after it checks a QPointer before touching members.
 */
#include "workflow/exam/ui/SuitabilityTab.h"

#include "classic/ui/MessageBoxAskUser.h"
#include "evidence/InterfaceLanguage.h"
#include "evidence/InterfaceText.h"
#include "workflow/admin/ui/CodeCombos.h"
#include "workflow/exam/ExamTabLabels.h"
#include "workflow/exam/SuitabilityConsentTexts.h"
#include "workflow/exam/ui/TabWidgets.h"
#include "workflow/service/WorkflowService.h"

#include <QComboBox>
#include <QDateTime>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace {

const char *const kSuitabilityTabTitle = "Suitability";

} // namespace

// Fills the code lists before connecting their signals, so that filling them runs no slot, then
// paints the banner once by hand. The person list stays empty until setWorkspace is called.
SuitabilityTab::SuitabilityTab(WorkflowService *service, QWidget *parent, AskUser *ask)
    : QWidget(parent),
      m_service(service),
      m_ask(MessageBoxAskUser::orDefault(ask))
{
    setLayoutDirection(uiLayoutDirection());

    m_person = new QComboBox(this);
    m_person->setObjectName(QStringLiteral("suitabilityPerson"));
    // Addresses of the members, so that one loop can create the six lists and a later one can fill
    // them. The order must match factorNames: index 2 creates m_intoxication and names it
    // suitabilityIntoxication.
    QComboBox **factors[] = {&m_language, &m_orientation, &m_intoxication, &m_medical, &m_distress, &m_voluntariness};
    const char *const factorNames[] = {"suitabilityLanguage",      "suitabilityOrientation", "suitabilityIntoxication",
                                       "suitabilityMedicalConcern", "suitabilityDistress",    "suitabilityVoluntariness"};
    for (int i = 0; i < 6; ++i) {
        *factors[i] = new QComboBox(this);
        (*factors[i])->setObjectName(QString::fromLatin1(factorNames[i]));
    }
    m_reviewer = new QLineEdit(this);
    m_reviewer->setObjectName(QStringLiteral("suitabilityReviewer"));
    m_reviewDate = new QLineEdit(this);
    m_reviewDate->setObjectName(QStringLiteral("suitabilityDate"));
    // The date pattern reads left to right even when the interface language runs right to left.
    m_reviewDate->setLayoutDirection(Qt::LeftToRight);
    m_reviewDate->setPlaceholderText(QStringLiteral("YYYY-MM-DD HH:MM:SS"));
    m_final = new QComboBox(this);
    m_final->setObjectName(QStringLiteral("suitabilityStatus"));
    m_notes = new QPlainTextEdit(this);
    m_notes->setObjectName(QStringLiteral("suitabilityNotes"));
    m_result = new QLineEdit(this);
    m_result->setObjectName(QStringLiteral("suitabilityResult"));
    m_result->setReadOnly(true);

    auto *form = new QFormLayout;
    form->addRow(trInterface("Linked person"), m_person);
    form->addRow(trInterface("Language comprehension"), m_language);
    form->addRow(trInterface("Orientation"), m_orientation);
    form->addRow(trInterface("Intoxication"), m_intoxication);
    form->addRow(trInterface("Medical concern"), m_medical);
    form->addRow(trInterface("Distress"), m_distress);
    form->addRow(trInterface("Voluntariness"), m_voluntariness);
    form->addRow(trInterface("Reviewer"), m_reviewer);
    form->addRow(trInterface("Review datetime"), m_reviewDate);
    form->addRow(trInterface("Final suitability status"), m_final);
    form->addRow(trInterface("Notes"), m_notes);
    form->addRow(trInterface("Result banner"), m_result);

    auto *save = new QPushButton(trInterface("Save Review"), this);
    save->setObjectName(QStringLiteral("suitabilitySave"));
    auto *suitable = new QPushButton(trInterface("Mark Suitable"), this);
    suitable->setObjectName(QStringLiteral("suitabilityMarkSuitable"));
    auto *postpone = new QPushButton(trInterface("Mark Postpone"), this);
    postpone->setObjectName(QStringLiteral("suitabilityMarkPostpone"));
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(save);
    buttons->addWidget(suitable);
    buttons->addWidget(postpone);
    buttons->addStretch(1);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(buttons);

    QVector<LookupValue> factorValues;
    m_service->listLookupCategory(QStringLiteral("suitability_factor_status"), true, factorValues);
    for (QComboBox **factor : factors)
        populateLookupCombo(*factor, factorValues, QStringLiteral("unknown"), false, QString());
    QVector<LookupValue> finalValues;
    m_service->listLookupCategory(QStringLiteral("final_suitability_status"), true, finalValues);
    populateLookupCombo(m_final, finalValues, QString(), true, trInterface("Select a suitability status"));

    // Needs all ten widgets to exist already. The person list is left out because choosing a
    // person is not input to the review, and the banner because it only repeats the final status.
    m_input = FormInput{m_language, m_orientation, m_intoxication, m_medical, m_distress,
                        m_voluntariness, m_reviewer,    m_reviewDate,   m_final,   m_notes};
    connect(m_person, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &SuitabilityTab::onPersonSelectionChanged);
    // Repaints the banner whether the user or the code changes the status, except while the list's
    // signals are blocked.
    connect(m_final, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &SuitabilityTab::refreshResultBanner);
    connect(save, &QPushButton::clicked, this, &SuitabilityTab::onSaveReview);
    connect(suitable, &QPushButton::clicked, this, &SuitabilityTab::onMarkSuitable);
    connect(postpone, &QPushButton::clicked, this, &SuitabilityTab::onMarkPostpone);

    refreshResultBanner();
}

SuitabilityTab::~SuitabilityTab() = default;

// Each step reads what the one before it left: the selector is built from m_casePersons, and the
// review is found by the selected person. The form is refilled without a question, so input worth
// keeping has to be saved or taken through typedInput before this call.
void SuitabilityTab::setWorkspace(int incidentId, const QVector<CasePersonRecord> &casePersons,
                                  const QVector<SuitabilityReviewRecord> &reviews)
{
    m_incidentId = incidentId;
    m_casePersons = casePersons;
    m_reviews = reviews;
    refreshPersonSelector();
    loadSelectedPersonReview();
}

// Rebuilds the list and keeps the chosen person if still present. With person 7 chosen and a new
// list of 3 and 7, row 1 is selected; if 7 is gone, the first person stays selected, as Qt does
// when items are added to an empty list.
void SuitabilityTab::refreshPersonSelector()
{
    // Read before clear, which drops the selection.
    const QVariant remembered = m_person->currentData(Qt::UserRole);
    // Without the blocker, clear and addItem would run onPersonSelectionChanged on a half-built
    // list. The caller therefore loads the review itself.
    const QSignalBlocker blocker(m_person);
    m_person->clear();
    for (const CasePersonRecord &person : qAsConst(m_casePersons))
        m_person->addItem(casePersonDisplayName(person), person.case_person_id);
    const int index = remembered.isValid() ? m_person->findData(remembered.toInt(), Qt::UserRole) : -1;
    if (index >= 0)
        m_person->setCurrentIndex(index);
}

// When this runs the selector already names the new person, while m_review and the fields still
// belong to the previous one. Unedited or discarded input goes straight on to loading.
void SuitabilityTab::onPersonSelectionChanged()
{
    const QVariant chosen = m_person->currentData(Qt::UserRole);
    if (m_input.isEdited()) {
        // The typed review belongs to the person shown before: it is asked about, and saved for
        // that person, before another person's review replaces it.
        const int previous = m_person->findData(m_review.case_person_id, Qt::UserRole);
        // The tab may be deleted while the question is open, so the pointer is checked before a
        // member is touched again.
        const QPointer<SuitabilityTab> alive(this);
        const ReplaceInput choice = askBeforeReplacingInput(m_ask, this, trInterface(kSuitabilityTabTitle));
        if (!alive)
            return;
        if (choice != ReplaceInput::Discard && previous >= 0) {
            {
                // collectReview takes the person id from the selector, so it must point at the
                // previous person before the save, or the typed review would be stored for the new
                // one. The blocker stops this change from entering the slot again, and its scope
                // ends before saveReview runs.
                const QSignalBlocker blocker(m_person);
                m_person->setCurrentIndex(previous);
            }
            // The order matters: Keep returns without saving, a failed save leaves the previous
            // person and the typed input in place, and the pointer is tested after the save
            // because its signal may have deleted the tab.
            if (choice == ReplaceInput::Keep || !saveReview() || !alive)
                return;
            // The save may have refilled the tab; the person asked for is chosen again.
            const QSignalBlocker blocker(m_person);
            // Searched by id because a refill may have moved the rows. If the person is no longer
            // listed, the current selection stays and its review is loaded below.
            const int again = m_person->findData(chosen, Qt::UserRole);
            if (again >= 0)
                m_person->setCurrentIndex(again);
        }
    }
    loadSelectedPersonReview();
}

void SuitabilityTab::loadSelectedPersonReview()
{
    // Starts from a blank record so that nothing of the previous person carries over. With no
    // persons listed the person id is 0.
    m_review = SuitabilityReviewRecord();
    m_review.incident_id = m_incidentId;
    m_review.case_person_id = m_person->count() > 0 ? m_person->currentData(Qt::UserRole).toInt() : 0;
    for (const SuitabilityReviewRecord &stored : qAsConst(m_reviews)) {
        // The first match wins, so the order of m_reviews decides which of several reviews of one
        // person is edited.
        if (stored.case_person_id == m_review.case_person_id) {
            m_review = stored;
            break;
        }
    }
    // Only a record without a stored id is given the current local time; a stored review keeps its
    // own, even an empty one.
    if (m_review.suitability_review_id < 1 && m_review.review_datetime.isEmpty())
        m_review.review_datetime = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    showReview();
}

void SuitabilityTab::showReview()
{
    selectStoredCode(m_language, m_review.language_comprehension_status);
    selectStoredCode(m_orientation, m_review.orientation_status);
    selectStoredCode(m_intoxication, m_review.intoxication_status);
    selectStoredCode(m_medical, m_review.medical_concern_status);
    selectStoredCode(m_distress, m_review.distress_status);
    selectStoredCode(m_voluntariness, m_review.voluntariness_status);
    selectStoredCode(m_final, m_review.final_suitability_status);
    m_reviewer->setText(m_review.reviewer);
    m_reviewDate->setText(m_review.review_datetime);
    m_notes->setPlainText(m_review.notes);
    // Called explicitly because the list emits no change when the new review has the same status
    // index as the last.
    refreshResultBanner();
    // Comes last, so that the values just filled in, a proposed review time included, do not count
    // as typed input.
    m_input.markShown();
}

// Copies the form into m_review but leaves suitability_review_id as loaded, so that a save still
// refers to the record the form was filled from.
void SuitabilityTab::collectReview()
{
    m_review.incident_id = m_incidentId;
    m_review.case_person_id = m_person->count() > 0 ? m_person->currentData(Qt::UserRole).toInt() : 0;
    m_review.language_comprehension_status = comboCode(m_language);
    m_review.orientation_status = comboCode(m_orientation);
    m_review.intoxication_status = comboCode(m_intoxication);
    m_review.medical_concern_status = comboCode(m_medical);
    m_review.distress_status = comboCode(m_distress);
    m_review.voluntariness_status = comboCode(m_voluntariness);
    m_review.final_suitability_status = comboCode(m_final);
    m_review.reviewer = m_reviewer->text();
    m_review.review_datetime = m_reviewDate->text();
    m_review.notes = m_notes->toPlainText();
}

// Returns true only when the service accepted the review. After a refusal the user has been warned
// and the form still counts as edited.
bool SuitabilityTab::saveReview()
{
    collectReview();
    // The service works on a copy, so whatever it changes there reaches m_review only after
    // success.
    SuitabilityReviewRecord candidate = m_review;
    const WorkflowResult result = m_service->saveSuitabilityReview(candidate);
    if (!result.ok) {
        m_ask.warnOver(this, trInterface(kSuitabilityTabTitle), trInterfaceText(result.message));
        return false;
    }
    m_review = candidate;
    // Stored: what the form holds is no longer unsaved input, whatever the page refills.
    m_input.markShown();
    // The page reloads the incident from this signal and may rebuild or drop the tab.
    QPointer<SuitabilityTab> alive(this);
    // Emitted after m_review and m_input are settled, so that a receiver asking hasUnsavedInput or
    // refilling the tab meets a saved form.
    emit suitabilityChanged();
    if (alive)
        refreshResultBanner();
    // True even if the tab has just been deleted, so a caller that goes on using members needs its
    // own pointer check.
    return true;
}

void SuitabilityTab::onSaveReview()
{
    saveReview();
}

// Sets the final status and saves the whole form with it, not the status alone. After a successful
// save it touches no member, since the tab may be gone.
void SuitabilityTab::markFinalStatus(const QString &code)
{
    const int previousIndex = m_final->currentIndex();
    // selectStoredCode may append an item for a code the list lacks. If 4 items become 5 and the
    // save fails, the loop below removes index 4 again.
    const int previousCount = m_final->count();
    selectStoredCode(m_final, code);
    if (saveReview())
        return;
    // Nothing was stored: the list and the banner go back to what they said before, so no
    // coloured verdict stands over an unsaved review.
    {
        const QSignalBlocker blocker(m_final);
        // The old index is restored before the appended item is removed, so that the current item
        // is never the one removed.
        m_final->setCurrentIndex(previousIndex);
        while (m_final->count() > previousCount)
            m_final->removeItem(m_final->count() - 1);
    }
    // collectReview had already written the marked code into m_review, so it is taken back there
    // too.
    m_review.final_suitability_status = comboCode(m_final);
    refreshResultBanner();
}

void SuitabilityTab::onMarkSuitable()
{
    markFinalStatus(QStringLiteral("suitable"));
}

void SuitabilityTab::onMarkPostpone()
{
    markFinalStatus(QStringLiteral("postpone"));
}

// The colour follows the stored code and the text follows the translated label, so the style does
// not depend on the interface language.
void SuitabilityTab::refreshResultBanner()
{
    m_result->setStyleSheet(suitabilityResultStyleSheet(m_final->currentData(Qt::UserRole).toString()));
    m_result->setText(m_final->currentText());
}

namespace {

// Person 7 gives "person:7". The key names the person and not the review id, so it stays the same
// when a first review is stored.
QString reviewRecordKey(const SuitabilityReviewRecord &review)
{
    return QStringLiteral("person:%1").arg(review.case_person_id);
}

} // namespace

bool SuitabilityTab::hasUnsavedInput() const
{
    return m_input.isEdited();
}

// True means nothing is left unsaved; false means the save failed and the input is still in the
// form.
bool SuitabilityTab::saveUnsavedInput()
{
    return !hasUnsavedInput() || saveReview();
}

TypedInput SuitabilityTab::typedInput() const
{
    return m_input.typedInput(reviewRecordKey(m_review));
}

// The key comes from the review now shown, so the workspace and the person must be loaded before
// this call.
void SuitabilityTab::restoreTypedInput(const TypedInput &typed)
{
    m_input.reapply(typed, reviewRecordKey(m_review));
}
