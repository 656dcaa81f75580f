/*
 * Runs the ask and answer cycle of a question list and turns each step into screen marks, stored
 * rows and events. The order is load, onset, asked, answer: each step leaves times and flags that
 * the next one reads. A mark that falls outside the recording is refused before anything is kept.
 * Classic rows and workflow events go to the mark writer, while operator events go to the journal
 * callback of a prepared session. Whether that callback is set also decides how a failure ends:
 * with it the evidence is halted, without it the session goes on and the user is told.
 */
#include "classic/window/QuestionMarks.h"

#include "app/ClassicDatabase.h"
#include "classic/window/ClassicWindowState.h"
#include "classic/window/MarkWriter.h"
#include "evidence/InterfaceText.h"
#include "platform/MonotonicClock.h"
#include "workflow/service/WorkflowService.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QLocale>

#include <algorithm>

namespace {

// The strip's suffixes are requested like the lane names, so that every language serves them.
QString answerSuffix(bool yes)
{
    // The last argument is the disambiguation text of the translation lookup and is part of the
    // key: change it here alone and the translated suffix is no longer found.
    return QCoreApplication::translate("MainWindow", yes ? " (Yes)" : " (No)", "kestrilon-interface-1");
}

QString minutesSeconds(int seconds)
{
    // Formats a duration as a time of day, in UTC so that no zone offset shifts it: 75 gives
    // 01:15. Negative values show 00:00, and whole hours are dropped, so 3675 also gives 01:15.
    return QDateTime::fromSecsSinceEpoch(std::max(seconds, 0), Qt::UTC).toString(QStringLiteral("mm:ss"));
}

}

QuestionMarks::QuestionMarks(ClassicWindowState& state, ClassicDatabase* db, Port& port, Clock clock)
    : m_state(state), m_db(db), m_port(port), m_clock(std::move(clock))
{
    // Dividing by 1,000,000 gives the milliseconds that the rest of the class counts in; a clock
    // passed in must use the same unit.
    if (!m_clock)
        m_clock = [] { return qint64(MonotonicClock::ticks() / 1000000ULL); };
    const qint64 t = now();
    // All three start at the present time, so an interval measured before the first question or
    // answer counts from construction and not from the clock's zero.
    m_questionOnsetTime = m_questionAskedTime = m_answerTime = t;
}

void QuestionMarks::setMarkWriter(MarkWriter* writer)
{
    m_writer = writer;
    if (!writer)
        return;
    // This and the callbacks below capture the object itself, so the writer must not call them
    // once it has been destroyed.
    writer->setListener([this](int waiting) { m_port.pendingWritesChanged(waiting); });
    // A leftover file set aside, or marks of it refused: said, as a refusal is.
    writer->setNoticeListener([this](const QString& shown, const QString& logged) { m_port.markRefused(shown, logged); });
    writer->setRefusalListener([this](const QString& reason) {
        m_port.markRefused(interfaceText("A question event was not captured for the workflow exam: %1")
                               .arg(trInterfaceText(reason)),
                           QStringLiteral("A question event was not captured for the workflow exam: ") + reason);
    });
    writer->setMarkRefusalListener([this](const PendingMark& mark, const QString& reason) { markRefusedForGood(mark, reason); });
}

