#pragma once

#include <QDialog>
#include <QVector>

class AskUser;
class ClassicDatabase;
class QBoxLayout;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;
class QTimer;

// The classic question catalogue and its question sets; every change goes to the database at once.
class Questions : public QDialog
{
    Q_OBJECT
public:
    Questions(ClassicDatabase &database, QWidget *parent = nullptr, AskUser *ask = nullptr);

    // The width below which the set table goes below the catalogue instead of beside it.
    static constexpr int sideBySideWidth = 1500;

    void fillQuestionsTable(const QString &filter);
    void fillSetCombo();
    void fillSetTable();

private slots:
    void on_okButton_clicked();
    void on_addQuestionButton_clicked();
    void on_editQuestionButton_clicked();
    void on_questionsFilter_textChanged(const QString &text);
    void on_removeQuestionButton_clicked();
    void on_addSetButton_clicked();
    void on_removeSetButton_clicked();
    void on_toSetButton_clicked();
    void on_fromSetButton_clicked();
    void on_questionsSetCombo_currentIndexChanged(int index);
    void on_editQTypesBtn_clicked();
    void on_upButton_clicked();
    void on_downButton_clicked();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void arrange();
    int selectedQuestionRow() const;
    int selectedSetRow() const;
    int currentSetId() const;
    void moveEntry(int step);
    // Updates question `id`, or inserts a new one when id < 0; says why when it was not stored.
    bool storeQuestion(int id, const QString &text, bool planned, const QString &color, const QString &type, int sn,
                       int timer);
    // Says why a change made by a click was not made; read at once after the failed write.
    void warnUnchanged();

    ClassicDatabase &m_database;
    AskUser &m_ask;
    QVector<int> setIds;
    QVector<int> setQuestionIds;
    QTableWidget *m_questionsTable;
    QTableWidget *m_setTable;
    QLineEdit *m_filter;
    QComboBox *m_setCombo;
    // The set search, run over the whole table once typing pauses; the note of a cut list.
    QLineEdit *m_setFilter;
    QTimer *m_setPause;
    QLabel *m_questionsCut;
    QLabel *m_setsCut;
    QBoxLayout *m_arrangement;
    QBoxLayout *m_arrows;
    QPushButton *m_toSet;
    QPushButton *m_fromSet;
};
