/*
 * Edits the question catalogue and the sets built from it, shown as two tables with arrows that
 * move questions into or out of the chosen set. Handlers write to the database and the tables are
 * then filled from it again, so the screen shows what was stored and not what was asked for.
 * Catalogue rows carry their question id in the first cell, whereas the combo box and the set
 * table find ids by position in setIds and setQuestionIds, which must be refilled along with them.
 * Refused writes reach the user through m_ask.
 */
#include "classic/ui/Questions.h"

#include "app/ClassicDatabase.h"
#include "classic/CatalogueSearch.h"
#include "classic/CatalogueWriteRefusal.h"
#include "classic/QuestionColors.h"
#include "classic/QuestionSetRules.h"
#include "classic/ui/AddAndEditQuestion.h"
#include "classic/ui/AddQuestionsSet.h"
#include "classic/ui/ClassicDialogLook.h"
#include "classic/ui/EditQuestionTypes.h"
#include "classic/ui/MessageBoxAskUser.h"
#include "evidence/InterfaceText.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

using namespace ClassicDialogLook;

namespace {
const char contextQuestions[] = "Questions";

// The name is more than a label: connectSlotsByName() uses it to find the click handler. Text and
// icon may each be null, which leaves that part unset.
QPushButton *buttonQuestions(QWidget *parent, const char *name, const char *text, const char *icon)
{
    auto *b = new QPushButton(parent);
    b->setObjectName(QLatin1String(name));
    if (text)
        b->setText(formText(contextQuestions, text));
    if (icon)
        b->setIcon(QIcon(QString::fromLatin1(icon)));
    // Push buttons in a QDialog are auto-default, so Enter would press whichever has the focus.
    // With this off, Enter goes to OK, the one button made default below.
    b->setAutoDefault(false);
    return b;
}

QTableWidgetItem *cell(const QString &text)
{
    return new QTableWidgetItem(text);
}

// Zero is shown as an empty cell, and the edit handler reads it back with toInt(), which turns an
// empty text into 0 again. So 0 becomes blank and then 0, and 25 stays 25.
QString blankWhenZero(int value)
{
    return value == 0 ? QString() : QString::number(value);
}

void paint(QTableWidgetItem *item, const QString &color)
{
    const QColor colour = questionColor(color);
    // A colour text that gives no valid QColor leaves the cell with the table's normal background.
    if (colour.isValid())
        item->setBackground(colour);
}

void stretchFirstColumn(QTableWidget *table)
{
    QHeaderView *header = table->horizontalHeader();
    // The call without an index sets all columns, so it must come before the one for column 0. The
    // column count has to be set before this function runs, because section 0 must exist.
    header->setSectionResizeMode(QHeaderView::ResizeToContents);
    header->setSectionResizeMode(0, QHeaderView::Stretch);
}
}

