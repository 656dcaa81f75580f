/*
 * Shows the store's office worklist as a filterable table and lets the user open one examination
 * from it. Data moves in two steps: refresh() reads the rows from the Store into m_rows, and
 * showRows() filters that cached array into the tree, so changing a filter does not read the
 * worklist again. Selecting a row copies its last column into the guidance label. Two buttons pass
 * the row's case and examination ids to the signals openExam and openPreparation, the second after
 * openSelectedPreparation() has compared the pair with the Store. A failed read empties both cache
 * and tree.
 */
#include "next/handoff/ui/OfficeWorklistWidget.h"

#include "evidence/InterfaceLanguage.h"
#include "evidence/InterfaceText.h"
#include "evidence/KestrilonNextError.h"
#include "next/review/StatusText.h"
#include "next/store/OfficeRecords.h"
#include "next/store/Store.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <exception>

namespace KestrilonNext {

namespace {

// Shared by both open buttons, so a missing selection is reported in the same words.
const char selectExamOfficeWorklistWidget[] = "Select an examination first.";
const char noGuidance[] = "Select an examination to read its next preparation action.";

// Plain text is forced because these labels also show stored guidance and exception messages;
// under Qt's automatic format, text that looks like markup would be rendered instead of shown
// literally.
QLabel *wrappedOfficeWorklistWidget(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    return label;
}

}

// The filters, tree and labels all exist before the first signal is connected, since showRows()
// uses them, and the first refresh() comes last. The Store pointer is kept but not deleted here,
// so the Store has to outlive the widget.
OfficeWorklistWidget::OfficeWorklistWidget(Store *store, QWidget *parent)
    : QWidget(parent)
    , m_store(store)
{
    setObjectName(QStringLiteral("officeWorklist"));
    setLayoutDirection(uiLayoutDirection());
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(wrappedOfficeWorklistWidget(
        interfaceText("Office worklist - local development workspace. Display filters are NOT access permissions or "
                      "authenticated My Work. Operational states are not examination results, professional approvals "
                      "or report release. Preparation guidance and Office opinion/review work are separate. Open next "
                      "preparation action rechecks saved evidence; it never starts recording or approves a step. "
                      "Refresh explicitly after changes; this is not a live server monitor."),
        this));

    auto *row = new QHBoxLayout;
    m_search = new QLineEdit(this);
    m_search->setObjectName(QStringLiteral("officeWorkSearch"));
    m_search->setPlaceholderText(interfaceText("Search case, examinee or examination"));
    m_search->setClearButtonEnabled(true);
    row->addWidget(m_search, 1);
    m_examiner = new QComboBox(this);
    m_examiner->setObjectName(QStringLiteral("officeWorkExaminer"));
    row->addWidget(m_examiner);
    m_stage = new QComboBox(this);
    m_stage->setObjectName(QStringLiteral("officeWorkStage"));
    // Item text is the translated label and item data the state code, so the stage filter compares
    // codes whatever the interface language. Empty data means no filter.
    m_stage->addItem(interfaceText("All work"), QString());
    for (const char *code : {"needs_assignment", "inspect_assignment", "inactive_assignee", "needs_opinion",
                             "awaiting_review", "changes_requested", "stale_review", "reviewed_no_changes",
                             "review_unavailable", "interrupted", "active"}) {
        const QString state = QString::fromLatin1(code);
        m_stage->addItem(trInterfaceText(workStateLabel(state)), state);
    }
    row->addWidget(m_stage);
    auto *refreshButton = new QPushButton(interfaceText("Refresh worklist"), this);
    refreshButton->setObjectName(QStringLiteral("officeWorkRefresh"));
    row->addWidget(refreshButton);
    layout->addLayout(row);

    m_list = new QTreeWidget(this);
    m_list->setObjectName(QStringLiteral("officeWorkRows"));
    // Other code depends on these column positions: showRows() fills its cells in this order and
    // the guidance label reads column 7.
    m_list->setHeaderLabels({interfaceText("Case"), interfaceText("Examinee"), interfaceText("Examination"),
                             interfaceText("Assigned examiner"), interfaceText("Exam state"),
                             interfaceText("Next office step"), interfaceText("Draft versions"),
                             interfaceText("Next preparation action")});
    for (int column = 0; column <= 4; ++column)
        m_list->setColumnWidth(column, 180);
    m_list->setColumnWidth(5, 280);
    m_list->setColumnWidth(7, 360);
    m_list->setRootIsDecorated(false);
    m_list->setSortingEnabled(false);
    layout->addWidget(m_list, 1);

    m_guidance = wrappedOfficeWorklistWidget(interfaceText(noGuidance), this);
    m_guidance->setObjectName(QStringLiteral("officePreparationGuidance"));
    layout->addWidget(m_guidance);
    m_status = wrappedOfficeWorklistWidget(QString(), this);
    m_status->setObjectName(QStringLiteral("officeWorkStatus"));
    layout->addWidget(m_status);
    auto *openButton = new QPushButton(interfaceText("Open selected examination in Office (does not start recording)"), this);
    openButton->setObjectName(QStringLiteral("officeWorkOpen"));
    layout->addWidget(openButton);
    auto *preparationButton = new QPushButton(interfaceText("Open next preparation action (navigation only)"), this);
    preparationButton->setObjectName(QStringLiteral("officeWorkOpenPreparation"));
    layout->addWidget(preparationButton);

    // Connecting earlier would break construction: adding the first item to an empty combo box
    // moves its index from -1 to 0, which would call showRows() before the tree exists.
    connect(m_search, &QLineEdit::textChanged, this, [this] { showRows(); });
    connect(m_examiner, QOverload<int>::of(&QComboBox::currentIndexChanged), this, [this] { showRows(); });
    connect(m_stage, QOverload<int>::of(&QComboBox::currentIndexChanged), this, [this] { showRows(); });
    connect(refreshButton, &QPushButton::clicked, this, [this] { refresh(); });
    // The item is null when the list loses its current row, for example on clearing, so the
    // guidance of a vanished row does not stay on screen.
    connect(m_list, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem *item) {
        m_guidance->setText(item ? item->text(7) : interfaceText(noGuidance));
    });
    // Uses the ids stored on the row without asking the Store again, unlike the preparation button
    // below.
    connect(openButton, &QPushButton::clicked, this, [this] {
        QTreeWidgetItem *item = m_list->currentItem();
        if (!item) {
            m_status->setText(interfaceText(selectExamOfficeWorklistWidget));
            return;
        }
        emit openExam(item->data(0, Qt::UserRole).toString(), item->data(1, Qt::UserRole).toString());
    });
    connect(preparationButton, &QPushButton::clicked, this, [this] { openSelectedPreparation(); });
    refresh();
}

