#pragma once

#include <QDialog>

class AskUser;
class QLineEdit;
class QPlainTextEdit;

// The editor of one customer's name and note over the caller's strings; an empty name after
// it has closed means nothing is to be stored (Cancel, Escape, close box).
class AddOrEditUser : public QDialog
{
    Q_OBJECT
public:
    AddOrEditUser(QString &name, QString &note, QWidget *parent = nullptr, AskUser *ask = nullptr);

public slots:
    void reject() override;

private slots:
    void on_cancelButton_clicked();
    void on_okButton_clicked();

private:
    QString &m_name;
    QString &m_note;
    AskUser &m_ask;
    bool m_accepted = false;
    QLineEdit *m_lineEdit;
    QPlainTextEdit *m_textEdit;
};
