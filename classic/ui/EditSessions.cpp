#include "classic/ui/EditSessions.h"

#include "app/ClassicDatabase.h"
#include "classic/CatalogueSearch.h"
#include "classic/CatalogueWriteRefusal.h"
#include "classic/SessionList.h"
#include "classic/SessionListWorker.h"
#include "classic/ui/ClassicDialogLook.h"
#include "classic/ui/EditSessionsModel.h"
#include "classic/ui/MessageBoxAskUser.h"
#include "evidence/InterfaceText.h"

#include <QEvent>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSplitter>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTableView>

using namespace ClassicDialogLook;

namespace {
const char contextEditSessions[] = "EditSessions";
}

EditSessions::EditSessions(ClassicDatabase *database, int *sessionIdOut,
                           const QString &sessionsFolder, QWidget *parent, AskUser *ask,
                           std::unique_ptr<SessionListSearches> searches)
    : QDialog(parent), sessionsFolder(sessionsFolder), sessionIdOut(sessionIdOut),
      database(database), m_ask(MessageBoxAskUser::orDefault(ask)),
      m_searches(searches ? std::move(searches) : std::make_unique<SessionListWorker>(*database))
{
    setObjectName(QStringLiteral("EditSessions"));
    resize(659, 423);
    applyDialogLook(this, 12);
    setContextMenuPolicy(Qt::NoContextMenu);
    setWindowTitle(formText(contextEditSessions, "Open session for review"));

    auto *grid = new QGridLayout(this);
    auto *splitter = new QSplitter(Qt::Horizontal, this);
    splitter->setObjectName(QStringLiteral("splitter"));
    auto *label = new QLabel(formText(contextEditSessions, "Filter :"), splitter);
    label->setObjectName(QStringLiteral("searchLabel"));
    m_filter = new QLineEdit(splitter);
    m_filter->setObjectName(QStringLiteral("sessionsEdit"));
    grid->addWidget(splitter, 0, 1, Qt::AlignRight);
    m_table = new QTableView(this);
    m_table->setObjectName(QStringLiteral("sessionsTable"));
    m_model = new EditSessionsModel(sessionsFolder, m_table);
    m_table->setModel(m_model);
    prepareItemView(m_table);
    grid->addWidget(m_table, 1, 0, 1, 2);
    m_status = cutNoteLabel(this, "sessionsStatusLabel");
    m_status->setWordWrap(true);
    grid->addWidget(m_status, 2, 0, 1, 2);
    m_typingPause = typingPause(this, [this] { fillSessionsTable(m_filter->text()); });
    auto *remove = new QPushButton(QIcon(QStringLiteral(":/main/res/Remove.png")),
                                   formText(contextEditSessions, "Remove"), this);
    remove->setObjectName(QStringLiteral("removeButton"));
    remove->setAutoDefault(false);
    grid->addWidget(remove, 3, 0, Qt::AlignLeft);
    auto *buttons = new QSplitter(Qt::Horizontal, this);
    buttons->setObjectName(QStringLiteral("splitter_2"));
    auto *ok = new QPushButton(QIcon(QStringLiteral(":/main/res/Okay.png")), formText(contextEditSessions, "OK"), buttons);
    ok->setObjectName(QStringLiteral("okButton"));
    ok->setDefault(true);
    auto *cancel = new QPushButton(formText(contextEditSessions, "Cancel"), buttons);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    cancel->setAutoDefault(false);
    grid->addWidget(buttons, 3, 1, Qt::AlignRight);
    QMetaObject::connectSlotsByName(this);

    // The whole date and length show whatever the font, the scroll bar and the dialog's size
    // (two sessions of one day must not look alike); the name takes what is left. Their widths
    // come from the widest text they can hold, never from the rows: sizing a column to its
    // contents reads a thousand rows at every search.
    QHeaderView *header = m_table->horizontalHeader();
    header->setSectionResizeMode(0, QHeaderView::Stretch);
    header->setSectionResizeMode(1, QHeaderView::Fixed);
    header->setSectionResizeMode(2, QHeaderView::Fixed);
    // Rows of one height: no row is asked for its size.
    m_table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    connect(m_model, &EditSessionsModel::lengthWidened, this, &EditSessions::fitColumns);
    fitColumns();
    fillSessionsTable(QString());
}

EditSessions::~EditSessions() = default;

