#include "classic/window/QuestionMarks.h"

#include "app/ClassicDatabase.h"
#include "classic/window/ClassicWindowState.h"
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
    return QCoreApplication::translate("MainWindow", yes ? " (Yes)" : " (No)", "kestrilon-interface-1");
}

QString minutesSeconds(int seconds)
{
    return QDateTime::fromSecsSinceEpoch(std::max(seconds, 0), Qt::UTC).toString(QStringLiteral("mm:ss"));
}

}

QuestionMarks::QuestionMarks(ClassicWindowState& state, ClassicDatabase* db, Port& port, Clock clock)
    : m_state(state), m_db(db), m_port(port), m_clock(std::move(clock))
{
    if (!m_clock)
        m_clock = [] { return qint64(MonotonicClock::ticks() / 1000000ULL); };
    const qint64 t = now();
    m_questionOnsetTime = m_questionAskedTime = m_answerTime = t;
    m_pending.setRefusalHandler([this](const QString& reason) {
        m_port.markRefused(interfaceText("A question event was not captured for the workflow exam: %1")
                               .arg(trInterfaceText(reason)),
                           QStringLiteral("A question event was not captured for the workflow exam: ") + reason);
    });
}

qint64 QuestionMarks::now() const
{
    return m_clock();
}

bool QuestionMarks::guard() const
{
    return !m_questionIds.isEmpty() && m_questionIds.size() == m_entries.size()
        && m_expectedYes.size() == m_questionIds.size();
}

int QuestionMarks::currentIndex() const
{
    for (int i = 0; i < m_entries.size(); ++i)
        if (m_entries[i].current)
            return i;
    return 0;
}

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
        details.sn = k + 1;
        details.timernext = 0;
        return true;
    }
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
        questionDetails(ids[k], d);
        m_expectedYes.append(d.expected);
        QuestionEntry entry;
        entry.color = d.color;
        entry.type = d.type;
        entry.text = d.text + answerSuffix(d.expected);
        entry.expected = d.expected;
        entry.sn = d.sn;
        entry.timernext = d.timernext;
        entry.current = k == 0;
        m_entries.append(entry);
    }
    return m_entries.isEmpty() ? QString() : m_entries.first().text;
}

void QuestionMarks::clear()
{
    m_questionIds.clear();
    m_expectedYes.clear();
    m_entries.clear();
    m_questionMarks.clear();
    m_answerMarks.clear();
    m_questionPending = false;
    m_askHeld = false;
    m_nextQuestionDelay = -1;
    m_questionScroll = 0;
    m_blinkOrigin = 0;
}

void QuestionMarks::showRecorded(const QVector<QuestionEntry>& entries, const QVector<QuestionMark>& questionMarks,
                                 const QVector<QuestionMark>& answerMarks)
{
    clear();
    // No question ids: the ask-answer operations refuse a recorded list.
    m_entries = entries;
    m_questionMarks = questionMarks;
    m_answerMarks = answerMarks;
}

bool QuestionMarks::storeClassicRow(bool answer, int sample, int questionId, int seconds, int gap, bool yes)
{
    if (!m_db)
        return false;
    ClassicDatabase* db = m_db;
    const int session = m_state.sessionId;
    const auto write = [=] {
        return answer ? db->insertSessionAnswer(session, sample, questionId, yes, seconds)
                      : db->insertSessionQuestion(session, sample, questionId, seconds, gap);
    };
    // A prepared session's row is evidence whose loss halts the session at once.
    if (m_journal)
        return write();
    PendingMarkWrites::Write pending;
    pending.attempt = [write](QString&) {
        return write() ? PendingMarkWrites::Outcome::Stored : PendingMarkWrites::Outcome::Failed;
    };
    pending.storedCount = [=] {
        QVector<int> times, questions, first, second;
        QVector<bool> answers;
        const bool read = answer ? db->sessionAnswers(session, times, questions, answers, first)
                                 : db->sessionQuestions(session, times, questions, first, second);
        if (!read)
            return -1;
        int same = 0;
        for (int k = 0; k < times.size(); ++k)
            same += times[k] == sample && questions[k] == questionId && first[k] == seconds
                    && (answer ? answers[k] == yes : second[k] == gap);
        return same;
    };
    submitWrite(std::move(pending));
    return true;
}

void QuestionMarks::submitWrite(PendingMarkWrites::Write write)
{
    m_pending.submit(std::move(write));
    if (m_pending.count() > 0)
        m_lastRetry = now();
    reportPending();
}