// A null ask is replaced by the shared boxes, so the rest of the class uses m_ask without a check
// and passes it on to the editors it opens.
Questions::Questions(ClassicDatabase &database, QWidget *parent, AskUser *ask)
    : QDialog(parent), m_database(database), m_ask(MessageBoxAskUser::orDefault(ask))
{
    setObjectName(QStringLiteral("Questions"));
    setWindowTitle(formText(contextQuestions, "Edit questions"));
    setModal(true);
    applyDialogLook(this, 12);

    // The catalogue and the set sit side by side, or one above the other on a screen too narrow
    // for that (arrange()).
    m_arrangement = new QBoxLayout(QBoxLayout::LeftToRight, this);
    QBoxLayout *columns = m_arrangement;
    auto *left = new QVBoxLayout;
    auto *filterRow = new QHBoxLayout;
    auto *searchLabel = new QLabel(formText(contextQuestions, "Filter :"), this);
    searchLabel->setObjectName(QStringLiteral("searchLabel"));
    m_filter = new QLineEdit(this);
    m_filter->setObjectName(QStringLiteral("questionsFilter"));
    filterRow->addWidget(searchLabel);
    filterRow->addWidget(m_filter);
    left->addLayout(filterRow);
    m_questionsTable = new QTableWidget(this);
    m_questionsTable->setObjectName(QStringLiteral("questionsTable"));
    prepareCatalogueTable(m_questionsTable);
    left->addWidget(m_questionsTable);
    m_questionsCut = cutNoteLabel(this, "questionsCutNote");
    left->addWidget(m_questionsCut);
    auto *questionButtons = new QHBoxLayout;
    questionButtons->addWidget(buttonQuestions(this, "addQuestionButton", "Add question", ":/main/res/Add.png"));
    questionButtons->addWidget(buttonQuestions(this, "editQuestionButton", "Edit", ":/main/res/Edit.png"));
    questionButtons->addWidget(buttonQuestions(this, "removeQuestionButton", "Remove", ":/main/res/Remove.png"));
    questionButtons->addWidget(buttonQuestions(this, "editQTypesBtn", "Edit Question Types", nullptr));
    questionButtons->addStretch();
    left->addLayout(questionButtons);
    columns->addLayout(left, 3);

    m_arrows = new QBoxLayout(QBoxLayout::TopToBottom);
    QBoxLayout *middle = m_arrows;
    middle->addStretch();
    // The arrows start without text or icon; arrange() picks their pictures, since these depend on
    // the layout and the language direction.
    m_toSet = buttonQuestions(this, "toSetButton", nullptr, nullptr);
    m_fromSet = buttonQuestions(this, "fromSetButton", nullptr, nullptr);
    middle->addWidget(m_toSet);
    middle->addWidget(m_fromSet);
    middle->addStretch();
    columns->addLayout(middle);

    auto *right = new QVBoxLayout;
    auto *setFilterRow = new QHBoxLayout;
    auto *setFilterLabel = new QLabel(formText(contextQuestions, "Questions set filter :"), this);
    setFilterLabel->setObjectName(QStringLiteral("setFilterLabel"));
    m_setFilter = new QLineEdit(this);
    m_setFilter->setObjectName(QStringLiteral("questionsSetFilter"));
    setFilterRow->addWidget(setFilterLabel);
    setFilterRow->addWidget(m_setFilter, 1);
    right->addLayout(setFilterRow);
    auto *setRow = new QHBoxLayout;
    auto *setLabel = new QLabel(formText(contextQuestions, "Question set :"), this);
    setLabel->setObjectName(QStringLiteral("setLabel"));
    m_setCombo = new QComboBox(this);
    m_setCombo->setObjectName(QStringLiteral("questionsSetCombo"));
    m_setCombo->setEditable(false);
    setRow->addWidget(setLabel);
    setRow->addWidget(m_setCombo, 1);
    right->addLayout(setRow);
    m_setsCut = cutNoteLabel(this, "questionSetsCutNote");
    right->addWidget(m_setsCut);
    m_setPause = typingPause(this, [this] { fillSetCombo(); });
    // Each change of the text restarts the timer, so the sets are searched after the typing pauses
    // and not for each letter. The catalogue filter has no such delay and refills at each change.
    connect(m_setFilter, &QLineEdit::textChanged, m_setPause, qOverload<>(&QTimer::start));
    m_setTable = new QTableWidget(this);
    m_setTable->setObjectName(QStringLiteral("questionsSetTable"));
    prepareCatalogueTable(m_setTable);
    right->addWidget(m_setTable);
    auto *setButtons = new QHBoxLayout;
    setButtons->addWidget(buttonQuestions(this, "addSetButton", "Add set", ":/main/res/Add.png"));
    setButtons->addWidget(buttonQuestions(this, "removeSetButton", "Remove set", ":/main/res/Remove.png"));
    setButtons->addWidget(buttonQuestions(this, "upButton", nullptr, ":/res/up.png"));
    setButtons->addWidget(buttonQuestions(this, "downButton", nullptr, ":/res/down.png"));
    setButtons->addStretch();
    QPushButton *ok = buttonQuestions(this, "okButton", "OK", ":/main/res/Okay.png");
    ok->setDefault(true);
    setButtons->addWidget(ok);
    right->addLayout(setButtons);
    columns->addLayout(right, 2);

    // Must follow the creation and naming of all the children, as it only finds those that exist
    // by now. The set filter has no slot of this naming pattern and is connected by hand above.
    QMetaObject::connectSlotsByName(this);

    m_filter->setPlaceholderText(trInterface("Search questions"));
    resize(1640, 760);
    setMinimumSize(sideBySideWidth, 700);
    // Needed once here, because resizeEvent() calls arrange() only when the direction no longer
    // fits the width; otherwise the arrows could stay without icons.
    arrange();
    fillQuestionsTable(QString());
    fillSetCombo();
}

