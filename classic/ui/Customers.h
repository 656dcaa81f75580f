#pragma once

#include <QDialog>

class AskUser;
class ClassicDatabase;
class QLabel;
class QLineEdit;
class QTableWidget;
class QTimer;

// The classic customer catalogue; every change goes to the database at once.
class Customers : public QDialog
{
    Q_OBJECT
public:
    Customers(ClassicDatabase &database, QWidget *parent = nullptr, AskUser *ask = nullptr);

    void fillCustomersTable(const QString &filter);

private slots:
    void on_okButton_clicked();
    void on_removelButton_clicked();
    void on_addButton_clicked();
    void on_lineEdit_textChanged(const QString &text);
    void on_editlButton_clicked();

private:
    int selectedRow() const;

    ClassicDatabase &m_database;
    AskUser &m_ask;
    QTableWidget *m_table;
    QLineEdit *m_filter;
    QLabel *m_cutNote;
    // The filter searches the whole table once typing pauses.
    QTimer *m_typingPause;
};
