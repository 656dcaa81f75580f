/*
 * Shows the exams of the last workspace snapshot as table rows and turns the current row into a
 * request. setWorkspace keeps a copy of the snapshot and stores the exam id in the first cell of
 * its row; selectExam and selectedExamId go by that stored id, not by the text shown. Preparation,
 * live launch and refresh leave the tab as signals, while the charts button looks the id up in the
 * kept snapshot and calls the examination window itself. Table and snapshot therefore have to
 * change together.
 */
#include "workflow/exam/ui/ExamsTab.h"

#include "classic/AskUser.h"
#include "classic/ui/MessageBoxAskUser.h"
#include "classic/window/LiveExamWindow.h"
#include "evidence/InterfaceLanguage.h"
#include "evidence/InterfaceText.h"
#include "workflow/exam/ExamPreparation.h"
#include "classic/ui/CellTextDirection.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

const char kExamsTabTitle[] = "Exams";

} // namespace

ExamsTab::ExamsTab(LiveExamWindow *window, QWidget *parent, AskUser *ask)
    : QWidget(parent),
      m_window(window),
      m_ask(MessageBoxAskUser::orDefault(ask))
{
    setLayoutDirection(uiLayoutDirection());

    // Eight columns, to match the eight header labels below; the texts from examTableRow are
    // placed by position, so their order has to follow the same headers.
    m_table = new QTableWidget(0, 8, this);
    m_table->setObjectName(QStringLiteral("examsTable"));
    keepLeftToRight(m_table);
    m_table->setHorizontalHeaderLabels({trInterface("Exam ID"), trInterface("Examinee"), trInterface("Issue"),
                                        trInterface("Question Set"), trInterface("Exam Date / Time"),
                                        trInterface("Status"), trInterface("Legacy Session"), trInterface("Notes")});
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);

    auto *preparation = new QPushButton(trInterface("Open Exam Preparation"), this);
    preparation->setObjectName(QStringLiteral("examsOpenPreparation"));
    auto *live = new QPushButton(trInterface("Open Live Exam"), this);
    live->setObjectName(QStringLiteral("examsOpenLiveExam"));
    auto *refresh = new QPushButton(trInterface("Refresh"), this);
    refresh->setObjectName(QStringLiteral("examsRefresh"));
    auto *charts = new QPushButton(trInterface("Open Chart / Scoring Entry"), this);
    charts->setObjectName(QStringLiteral("examsOpenCharts"));
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(preparation);
    buttons->addWidget(live);
    buttons->addWidget(refresh);
    buttons->addWidget(charts);
    buttons->addStretch(1);

    auto *note = new QLabel(trInterface("Chart review and scoring remain in the protected legacy runtime for now. "
                                        "This tab provides the first workflow entry points only."),
                            this);
    note->setWordWrap(true);
    note->setStyleSheet(QStringLiteral("color: #555555;"));

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_table, 1);
    layout->addLayout(buttons);
    layout->addWidget(note);

    connect(preparation, &QPushButton::clicked, this, &ExamsTab::onOpenPreparation);
    // The signal brings a row and a column, which Qt drops for a slot without parameters. The slot
    // reads the current row instead, and the click has already moved that to the clicked row.
    connect(m_table, &QTableWidget::cellDoubleClicked, this, &ExamsTab::onOpenPreparation);
    connect(live, &QPushButton::clicked, this, &ExamsTab::onOpenLiveExam);
    // Signal to signal: the tab reads nothing again by itself, and new rows arrive through
    // setWorkspace.
    connect(refresh, &QPushButton::clicked, this, &ExamsTab::refreshRequested);
    connect(charts, &QPushButton::clicked, this, &ExamsTab::onOpenChartEntryPoint);
}

ExamsTab::~ExamsTab() = default;

