/*
 * Lets the user tick channels and pick a folder, and hands both back through the two pointers the
 * caller passed in, which must stay valid as long as the dialog. The constructor makes one
 * checkable item per channel row, and the mark buttons tick or untick those items by group. The
 * ticks reach the caller's selection only when Export is clicked, while a chosen folder is written
 * through at once. Each way out sets m_finished, so that a later reject() leaves a settled result
 * alone.
 */
#include "classic/ui/Export.h"

#include "classic/ui/ClassicDialogLook.h"
#include "classic/ui/MessageBoxAskUser.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLinearGradient>
#include <QListWidget>
#include <QPushButton>
#include <QSplitter>
#include <QVBoxLayout>

using namespace ClassicDialogLook;
using Group = ExportChannels::Group;

namespace {
const char contextExport[] = "Export";

// The colours run between two fixed points, and beyond them the end colours simply continue. The
// callers pass a low alpha, so the result is a tint over the list's own background.
QBrush gradient(const QColor &first, const QColor &last)
{
    QLinearGradient g(QPointF(100, 100), QPointF(200, 200));
    g.setColorAt(0, first);
    g.setColorAt(1, last);
    return QBrush(g);
}

QBrush brushOf(Group group, bool dark)
{
    switch (group) {
    case Group::Events:
    case Group::Camera:
        return dark ? gradient(QColor(0, 190, 0, 40), QColor(0, 190, 0, 60))
                    : gradient(QColor(0, 180, 0, 30), QColor(0, 180, 0, 50));
    case Group::Raw:
        return dark ? gradient(QColor(90, 90, 90, 40), QColor(0, 0, 0, 60))
                    : gradient(QColor(80, 80, 80, 30), QColor(0, 0, 0, 40));
    case Group::Ibi:
        return dark ? gradient(QColor(190, 0, 0, 40), QColor(190, 0, 0, 60))
                    : gradient(QColor(180, 0, 0, 30), QColor(180, 0, 0, 50));
    // Hrv leaves the switch for the blue pair below, which also serves as the answer for a group
    // without a case.
    case Group::Hrv:
        break;
    }
    return dark ? gradient(QColor(0, 0, 190, 40), QColor(0, 0, 190, 60))
                : gradient(QColor(0, 0, 180, 30), QColor(0, 0, 180, 50));
}
}

Export::Export(QString *folder, std::map<std::string, bool> *selection, bool extended,
               QWidget *parent, AskUser *ask)
    : QDialog(parent), m_folder(folder), m_selection(selection), m_extended(extended),
      m_ask(MessageBoxAskUser::orDefault(ask))
{
    setObjectName(QStringLiteral("Export"));
    resize(694, 545);
    applyDialogLook(this, 12);
    setWindowTitle(formText(contextExport, "Export dialog"));

    auto *layout = new QVBoxLayout(this);
    auto *folderRow = new QHBoxLayout;
    auto *label = new QLabel(formText(contextExport, "Export to :"), this);
    label->setObjectName(QStringLiteral("label"));
    m_folderEdit = new QLineEdit(this);
    m_folderEdit->setObjectName(QStringLiteral("lineEdit"));
    m_folderEdit->setLayoutDirection(Qt::LeftToRight);
    // Only the chooser sets the folder: a typed path would be shown but never used.
    m_folderEdit->setReadOnly(true);
    auto *explore = new QPushButton(QStringLiteral("..."), this);
    explore->setObjectName(QStringLiteral("exploreButton"));
    // With auto-default off, Enter does not press this button and goes to the default one, Export.
    explore->setAutoDefault(false);
    folderRow->addWidget(label);
    folderRow->addWidget(m_folderEdit, 1);
    folderRow->addWidget(explore);
    layout->addLayout(folderRow);

    // Each name must match its click slot letter for letter, unmarkameraBtn included, because the
    // buttons are connected by name.
    static const struct { const char *name; const char *text; } marks[] = {
        {"markAllBtn", "Mark all"},       {"markRawBtn", "Mark raw"},
        {"markIbiBtn", "Mark IBI"},       {"markHrvBtn", "Mark HRV"},
        {"markEventsBtn", "Mark Events"}, {"markCameraBtn", "Mark Camera"},
        {"unmarkAllBtn", "Unmark all"},   {"unmarkRawBtn", "Unmark raw"},
        {"unmarkIbiBtn", "Unmark IBI"},   {"unmarkHrvBtn", "Unmark HRV"},
        {"unmarkEventsBtn", "Unmark Events"}, {"unmarkameraBtn", "Unmark Camera"}};
    auto *grid = new QGridLayout;
    // Three buttons go to a row: entry 4, "Mark Events", lands in row 1, column 1. The bound 12 is
    // the table's length and must change with it.
    for (int i = 0; i < 12; ++i) {
        auto *b = new QPushButton(formText(contextExport, marks[i].text), this);
        b->setObjectName(QLatin1String(marks[i].name));
        b->setAutoDefault(false);
        grid->addWidget(b, i / 3, i % 3);
    }
    layout->addLayout(grid);

    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("listWidget"));
    QFont listFont = m_list->font();
    listFont.setPointSize(11);
    m_list->setFont(listFont);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setDragDropOverwriteMode(false);
    m_list->setProperty("showDropIndicator", false);
    m_list->setModelColumn(0);
    m_list->setLayoutDirection(Qt::LeftToRight);
    layout->addWidget(m_list, 1);

    auto *bottom = new QHBoxLayout;
    bottom->addStretch();
    auto *splitter = new QSplitter(Qt::Horizontal, this);
    splitter->setObjectName(QStringLiteral("splitter_2"));
    auto *exportButton = new QPushButton(QIcon(QStringLiteral(":/main/res/Export.png")),
                                         formText(contextExport, "Export"), splitter);
    exportButton->setObjectName(QStringLiteral("exportButton"));
    exportButton->setDefault(true);
    auto *exitButton = new QPushButton(formText(contextExport, "Exit"), splitter);
    exitButton->setObjectName(QStringLiteral("cancelButton"));
    exitButton->setAutoDefault(false);
    bottom->addWidget(splitter);
    layout->addLayout(bottom);
    // Connects each named child to its on_..._clicked slot. It has to run after the buttons exist
    // and have their names, since a button added or named later would stay unconnected.
    QMetaObject::connectSlotsByName(this);

    m_folderEdit->setText(*m_folder);
    for (const ExportChannels::Row &channel : ExportChannels::rows(m_extended)) {
        // Passing the list as parent appends the item and gives the list ownership. m_rows keeps
        // only a pointer, so items must stay in the list while the dialog lives.
        auto *item = new QListWidgetItem(ExportChannels::displayLabel(channel), m_list);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Checked);
        item->setBackground(brushOf(channel.group, channel.dark));
        m_rows.append({channel, item});
    }
}

