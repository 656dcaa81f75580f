#pragma once

#include "workflow/repositories/QuestionPretestReviewRepository.h"

#include <QDialog>

class QComboBox;
class QPlainTextEdit;

// "Question Pretest Review": shows the pretest review of one question (status and notes) and
// hands the edited record back; it checks and saves nothing and reads no database.
class QuestionPretestReviewDialog : public QDialog
{
    Q_OBJECT

public:
    explicit QuestionPretestReviewDialog(QWidget *parent = nullptr);
    ~QuestionPretestReviewDialog() override;

    // Titles the dialog with the start of the question text. A stored status the fixed list
    // does not hold is added as its own item, so OK hands it back unchanged.
    void setReview(const QuestionPretestReviewRecord &review, const QString &questionText);
    QuestionPretestReviewRecord review() const;

private:
    QuestionPretestReviewRecord record;
    QComboBox *status;
    QPlainTextEdit *clarificationNotes;
    QPlainTextEdit *paraphraseNotes;
    QPlainTextEdit *operatorNotes;
};