void ExamsTab::setWorkspace(const IncidentWorkspaceSnapshot &snapshot)
{
    m_snapshot = snapshot;
    // Going through zero rows deletes the old items and clears the current row as well, so
    // selectedExamId gives 0 until a row is chosen again, for example through selectExam.
    m_table->setRowCount(0);
    m_table->setRowCount(m_snapshot.exams.size());
    for (int row = 0; row < m_snapshot.exams.size(); ++row) {
        const ExamRecord &exam = m_snapshot.exams.at(row);
        const QStringList texts = examTableRow(m_snapshot, exam);
        for (int column = 0; column < texts.size(); ++column) {
            auto *item = new QTableWidgetItem(texts.at(column));
            item->setFlags(item->flags() & ~Qt::ItemIsEditable);
            // The first cell carries the id for the whole row; selectExam and selectedExamId look
            // nowhere else.
            if (column == 0)
                item->setData(Qt::UserRole, exam.exam_id);
            // The table takes ownership of the item and deletes it with its row.
            m_table->setItem(row, column, item);
        }
    }
    m_table->resizeColumnsToContents();
}

void ExamsTab::selectExam(int examId)
{
    for (int row = 0; row < m_table->rowCount(); ++row) {
        const QTableWidgetItem *item = m_table->item(row, 0);
        if (item && item->data(Qt::UserRole).toInt() == examId) {
            m_table->selectRow(row);
            // selectedExamId goes by the current row rather than by the highlighted one, so the
            // current cell is set along with the selection.
            m_table->setCurrentCell(row, 0);
            return;
        }
    }
}

// Returns 0 both without a current row and without an item in its first cell; the slots take 0 or
// less as "nothing selected".
int ExamsTab::selectedExamId() const
{
    const int row = m_table->currentRow();
    const QTableWidgetItem *item = row < 0 ? nullptr : m_table->item(row, 0);
    return item ? item->data(Qt::UserRole).toInt() : 0;
}

void ExamsTab::onOpenPreparation()
{
    const int examId = selectedExamId();
    if (examId > 0)
        emit openExamPreparationRequested(examId);
    else
        m_ask.informOver(this, trInterface(kExamsTabTitle), trInterface("Please select an exam record first."));
}

void ExamsTab::onOpenLiveExam()
{
    const int examId = selectedExamId();
    if (examId > 0)
        emit openLiveExamRequested(examId);
    else
        m_ask.informOver(this, trInterface(kExamsTabTitle), trInterface("Please select an exam record first."));
}

// Checks in order that an exam is selected, that it has a classic session and that there is a
// window, and stops with a box at the first that fails. An exam with legacy_session_id 0 gets the
// hint to start the live exam first, even when the window is null too.
void ExamsTab::onOpenChartEntryPoint()
{
    const QString title = trInterface(kExamsTabTitle);
    const int examId = selectedExamId();
    const ExamRecord *exam = nullptr;
    // qAsConst keeps the loop from detaching the shared list, and exam then points straight into
    // m_snapshot, valid until the next setWorkspace.
    for (const ExamRecord &candidate : qAsConst(m_snapshot.exams))
        if (examId > 0 && candidate.exam_id == examId) {
            exam = &candidate;
            break;
        }
    if (!exam) {
        m_ask.informOver(this, title, trInterface("Please select an exam record first."));
        return;
    }
    if (exam->legacy_session_id <= 0) {
        m_ask.informOver(this, title,
                         trInterface("No linked legacy session exists yet for this exam. Start the live exam first, "
                                     "then return here to review charts."));
        return;
    }
    if (!m_window) {
        m_ask.warnOver(this, title, trInterface("Protected live runtime window is not available."));
        return;
    }
    const int sessionId = exam->legacy_session_id;
    QString message;
    // The tab may be destroyed while the window handles the call. The guard is tested before m_ask
    // or this is used again; title and message are locals and outlive the tab.
    QPointer<ExamsTab> alive(this);
    const bool opened = m_window->openLegacyReview(sessionId, &message);
    if (!alive)
        return;
    // A failure is reported even with an empty message; a success is reported if the window had
    // something to say.
    if (!opened)
        m_ask.warnOver(this, title, message);
    else if (!message.isEmpty())
        m_ask.informOver(this, title, message);
}