bool QuestionMarks::retryPendingWrites()
{
    if (m_pending.count() == 0)
        return true;
    m_pending.retry();
    m_lastRetry = now();
    reportPending();
    return m_pending.count() == 0;
}

void QuestionMarks::retryPendingWritesIfDue()
{
    // Each try against a locked database costs the GUI thread the connection's own retries.
    if (m_pending.count() > 0 && now() - m_lastRetry >= 1000)
        retryPendingWrites();
}

void QuestionMarks::reportPending()
{
    const int waiting = m_pending.count();
    if (waiting == m_reportedPending)
        return;
    m_reportedPending = waiting;
    m_port.pendingWritesChanged(waiting);
}

QString QuestionMarks::pendingWritesText(int waiting)
{
    return interfaceText("Question marks waiting to be stored: %1. They are tried again until the database takes "
                         "them; keep this window open.")
        .arg(waiting);
}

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

const char deviceAwaySource[] =
    "Not marked: the device was lost at chart row %1 and nothing is recorded until it is back, so a mark now would "
    "be placed after the gap. Ask the question again once the device is back.";

}

QString QuestionMarks::deviceAwayText(qint64 lostRow)
{
    return interfaceTextArgs(deviceAwaySource, {QString::number(lostRow)});
}

bool QuestionMarks::outsideStored(int sample)
{
    const qint64 lostRow = m_port.deviceAwayRow();
    if (lostRow >= 0) {
        m_port.markRefused(deviceAwayText(lostRow),
                           fillPlaceholders(QString::fromUtf8(deviceAwaySource), {QString::number(lostRow)}));
        return true;
    }
    const qint64 limit = m_port.storedRowsLimit();
    if (limit < 0 || sample < limit)
        return false;
    m_port.markRefused(outsideStoredText(limit), QStringLiteral("Not marked: storing stopped at chart row %1").arg(limit));
    return true;
}

void QuestionMarks::recordQuestionOnset()
{
    if (!guard())
        return;
    m_onsetRefused = outsideStored(m_port.currentSampleIndex());
    if (m_onsetRefused)
        return;
    m_questionPending = true;
    m_askHeld = true;
    const qint64 t = now();
    m_questionOnsetTime = t;
    m_secondsSinceAnswer = int((t - m_answerTime) / 1000);
    const int i = currentIndex();
    QuestionDetails d;
    questionDetails(m_questionIds[i], d);
    QuestionMark mark;
    mark.flag = m_expectedYes[i];
    mark.sample = m_port.currentSampleIndex();
    mark.label = d.type + QString::number(d.sn);
    mark.color = d.color;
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
        m_nextQuestionDelay = m_entries[i].timernext != 0 ? m_entries[i].timernext : -1;
        m_questionAskedTick = t;
    }
    const int gap = i > 0 ? m_secondsSinceAnswer : 0;
    const int sample = m_port.currentSampleIndex();
    const bool stored = storeClassicRow(false, sample, m_questionIds[i], askSeconds, gap, false);
    if (!stored && classicRowFailed("Original question marker could not be saved."))
        return;
    persistOperatorEvent(QStringLiteral("question_offset"), i, QString());
    QuestionDetails d;
    questionDetails(m_questionIds[i], d);
    captureAsked(i, t - m_questionOnsetTime, sample, d);
    if (!m_questionMarks.isEmpty()) {
        QuestionMark& last = m_questionMarks.last();
        last.timeText = QString::number(askSeconds);
        last.gapText = minutesSeconds(gap);
    }
    m_port.showAskButton(false);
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

    QuestionDetails d;
    questionDetails(m_questionIds[i], d);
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
        int cell = std::max(1, w / n);
        if (cell < 50)
            cell = std::max(1, w / std::max(1, w / 50 - 1));
        const int visible = w / cell;
        if (next < m_questionScroll)
            m_questionScroll = next;
        else if (next > m_questionScroll)
            m_questionScroll = next - visible + 1;
    } else {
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
    event.operator_marker_time = QString::number(heldMs);
    event.asked_package_no = sample;
    event.marker_package_no = sample;
    event.answered_package_no = 0;
    event.capture_state = q ? QStringLiteral("exact_runtime_marker") : QStringLiteral("partial_capture");
    event.capture_note = !m_state.questionCaptureNote.isEmpty()
        ? m_state.questionCaptureNote
        : QStringLiteral("Ask-button runtime marker captured directly from the protected runtime; package timing is "
                         "exact at operator trigger.");
    WorkflowService* service = m_workflow;
    PendingMarkWrites::Write write;
    write.attempt = [service, event](QString& message) mutable {
        // The service puts the record back as it came when the save fails.
        const WorkflowResult result = service->captureQuestionAsked(event);
        message = result.message;
        return result.ok ? PendingMarkWrites::Outcome::Stored : PendingMarkWrites::Outcome::Failed;
    };
    write.storedCount = [service, event] {
        QVector<ExamQuestionEventRecord> events;
        QVector<QuestionSignalFeatureRecord> features;
        QVector<QuestionAnalyticsRecord> questions;
        QVector<IssueAnalyticsRecord> issues;
        ExamAnalyticsRecord exam;
        if (!service->loadExamAnalytics(event.exam_id, events, features, questions, issues, exam).ok)
            return -1;
        int same = 0;
        for (const ExamQuestionEventRecord& e : qAsConst(events))
            same += e.legacy_session_id == event.legacy_session_id && e.legacy_question_id == event.legacy_question_id
                    && e.sequence_no == event.sequence_no && e.asked_package_no == event.asked_package_no
                    && e.operator_marker_time == event.operator_marker_time && e.asked_at == event.asked_at;
        return same;
    };
    submitWrite(std::move(write));
}

