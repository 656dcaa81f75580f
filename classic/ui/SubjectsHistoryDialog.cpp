/*
 * Shows the subjects above the recordings of the selected one and yields a single choice as an id.
 * Refilling the subjects selects the first row, and that selection in turn refills the recordings.
 * A button stores the id from the chosen row and accepts the dialog; showSubjectsAndHistory reads
 * it afterwards and calls the window's callbacks once the dialog is gone. Ids are taken from
 * column 0 of a row, not from a separate list, so both tables can be sorted freely.
 */
#include "classic/ui/SubjectsHistoryDialog.h"

#include "app/ClassicDatabase.h"
#include "classic/CatalogueSearch.h"
#include "classic/DialogRunner.h"
#include "classic/ReviewText.h"
#include "classic/SubjectsHistory.h"
#include "classic/ui/ClassicDialogLook.h"
#include "classic/ui/ExecDialogRunner.h"
#include "evidence/InterfaceLanguage.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSplitter>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace {

QTableWidget *table(QWidget *parent, const char *name, const QStringList &headers)
{
    auto *t = new QTableWidget(0, headers.size(), parent);
    t->setObjectName(QString::fromLatin1(name));
    t->setHorizontalHeaderLabels(headers);
    ClassicDialogLook::prepareItemView(t);
    t->horizontalHeader()->setStretchLastSection(true);
    t->setSortingEnabled(true);
    return t;
}

// The id is held as an integer in the display role, where chooseFrom and refreshRecordings read it
// back.
QTableWidgetItem *numberItem(int value)
{
    auto *item = new QTableWidgetItem;
    item->setData(Qt::DisplayRole, value); // sorts as a number: 2 before 10
    return item;
}

QPushButton *buttonSubjectsHistoryDialog(QWidget *parent, QHBoxLayout *row, const char *name, const char *text)
{
    auto *b = new QPushButton(reviewText(text), parent);
    b->setObjectName(QString::fromLatin1(name));
    // Push buttons in a dialog are auto-default unless told otherwise, and Enter in the search
    // field would then click one of them.
    b->setAutoDefault(false);
    row->addWidget(b);
    return b;
}

}

