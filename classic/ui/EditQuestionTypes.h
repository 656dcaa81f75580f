#pragma once

#include <QDialog>

class AskUser;
class QPlainTextEdit;

// Edits the question-type list as one comma-separated text; changes the caller's list only
// when Save succeeds.
class EditQuestionTypes : public QDialog
{
    Q_OBJECT
public:
    EditQuestionTypes(QStringList &types, QWidget *parent = nullptr, AskUser *ask = nullptr);

    // Reads "Types.ini", runs the editor modally and writes the list back however it closed.
    static void editTypesFile(QWidget *parent, AskUser *ask = nullptr);

private slots:
    void on_saveButton_clicked();
    void on_cancelButton_clicked();

private:
    QStringList &m_types;
    AskUser &m_ask;
    QPlainTextEdit *m_text;
};