// Receives marks the writer has given up on, possibly long after the click. Workflow events go to
// rowRefused; question and answer rows either halt the running prepared session or are reported
// with their session number.
void QuestionMarks::markRefusedForGood(const PendingMark& mark, const QString& reason)
{
    // A classic mark is refused only when no retry can store it (no id is left for its row).
    const bool classicRow = mark.kind == PendingMark::Kind::Question || mark.kind == PendingMark::Kind::Answer;
    if (!mark.isPreparedRow() && !classicRow) {
        m_port.rowRefused(mark, reason);
        return;
    }
    const char* text = classicRow ? (mark.isAnswerRow() ? "Answer marker could not be saved."
                                                        : "Question marker could not be saved.")
                                  : (mark.isAnswerRow() ? "Original answer marker could not be saved."
                                                        : "Original question marker could not be saved.");
    // The running prepared session's evidence halts; a session an earlier run left is over, and
    // the examiner learns which of its marks the database refused.
    if (!classicRow && m_journal && mark.sessionId == m_state.sessionId && m_state.sessionActive) {
        m_port.haltOnEvidenceFailure(interfaceText(text));
        return;
    }
    // The first text is translated for the screen, and the second keeps the source wording for the
    // log.
    m_port.markRefused(interfaceText(text) + QLatin1Char(' ') + trInterfaceText(reason),
                       QStringLiteral("Session %1: ").arg(mark.sessionId) + QLatin1String(text) + QLatin1Char(' ')
                           + reason);
}

int QuestionMarks::pendingWriteCount() const
{
    return m_writer ? m_writer->waiting() : 0;
}

qint64 QuestionMarks::now() const
{
    return m_clock();
}

// The lists are read by one shared index, so they must be equally long. A recorded list has
// entries but no ids and therefore fails here, which turns the ask and answer steps into no-ops.
bool QuestionMarks::guard() const
{
    return !m_questionIds.isEmpty() && m_questionIds.size() == m_entries.size()
        && m_expectedYes.size() == m_questionIds.size() && m_details.size() == m_questionIds.size();
}

// Falls back to 0 when no entry is current, as after the last answer. Callers index the lists with
// the result, so guard must have passed first.
int QuestionMarks::currentIndex() const
{
    for (int i = 0; i < m_entries.size(); ++i)
        if (m_entries[i].current)
            return i;
    return 0;
}

// A prepared session takes its wording from the frozen mapping in the receipt, not from the
// database, so later edits to a question do not change it. The database is used only when there is
// no receipt.
bool QuestionMarks::questionDetails(int questionId, QuestionDetails& details)
{
    details = QuestionDetails();
    const QJsonObject source =
        m_state.reviewMode ? m_state.reviewJson.value(QStringLiteral("receipt")).toObject() : m_state.preparedReceipt;
    if (source.isEmpty()) {
        if (!m_db)
            return false;
        bool badflag = false;
        const bool found = m_db->question(questionId, details.text, badflag, details.color, details.type, details.sn,
                                          details.timernext);
        // The database's flag is used as the expected answer, where true means yes.
        details.expected = badflag;
        return found;
    }
    const QJsonArray mapping =
        source.value(QStringLiteral("transfer")).toObject().value(QStringLiteral("mapping")).toArray();
    for (int k = 0; k < mapping.size(); ++k) {
        const QJsonObject element = mapping.at(k).toObject();
        if (element.value(QStringLiteral("legacy_question_id")).toInt() != questionId)
            continue;
        details.text = element.value(QStringLiteral("text")).toString();
        details.expected = element.value(QStringLiteral("expected_yes")).toBool(false);
        details.color = element.value(QStringLiteral("color")).toString();
        details.type = element.value(QStringLiteral("legacy_type")).toString();
        // Numbered by position in the mapping: the third element becomes 3. The zero delay set
        // next means that no countdown follows the question.
        details.sn = k + 1;
        details.timernext = 0;
        return true;
    }
    // An id absent from the mapping gets visible placeholder details instead of a database lookup,
    // so unverified wording does not pass as the frozen text.
    details.text = QStringLiteral("Unverified prepared question");
    details.expected = false;
    details.color = QStringLiteral("gray");
    details.type = QStringLiteral("?");
    details.sn = 0;
    details.timernext = 0;
    return false;
}

