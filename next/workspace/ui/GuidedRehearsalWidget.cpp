/*
 * Runs the operator's side of a guided rehearsal: it shows the frozen prompt, enables the mark
 * that is expected next and passes clicks to the Store. The action and mark buttons go through
 * runAction, which turns a thrown exception into text on the page and has refresh rebuild the page
 * from saved state. refresh keeps the snapshot it showed in m_state, and marks and completion are
 * sent with values from it. m_clock supplies the times of marks; it starts only after the Store
 * has accepted a start and is invalidated by completion, stop or a change of exam.
 */
#include "next/workspace/ui/GuidedRehearsalWidget.h"

#include "evidence/InterfaceLanguage.h"
#include "evidence/InterfaceText.h"
#include "evidence/KestrilonNextError.h"
#include "next/store/Store.h"
#include "evidence/ui/WrappedLabel.h"

#include <QHBoxLayout>
#include <QJsonArray>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <exception>

namespace KestrilonNext {

namespace {

QPushButton *button(const char *name, const char *label, QWidget *parent)
{
    auto *result = new QPushButton(interfaceText(label), parent);
    result->setObjectName(QString::fromLatin1(name));
    return result;
}

QString textGuidedRehearsalWidget(const QJsonObject &object, const char *key)
{
    return object.value(QLatin1String(key)).toString();
}

const char noLedgerRow[] = "Select a ledger row to read its full frozen wording without changing the current prompt.";

}

GuidedRehearsalWidget::GuidedRehearsalWidget(Store *store, QWidget *parent)
    : QWidget(parent)
    , m_store(store)
{
    setObjectName(QStringLiteral("guidedRehearsalWorkspace"));
    setLayoutDirection(uiLayoutDirection());

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(wrappedLabel(
        interfaceText("Guided Rehearsal Only — Frozen wording, explicit operator marks. No device connection, speech "
                      "detection, clinical protocol timing or deception conclusion. No timer advances a question."),
        this));
    m_status = wrappedLabel(QString(), this);
    m_status->setObjectName(QStringLiteral("guidedRunStatus"));
    layout->addWidget(m_status);
    m_elapsed = wrappedLabel(interfaceText("Local rehearsal clock: not started"), this);
    m_elapsed->setObjectName(QStringLiteral("guidedElapsed"));
    layout->addWidget(m_elapsed);
    m_prompt = new QPlainTextEdit(this);
    m_prompt->setObjectName(QStringLiteral("guidedQuestionPrompt"));
    m_prompt->setReadOnly(true);
    m_prompt->setStyleSheet(QStringLiteral("font-size:22px;background:#e5f1ff"));
    layout->addWidget(m_prompt, 1);

    auto *actions = new QHBoxLayout;
    m_start = button("guidedStart", "Start frozen rehearsal", this);
    m_pause = button("guidedPause", "Pause", this);
    m_resume = button("guidedResume", "Resume", this);
    m_complete = button("guidedComplete", "Complete rehearsal", this);
    m_stop = button("guidedStop", "STOP / withdraw consent", this);
    m_stop->setStyleSheet(QStringLiteral("background:#ffd9d9;font-weight:bold"));
    for (QPushButton *action : {m_start, m_pause, m_resume, m_complete, m_stop})
        actions->addWidget(action);
    layout->addLayout(actions);

    auto *marks = new QHBoxLayout;
    // Labels pair with guidedMarkerCodes() by position, from question start at index 0 to answer
    // end at index 3. A change to the order or number of the codes needs the same change here, as
    // labels.at(i) has just four entries.
    const QStringList labels{QStringLiteral("Mark QUESTION START"), QStringLiteral("Mark QUESTION END"),
                             QStringLiteral("Mark ANSWER START"), QStringLiteral("Mark ANSWER END")};
    const QStringList codes = guidedMarkerCodes();
    for (int i = 0; i < codes.size(); ++i) {
        auto *mark = new QPushButton(trInterfaceText(labels.at(i)), this);
        mark->setObjectName(QStringLiteral("guidedMark_") + codes.at(i));
        marks->addWidget(mark);
        m_marks.insert(codes.at(i), mark);
        // The click handler outlives this loop, so it captures its own copy of the code.
        const QString marker = codes.at(i);
        connect(mark, &QPushButton::clicked, this, [this, marker] {
            runAction([this, marker] {
                // Without a valid clock there is no time to attach to a mark. The throw ends in
                // runAction, which shows the message, and the Store is not called.
                if (!m_clock.isValid())
                    throw Error(QStringLiteral("Local clock ownership is unavailable; do not infer timestamps. Stop "
                                               "this rehearsal."));
                // The question id and event count come from m_state, so the Store receives the
                // state the operator saw when clicking and not a newer one.
                m_store->recordGuidedMark(m_examId,
                                          textGuidedRehearsalWidget(m_state.value(QStringLiteral("current_question")).toObject(), "id"),
                                          marker, m_clock.elapsedMs(),
                                          m_state.value(QStringLiteral("event_count")).toInt());
            });
        });
    }
    layout->addLayout(marks);

    m_error = wrappedLabel(QString(), this);
    m_error->setObjectName(QStringLiteral("guidedRunError"));
    layout->addWidget(m_error);
    m_ledger = new QTreeWidget(this);
    m_ledger->setObjectName(QStringLiteral("guidedEventLedger"));
    m_ledger->setRootIsDecorated(false);
    m_ledger->setHeaderLabels({interfaceText("Question"), interfaceText("Frozen wording"),
                               interfaceText("Question start ms"), interfaceText("Question end ms"),
                               interfaceText("Answer start ms"), interfaceText("Answer end ms"),
                               interfaceText("Complete")});
    m_ledger->setColumnWidth(1, 440);
    // Times and wording read in recording order whatever the interface language.
    m_ledger->setLayoutDirection(Qt::LeftToRight);
    layout->addWidget(m_ledger, 1);
    m_ledgerWording = wrappedLabel(interfaceText(noLedgerRow), this);
    m_ledgerWording->setObjectName(QStringLiteral("guidedLedgerWording"));
    layout->addWidget(m_ledgerWording);
    // Qt reads a single & in button text as a shortcut marker, so it is doubled to show as a plain
    // character.
    auto *refreshButton = new QPushButton(interfaceText("Refresh saved snapshot & event ledger").replace(QLatin1Char('&'), QStringLiteral("&&")), this);
    layout->addWidget(refreshButton);

    connect(m_start, &QPushButton::clicked, this, [this] {
        runAction([this] {
            // Start reads a fresh state instead of m_state and goes on only if that is ready with
            // zero events. The clock starts last, so a refused transition leaves no running clock
            // behind.
            const QJsonObject state = m_store->guidedRehearsalState(m_examId);
            if (textGuidedRehearsalWidget(state, "state") != QLatin1String("ready") || state.value(QStringLiteral("event_count")).toInt() != 0)
                throw Error(QStringLiteral("Start requires a fresh locked snapshot with no prior events"));
            m_store->transitionExam(m_examId, QStringLiteral("rehearsal"),
                                    state.value(QStringLiteral("revision")).toVariant().toLongLong());
            m_clock.start();
        });
    });
    connect(m_pause, &QPushButton::clicked, this, [this] {
        runAction([this] {
            // Pause leaves m_clock alone, so this handler does not take the pause out of later
            // mark times. Resume depends on that same clock still being valid.
            const QJsonObject exam = loadExam();
            m_store->transitionExam(m_examId, QStringLiteral("paused"),
                                    exam.value(QStringLiteral("revision")).toVariant().toLongLong());
        });
    });
    connect(m_resume, &QPushButton::clicked, this, [this] {
        runAction([this] {
            if (!m_clock.isValid())
                throw Error(QStringLiteral("Cannot resume without this process's original monotonic clock"));
            const QJsonObject exam = loadExam();
            m_store->transitionExam(m_examId, QStringLiteral("rehearsal"),
                                    exam.value(QStringLiteral("revision")).toVariant().toLongLong());
        });
    });
    connect(m_complete, &QPushButton::clicked, this, [this] {
        runAction([this] {
            // Completion sends the revision last shown, whereas pause, resume and stop load the
            // exam again for theirs. The clock is dropped only once the Store call has returned.
            m_store->completeGuidedRehearsal(m_examId, m_state.value(QStringLiteral("revision")).toVariant().toLongLong());
            m_clock.invalidate();
        });
    });
    connect(m_stop, &QPushButton::clicked, this, [this] {
        runAction([this] {
            // Stop takes its revision from the exam record and needs no rehearsal snapshot, so it
            // does not depend on guidedRehearsalState succeeding. If the transition throws, the
            // clock stays valid.
            const QJsonObject exam = loadExam();
            m_store->transitionExam(m_examId, QStringLiteral("aborted"),
                                    exam.value(QStringLiteral("revision")).toVariant().toLongLong());
            m_clock.invalidate();
        });
    });
    connect(m_ledger, &QTreeWidget::itemSelectionChanged, this, [this] { showLedgerWording(); });
    connect(refreshButton, &QPushButton::clicked, this, [this] { refresh(); });

    m_timer = new QTimer(this);
    m_timer->setInterval(100);
    connect(m_timer, &QTimer::timeout, this, [this] { showElapsed(); });
    m_timer->start();
    refresh();
}

QJsonObject GuidedRehearsalWidget::loadExam()
{
    return m_store->loadRecord(QStringLiteral("exams"), m_examId);
}

// Choosing the same exam again keeps the clock and the error text and just reloads. A different
// exam drops the clock before refresh runs, because the buttons are computed from its validity and
// times of one run must not reach another.
void GuidedRehearsalWidget::setExam(const QString &examId)
{
    if (examId != m_examId) {
        m_clock.invalidate();
        m_elapsed->setText(interfaceText("Local rehearsal clock: not started"));
        m_error->clear();
    }
    m_examId = examId;
    refresh();
}

// After a failure the page is still reloaded, because the saved state may differ from what the
// operator saw, and the message is written after that. runChanged is emitted only on success and
// after the refresh, so listeners find the page up to date.
void GuidedRehearsalWidget::runAction(const std::function<void()> &action)
{
    m_error->clear();
    try {
        action();
    } catch (const std::exception &error) {
        refresh();
        m_error->setText(interfaceTextArgs("Not Executed / Not Saved — %1", {trInterfaceText(QString::fromUtf8(error.what()))}));
        return;
    }
    refresh();
    emit runChanged();
}

// Everything except the status text is emptied or disabled first, so an early return leaves no
// stale prompt and no usable mark. Buttons are then switched on only from what was read.
void GuidedRehearsalWidget::refresh()
{
    m_state = QJsonObject();
    m_ledger->clear();
    m_prompt->clear();
    for (QPushButton *action : {m_start, m_pause, m_resume, m_complete, m_stop})
        action->setEnabled(false);
    for (QPushButton *mark : qAsConst(m_marks))
        mark->setEnabled(false);
    if (m_examId.isEmpty()) {
        m_status->setText(interfaceText("Select an exam. Complete reviews/preparation, then explicitly lock its "
                                        "rehearsal snapshot."));
        return;
    }
    QString examState;
    try {
        examState = textGuidedRehearsalWidget(loadExam(), "state");
    } catch (const std::exception &error) {
        // The exam itself cannot be read: nothing is offered, Stop included.
        m_status->setText(interfaceTextArgs("Guided run Unverified / not ready — %1",
                                            {trInterfaceText(QString::fromUtf8(error.what()))}));
        return;
    }
    // Stop is decided from the exam state alone, with an empty object in place of the snapshot,
    // before the snapshot is read. A throw below therefore does not take it away.
    m_stop->setEnabled(rehearsalButtons(examState, QJsonObject(), m_clock.isValid()).stop);
    try {
        const QJsonObject state = m_store->guidedRehearsalState(m_examId);
        QList<QTreeWidgetItem *> rows;
        for (const QJsonValue &value : state.value(QStringLiteral("progress")).toArray()) {
            const QJsonObject entry = value.toObject();
            QStringList cells{QString::number(entry.value(QStringLiteral("position")).toInt()), textGuidedRehearsalWidget(entry, "text")};
            // The cells must follow the order of the header labels set in the constructor.
            for (const QString &marker : guidedMarkerCodes()) {
                const QJsonValue ms = entry.value(marker);
                // A null or absent marker means that no mark was made, while 0 is a real time and
                // is shown as a number.
                cells << (ms.isNull() || ms.isUndefined() ? interfaceText("Not recorded")
                                                          : QString::number(ms.toVariant().toLongLong()));
            }
            cells << (entry.value(QStringLiteral("complete")).toBool() ? interfaceText("yes") : interfaceText("no"));
            rows << new QTreeWidgetItem(cells);
        }
        m_state = state;
        m_status->setText(rehearsalStatusText(examState, state, m_clock.isValid()));
        m_prompt->setPlainText(rehearsalPromptText(state));
        m_ledger->addTopLevelItems(rows);
        const RehearsalButtons buttons = rehearsalButtons(examState, state, m_clock.isValid());
        m_start->setEnabled(buttons.start);
        m_pause->setEnabled(buttons.pause);
        m_resume->setEnabled(buttons.resume);
        m_complete->setEnabled(buttons.complete);
        // A code that m_marks does not hold leaves all the marks disabled; otherwise exactly one
        // is enabled.
        if (m_marks.contains(buttons.mark))
            m_marks.value(buttons.mark)->setEnabled(true);
    } catch (const std::exception &error) {
        // The throw may come after m_state was assigned, so it is emptied again to keep a
        // half-shown snapshot from feeding later actions.
        m_state = QJsonObject();
        m_prompt->clear();
        m_status->setText(interfaceTextArgs("Guided run Unverified / not ready — %1\nUse Preparation & Rehearsal to "
                                            "lock a reviewed snapshot first. Stop remains available.",
                                            {trInterfaceText(QString::fromUtf8(error.what()))}));
    }
}

// An invalid clock leaves the label as it is, so the last time stays readable after completion or
// stop until setExam changes the exam.
void GuidedRehearsalWidget::showElapsed()
{
    if (m_clock.isValid())
        m_elapsed->setText(rehearsalElapsedText(m_clock.elapsedMs()));
}

// Column 1 holds the whole wording even where the column is too narrow to show it. With no current
// item the hint comes back.
void GuidedRehearsalWidget::showLedgerWording()
{
    const QTreeWidgetItem *item = m_ledger->currentItem();
    m_ledgerWording->setText(item ? interfaceTextArgs("Selected ledger wording (Not the next prompt): %1", {item->text(1)})
                                  : interfaceText(noLedgerRow));
}

}
