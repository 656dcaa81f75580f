/*
 * Shows the customer catalogue in a filtered table and adds, edits or removes customers directly
 * in the database. Typing restarts a pause timer, whose timeout refills the table; a successful
 * add or edit and every attempted removal refill it too, with the current filter text. Each refill
 * reads the database again, so the table holds no changes of its own. Rows carry the customer's
 * id, which ties a selected row back to its record.
 */
#include "classic/ui/Customers.h"

#include "app/ClassicDatabase.h"
#include "classic/CatalogueSearch.h"
#include "classic/CatalogueWriteRefusal.h"
#include "classic/ui/AddOrEditUser.h"
#include "classic/ui/ClassicDialogLook.h"
#include "classic/ui/MessageBoxAskUser.h"
#include "evidence/InterfaceText.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

using namespace ClassicDialogLook;

namespace {
const char contextCustomers[] = "Customers";

// The object name is what connects the button to its slot. Auto-default is off so that Enter stays
// with the OK button, even when another button has the focus.
QPushButton *button(QWidget *parent, const char *name, const char *text, const char *icon)
{
    auto *b = new QPushButton(QIcon(QString::fromLatin1(icon)), formText(contextCustomers, text), parent);
    b->setObjectName(QLatin1String(name));
    b->setAutoDefault(false);
    return b;
}
}

Customers::Customers(ClassicDatabase &database, QWidget *parent, AskUser *ask)
    : QDialog(parent), m_database(database), m_ask(MessageBoxAskUser::orDefault(ask))
{
    setObjectName(QStringLiteral("Customers"));
    setWindowTitle(formText(contextCustomers, "Edit customer list"));
    setModal(true);
    applyDialogLook(this, 12);

    auto *layout = new QVBoxLayout(this);
    auto *filterRow = new QHBoxLayout;
    auto *searchLabel = new QLabel(formText(contextCustomers, "Filter :"), this);
    searchLabel->setObjectName(QStringLiteral("searchLabel"));
    m_filter = new QLineEdit(this);
    m_filter->setObjectName(QStringLiteral("lineEdit"));
    filterRow->addWidget(searchLabel);
    filterRow->addWidget(m_filter);
    layout->addLayout(filterRow);
    m_table = new QTableWidget(this);
    m_table->setObjectName(QStringLiteral("usersTable"));
    prepareCatalogueTable(m_table);
    layout->addWidget(m_table);
    m_cutNote = cutNoteLabel(this, "customersCutNote");
    layout->addWidget(m_cutNote);
    // The text is read when the timer fires, so the search uses what stands in the field then, not
    // what stood there at the first key.
    m_typingPause = typingPause(this, [this] { fillCustomersTable(m_filter->text()); });
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(button(this, "addButton", "Add person", ":/main/res/Add.png"));
    buttons->addWidget(button(this, "editlButton", "Edit", ":/main/res/Edit.png"));
    buttons->addWidget(button(this, "removelButton", "Remove", ":/main/res/Remove.png"));
    buttons->addStretch();
    QPushButton *ok = button(this, "okButton", "OK", ":/main/res/Okay.png");
    ok->setDefault(true);
    buttons->addWidget(ok);
    layout->addLayout(buttons);
    // Connects on_<object name>_<signal> slots to children that already exist, so it must follow
    // the creation of the named widgets. The names have to match letter for letter, as
    // "editlButton" does with on_editlButton_clicked.
    QMetaObject::connectSlotsByName(this);

    resize(920, 620);
    setMinimumSize(860, 560);
    m_filter->setPlaceholderText(trInterface("Search by customer name or note"));
    fillCustomersTable(QString());
}

