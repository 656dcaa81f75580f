#pragma once

#include <QDialog>

#include <functional>

class AskUser;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QRadioButton;

// The editor of one classic question over the caller's variables. After it has closed a
// non-empty text means accepted; Cancel, Escape and the close box leave the text empty.
class AddAndEditQuestion : public QDialog
{
    Q_OBJECT
public:
    AddAndEditQuestion(QString &text, bool &plannedAnswer, QString &color, QString &type,
                       int &serialNumber, int &timer, bool isNew, QWidget *parent = nullptr,
                       AskUser *ask = nullptr);

    // Called on OK once the input is valid and in the caller's variables: stores it and answers
    // whether it was stored. On false (the store has said why) the dialog stays open with what
    // was typed, so that OK tries again.
    void setStore(std::function<bool()> store) { m_store = std::move(store); }

public slots:
    void reject() override;

private slots:
    void on_cancelButton_clicked();
    void on_okButton_clicked();
    void on_colorComboBox_currentIndexChanged(int index);
    void on_typeComboBox_currentIndexChanged(int index);
    void on_snComboBox_currentIndexChanged(int index);

private:
    void setPreview(const QString &color);

    QString &m_text;
    bool &m_planned;
    QString &m_color;
    QString &m_type;
    int &m_sn;
    int &m_timer;
    AskUser &m_ask;
    bool m_accepted = false;
    std::function<bool()> m_store;
    QPlainTextEdit *m_textEdit;
    QComboBox *m_colorCombo;
    QLabel *m_colorView;
    QComboBox *m_typeCombo;
    QComboBox *m_snCombo;
    QRadioButton *m_planYes;
    QRadioButton *m_planNo;
    QLineEdit *m_timer_edit;
};