void Questions::arrange()
{
    // Side by side each table's fixed columns leave its question column a few letters on a
    // narrow screen: there the set goes below the catalogue, and each table takes the whole width.
    const bool stacked = width() < sideBySideWidth;
    m_arrangement->setDirection(stacked ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
    // The arrow pair runs across the main direction: a column between two tables side by side, a
    // row between two stacked ones.
    m_arrows->setDirection(stacked ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    // Each arrow points the way its question moves: into the set, which sits below the catalogue
    // or on its far side (its left in a right-to-left language), or back out of it.
    const bool rightToLeft = layoutDirection() == Qt::RightToLeft;
    const char *toSet = stacked ? ":/res/down.png" : rightToLeft ? ":/main/res/left.png" : ":/main/res/right.png";
    const char *fromSet = stacked ? ":/res/up.png" : rightToLeft ? ":/main/res/right.png" : ":/main/res/left.png";
    m_toSet->setIcon(QIcon(QString::fromLatin1(toSet)));
    m_fromSet->setIcon(QIcon(QString::fromLatin1(fromSet)));
}

void Questions::resizeEvent(QResizeEvent *event)
{
    QDialog::resizeEvent(event);
    const bool stacked = m_arrangement->direction() == QBoxLayout::TopToBottom;
    // Compares the direction in use with the one the new width asks for, so dragging the edge
    // rebuilds the arrangement only when the limit is crossed.
    if (stacked != (width() < sideBySideWidth))
        arrange();
}

// Rebuilds the catalogue table from a fresh search and ends with the first row selected, so an
// earlier selection is lost. Handlers must read what they need from the selected row before they
// call it.
void Questions::fillQuestionsTable(const QString &filter)
{
    QTableWidget *table = m_questionsTable;
    // With sorting on, setting a cell in the sorted column could move the row at once, and the
    // remaining cells of that question would land in another row.
    table->setSortingEnabled(false);
    // clear() also drops the header labels but keeps the row count, hence the reset to zero rows
    // and the new labels.
    table->clear();
    table->setRowCount(0);
    table->setColumnCount(6);
    table->setHorizontalHeaderLabels({trInterface("Question"), trInterface("Yes / No"),
                                      trInterface("Type"), trInterface("S.No."),
                                      trInterface("Color"), trInterface("Timer")});
    stretchFirstColumn(table);

    QVector<int> ids, sns, timers;
    QStringList texts, colors, types;
    QVector<bool> flags;
    QString cutNote;
    // The search runs over the whole table: a question past the listed newest ones is still found.
    const auto wanted = [&filter](int, const QString &text, const QString &) {
        // Upper and lower case count as different here, so "timer" does not find "Timer". An empty
        // filter is contained in every text and lists the whole catalogue up to the limit.
        return text.contains(filter, Qt::CaseSensitive);
    };
    if (m_database.questionsMatching(wanted, ids, texts, flags, colors, types, sns, timers)) {
        const int limit = ClassicDatabase::questionListLimit;
        const int read = ids.size();
        // The lists are parallel, with index n describing one question in each. If their lengths
        // differ, the table stays empty, so no row can be read past the end of a shorter list.
        if (texts.size() == read && flags.size() == read && colors.size() == read && types.size() == read
            && sns.size() == read && timers.size() == read) {
            // One row more than the limit is enough to show the note: limit + 1 matches fill limit
            // rows, and the note tells that the list was cut.
            if (read > limit)
                cutNote = CatalogueSearch::cutNote(limit);
            const int n = std::min(read, limit);
            table->setRowCount(n);
            for (int row = 0; row < n; ++row) {
                QTableWidgetItem *text = cell(texts.at(row));
                text->setToolTip(texts.at(row));
                // The id is stored in the item, so it travels with the row when the user sorts.
                // The row number cannot serve as an index into ids after that.
                text->setData(Qt::UserRole, ids.at(row));
                paint(text, colors.at(row));
                table->setItem(row, 0, text);
                QTableWidgetItem *flag = cell(flags.at(row) ? trInterface("Yes") : trInterface("No"));
                // The shown word is translated, so the plain bool is kept beside it for the edit
                // handler to read.
                flag->setData(Qt::UserRole, flags.at(row));
                table->setItem(row, 1, flag);
                table->setItem(row, 2, cell(types.at(row)));
                table->setItem(row, 3, cell(blankWhenZero(sns.at(row))));
                QTableWidgetItem *colour = cell(questionColorDisplayName(colors.at(row)));
                // The cell shows a display name; the stored colour text is kept here so that
                // editing writes back the original value.
                colour->setData(Qt::UserRole, colors.at(row));
                paint(colour, colors.at(row));
                table->setItem(row, 4, colour);
                table->setItem(row, 5, cell(blankWhenZero(timers.at(row))));
            }
        }
    }
    showCutNote(m_questionsCut, cutNote);
    table->setSortingEnabled(true);
    // Comes after sorting is on again, so the selected row is the one that ends up on top.
    if (table->rowCount() > 0)
        table->selectRow(0);
}

// Lists the sets that match the filter, chooses the first one and shows its questions. The set
// chosen before is not restored.
void Questions::fillSetCombo()
{
    // A pending typing pause is dropped, since the current filter text is read below anyway and a
    // second run would reset the user's choice again.
    m_setPause->stop();
    setIds.clear();
    {
        // Clearing and filling the combo box would emit currentIndexChanged and run fillSetTable()
        // while setIds is empty or does not match the new items. The signals are held back and the
        // table is filled once, after the block.
        const QSignalBlocker blocker(m_setCombo);
        m_setCombo->clear();
        const QString filter = m_setFilter->text();
        const CatalogueRows rows = CatalogueSearch::questionSets(
            m_database, [&filter](int, const QString &name, const QString &) { return name.contains(filter); });
        m_setCombo->addItems(rows.names);
        // Entry n of the combo box and setIds[n] must describe the same set, because
        // currentSetId() looks the id up by the current index.
        setIds = rows.ids;
        showCutNote(m_setsCut, rows.cutNote);
        if (m_setCombo->count() > 0)
            m_setCombo->setCurrentIndex(0);
    }
    fillSetTable();
}

void Questions::fillSetTable()
{
    // Emptied first, so a failed read or a missing set leaves no ids from the previous set for the
    // arrow and move handlers.
    setQuestionIds.clear();
    QTableWidget *table = m_setTable;
    table->clear();
    table->setColumnCount(5);
    table->setHorizontalHeaderLabels({trInterface("Question"), trInterface("Yes / No"),
                                      trInterface("Type"), trInterface("S.No."),
                                      trInterface("Timer")});
    stretchFirstColumn(table);
    table->setRowCount(0);
    if (m_setCombo->currentIndex() >= 0) {
        QVector<int> questionIds, levels;
        // The levels are read just for this length check; their values are not shown or used here.
        if (m_database.questionsInSet(currentSetId(), questionIds, levels)
            && questionIds.size() == levels.size()) {
            // From here on, row n of the table stands for setQuestionIds[n]. The remove and move
            // handlers rely on this, as these rows hold no id of their own.
            setQuestionIds = questionIds;
            table->setRowCount(questionIds.size());
            for (int row = 0; row < questionIds.size(); ++row) {
                QString text, color, type;
                bool flag = false;
                int sn = 0, timer = 0;
                if (!m_database.question(questionIds.at(row), text, flag, color, type, sn, timer))
                    continue;
                QTableWidgetItem *textItem = cell(text);
                textItem->setToolTip(text);
                paint(textItem, color);
                table->setItem(row, 0, textItem);
                QTableWidgetItem *flagItem = cell(flag ? trInterface("Yes") : trInterface("No"));
                flagItem->setData(Qt::UserRole, flag);
                table->setItem(row, 1, flagItem);
                table->setItem(row, 2, cell(type));
                table->setItem(row, 3, cell(blankWhenZero(sn)));
                table->setItem(row, 4, cell(blankWhenZero(timer)));
            }
        }
    }
    if (table->rowCount() > 0)
        table->selectRow(0);
}

// Gives -1 when nothing is selected. Callers must test for that before they read cells, since
// item() has nothing to return for row -1.
int Questions::selectedQuestionRow() const
{
    const QList<QTableWidgetItem *> selected = m_questionsTable->selectedItems();
    return selected.isEmpty() ? -1 : selected.first()->row();
}

int Questions::selectedSetRow() const
{
    const QList<QTableWidgetItem *> selected = m_setTable->selectedItems();
    return selected.isEmpty() ? -1 : selected.first()->row();
}

int Questions::currentSetId() const
{
    const int index = m_setCombo->currentIndex();
    // The check against the size of setIds covers an index without an id as well as an empty combo
    // box; both give -1, which callers take as no set.
    return index >= 0 && index < setIds.size() ? setIds.at(index) : -1;
}

void Questions::on_okButton_clicked()
{
    closeQueued(this);
}

// A negative id adds a question, zero or more updates that one. Only the insert can set
// idWouldNotFit, so it stays false when an update is refused. The user is told here, and the
// result goes back to the editor that asked for the store.
bool Questions::storeQuestion(int id, const QString &text, bool planned, const QString &color, const QString &type,
                              int sn, int timer)
{
    bool idWouldNotFit = false;
    const bool stored = id >= 0 ? m_database.updateQuestion(id, text, planned, color, type, sn, timer)
                                : m_database.insertQuestion(text, planned, color, type, sn, timer, &idWouldNotFit);
    if (!stored)
        m_ask.warn(CatalogueWriteRefusal::ofEntry(m_database, idWouldNotFit));
    return stored;
}

void Questions::warnUnchanged()
{
    m_ask.warn(CatalogueWriteRefusal::ofChange(m_database));
}

void Questions::on_addQuestionButton_clicked()
{
    QString text, color, type;
    bool planned = false;
    int sn = 0, timer = 25;
    {
        AddAndEditQuestion editor(text, planned, color, type, sn, timer, true, this, &m_ask);
        // The lambda holds references and reads these variables when the editor calls it, not when
        // it is set, so it stores what they contain at that moment. They are declared outside the
        // block so that they outlive the editor.
        editor.setStore([&] { return storeQuestion(-1, text, planned, color, type, sn, timer); });
        editor.exec();
    }
    // Runs whether or not anything was stored, with the current filter applied. A new question
    // that does not match the filter is therefore not listed.
    fillQuestionsTable(m_filter->text());
}

void Questions::on_editQuestionButton_clicked()
{
    const int row = selectedQuestionRow();
    QString text, color, type;
    bool planned = false;
    int sn = 0, timer = 25;
    int id = -1;
    if (row >= 0) {
        QTableWidget *t = m_questionsTable;
        text = t->item(row, 0)->text();
        // Values are taken from the cells and not read again from the database. Text that is shown
        // translated, such as the flag and the colour, has to come from the UserRole data.
        id = t->item(row, 0)->data(Qt::UserRole).toInt();
        planned = t->item(row, 1)->data(Qt::UserRole).toBool();
        type = t->item(row, 2)->text();
        sn = t->item(row, 3)->text().toInt();
        color = t->item(row, 4)->data(Qt::UserRole).toString();
        timer = t->item(row, 5)->text().toInt();
    }
    {
        AddAndEditQuestion editor(text, planned, color, type, sn, timer, false, this, &m_ask);
        // Without a selected row the editor adds a new question.
        editor.setStore([&] { return storeQuestion(row >= 0 ? id : -1, text, planned, color, type, sn, timer); });
        editor.exec();
    }
    fillQuestionsTable(m_filter->text());
    // The edited question may also be in the set on show, so both tables are refilled.
    fillSetTable();
}

void Questions::on_questionsFilter_textChanged(const QString &text)
{
    fillQuestionsTable(text);
}

void Questions::on_removeQuestionButton_clicked()
{
    const int row = selectedQuestionRow();
    if (row < 0)
        return;
    // The refill below also follows a refusal, so the table shows the question again if it is
    // still stored.
    if (!m_database.deleteQuestion(m_questionsTable->item(row, 0)->data(Qt::UserRole).toInt()))
        warnUnchanged();
    fillQuestionsTable(m_filter->text());
    // The deleted question may have been part of the set on show, so that table is read again too.
    fillSetTable();
}

void Questions::on_addSetButton_clicked()
{
    QString name;
    bool added = false;
    {
        AddQuestionsSet dialog(name, this, &m_ask);
        dialog.setStore([&] {
            // Declared inside the lambda, so each attempt starts with false and a refusal cannot
            // carry over to the next try.
            bool idWouldNotFit = false;
            added = m_database.insertQuestionSet(name, &idWouldNotFit);
            if (!added)
                m_ask.warn(CatalogueWriteRefusal::ofEntry(m_database, idWouldNotFit));
            return added;
        });
        dialog.exec();
    }
    // Refilling moves the choice back to the first set, so it is skipped when nothing was added
    // and the user keeps the current set.
    if (added)
        fillSetCombo();
}

void Questions::on_removeSetButton_clicked()
{
    const int setId = currentSetId();
    if (m_setCombo->currentIndex() < 0 || setId < 0)
        return;
    if (!m_database.deleteQuestionSet(setId))
        warnUnchanged();
    // The ids and the names are read again together, and the first set that matches the filter
    // becomes the current one.
    fillSetCombo();
}

void Questions::on_toSetButton_clicked()
{
    const int row = selectedQuestionRow();
    if (row < 0 || m_setCombo->currentIndex() < 0)
        return;
    QString warning;
    QuestionSetRules::addQuestionToSet(m_database, currentSetId(),
                                       m_questionsTable->item(row, 0)->data(Qt::UserRole).toInt(), warning);
    // The warning text decides the outcome: if it is empty the set is read again, otherwise the
    // text is shown and the table keeps its rows and selection.
    if (!warning.isEmpty()) {
        m_ask.warn(warning);
        return;
    }
    fillSetTable();
}

void Questions::on_fromSetButton_clicked()
{
    const int row = selectedSetRow();
    // The row is checked against setQuestionIds because the id comes from that list and not from
    // the table.
    if (row < 0 || row >= setQuestionIds.size() || m_setCombo->currentIndex() < 0)
        return;
    if (!m_database.removeQuestionFromSet(currentSetId(), setQuestionIds.at(row)))
        warnUnchanged();
    fillSetTable();
}

void Questions::on_questionsSetCombo_currentIndexChanged(int)
{
    // Answers a change of the choice made in the combo box; during fillSetCombo() the signal is
    // blocked and the table is filled by a direct call.
    fillSetTable();
}

void Questions::on_editQTypesBtn_clicked()
{
    EditQuestionTypes::editTypesFile(this, &m_ask);
}

// Moves the selected entry by one place, with step -1 for up and 1 for down, by passing the ids of
// the two neighbours to the database. With three entries, row 0 and step -1 give -1, and row 2 and
// step 1 give 3; both are outside the list, so nothing happens. Row 0 and step 1 pass the ids at 0
// and 1 and then select row 1.
void Questions::moveEntry(int step)
{
    const int row = selectedSetRow();
    const int other = row + step;
    if (m_setCombo->currentIndex() < 0 || row < 0 || other < 0 || other >= setQuestionIds.size())
        return;
    const bool moved = m_database.replaceQuestionInSet(currentSetId(), setQuestionIds.at(row), setQuestionIds.at(other));
    if (!moved)
        warnUnchanged();
    // The table shows the set as stored, the selection on the entry that was to move.
    fillSetTable();
    // Must follow the refill, which selects row 0. Keeping the selection on the moved entry lets
    // repeated clicks carry the same question further.
    m_setTable->selectRow(moved ? other : row);
}

void Questions::on_upButton_clicked()
{
    moveEntry(-1);
}

void Questions::on_downButton_clicked()
{
    moveEntry(1);
}