QString QuestionMarks::load(const QVector<int>& ids)
{
    clear();
    m_questionIds = ids;
    for (int k = 0; k < ids.size(); ++k) {
        QuestionDetails d;
        // The result is not tested: an entry is appended even for an unknown question, because
        // skipping one would leave the lists unequal and make guard refuse the whole list.
        questionDetails(ids[k], d);
        m_details.append(d);
        m_expectedYes.append(d.expected);
        QuestionEntry entry;
        entry.color = d.color;
        entry.type = d.type;
        entry.text = d.text + answerSuffix(d.expected);
        entry.expected = d.expected;
        entry.sn = d.sn;
        entry.timernext = d.timernext;
        // Just the first entry starts as current, and recordQuestionOnset takes up that one.
        entry.current = k == 0;
        m_entries.append(entry);
    }
    return m_entries.isEmpty() ? QString() : m_entries.first().text;
}

void QuestionMarks::clear()
{
    m_questionIds.clear();
    m_expectedYes.clear();
    m_details.clear();
    m_entries.clear();
    m_questionMarks.clear();
    m_answerMarks.clear();
    m_questionPending = false;
    m_askHeld = false;
    // A negative delay turns the countdown prompt off, and a blink origin of 0 means that no
    // blinking has begun.
    m_nextQuestionDelay = -1;
    m_questionScroll = 0;
    m_blinkOrigin = 0;
}

void QuestionMarks::showRecorded(const QVector<QuestionEntry>& entries, const QVector<QuestionMark>& questionMarks,
                                 const QVector<QuestionMark>& answerMarks)
{
    // Clearing first also empties the question ids, which is what keeps guard false for this list.
    clear();
    // No question ids: the ask-answer operations refuse a recorded list.
    m_entries = entries;
    m_questionMarks = questionMarks;
    m_answerMarks = answerMarks;
}

// True means that the row was written or that the writer took it, not that it is stored already. A
// later refusal arrives through markRefusedForGood.
bool QuestionMarks::storeClassicRow(bool answer, int sample, int questionId, int seconds, int gap, bool yes)
{
    // A prepared session's row is evidence: kept and stored by the writer like any mark (a busy
    // database only delays it), and the session halts once the database refuses it for good.
    // Without a writer it is written here, and a failure halts at once.
    if (m_journal && !m_writer) {
        if (!m_db)
            return false;
        return answer ? m_db->insertSessionAnswer(m_state.sessionId, sample, questionId, yes, seconds)
                      : m_db->insertSessionQuestion(m_state.sessionId, sample, questionId, seconds, gap);
    }
    PendingMark mark;
    if (m_journal)
        mark.kind = answer ? PendingMark::Kind::PreparedAnswer : PendingMark::Kind::PreparedQuestion;
    else
        mark.kind = answer ? PendingMark::Kind::Answer : PendingMark::Kind::Question;
    mark.sessionId = m_state.sessionId;
    mark.sample = sample;
    mark.questionId = questionId;
    mark.seconds = seconds;
    // Zeroed for an answer, as the yes flag below is for a question, so a mark carries no value
    // that belongs to the other kind.
    mark.gap = answer ? 0 : gap;
    mark.yes = answer && yes;
    return submit(mark);
}

bool QuestionMarks::submit(PendingMark& mark)
{
    // Without a writer or a valid session row nothing is queued, and false lets the caller report
    // the mark as unsaved.
    if (!m_writer || mark.sessionId < 1)
        return false;
    m_writer->submit(mark);
    return true;
}

QString QuestionMarks::pendingWritesText(int waiting, int marks)
{
    // A negative mark count means that no breakdown is given. With 5 waiting and 3 marks both
    // numbers are shown; with 5 and 5 the shorter text is enough.
    if (marks >= 0 && marks != waiting)
        return interfaceText("Writes waiting to be stored: %1, %2 of them question marks or answers. They are tried "
                             "again until the database takes them; keep this window open.")
            .arg(waiting)
            .arg(marks);
    return interfaceText("Question marks waiting to be stored: %1. They are tried again until the database takes "
                         "them; keep this window open.")
        .arg(waiting);
}

