#pragma once

#include <QString>
#include <QWidget>

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;

namespace KestrilonNext {

class Store;

// The "Wording & Comprehension" page: one exact question of the selected exam at a time, its
// approval state as the Store computes it, its retained reviews, and one new wording or
// comprehension decision. The Store decides every rule. The Store and the reviewer field are
// borrowed and must outlive the page.
class QuestionReviewWidget : public QWidget
{
    Q_OBJECT

public:
    QuestionReviewWidget(Store *store, QLineEdit *reviewer, QWidget *parent = nullptr);

    void setExam(const QString &examId);
    void selectQuestion(const QString &questionId);

signals:
    void reviewChanged();

private:
    void showSelectedQuestion();
    void saveReview();
    void resetDecision();

    Store *m_store;
    QLineEdit *m_reviewer;
    QString m_examId;
    QComboBox *m_questions;
    QPlainTextEdit *m_wording;
    QLabel *m_status;
    QComboBox *m_kind;
    QComboBox *m_decision;
    QPlainTextEdit *m_note;
    QPlainTextEdit *m_history;
};

}