// Builds the widgets and connections only. The tables stay empty until refreshSubjects is called,
// as showSubjectsAndHistory does before running the dialog.
SubjectsHistoryDialog::SubjectsHistoryDialog(ClassicDatabase &database, const SubjectsHistoryCalls &calls,
                                             QWidget *parent)
    : QDialog(parent), m_database(database), m_calls(calls)
{
    setObjectName(QStringLiteral("subjectsHistoryDialog"));
    setWindowTitle(reviewText("Subjects and recording history"));
    setLayoutDirection(uiLayoutDirection());
    resize(1050, 700);
    auto *layout = new QVBoxLayout(this);
    m_search = new QLineEdit(this);
    m_search->setObjectName(QStringLiteral("subjectsSearch"));
    m_search->setPlaceholderText(reviewText("Search name, note or exact subject ID"));
    layout->addWidget(m_search);
    m_subjectsCutNote = new QLabel(this);
    m_subjectsCutNote->setObjectName(QStringLiteral("subjectsCutNote"));
    m_subjectsCutNote->setWordWrap(true);
    m_subjectsCutNote->hide();
    layout->addWidget(m_subjectsCutNote);
    auto *splitter = new QSplitter(Qt::Vertical, this);
    // A widget created with a splitter as its parent becomes a pane of it, so the two tables need
    // no addWidget call.
    m_subjects = table(splitter, "subjectsTable",
                       {reviewText("Subject ID"), reviewText("Name"), reviewText("Note")});
    // Until a header is clicked, subjects are listed by ascending id.
    m_subjects->horizontalHeader()->setSortIndicator(0, Qt::AscendingOrder);
    m_recordings = table(splitter, "recordingsTable",
                         {reviewText("Recording ID"), reviewText("Recorded date")});
    layout->addWidget(splitter, 1);
    m_cutNote = new QLabel(this);
    m_cutNote->setObjectName(QStringLiteral("recordingsCutNote"));
    m_cutNote->setWordWrap(true);
    m_cutNote->hide();
    layout->addWidget(m_cutNote);
    auto *row = new QHBoxLayout;
    QPushButton *manageSubjects = buttonSubjectsHistoryDialog(this, row, "manageSubjects", "Manage subjects");
    QPushButton *manageQuestionnaires = buttonSubjectsHistoryDialog(this, row, "manageQuestionnaires", "Manage questionnaires");
    QPushButton *newExam = buttonSubjectsHistoryDialog(this, row, "newExamForSubject", "New exam for selected subject");
    QPushButton *review = buttonSubjectsHistoryDialog(this, row, "reviewRecording", "Review selected recording");
    QPushButton *close = buttonSubjectsHistoryDialog(this, row, "closeSubjects", "Close");
    layout->addLayout(row);

    m_searchPause = ClassicDialogLook::typingPause(this, [this] { refreshSubjects(); });
    // The empty overload picks start() without an interval, which keeps the timer's own one; each
    // edit starts the wait again.
    connect(m_search, &QLineEdit::textChanged, m_searchPause, qOverload<>(&QTimer::start));
    connect(m_subjects, &QTableWidget::itemSelectionChanged, this, [this] { refreshRecordings(); });
    connect(manageSubjects, &QPushButton::clicked, this, [this] {
        // If the dialog is destroyed during the call, this guard turns null and the refresh is
        // skipped. Otherwise the list is read again to show changes made to the subjects.
        QPointer<SubjectsHistoryDialog> self(this);
        if (m_calls.manageSubjects)
            m_calls.manageSubjects();
        if (self)
            refreshSubjects();
    });
    connect(manageQuestionnaires, &QPushButton::clicked, this, [this] {
        if (m_calls.manageQuestionnaires)
            m_calls.manageQuestionnaires();
    });
    connect(newExam, &QPushButton::clicked, this, [this] {
        // A subject chosen before the latest search is not the one asked for.
        if (m_searchPause->isActive())
            refreshSubjects();
        // A refresh just made leaves its first listed row current, so that subject is taken. With
        // no match there is no row, and the dialog stays open.
        chooseFrom(m_subjects, m_chosenSubject);
    });
    connect(review, &QPushButton::clicked, this, [this] { chooseFrom(m_recordings, m_chosenRecording); });
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
}

// Serves both tables: the caller names the member that receives the id. Without a current row
// nothing is stored and the dialog is not accepted.
void SubjectsHistoryDialog::chooseFrom(QTableWidget *from, int &chosen)
{
    const int row = from->currentRow();
    const QTableWidgetItem *item = row >= 0 ? from->item(row, 0) : nullptr;
    if (!item)
        return;
    chosen = item->data(Qt::DisplayRole).toInt();
    accept();
}

void SubjectsHistoryDialog::refreshSubjects()
{
    // Also settles a waiting search when the refresh comes from a button, so it does not run again
    // later.
    m_searchPause->stop();
    // With sorting on, a row can move as soon as its sorted cell is set. With 5 and 9 listed, a 7
    // added at row 2 would jump to row 1, and its name would then be written to row 2, beside 9.
    m_subjects->setSortingEnabled(false);
    m_recordings->setSortingEnabled(false);
    {
        // Keeps the selection signal quiet, so refreshRecordings does not run against a table that
        // is being emptied.
        const QSignalBlocker quiet(m_subjects);
        m_subjects->setRowCount(0);
    }
    // Since the signal is blocked, the former subject's recordings are cleared here; they must not
    // remain when no subject matches.
    m_recordings->setRowCount(0);
    m_cutNote->hide();
    const QString filter = m_search->text();
    const auto wanted = [&filter](int id, const QString &name, const QString &note) {
        return subjectMatchesFilter(id, name, note, filter);
    };
    const CatalogueRows rows = CatalogueSearch::customers(m_database, wanted);
    {
        const QSignalBlocker quiet(m_subjects);
        for (int i = 0; i < rows.ids.size(); ++i) {
            const int row = m_subjects->rowCount();
            m_subjects->insertRow(row);
            m_subjects->setItem(row, 0, numberItem(rows.ids.at(i)));
            m_subjects->setItem(row, 1, new QTableWidgetItem(rows.names.at(i)));
            m_subjects->setItem(row, 2, new QTableWidgetItem(rows.notes.at(i)));
        }
    }
    ClassicDialogLook::showCutNote(m_subjectsCutNote, rows.cutNote);
    // Switching sorting on sorts at once by the header's current column and order, so an order the
    // user clicked survives the refill. It comes before the selection below, so row 0 is the first
    // one shown.
    m_subjects->setSortingEnabled(true);
    m_subjects->resizeColumnsToContents();
    // The signals are live again, so this selection is what fills the recordings table.
    if (m_subjects->rowCount() > 0)
        m_subjects->setCurrentCell(0, 0);
}