// True tells the caller to stop at once because the evidence was halted; false lets it finish the
// step and show the failure afterwards.
bool QuestionMarks::classicRowFailed(const char* text)
{
    // A prepared session's mark is evidence: it halts. A classic session goes on, but the
    // examiner learns that this mark is only on the screen.
    if (m_journal) {
        m_port.haltOnEvidenceFailure(interfaceText(text));
        return true;
    }
    return false;
}

QString QuestionMarks::outsideStoredText(qint64 stopRow)
{
    return interfaceText("Not marked: storing stopped at chart row %1 after the recorder failed, and a mark here would "
                         "lie outside the stored recording. Stop the recording and keep all session files.")
        .arg(stopRow);
}

namespace {

// Kept as one constant so that the translated message and the logged source text cannot drift
// apart.
const char deviceAwaySource[] =
    "Not marked: the device was lost at chart row %1 and nothing is recorded until it is back, so a mark now would "
    "be placed after the gap. Ask the question again once the device is back.";

}

QString QuestionMarks::deviceAwayText(qint64 lostRow)
{
    return interfaceTextArgs(deviceAwaySource, {QString::number(lostRow)});
}

// Also reports the refusal itself, so callers just undo their own state when it returns true. A
// lost device is tested first because its message differs: the question can be asked again later.
bool QuestionMarks::outsideStored(int sample)
{
    const qint64 lostRow = m_port.deviceAwayRow();
    if (lostRow >= 0) {
        m_port.markRefused(deviceAwayText(lostRow),
                           fillPlaceholders(QString::fromUtf8(deviceAwaySource), {QString::number(lostRow)}));
        return true;
    }
    const qint64 limit = m_port.storedRowsLimit();
    // A negative limit means that storing has not stopped. The limit is the first row not stored:
    // with 500, a mark at 499 is accepted and one at 500 is refused.
    if (limit < 0 || sample < limit)
        return false;
    m_port.markRefused(outsideStoredText(limit), QStringLiteral("Not marked: storing stopped at chart row %1").arg(limit));
    return true;
}

void QuestionMarks::recordQuestionOnset()
{
    if (!guard())
        return;
    // Remembered for recordQuestionAsked, which then ignores the end of this question instead of
    // storing an end without a beginning.
    m_onsetRefused = outsideStored(m_port.currentSampleIndex());
    if (m_onsetRefused)
        return;
    m_questionPending = true;
    m_askHeld = true;
    const qint64 t = now();
    m_questionOnsetTime = t;
    // Measured at the onset, so the time spent asking is left out: an answer at 10,000 ms and an
    // onset at 17,900 ms give 7. It is stored later as the gap.
    m_secondsSinceAnswer = int((t - m_answerTime) / 1000);
    const int i = currentIndex();
    const QuestionDetails& d = m_details[i];
    QuestionMark mark;
    mark.flag = m_expectedYes[i];
    mark.sample = m_port.currentSampleIndex();
    mark.label = d.type + QString::number(d.sn);
    mark.color = d.color;
    // Provisional: recordQuestionAsked finds this mark as the last in the list and fills in the
    // real time and gap.
    mark.timeText = QStringLiteral("0");
    mark.questionIndex = i;
    persistOperatorEvent(QStringLiteral("question_onset"), i, QString());
    m_questionMarks.append(mark);
    m_port.showStatus(d.text);
}

