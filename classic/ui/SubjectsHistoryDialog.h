#pragma once

#include <QDialog>

#include <functional>

class ClassicDatabase;
class DialogRunner;
class QLabel;
class QLineEdit;
class QTableWidget;
class QTimer;

// What the subjects dialog asks of the examination window.
struct SubjectsHistoryCalls
{
    std::function<bool()> recordingInProgress;
    std::function<void()> manageSubjects;        // the customer catalogue
    std::function<void()> manageQuestionnaires;  // the question catalogue
    std::function<void(int)> openReview;         // a session id
    std::function<void(int)> setPreselectedSubject;
    std::function<void()> startSession;
};

// Subjects of the classic database with a search, the recordings of the selected subject
// newest first, and from there a new exam for the subject or the review of a recording.
class SubjectsHistoryDialog : public QDialog
{
    Q_OBJECT
public:
    SubjectsHistoryDialog(ClassicDatabase &database, const SubjectsHistoryCalls &calls,
                          QWidget *parent = nullptr);

    // Builds, runs and destroys the dialog, then opens the chosen recording or starts an exam
    // for the chosen subject. Nothing while a recording is in progress.
    static void showSubjectsAndHistory(ClassicDatabase &database, const SubjectsHistoryCalls &calls,
                                       QWidget *window, DialogRunner *runner = nullptr);

    void refreshSubjects();
    void refreshRecordings();
    int chosenRecording() const { return m_chosenRecording; }
    int chosenSubject() const { return m_chosenSubject; }

private:
    void chooseFrom(QTableWidget *table, int &chosen);

    ClassicDatabase &m_database;
    SubjectsHistoryCalls m_calls;
    QLineEdit *m_search = nullptr;
    QTableWidget *m_subjects = nullptr;
    QTableWidget *m_recordings = nullptr;
    QLabel *m_cutNote = nullptr;
    QLabel *m_subjectsCutNote = nullptr;
    // The search runs over the whole table once typing pauses.
    QTimer *m_searchPause = nullptr;
    int m_chosenRecording = -1;
    int m_chosenSubject = -1;
};
