/*
 * Edits the status and the three notes of one pretest review. setReview keeps the whole record and
 * fills the widgets from it; review lays the widgets' contents over a copy of that record. The
 * caller should therefore call setReview first and read review afterwards.
 */
#include "workflow/incident/ui/QuestionPretestReviewDialog.h"

#include "evidence/InterfaceText.h"
#include "workflow/incident/ui/IntakeDialogFrame.h"

#include <QComboBox>
#include <QFormLayout>
#include <QPlainTextEdit>

QuestionPretestReviewDialog::QuestionPretestReviewDialog(QWidget *parent) : QDialog(parent)
{
    setWindowTitle(trInterface("Question Pretest Review"));
    resize(760, 560);
    QFormLayout *form = buildPlainEditorForm(this);

    status = new QComboBox(this);
    fillFixedCodes(status, {QStringLiteral("pending"), QStringLiteral("understood"),
                            QStringLiteral("not_understood"), QStringLiteral("clarified")});
    clarificationNotes = makePlainTextField(this);
    paraphraseNotes = makePlainTextField(this);
    operatorNotes = makePlainTextField(this);

    form->addRow(trInterface("Review status"), status);
    form->addRow(trInterface("Clarification notes"), clarificationNotes);
    form->addRow(trInterface("Paraphrase notes"), paraphraseNotes);
    form->addRow(trInterface("Operator notes"), operatorNotes);
}

QuestionPretestReviewDialog::~QuestionPretestReviewDialog() = default;

void QuestionPretestReviewDialog::setReview(const QuestionPretestReviewRecord &review,
                                            const QString &questionText)
{
    // Kept whole, so that fields without a widget come back unchanged.
    record = review;
    // Only the first 80 characters go into the title, so a long question doesn't swamp it; a
    // shorter one appears in full.
    setWindowTitle(trInterface("Pretest Review") + QStringLiteral(" - ") + questionText.left(80));
    selectFixedCode(status, review.review_status);
    clarificationNotes->setPlainText(review.clarification_notes);
    paraphraseNotes->setPlainText(review.paraphrase_notes);
    operatorNotes->setPlainText(review.operator_notes);
}

QuestionPretestReviewRecord QuestionPretestReviewDialog::review() const
{
    // The local copy shares its name with the method, and the stored record isn't altered, so
    // repeated calls start from the same loaded values.
    QuestionPretestReviewRecord review = record;
    review.review_status = currentCode(status);
    review.clarification_notes = clarificationNotes->toPlainText();
    review.paraphrase_notes = paraphraseNotes->toPlainText();
    review.operator_notes = operatorNotes->toPlainText();
    return review;
}