void QuestionMarks::recordQuestionAsked()
{
    if (!guard())
        return;
    // The refusal was already shown at the onset, so the flag is cleared without a second message.
    if (m_onsetRefused) {
        m_onsetRefused = false;
        return;
    }
    if (outsideStored(m_port.currentSampleIndex())) {
        // The onset's mark goes with the question that was never asked within the recording.
        if (m_askHeld && !m_questionMarks.isEmpty())
            m_questionMarks.removeLast();
        m_askHeld = false;
        m_questionPending = false;
        m_port.showAskButton(true);
        return;
    }
    m_askHeld = false;
    const qint64 t = now();
    // Whole seconds, rounded down, go into the row: a question held for 2600 ms stores 2, while
    // the workflow event below receives the full 2600.
    const int askSeconds = int((t - m_questionOnsetTime) / 1000);
    int i = 0;
    bool found = false;
    for (int k = 0; k < m_entries.size(); ++k) {
        if (m_entries[k].current) {
            i = k;
            found = true;
            break;
        }
    }
    if (found) {
        // A stored delay of 0 means that no next question is scheduled, so it becomes -1, which
        // prompt reads as off.
        m_nextQuestionDelay = m_entries[i].timernext != 0 ? m_entries[i].timernext : -1;
        m_questionAskedTick = t;
    }
    // Decided by position in the list: the entry at index 0 stores no gap, whatever time has
    // passed since the last answer.
    const int gap = i > 0 ? m_secondsSinceAnswer : 0;
    const int sample = m_port.currentSampleIndex();
    const bool stored = storeClassicRow(false, sample, m_questionIds[i], askSeconds, gap, false);
    // After a halt the step ends before any operator or workflow event is added, so those do not
    // claim a question whose row failed.
    if (!stored && classicRowFailed("Original question marker could not be saved."))
        return;
    persistOperatorEvent(QStringLiteral("question_offset"), i, QString());
    const QuestionDetails& d = m_details[i];
    captureAsked(i, t - m_questionOnsetTime, sample, d);
    if (!m_questionMarks.isEmpty()) {
        QuestionMark& last = m_questionMarks.last();
        last.timeText = QString::number(askSeconds);
        last.gapText = minutesSeconds(gap);
    }
    m_port.showAskButton(false);
    // The start of the answer time that markAnswer measures. The question stays pending until
    // then, so chooseEntry refuses a change of question.
    m_questionAskedTime = t;
    if (!stored)
        m_port.showStatus(interfaceText("Original question marker could not be saved."));
}

void QuestionMarks::markAnswer(bool yes)
{
    if (!guard())
        return;
    if (outsideStored(m_port.currentSampleIndex())) {
        // The question stays unanswered; the examiner is not held in a cycle that cannot end.
        m_questionPending = false;
        m_port.showAskButton(true);
        return;
    }
    const qint64 t = now();
    // Taken at the click, so the next question's gap does not grow with the storing that follows.
    m_answerTime = t;
    m_questionPending = false;
    const int answerSeconds = int((t - m_questionAskedTime) / 1000);
    const int i = currentIndex();
    const int sample = m_port.currentSampleIndex();
    const bool stored = storeClassicRow(true, sample, m_questionIds[i], answerSeconds, 0, yes);
    if (!stored && classicRowFailed("Original answer marker could not be saved."))
        return;
    persistOperatorEvent(QStringLiteral("answer_selected"), i, yes ? QStringLiteral("yes") : QStringLiteral("no"));
    captureAnswered(i, yes, sample);
    m_port.showAskButton(true);

    const QuestionDetails& d = m_details[i];
    QuestionMark mark;
    mark.flag = yes;
    mark.sample = sample;
    mark.label = d.type + QString::number(d.sn);
    mark.color = d.color;
    mark.timeText = QString::number(answerSeconds);
    mark.questionIndex = i;
    m_answerMarks.append(mark);

    m_entries[i].answered = true;
    m_entries[i].current = false;
    const int n = m_entries.size();
    int next = -1;
    // Starts after the present entry and wraps round: with 5 entries and index 3 it tries 4, 0, 1,
    // 2 and then 3, which was just marked answered. Unanswered questions that were passed over are
    // therefore found again.
    for (int k = 1; k <= n; ++k) {
        const int j = (i + k) % n;
        if (!m_entries[j].answered) {
            next = j;
            break;
        }
    }
    if (next >= 0) {
        m_entries[next].current = true;
        m_port.showStatus(m_entries[next].text);
        const int w = m_port.stripWidth();
        // The same width rule as in stripCellWidth; the two must change together or the scrolling
        // no longer fits the drawn cells.
        int cell = std::max(1, w / n);
        if (cell < 50)
            cell = std::max(1, w / std::max(1, w / 50 - 1));
        const int visible = w / cell;
        if (next < m_questionScroll)
            m_questionScroll = next;
        else if (next > m_questionScroll)
            m_questionScroll = next - visible + 1;
    } else {
        // Turns the prompt off, since no question is left to count down to.
        m_nextQuestionDelay = -1;
        m_port.allAnswered();
    }
    // Shown last, so that the next question's text does not hide it.
    if (!stored)
        m_port.showStatus(interfaceText("Original answer marker could not be saved."));
}