// Starts by clearing the table and hiding the note, so a missing subject, a failed read or lists
// of unequal length leave it empty instead of showing another subject's recordings.
void SubjectsHistoryDialog::refreshRecordings()
{
    m_recordings->setSortingEnabled(false);
    m_recordings->setRowCount(0);
    m_cutNote->hide();
    const int current = m_subjects->currentRow();
    const QTableWidgetItem *subjectItem = current >= 0 ? m_subjects->item(current, 0) : nullptr;
    if (!subjectItem)
        return;
    const int subject = subjectItem->data(Qt::DisplayRole).toInt();
    QVector<int> ids;
    QVector<int> times;
    // The subject's own recordings, found in SQL however many others there are; newest first,
    // so that a read cut at its limit drops the oldest, and says so.
    if (!m_database.customerSessionsNewestFirst(subject, ids, times) || ids.size() != times.size())
        return;
    // Only a count above the limit is a cut: with a limit of 100, 101 ids give 100 rows and the
    // note, while exactly 100 give no note.
    const bool cut = ids.size() > ClassicDatabase::sessionListLimit;
    const int count = cut ? ClassicDatabase::sessionListLimit : ids.size();
    for (int i = 0; i < count; ++i) {
        const int row = m_recordings->rowCount();
        m_recordings->insertRow(row);
        m_recordings->setItem(row, 0, numberItem(ids.at(i)));
        m_recordings->setItem(row, 1, new QTableWidgetItem(
            QDateTime::fromSecsSinceEpoch(times.at(i)).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))));
    }
    m_recordings->setSortingEnabled(true);
    // Returns to newest first on each refill, whatever header was clicked before. Sorting the
    // dates as text works because they run from year to second with padded numbers: month 02 comes
    // before 11, where a plain 2 would come after it.
    m_recordings->sortItems(1, Qt::DescendingOrder);
    if (cut) {
        m_cutNote->setText(CatalogueSearch::cutNote(ClassicDatabase::sessionListLimit));
        m_cutNote->show();
    }
}

void SubjectsHistoryDialog::showSubjectsAndHistory(ClassicDatabase &database,
                                                   const SubjectsHistoryCalls &calls,
                                                   QWidget *window, DialogRunner *runner)
{
    // An unset callback counts as no recording in progress.
    if (calls.recordingInProgress && calls.recordingInProgress())
        return;
    QPointer<SubjectsHistoryDialog> dialog = new SubjectsHistoryDialog(database, calls, window);
    dialog->refreshSubjects();
    ExecDialogRunner::orDefault(runner).exec(*dialog);
    if (!dialog)
        return; // its window went while it ran
    // The ids are copied before the dialog is deleted. What decides is the ids, not the result of
    // exec: closing without a choice leaves both at -1, and neither branch below runs.
    const int recording = dialog->chosenRecording();
    const int subject = dialog->chosenSubject();
    delete dialog.data();
    if (recording > 0 && calls.openReview)
        calls.openReview(recording);
    if (subject > 0 && calls.startSession) {
        if (calls.setPreselectedSubject)
            calls.setPreselectedSubject(subject);
        // The preselection is set for this one call and put back to -1 afterwards, so a later
        // start does not inherit the subject.
        calls.startSession();
        if (calls.setPreselectedSubject)
            calls.setPreselectedSubject(-1);
    }
}