void QuestionMarks::captureAnswered(int index, bool yes, int sample)
{
    if (!m_state.workflowExamLinked || !m_workflow || index >= m_state.workflowQuestions.size())
        return;
    const WorkflowQuestionRef& q = m_state.workflowQuestions[index];
    WorkflowService* service = m_workflow;
    const int examId = m_state.workflowExam.exam_id;
    const QString answer = yes ? QStringLiteral("yes") : QStringLiteral("no");
    PendingMarkWrites::Write write;
    write.attempt = [service, examId, q, answer, sample](QString& message) {
        const WorkflowResult result =
            service->captureQuestionAnswered(examId, q.question_id, q.sequence_no, answer, sample);
        message = result.message;
        if (result.ok)
            return PendingMarkWrites::Outcome::Stored;
        // Its ask was stored before it (in order) or never made: trying again cannot help.
        return result.message == QLatin1String(unmatchedAnswerText) ? PendingMarkWrites::Outcome::Refused
                                                                    : PendingMarkWrites::Outcome::Failed;
    };
    write.storedCount = [service, examId, q, answer, sample] {
        QVector<ExamQuestionEventRecord> events;
        QVector<QuestionSignalFeatureRecord> features;
        QVector<QuestionAnalyticsRecord> questions;
        QVector<IssueAnalyticsRecord> issues;
        ExamAnalyticsRecord exam;
        if (!service->loadExamAnalytics(examId, events, features, questions, issues, exam).ok)
            return -1;
        // The stored package number is empty below 1.
        const int package = sample >= 1 ? sample : 0;
        int same = 0;
        for (const ExamQuestionEventRecord& e : qAsConst(events))
            same += e.question_id == q.question_id && e.sequence_no == q.sequence_no && e.answer_text == answer
                    && e.answered_package_no == package && !e.answered_at.isEmpty();
        return same;
    };
    submitWrite(std::move(write));
}

void QuestionMarks::persistOperatorEvent(const QString& kind, int questionIndex, const QString& answer)
{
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
    if (index < 0 || index >= m_entries.size() || m_questionPending)
        return false;
    for (QuestionEntry& e : m_entries)
        e.current = false;
    m_entries[index].answered = false;
    m_entries[index].current = true;
    m_port.showStatus(m_entries[index].text);
    return true;
}

int QuestionMarks::stripCellWidth(int width, int count)
{
    if (count <= 0)
        return 1;
    int cell = std::max(1, width / count);
    if (cell < 50)
        cell = std::max(1, width / std::max(1, width / 50 - 1));
    return cell;
}

int QuestionMarks::stripVisibleCount(int width, int count)
{
    if (count <= 0)
        return 0;
    return std::min(count, std::max(1, width / stripCellWidth(width, count)));
}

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
    return index >= 0 && index < count ? index : -1;
}

QuestionMarks::Prompt QuestionMarks::prompt(qint64 nowMs)
{
    Prompt p;
    if (m_nextQuestionDelay < 0)
        return p;
    int remaining = int(m_nextQuestionDelay - (nowMs - m_questionAskedTick) / 1000);
    if (remaining > 0) {
        m_blinkOrigin = 0;
    } else {
        remaining = 0;
        if (m_blinkOrigin == 0)
            m_blinkOrigin = nowMs;
        while (nowMs - m_blinkOrigin > 1000)
            m_blinkOrigin += 1000;
        if (nowMs - m_blinkOrigin > 500)
            return p;
    }
    p.visible = true;
    p.remaining = remaining;
    return p;
}
