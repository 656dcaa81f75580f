/*
 * Lists an exam's workflow steps as the store reports them and passes a chosen step's tab number
 * on through openStep; it switches no tab itself. refresh is the centre: the constructor, setExam,
 * the refresh button and openNext all run it, and it rebuilds the rows and m_nextTab from one
 * read. Each row carries its own tab number, which openSelected sends, while the guidance label
 * follows the current row. When there is no exam or the read fails, the list stays empty and
 * m_nextTab is -1, so there is nothing to open.
 */
#include "next/intake/ui/ExamWorkflowWidget.h"

#include "evidence/InterfaceLanguage.h"
#include "evidence/InterfaceText.h"
#include "next/review/StatusText.h"
#include "next/store/Store.h"
#include "evidence/ui/WrappedLabel.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <exception>

namespace KestrilonNext {

namespace {

const char noSelection[] = "Select a step to read its full guidance.";
const char noExamExamWorkflowWidget[] = "Select an exam. No readiness is inferred.";

}

ExamWorkflowWidget::ExamWorkflowWidget(Store *store, QWidget *parent)
    : QWidget(parent)
    , m_store(store)
{
    setObjectName(QStringLiteral("examWorkflowWorkspace"));
    setLayoutDirection(uiLayoutDirection());

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(wrappedLabel(
        interfaceText("Workflow Navigator — synthetic development only. Saved evidence, declarations, rehearsal and "
                      "recording review remain separate. Navigation never saves, approves, starts, exports or "
                      "certifies an exam."),
        this));

    m_steps = new QTreeWidget(this);
    m_steps->setObjectName(QStringLiteral("workflowSteps"));
    m_steps->setHeaderLabels({interfaceText("Step"), interfaceText("Saved state / counts"), interfaceText("Guidance")});
    // The first two columns start with set widths; the guidance column takes the rest through the
    // stretched last section and wraps long text.
    m_steps->setColumnWidth(0, 185);
    m_steps->setColumnWidth(1, 250);
    m_steps->header()->setStretchLastSection(true);
    m_steps->setWordWrap(true);
    m_steps->setRootIsDecorated(false);
    layout->addWidget(m_steps, 1);

    m_guidance = wrappedLabel(interfaceText(noSelection), this);
    m_guidance->setMinimumHeight(55);
    layout->addWidget(m_guidance);

    m_status = wrappedLabel(QString(), this);
    m_status->setObjectName(QStringLiteral("workflowStatus"));
    layout->addWidget(m_status);

    auto *buttons = new QHBoxLayout;
    auto *refreshButton = new QPushButton(interfaceText("Refresh saved evidence"), this);
    auto *openSelectedButton = new QPushButton(interfaceText("Open selected step"), this);
    openSelectedButton->setObjectName(QStringLiteral("workflowOpenSelected"));
    auto *openNextButton = new QPushButton(interfaceText("Open next action"), this);
    openNextButton->setObjectName(QStringLiteral("workflowOpenNext"));
    buttons->addWidget(refreshButton);
    buttons->addWidget(openSelectedButton);
    buttons->addWidget(openNextButton);
    buttons->addStretch(1);
    layout->addLayout(buttons);

    connect(m_steps, &QTreeWidget::currentItemChanged, this, [this] { showCurrentGuidance(); });
    connect(refreshButton, &QPushButton::clicked, this, [this] { refresh(); });
    connect(openSelectedButton, &QPushButton::clicked, this, [this] { openSelected(); });
    connect(openNextButton, &QPushButton::clicked, this, [this] { openNext(); });

    // Has to come last, since it writes to the tree and the status label. The exam id is still
    // empty at this point, so it shows the request to select an exam and does not touch the store.
    refresh();
}

// Does not compare with the former id: setting the same exam again reads its state anew.
void ExamWorkflowWidget::setExam(const QString &examId)
{
    m_examId = examId;
    refresh();
}

void ExamWorkflowWidget::refresh()
{
    // Rows and next tab are reset before anything can return early, so neither a missing exam nor
    // a failed read leaves the former exam's steps on screen or its next tab in force.
    m_steps->clear();
    m_nextTab = -1;
    if (m_examId.isEmpty()) {
        m_status->setText(interfaceText(noExamExamWorkflowWidget));
        return;
    }
    QJsonObject state;
    try {
        state = m_store->examWorkflowState(m_examId);
    } catch (const std::exception &) {
        // The store's message names a record the operator cannot act on here; the page says
        // where to look instead, and offers no next action.
        m_status->setText(interfaceText("Workflow Unverified / unavailable. Inspect source evidence; no navigation or "
                                        "readiness inferred."));
        return;
    }
    // A state without a "steps" array gives an empty list, not an error.
    for (const QJsonValue &value : state.value(QStringLiteral("steps")).toArray()) {
        const QJsonObject step = value.toObject();
        // Creating the item with the tree as parent appends it as a row and hands its ownership to
        // the tree.
        auto *item = new QTreeWidgetItem(m_steps);
        item->setText(0, trInterfaceText(step.value(QStringLiteral("step")).toString()));
        item->setText(1, translateStatusText(step.value(QStringLiteral("status")).toString()));
        item->setText(2, translateStatusText(step.value(QStringLiteral("detail")).toString()));
        // Stored on column 0, where openSelected looks for it. A step without a numeric tab gets
        // -1, because 0 is a usable tab number.
        item->setData(0, Qt::UserRole, step.value(QStringLiteral("tab")).toInt(-1));
    }
    m_nextTab = state.value(QStringLiteral("next_tab")).toInt(-1);
    // With status A, state B and next action C the label shows "A | B" and, on a second line,
    // "Next: C".
    m_status->setText(interfaceTextArgs("%1 | %2\nNext: %3",
                                        {trInterfaceText(state.value(QStringLiteral("status")).toString()),
                                         trInterfaceText(state.value(QStringLiteral("state")).toString()),
                                         translateStatusText(state.value(QStringLiteral("next_action")).toString())}));
}

// Changes only the status text; rows and next tab stay as they are, and the message remains until
// the next refresh writes over it.
void ExamWorkflowWidget::showDestinationLocked()
{
    m_status->setText(interfaceText("This destination is locked during rehearsal or background analysis. No tab was "
                                    "unlocked and no data was changed."));
}

// Runs whenever the current row changes. The text is put together from the row's own cells, so it
// needs no further read: step, dash and saved state on the first line, guidance on the second.
void ExamWorkflowWidget::showCurrentGuidance()
{
    const QTreeWidgetItem *item = m_steps->currentItem();
    if (!item) {
        m_guidance->setText(interfaceText(noSelection));
        return;
    }
    m_guidance->setText(item->text(0) + QStringLiteral(" — ") + item->text(1) + QLatin1Char('\n') + item->text(2));
}

// Uses the row as it is shown, without reading the store first, and does nothing when no row is
// current.
void ExamWorkflowWidget::openSelected()
{
    const QTreeWidgetItem *item = m_steps->currentItem();
    if (item)
        emit openStep(item->data(0, Qt::UserRole).toInt());
}

void ExamWorkflowWidget::openNext()
{
    // Always on freshly read evidence, never on the rows shown before the click.
    refresh();
    // Tab 0 counts as a destination; only -1 means none. After a failed read nothing is emitted
    // and the status line tells why. Because refresh has already written the status, a message set
    // by a receiver of openStep, such as showDestinationLocked, stays visible.
    if (m_nextTab >= 0)
        emit openStep(m_nextTab);
}

}