void Customers::fillCustomersTable(const QString &filter)
{
    // With sorting on, setting the name could move the row at once, and the note would then land
    // in another customer's row.
    m_table->setSortingEnabled(false);
    m_table->clear();
    m_table->setRowCount(0);
    m_table->setColumnCount(2);
    // This fill makes a search still waiting on the timer redundant.
    m_typingPause->stop();
    // An empty filter is contained in every text, so it accepts every customer. Case counts: "ann"
    // finds "Joanna" but not "Anna".
    const auto wanted = [&filter](int, const QString &name, const QString &note) {
        return name.contains(filter, Qt::CaseSensitive) || note.contains(filter, Qt::CaseSensitive);
    };
    const CatalogueRows rows = CatalogueSearch::customers(m_database, wanted);
    for (int i = 0; i < rows.ids.size(); ++i) {
        const int row = m_table->rowCount();
        m_table->setRowCount(row + 1);
        auto *name = new QTableWidgetItem(rows.names.at(i));
        // The id sits on the name item, so it moves with the row when the user sorts; a row number
        // alone would not identify the customer.
        name->setData(Qt::UserRole, rows.ids.at(i));
        m_table->setItem(row, 0, name);
        m_table->setItem(row, 1, new QTableWidgetItem(rows.notes.at(i)));
    }
    showCutNote(m_cutNote, rows.cutNote);
    // clear() removed the header items as well, so the labels are set again at each fill.
    m_table->setHorizontalHeaderLabels({trInterface("Customer name"), trInterface("Note")});
    m_table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    m_table->horizontalHeader()->setStretchLastSection(true);
    // Turning sorting on sorts the rows at once, so the selection below falls on the first row as
    // displayed.
    m_table->setSortingEnabled(true);
    if (m_table->rowCount() > 0)
        m_table->selectRow(0);
}

int Customers::selectedRow() const
{
    // The table selects single whole rows, so all selected items share one row and the first is
    // enough.
    const QList<QTableWidgetItem *> selected = m_table->selectedItems();
    return selected.isEmpty() ? -1 : selected.first()->row();
}

void Customers::on_okButton_clicked()
{
    closeQueued(this);
}

void Customers::on_removelButton_clicked()
{
    const int row = selectedRow();
    if (row < 0)
        return;
    if (!m_database.deleteCustomer(m_table->item(row, 0)->data(Qt::UserRole).toInt()))
        m_ask.warn(CatalogueWriteRefusal::ofChange(m_database));
    // Refilled after a refusal too, so the table shows what the database holds; the selection
    // returns to the first row.
    fillCustomersTable(m_filter->text());
}

void Customers::on_addButton_clicked()
{
    QString name, note;
    bool added = false;
    {
        // The editor and the store callback share these variables by reference, so they are
        // declared outside the block and outlive the editor. A failed insert returns false and may
        // be followed by another try; `added` keeps the result of the last one. The block ends the
        // editor's life before the table is refilled.
        AddOrEditUser editor(name, note, this, &m_ask);
        editor.setStore([&] {
            bool idWouldNotFit = false;
            added = m_database.insertCustomer(name, note, &idWouldNotFit);
            if (!added)
                m_ask.warn(CatalogueWriteRefusal::ofEntry(m_database, idWouldNotFit));
            return added;
        });
        editor.exec();
    }
    if (added)
        fillCustomersTable(m_filter->text());
}

void Customers::on_lineEdit_textChanged(const QString &)
{
    m_typingPause->start();
}

void Customers::on_editlButton_clicked()
{
    const int row = selectedRow();
    if (row < 0)
        return;
    // The id is taken before the editor opens, and the update goes by it, so changing the name
    // still reaches the same record.
    const int id = m_table->item(row, 0)->data(Qt::UserRole).toInt();
    QString name = m_table->item(row, 0)->text();
    QString note = m_table->item(row, 1) ? m_table->item(row, 1)->text() : QString();
    bool changed = false;
    {
        AddOrEditUser editor(name, note, this, &m_ask);
        editor.setStore([&] {
            changed = m_database.updateCustomer(id, name, note);
            if (!changed)
                m_ask.warn(CatalogueWriteRefusal::ofEntry(m_database));
            return changed;
        });
        editor.exec();
    }
    // Without a stored change the table is left alone, which also keeps the selected row.
    if (changed)
        fillCustomersTable(m_filter->text());
}
