#pragma once

#include "workflow/repositories/QuestionRepository.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QSpinBox;

// "Question": shows one question of a question set and hands the edited record back; it
// checks and saves nothing and reads no database.
class QuestionV2Dialog : public QDialog
{
    Q_OBJECT

public:
    explicit QuestionV2Dialog(QWidget *parent = nullptr);
    ~QuestionV2Dialog() override;

    // A stored type the fixed list does not hold is added as its own item, so OK hands it back
    // unchanged.
    void setQuestion(const QuestionRecord &question);
    QuestionRecord question() const;

private:
    QuestionRecord record;
    QSpinBox *sequence;
    QComboBox *type;
    QPlainTextEdit *questionText;
    QLineEdit *shortLabel;
    QPlainTextEdit *operationalDefinition;
    QLineEdit *timeAnchor;
    QLineEdit *locationAnchor;
    QLineEdit *targetIssueCode;
    QCheckBox *scored;
    QCheckBox *active;
};
