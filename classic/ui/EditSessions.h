#pragma once

#include "classic/SessionListWorker.h"

#include <QDialog>
#include <QVector>

#include <memory>

class AskUser;
class ClassicDatabase;
class QLabel;
class QLineEdit;
class QTableView;
class EditSessionsModel;
class QTimer;

// Lists the recorded sessions, newest first, with customer, start time and recorded length;
// returns the session chosen for review (-1 on Cancel). The filter searches every session once
// typing pauses, on a worker: the list changes when the newest search's answer comes, and a cut
// list says so. The window's thread makes only what is shown.
class EditSessions : public QDialog
{
    Q_OBJECT
public:
    // `searches` runs the searches (a worker over the database's file when none is given).
    EditSessions(ClassicDatabase *database, int *sessionIdOut, const QString &sessionsFolder,
                 QWidget *parent = nullptr, AskUser *ask = nullptr,
                 std::unique_ptr<SessionListSearches> searches = nullptr);
    ~EditSessions() override;

    // Starts the search for `filter`; the list shows its rows when its answer comes.
    void fillSessionsTable(const QString &filter);
    // From a search asked until its answer is shown.
    bool isSearching() const { return m_searching; }

protected:
    void changeEvent(QEvent *event) override;

private slots:
    void on_okButton_clicked();
    void on_cancelButton_clicked();
    void on_sessionsEdit_textChanged(const QString &text);
    void on_removeButton_clicked();

private:
    void showFound(quint64 ticket, SessionList::Found found);
    // The table's current row, -1 when none.
    int currentRow() const;
    // The date and length columns as wide as their widest text can be, in the table's font: fixed,
    // so that no row is read to size them.
    void fitColumns();
    int cellWidth(const QString &text) const;

    QString sessionsFolder;
    int *sessionIdOut;
    ClassicDatabase *database;
    AskUser &m_ask;
    QTableView *m_table = nullptr;
    EditSessionsModel *m_model = nullptr;
    QLineEdit *m_filter;
    QLabel *m_status;
    QTimer *m_typingPause;
    std::unique_ptr<SessionListSearches> m_searches;
    // The newest search asked: an answer to any other is dropped.
    quint64 m_asked = 0;
    bool m_searching = false;
};
