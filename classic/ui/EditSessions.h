#pragma once

#include <QDialog>
#include <QVector>

class AskUser;
class ClassicDatabase;
class QLabel;
class QLineEdit;
class QTableView;
class EditSessionsModel;
class QTimer;

// Lists the recorded sessions, newest first, with customer, start time and recorded length;
// returns the session chosen for review (-1 on Cancel). The filter searches every session once
// typing pauses; a cut list says so.
class EditSessions : public QDialog
{
    Q_OBJECT
public:
    EditSessions(ClassicDatabase *database, int *sessionIdOut, const QString &sessionsFolder,
                 QWidget *parent = nullptr, AskUser *ask = nullptr);

    void fillSessionsTable(const QString &filter);

private slots:
    void on_okButton_clicked();
    void on_cancelButton_clicked();
    void on_sessionsEdit_textChanged(const QString &text);
    void on_removeButton_clicked();

private:
    // The table's current row, -1 when none.
    int currentRow() const;

    QString sessionsFolder;
    int *sessionIdOut;
    ClassicDatabase *database;
    QVector<int> sessionIds;
    AskUser &m_ask;
    QTableView *m_table;
    EditSessionsModel *m_model;
    QLineEdit *m_filter;
    QLabel *m_status;
    QTimer *m_typingPause;
};