OfficeWorklistWidget::~OfficeWorklistWidget() = default;

// An exception counts as "no schema", which is enough for showRows(). refresh() asks the Store
// directly instead, because it shows the error text.
bool OfficeWorklistWidget::hasOfficeSchema()
{
    try {
        return m_store->hasOfficeSchema();
    } catch (const std::exception &) {
        return false;
    }
}

// Cache and tree must be cleared together. With the tree alone cleared, the next filter change
// would bring the old rows back from m_rows.
void OfficeWorklistWidget::dropRows()
{
    m_rows = QJsonArray();
    m_list->clear();
}

// Old rows go first, so each failure path ends with an empty list and an explaining status instead
// of outdated rows. On success the status text comes from showRows().
void OfficeWorklistWidget::refresh()
{
    dropRows();
    bool office = false;
    try {
        office = m_store->hasOfficeSchema();
    } catch (const std::exception &error) {
        m_status->setText(interfaceTextArgs("Worklist unverified - %1", {trInterfaceText(QString::fromUtf8(error.what()))}));
        return;
    }
    if (!office) {
        m_status->setText(interfaceText("Office worklist requires schema 3, 4 or 5. Existing schema2 is not automatically migrated."));
        return;
    }
    // Refilling the combo box changes its index along the way, and with signals on each change
    // would run showRows() against a half-filled examiner list. The early returns above come
    // before this line and so have nothing to restore.
    const bool wasBlocked = m_examiner->blockSignals(true);
    try {
        m_rows = m_store->officeWorklist();
        // Has to be read before clear() discards it. On the first call there is no current item,
        // so this is empty and matches "All examiners".
        const QString remembered = m_examiner->currentData().toString();
        m_examiner->clear();
        m_examiner->addItem(interfaceText("All examiners"), QString());
        m_examiner->addItem(interfaceText("Unassigned only"), QStringLiteral("unassigned"));
        for (const QJsonValue &value : m_store->listOfficeExaminers(false)) {
            const QJsonObject profile = value.toObject();
            QString text = profile.value(QStringLiteral("name")).toString() + QStringLiteral(" [")
                           + profile.value(QStringLiteral("staff_reference")).toString() + QStringLiteral("]");
            // Inactive examiners stay in the filter with a suffix, so rows that still carry their
            // id can be found.
            if (!profile.value(QStringLiteral("active")).toBool())
                text += interfaceText(" (inactive)");
            m_examiner->addItem(text, profile.value(QStringLiteral("examiner_id")).toString());
        }
        // Restores the earlier choice by id, not by position, as the list may have changed. If the
        // chosen examiner moved from index 4 to 3, the loop stops at 3; if that id is gone, the
        // index stays 0 and all examiners are shown.
        int index = 0;
        for (int i = 0; i < m_examiner->count(); ++i) {
            if (m_examiner->itemData(i).toString() == remembered) {
                index = i;
                break;
            }
        }
        m_examiner->setCurrentIndex(index);
        // Called explicitly because the blocked combo box will not trigger it.
        showRows();
    } catch (const std::exception &error) {
        // m_rows may already be filled when a later read fails. Left there, those rows would
        // reappear on the next filter change although the status calls the worklist unverified.
        dropRows();
        m_status->setText(interfaceTextArgs("Worklist unverified - %1", {trInterfaceText(QString::fromUtf8(error.what()))}));
    }
    m_examiner->blockSignals(wasBlocked);
}

