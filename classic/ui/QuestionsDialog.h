#pragma once

#include <QDialog>

class QListWidget;
class QuestionControl;

// The classic question control window: the question list beside the ask, answer and
// control-part buttons, each forwarded to the examination window's marks. The window builds
// one with itself as parent and empties its list when it resets its session state.
class QuestionsDialog : public QDialog
{
    Q_OBJECT
public:
    // `control` is borrowed and must outlive the dialog (the window owns both).
    QuestionsDialog(QWidget *parent, QuestionControl *control);
    ~QuestionsDialog() override;

    QListWidget *questionsWidget() const { return m_questions; }

private slots:
    void on_yesButton_clicked();
    void on_noButton_clicked();
    void on_questionButton_released();
    void on_questionButton_pressed();
    void on_finishControlButton_clicked();
    void on_yesRepeatButton_clicked();
    void on_noRepeatButton_clicked();

private:
    QuestionControl *m_control;
    QListWidget *m_questions = nullptr;
};