void EditSessions::fillSessionsTable(const QString &filter)
{
    m_typingPause->stop();
    const quint64 ticket = ++m_asked;
    m_searching = true;
    QPointer<EditSessions> self(this);
    m_searches->search(filter, [self, ticket](SessionList::Found found) {
        if (self)
            self->showFound(ticket, std::move(found));
    });
}

void EditSessions::showFound(quint64 ticket, SessionList::Found found)
{
    // An answer to an older text never replaces the newest one's.
    if (ticket != m_asked)
        return;
    m_searching = false;
    const bool cut = found.cut;
    m_model->setFound(std::move(found));
    m_table->setCurrentIndex(QModelIndex());
    m_table->clearSelection();
    showCutNote(m_status, cut ? CatalogueSearch::cutNote(ClassicDatabase::sessionListLimit) : QString());
}

void EditSessions::changeEvent(QEvent *event)
{
    QDialog::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange
        || event->type() == QEvent::LanguageChange)
        fitColumns();
}

int EditSessions::cellWidth(const QString &text) const
{
    // As the table's delegate sizes a cell of this text.
    QStyleOptionViewItem option;
    option.initFrom(m_table);
    option.font = m_table->font();
    option.fontMetrics = QFontMetrics(option.font);
    option.features = QStyleOptionViewItem::HasDisplay;
    option.text = text;
    option.displayAlignment = Qt::AlignLeft | Qt::AlignVCenter;
    option.textElideMode = m_table->textElideMode();
    option.widget = m_table;
    const QSize size = m_table->style()->sizeFromContents(QStyle::CT_ItemViewItem, &option, QSize(), m_table);
    return size.width() + (m_table->showGrid() ? 1 : 0);
}

void EditSessions::fitColumns()
{
    if (!m_table || !m_model)
        return;
    // Dates and lengths are digits between fixed marks: the widest digit everywhere is the widest
    // text. A length past 99 hours widens its column once one is made.
    const QFontMetrics metrics(m_table->font());
    QChar widest('0');
    for (char digit = '0'; digit <= '9'; ++digit)
        if (metrics.horizontalAdvance(QLatin1Char(digit)) > metrics.horizontalAdvance(widest))
            widest = QLatin1Char(digit);
    QString date = QStringLiteral("00/00/0000 00:00:00");
    date.replace(QLatin1Char('0'), widest);
    QString length = QString(qMax(2, m_model->widestLength() - 6), widest) + QStringLiteral(":00:00");
    length.replace(QLatin1Char('0'), widest);
    QHeaderView *header = m_table->horizontalHeader();
    // A little room over the measured text, against a font that sets digit pairs closer or apart.
    const int slack = 2;
    header->resizeSection(1, qMax(cellWidth(date) + slack, header->sectionSizeHint(1)));
    header->resizeSection(2, qMax(cellWidth(length) + slack, header->sectionSizeHint(2)));
}

int EditSessions::currentRow() const
{
    const QModelIndex current = m_table->currentIndex();
    return current.isValid() ? current.row() : -1;
}

void EditSessions::on_okButton_clicked()
{
    // A session chosen before the latest search is not the one asked for.
    if (m_typingPause->isActive())
        fillSessionsTable(m_filter->text());
    const int row = m_searching ? -1 : currentRow();
    const QVector<int> &ids = m_model->sessionIds();
    if (row < 0 || row >= ids.size()) {
        m_ask.inform(trInterface("Please, select the session."));
        return;
    }
    *sessionIdOut = ids.at(row);
    closeQueued(this);
}

void EditSessions::on_cancelButton_clicked()
{
    *sessionIdOut = -1;
    closeQueued(this);
}

void EditSessions::on_sessionsEdit_textChanged(const QString &)
{
    m_typingPause->start();
}

void EditSessions::on_removeButton_clicked()
{
    const int row = currentRow();
    if (row < 0 || row >= m_model->sessionIds().size())
        return;
    // The row links the recording's files to its examinee: never dropped with one click.
    if (!m_ask.confirm(trInterface("Remove this session from the list? Its recording files are kept.")))
        return;
    const int id = m_model->sessionIds().at(row);
    if (!database->deleteSession(id)) {
        m_ask.warn(CatalogueWriteRefusal::ofChange(*database));
    } else {
        // Gone from the list at once; the search then lists what now fits.
        m_model->removeSessionRow(row);
        m_table->setCurrentIndex(QModelIndex());
        m_table->clearSelection();
    }
    fillSessionsTable(m_filter->text());
}