void QuestionMarks::captureAsked(int index, qint64 heldMs, int sample, const QuestionDetails& details)
{
    if (!m_state.workflowExamLinked || !m_workflow)
        return;
    // Null when the workflow list is shorter than the question list. The event is still sent, with
    // question id 0, the list position as its sequence number and the state partial_capture.
    const WorkflowQuestionRef* q =
        index < m_state.workflowQuestions.size() ? &m_state.workflowQuestions[index] : nullptr;
    ExamQuestionEventRecord event;
    event.exam_id = m_state.workflowExam.exam_id;
    event.legacy_session_id = m_state.sessionId;
    event.chart_id = 0;
    event.question_id = q ? q->question_id : 0;
    event.legacy_question_id = m_questionIds[index];
    event.sequence_no = q ? q->sequence_no : index + 1;
    event.issue_id = m_state.workflowExam.issue_id;
    event.question_type = q ? q->question_type : details.type;
    event.actual_wording_used = details.text;
    // A stored record: digits and separators as written, whatever the examiner's locale.
    event.asked_at = QLocale::c().toString(QDateTime::currentDateTime(), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    // Despite its name this holds the length of the asking in milliseconds, as text, and not a
    // time of day.
    event.operator_marker_time = QString::number(heldMs);
    event.asked_package_no = sample;
    event.marker_package_no = sample;
    event.answered_package_no = 0;
    event.capture_state = q ? QStringLiteral("exact_runtime_marker") : QStringLiteral("partial_capture");
    event.capture_note = !m_state.questionCaptureNote.isEmpty()
        ? m_state.questionCaptureNote
        : QStringLiteral("Ask-button runtime marker captured directly from the protected runtime; package timing is "
                         "exact at operator trigger.");
    PendingMark mark;
    mark.kind = PendingMark::Kind::AskEvent;
    mark.sessionId = m_state.sessionId;
    mark.event = event;
    mark.performedBy = m_performer;
    submit(mark);
}

void QuestionMarks::captureAnswered(int index, bool yes, int sample)
{
    // Unlike the asked event, an answer without a matching workflow question is not sent at all.
    if (!m_state.workflowExamLinked || !m_workflow || index >= m_state.workflowQuestions.size())
        return;
    const WorkflowQuestionRef& q = m_state.workflowQuestions[index];
    PendingMark mark;
    mark.kind = PendingMark::Kind::AnswerEvent;
    mark.sessionId = m_state.sessionId;
    mark.event.exam_id = m_state.workflowExam.exam_id;
    mark.event.question_id = q.question_id;
    mark.event.sequence_no = q.sequence_no;
    mark.event.answer_text = yes ? QStringLiteral("yes") : QStringLiteral("no");
    mark.event.answered_package_no = sample;
    // The time of the click, whenever the database takes it.
    mark.event.answered_at = QLocale::c().toString(QDateTime::currentDateTime(), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    mark.performedBy = m_performer;
    submit(mark);
}

void QuestionMarks::persistOperatorEvent(const QString& kind, int questionIndex, const QString& answer)
{
    // Does nothing in a classic session, in review, or once the evidence is halted, so a first
    // failure is not followed by further appends or messages.
    if (!m_journal || m_state.evidenceHalted || m_state.reviewMode)
        return;
    try {
        m_journal(kind, questionIndex, m_port.currentSampleIndex(),
                  m_state.sessionElapsed.isValid() ? m_state.sessionElapsed.elapsed() : 0, answer);
    } catch (...) {
        m_port.haltOnEvidenceFailure(
            interfaceText("Operator-event persistence failed. Keep all partial files; no completion is certified."));
    }
}

bool QuestionMarks::chooseEntry(int index)
{
    // A change is refused between onset and answer; otherwise the answer would be stored for a
    // different question than the one asked.
    if (index < 0 || index >= m_entries.size() || m_questionPending)
        return false;
    for (QuestionEntry& e : m_entries)
        e.current = false;
    // Reopens an entry that was already answered, so it can be asked again; the marks of its
    // earlier round stay.
    m_entries[index].answered = false;
    m_entries[index].current = true;
    m_port.showStatus(m_entries[index].text);
    return true;
}

int QuestionMarks::stripCellWidth(int width, int count)
{
    if (count <= 0)
        return 1;
    // Shares the width equally until cells would be narrower than 50, then shows fewer and wider
    // ones. At width 600, 4 questions get 150 each; 20 would get 30, so the width is divided by
    // 600 / 50 - 1 = 11 and gives 54.
    int cell = std::max(1, width / count);
    if (cell < 50)
        cell = std::max(1, width / std::max(1, width / 50 - 1));
    return cell;
}

int QuestionMarks::stripVisibleCount(int width, int count)
{
    if (count <= 0)
        return 0;
    // With width 600 and 20 questions the cells are 54 wide and 11 fit; a short list is limited to
    // its own count.
    return std::min(count, std::max(1, width / stripCellWidth(width, count)));
}

// Turns a click into a list index, or -1 for no entry. With cells of 54 and a scroll of 3, x = 120
// falls in visible cell 2 and gives 5.
int QuestionMarks::stripIndexAt(int x, int width, int count, int scroll)
{
    if (count <= 0 || width <= 0)
        return -1;
    int cell = width / count;
    if (cell < 50)
        cell = width / std::max(width / 50 - 1, 1);
    if (cell <= 0)
        return -1;
    if (x < 0)
        return -1;
    const int index = x / cell + scroll;
    // The range test also covers pixels left over by the division: width 603 with 4 questions
    // gives cells of 150, and x = 601 would otherwise give the nonexistent index 4.
    return index >= 0 && index < count ? index : -1;
}

// Meant to be called repeatedly, since the blink phase is kept between calls. The time passed in
// must come from the same clock as now(), because it is compared with the moment of asking.
QuestionMarks::Prompt QuestionMarks::prompt(qint64 nowMs)
{
    Prompt p;
    if (m_nextQuestionDelay < 0)
        return p;
    // Counts down in whole seconds: a delay of 20 after a question at 100,000 ms leaves 8 at
    // 112,500 ms.
    int remaining = int(m_nextQuestionDelay - (nowMs - m_questionAskedTick) / 1000);
    if (remaining > 0) {
        m_blinkOrigin = 0;
    } else {
        remaining = 0;
        if (m_blinkOrigin == 0)
            m_blinkOrigin = nowMs;
        // Moves the origin on in whole seconds, so the phase holds even when calls are late. From
        // 130,000 to a call at 132,700 it reaches 132,000; the remaining 700 is over 500, so the
        // prompt is hidden for that half of the second.
        while (nowMs - m_blinkOrigin > 1000)
            m_blinkOrigin += 1000;
        if (nowMs - m_blinkOrigin > 500)
            return p;
    }
    p.visible = true;
    p.remaining = remaining;
    return p;
}