void Export::emptyResult()
{
    m_selection->clear();
    m_folder->clear();
}

// After Export was clicked m_finished is already true, so a reject() that follows keeps the filled
// selection.
void Export::reject()
{
    // Escape and the close box are Exit: the caller must not export the untouched selection.
    if (!m_finished)
        emptyResult();
    m_finished = true;
    QDialog::reject();
}

void Export::on_exploreButton_clicked()
{
    // The answer goes to a local first, so cancelling the chooser leaves the caller's folder as it
    // was.
    QString chosen;
    if (!m_ask.chooseFolder(*m_folder, chosen))
        return;
    *m_folder = chosen;
    m_folderEdit->setText(chosen);
}

void Export::on_exportButton_clicked()
{
    // Whatever the caller put in the map is dropped. Unticked channels are stored as false rather
    // than left out: three rows with different keys and one tick give three entries, one of them
    // true.
    m_selection->clear();
    for (const Entry &entry : qAsConst(m_rows))
        (*m_selection)[entry.channel.key] = entry.item->checkState() == Qt::Checked;
    // Set before the close is asked for, so that closing by way of reject() cannot empty the
    // selection just filled.
    m_finished = true;
    closeQueued(this);
}

void Export::on_cancelButton_clicked()
{
    emptyResult();
    m_finished = true;
    closeQueued(this);
}

// Sets the items of one group and leaves the ticks of the others as they are.
void Export::mark(Group group, bool checked)
{
    for (const Entry &entry : qAsConst(m_rows)) {
        if (entry.channel.group == group)
            entry.item->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
    }
}

void Export::on_markAllBtn_clicked()
{
    // Goes through the groups by name, so a new group has to be added here and in the unmark list
    // below, or both buttons would pass it over.
    for (Group g : {Group::Raw, Group::Events, Group::Ibi, Group::Hrv, Group::Camera})
        mark(g, true);
}
void Export::on_markRawBtn_clicked() { mark(Group::Raw, true); }
void Export::on_markIbiBtn_clicked() { mark(Group::Ibi, true); }
void Export::on_markHrvBtn_clicked() { mark(Group::Hrv, true); }
void Export::on_unmarkAllBtn_clicked()
{
    for (Group g : {Group::Raw, Group::Events, Group::Ibi, Group::Hrv, Group::Camera})
        mark(g, false);
}
void Export::on_unmarkRawBtn_clicked() { mark(Group::Raw, false); }
void Export::on_unmarkIbiBtn_clicked() { mark(Group::Ibi, false); }
void Export::on_unmarkHrvBtn_clicked() { mark(Group::Hrv, false); }
void Export::on_markEventsBtn_clicked() { mark(Group::Events, true); }
void Export::on_unmarkEventsBtn_clicked() { mark(Group::Events, false); }
void Export::on_markCameraBtn_clicked() { mark(Group::Camera, true); }
void Export::on_unmarkameraBtn_clicked() { mark(Group::Camera, false); }