// Rebuilds the tree from m_rows; a row must pass the examiner, stage and search filters together.
// Clearing first also drops the selection. Without a usable schema the tree stays empty and the
// status text is left as it was.
void OfficeWorklistWidget::showRows()
{
    m_list->clear();
    if (!hasOfficeSchema())
        return;
    const QString search = m_search->text().trimmed();
    const QString examinerFilter = m_examiner->currentData().toString();
    const QString stageFilter = m_stage->currentData().toString();
    int shown = 0;
    int unassigned = 0;
    int inactive = 0;
    int needsOpinion = 0;
    int awaiting = 0;
    int changes = 0;
    int stale = 0;
    for (const QJsonValue &value : m_rows) {
        const QJsonObject row = value.toObject();
        const QString examinerId = row.value(QStringLiteral("examiner_id")).toString();
        const QString work = row.value(QStringLiteral("work_state")).toString();
        const QString examId = row.value(QStringLiteral("exam_id")).toString();
        const QString examTitle = row.value(QStringLiteral("exam_title")).toString();
        // The examiner filter has three cases: empty data passes every row, "unassigned" passes
        // rows with no examiner id, and another value must equal the row's id.
        if (examinerFilter == QLatin1String("unassigned") && !examinerId.isEmpty())
            continue;
        if (!examinerFilter.isEmpty() && examinerFilter != QLatin1String("unassigned") && examinerFilter != examinerId)
            continue;
        if (!stageFilter.isEmpty() && stageFilter != work)
            continue;
        // Joining the fields lets one search run across neighbours: case "Archive A" with examinee
        // "Lee" gives "Archive A Lee ...", so "a lee" matches. The examination id is searchable
        // even when the table shows the title in its place.
        const QString haystack = row.value(QStringLiteral("case_title")).toString() + QLatin1Char(' ')
                                 + row.value(QStringLiteral("examinee_name")).toString() + QLatin1Char(' ') + examTitle
                                 + QLatin1Char(' ') + examId;
        if (!search.isEmpty() && !haystack.contains(search, Qt::CaseInsensitive))
            continue;

        const QString nextAction = translateStatusText(row.value(QStringLiteral("preparation_next_action")).toString());
        auto *item = new QTreeWidgetItem(
            {row.value(QStringLiteral("case_title")).toString(), row.value(QStringLiteral("examinee_name")).toString(),
             examTitle.isEmpty() ? examId : examTitle,
             examinerId.isEmpty() ? interfaceText("Unassigned") : row.value(QStringLiteral("examiner_name")).toString(),
             trInterfaceText(examStateLabel(row.value(QStringLiteral("exam_state")).toString())),
             trInterfaceText(row.value(QStringLiteral("next_step")).toString()),
             QString::number(row.value(QStringLiteral("opinion_versions")).toInt()), nextAction});
        // The open actions read both ids back from these two columns, so moving them means
        // changing those readers too.
        item->setData(0, Qt::UserRole, row.value(QStringLiteral("case_id")).toString());
        item->setData(1, Qt::UserRole, examId);
        item->setToolTip(2, examId);
        item->setToolTip(7, trInterfaceText(row.value(QStringLiteral("preparation_status")).toString())
                                + QLatin1Char('\n') + nextAction);
        m_list->addTopLevelItem(item);
        ++shown;
        // Counted apart from the chain below, so one row can add to Unassigned and to a work state
        // as well. States the chain does not name, such as "interrupted", have no counter of their
        // own.
        if (examinerId.isEmpty())
            ++unassigned;
        if (work == QLatin1String("inactive_assignee"))
            ++inactive;
        else if (work == QLatin1String("needs_opinion"))
            ++needsOpinion;
        else if (work == QLatin1String("awaiting_review"))
            ++awaiting;
        else if (work == QLatin1String("changes_requested"))
            ++changes;
        else if (work == QLatin1String("stale_review"))
            ++stale;
    }
    // The second number is the size of the whole cache; the others cover rows that passed the
    // filters. With 10 cached rows and 3 matches the text starts "Shown: 3 of 10".
    m_status->setText(interfaceTextArgs(
        "Shown: %1 of %2 | Unassigned: %3 | Inactive assignee: %4 | Needs opinion: %5 | Awaiting review: %6 | Changes "
        "requested: %7 | Stale review: %8. Counts apply to displayed rows; not professional completion.",
        {QString::number(shown), QString::number(m_rows.size()), QString::number(unassigned), QString::number(inactive),
         QString::number(needsOpinion), QString::number(awaiting), QString::number(changes), QString::number(stale)}));
}

void OfficeWorklistWidget::openSelectedPreparation()
{
    QTreeWidgetItem *item = m_list->currentItem();
    if (!item) {
        m_status->setText(interfaceText(selectExamOfficeWorklistWidget));
        return;
    }
    try {
        const QString caseId = item->data(0, Qt::UserRole).toString();
        const QString examId = item->data(1, Qt::UserRole).toString();
        // The row may be older than the Store's data, so the examination is loaded again and its
        // case compared with the one on the row. If they differ, the signal is not emitted.
        if (m_store->loadRecord(QStringLiteral("exams"), examId).value(QStringLiteral("case_id")).toString() != caseId)
            throw Error(QStringLiteral("Examination context changed"));
        emit openPreparation(caseId, examId);
    } catch (const std::exception &) {
        // One failed check discards the whole list, not just the selected row, so the user has to
        // refresh before navigating again.
        dropRows();
        m_status->setText(interfaceText("Preparation navigation unavailable. Refresh and recheck access/context; no "
                                        "recording was started."));
    }
}

}
