#pragma once

#include <QDialog>

class AskUser;
class QLineEdit;

// Asks the name of a new question set into the caller's string; empty after the dialog has
// closed means nothing is to be stored (Cancel, Escape, close box).
class AddQuestionsSet : public QDialog
{
    Q_OBJECT
public:
    AddQuestionsSet(QString &name, QWidget *parent = nullptr, AskUser *ask = nullptr);

public slots:
    void reject() override;

private slots:
    void on_cancelButton_clicked();
    void on_okButton_clicked();

private:
    QString &m_name;
    AskUser &m_ask;
    bool m_accepted = false;
    QLineEdit *m_lineEdit;
};
