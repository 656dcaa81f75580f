/*
 * Lists customers and question sets, each narrowed by its own text filter, and writes the picked
 * pair of ids through two pointers from the caller. The table rows carry no ids: row n belongs to
 * entry n of customerIds or questionSetIds, so whatever changes a table's rows must change its
 * list in the same way. Typing only restarts a pause timer, which later refills the table. OK
 * first runs a refill that is still waiting and then reads the current rows. Both pointers must
 * stay valid until the dialog has closed.
 */
#include "classic/ui/StartSession.h"

#include "app/ClassicDatabase.h"
#include "classic/CatalogueSearch.h"
#include "classic/ui/ClassicDialogLook.h"
#include "classic/ui/MessageBoxAskUser.h"
#include "evidence/InterfaceText.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTableWidget>
#include <QTimer>

using namespace ClassicDialogLook;

namespace {
const char contextStartSession[] = "StartSession";

// Matches anywhere in the field but minds the case: "ann" finds "Joanna" and not "Anna". An empty
// filter matches every field, which is how the unfiltered lists are made.
bool containsStartSession(const QString &field, const QString &filter)
{
    return field.contains(filter, Qt::CaseSensitive);
}
}

StartSession::StartSession(ClassicDatabase *database, int *customerIdOut, int *questionSetIdOut,
                           QWidget *parent, int preselectedCustomerId, AskUser *ask,
                           int preselectedQuestionSetId)
    : QDialog(parent), customerIdOut(customerIdOut), questionSetIdOut(questionSetIdOut),
      database(database), m_ask(MessageBoxAskUser::orDefault(ask))
{
    setObjectName(QStringLiteral("StartSession"));
    resize(664, 644);
    applyDialogLook(this, 12);
    setContextMenuPolicy(Qt::NoContextMenu);
    setWindowTitle(formText(contextStartSession, "Start new session"));

    auto *grid = new QGridLayout(this);
    auto *customerLabel = new QLabel(formText(contextStartSession, "Customer filter :"), this);
    customerLabel->setObjectName(QStringLiteral("searchLabel"));
    auto *customerEdit = new QLineEdit(this);
    customerEdit->setObjectName(QStringLiteral("custormerEdit"));
    m_customerFilter = customerEdit;
    grid->addWidget(customerLabel, 0, 0);
    grid->addWidget(customerEdit, 0, 1);
    m_customers = new QTableWidget(this);
    m_customers->setObjectName(QStringLiteral("usersTable"));
    prepareItemView(m_customers);
    grid->addWidget(m_customers, 1, 0, 1, 2);
    m_customersCut = cutNoteLabel(this, "customersCutNote");
    grid->addWidget(m_customersCut, 2, 0, 1, 2);
    auto *setLabel = new QLabel(formText(contextStartSession, "Questions set filter :"), this);
    setLabel->setObjectName(QStringLiteral("searchLabel_2"));
    auto *setEdit = new QLineEdit(this);
    setEdit->setObjectName(QStringLiteral("questionsEdit"));
    m_setFilter = setEdit;
    grid->addWidget(setLabel, 3, 0);
    grid->addWidget(setEdit, 3, 1);
    m_sets = new QTableWidget(this);
    m_sets->setObjectName(QStringLiteral("questionsTable"));
    prepareItemView(m_sets);
    grid->addWidget(m_sets, 4, 0, 1, 2);
    m_setsCut = cutNoteLabel(this, "questionSetsCutNote");
    grid->addWidget(m_setsCut, 5, 0, 1, 2);
    // The text is read when the timer fires, not when it is started, so the search uses what
    // stands in the field by then.
    m_customerPause = typingPause(this, [this] { fillCustomersTable(m_customerFilter->text()); });
    m_setPause = typingPause(this, [this] { fillQuestionSetsTable(m_setFilter->text()); });
    auto *splitter = new QSplitter(Qt::Horizontal, this);
    splitter->setObjectName(QStringLiteral("splitter"));
    auto *ok = new QPushButton(QIcon(QStringLiteral(":/main/res/Okay.png")), formText(contextStartSession, "OK"), splitter);
    ok->setObjectName(QStringLiteral("okButton"));
    ok->setDefault(true);
    auto *cancel = new QPushButton(formText(contextStartSession, "Cancel"), splitter);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    cancel->setAutoDefault(false);
    m_note = new QLabel(this);
    m_note->setObjectName(QStringLiteral("startSessionNote"));
    m_note->setTextFormat(Qt::PlainText);
    m_note->setWordWrap(true);
    m_note->hide();
    grid->addWidget(m_note, 6, 0, 1, 2);
    grid->addWidget(splitter, 7, 1, Qt::AlignRight);
    // Joins slots named on_<object name>_<signal> to the child widgets, so it must come after they
    // are created and named. The spelling "custormerEdit" is shared by the object name and its
    // slot; changing only one of them cuts the filter off.
    QMetaObject::connectSlotsByName(this);

    layout()->activate(); // the tables get their size before the columns are set
    // The columns must exist before the first fill, because the fill functions set only the row
    // count and an item outside the table is not stored.
    m_customers->setColumnCount(2);
    m_sets->setColumnCount(1);
    // The 100 taken off leaves 80 for the note column and 20 to spare: a table 600 wide gets a
    // name column of 500.
    m_customers->setColumnWidth(0, m_customers->width() - 100);
    m_customers->setColumnWidth(1, 80);
    m_sets->setColumnWidth(0, m_sets->width() - 20);
    fillCustomersTable(QString());
    fillQuestionSetsTable(QString());
    // A customer older than the listed ones is still the one preselected: it heads the list.
    QString preselectedName, preselectedNote;
    // The id must be missing from the list, or the customer would appear twice, and must be found
    // in the database. The default of -1 skips the lookup.
    if (preselectedCustomerId > 0 && !customerIds.contains(preselectedCustomerId)
        && database->customer(preselectedCustomerId, preselectedName, preselectedNote)) {
        m_customers->insertRow(0);
        m_customers->setItem(0, 0, new QTableWidgetItem(preselectedName));
        m_customers->setItem(0, 1, new QTableWidgetItem(preselectedNote));
        // Goes with insertRow(0) to keep rows and ids in step: ids 7, 9 with 3 preselected become
        // 3, 7, 9, and row 0 is customer 3.
        customerIds.prepend(preselectedCustomerId);
    }
    for (int row = 0; row < customerIds.size(); ++row) {
        if (customerIds.at(row) == preselectedCustomerId)
            m_customers->setCurrentCell(row, 0);
    }
    QString preselectedSet;
    if (preselectedQuestionSetId > 0 && !questionSetIds.contains(preselectedQuestionSetId)
        && database->questionSetName(preselectedQuestionSetId, preselectedSet)) {
        m_sets->insertRow(0);
        m_sets->setItem(0, 0, new QTableWidgetItem(preselectedSet));
        // As with the customers, the id goes to the front because its row was inserted at the top.
        questionSetIds.prepend(preselectedQuestionSetId);
    }
    for (int row = 0; row < questionSetIds.size(); ++row) {
        if (questionSetIds.at(row) == preselectedQuestionSetId)
            m_sets->setCurrentCell(row, 0);
    }
}

