#pragma once

#include <QDialog>

#include <functional>

class AskUser;
class QLineEdit;

// Asks the name of a new question set into the caller's string; empty after the dialog has
// closed means nothing is to be stored (Cancel, Escape, close box).
class AddQuestionsSet : public QDialog
{
    Q_OBJECT
public:
    AddQuestionsSet(QString &name, QWidget *parent = nullptr, AskUser *ask = nullptr);

    // Called on OK once the input is valid and in the caller's variables: stores it and answers
    // whether it was stored. On false (the store has said why) the dialog stays open with what
    // was typed, so that OK tries again.
    void setStore(std::function<bool()> store) { m_store = std::move(store); }

public slots:
    void reject() override;

private slots:
    void on_cancelButton_clicked();
    void on_okButton_clicked();

private:
    QString &m_name;
    AskUser &m_ask;
    bool m_accepted = false;
    std::function<bool()> m_store;
    QLineEdit *m_lineEdit;
};
