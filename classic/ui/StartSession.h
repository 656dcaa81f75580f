#pragma once

#include <QDialog>
#include <QVector>

class AskUser;
class ClassicDatabase;
class QLabel;
class QLineEdit;
class QTableWidget;
class QTimer;

// Picks the customer and the question set of a new session into the caller's integers
// (-1 on Cancel; left as the caller set them when closed through the frame).
class StartSession : public QDialog
{
    Q_OBJECT
public:
    StartSession(ClassicDatabase *database, int *customerIdOut, int *questionSetIdOut,
                 QWidget *parent = nullptr, int preselectedCustomerId = -1, AskUser *ask = nullptr,
                 int preselectedQuestionSetId = -1);

    // A note for the examiner above the buttons; hidden when empty.
    void setNote(const QString &text);
    QString note() const;

    void fillCustomersTable(const QString &filter);
    void fillQuestionSetsTable(const QString &filter);

private slots:
    void on_okButton_clicked();
    void on_cancelButton_clicked();
    void on_questionsEdit_textChanged(const QString &text);
    void on_custormerEdit_textChanged(const QString &text);

private:
    int *customerIdOut;
    int *questionSetIdOut;
    ClassicDatabase *database;
    QVector<int> customerIds;
    QVector<int> questionSetIds;
    AskUser &m_ask;
    QTableWidget *m_customers;
    QTableWidget *m_sets;
    QLabel *m_note;
    QLabel *m_customersCut;
    QLabel *m_setsCut;
    QLineEdit *m_customerFilter;
    QLineEdit *m_setFilter;
    // Each filter searches the whole table once typing pauses.
    QTimer *m_customerPause;
    QTimer *m_setPause;
    void applyTypedFilters();
};