void StartSession::setNote(const QString &text)
{
    m_note->setText(text);
    m_note->setVisible(!text.isEmpty());
}

QString StartSession::note() const
{
    return m_note->text();
}

// Rebuilds the rows and customerIds together, so a row chosen earlier is lost. A preselected
// customer that the constructor put on top also goes, unless the search itself returns it.
void StartSession::fillCustomersTable(const QString &filter)
{
    customerIds.clear();
    m_customers->clear();
    // clear() removes the items and header labels but keeps the table's dimensions, so the rows
    // are dropped separately while the columns stay.
    m_customers->setRowCount(0);
    const auto wanted = [&filter](int, const QString &name, const QString &note) {
        return containsStartSession(name, filter) || containsStartSession(note, filter);
    };
    const CatalogueRows rows = CatalogueSearch::customers(*database, wanted);
    m_customers->setRowCount(rows.ids.size());
    for (int row = 0; row < rows.ids.size(); ++row) {
        m_customers->setItem(row, 0, new QTableWidgetItem(rows.names.at(row)));
        m_customers->setItem(row, 1, new QTableWidgetItem(rows.notes.at(row)));
        customerIds << rows.ids.at(row);
    }
    showCutNote(m_customersCut, rows.cutNote);
    // Set again on each fill because clear() took the labels away.
    m_customers->setHorizontalHeaderLabels({trInterface("Customer name"), trInterface("Note")});
}

// Works like fillCustomersTable, except that only the name is matched and the third value passed
// to the predicate is ignored.
void StartSession::fillQuestionSetsTable(const QString &filter)
{
    questionSetIds.clear();
    m_sets->clear();
    m_sets->setRowCount(0);
    const auto wanted = [&filter](int, const QString &name, const QString &) {
        return containsStartSession(name, filter);
    };
    const CatalogueRows rows = CatalogueSearch::questionSets(*database, wanted);
    m_sets->setRowCount(rows.ids.size());
    for (int row = 0; row < rows.ids.size(); ++row) {
        m_sets->setItem(row, 0, new QTableWidgetItem(rows.names.at(row)));
        questionSetIds << rows.ids.at(row);
    }
    showCutNote(m_setsCut, rows.cutNote);
    m_sets->setHorizontalHeaderLabels({trInterface("Questions set")});
}

// An active timer means typed text that the table does not show yet. Stopping it before the refill
// keeps the same search from running a second time, and a filter that is not waiting keeps its
// table and chosen row.
void StartSession::applyTypedFilters()
{
    // What was typed counts: a row chosen before it is no longer the choice.
    if (m_customerPause->isActive()) {
        m_customerPause->stop();
        fillCustomersTable(m_customerFilter->text());
    }
    if (m_setPause->isActive()) {
        m_setPause->stop();
        fillQuestionSetsTable(m_setFilter->text());
    }
}

// The waiting filters run first because a refill renumbers the rows. The caller's integers are
// written only after both checks pass, so a refused OK leaves them alone and the dialog open.
void StartSession::on_okButton_clicked()
{
    applyTypedFilters();
    const int customerRow = m_customers->currentRow();
    const int setRow = m_sets->currentRow();
    // currentRow() is -1 when nothing is chosen; the upper bound makes sure that the row has an id
    // before at() is called.
    if (customerRow < 0 || customerRow >= customerIds.size()) {
        m_ask.inform(trInterface("Please, select customer."));
        return;
    }
    if (setRow < 0 || setRow >= questionSetIds.size()) {
        m_ask.inform(trInterface("Please, select questions set."));
        return;
    }
    *questionSetIdOut = questionSetIds.at(setRow);
    *customerIdOut = customerIds.at(customerRow);
    closeQueued(this);
}

void StartSession::on_cancelButton_clicked()
{
    *customerIdOut = -1;
    *questionSetIdOut = -1;
    closeQueued(this);
}

void StartSession::on_questionsEdit_textChanged(const QString &)
{
    // Starting a running timer begins its wait anew, so each keystroke puts the search off again.
    m_setPause->start();
}

void StartSession::on_custormerEdit_textChanged(const QString &)
{
    // Only the customer timer restarts, so the question set table and its chosen row are not
    // touched.
    m_customerPause->start();
}
