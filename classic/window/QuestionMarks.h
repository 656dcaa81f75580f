#pragma once


#include <QString>
#include <QVector>

#include <functional>

class ClassicDatabase;
class MarkWriter;
struct PendingMark;
class WorkflowService;
struct ClassicWindowState;

// One question of the strip, in the order of the loaded set.
struct QuestionEntry {
    QString color;
    QString type;
    QString text; // the question followed by " (Yes)" or " (No)"
    bool expected = false;
    int sn = 0;
    int timernext = 0; // seconds to wait before the next question, 0 for none
    bool answered = false;
    bool current = false;
};

// One mark on the chart: a question onset or an answer.
struct QuestionMark {
    bool flag = false; // question: the expected answer; answer: the answer (true = yes)
    int sample = 0;    // sample index when the mark was taken
    QString label;     // type followed by sn ("R3")
    QString color;
    QString timeText;  // question: seconds the ask button was held; answer: seconds to answer
    QString gapText;   // question: time since the previous answer as "mm:ss"
    int questionIndex = 0;
};

// The details of one question as the session start and the marks read them.
struct QuestionDetails {
    QString text;
    bool expected = false;
    QString color;
    QString type;
    int sn = 0;
    int timernext = 0;
};

// The ask-answer cycle of a live session: the question list and its strip entries, the marks the
// chart overlay draws, the classic "sessionquestions"/"sessionanswers" rows, the linked workflow
// exam's question events and, in a prepared session, the operator-event journal. Runs on the GUI
// thread; asks the window for what it shows through the Port. A mark's row and time are taken at
// the click; its classic row and question events go to the MarkWriter, which keeps them in the
// session's pending-marks file and stores them off this thread, so no click waits on the database.
class QuestionMarks {
public:
    class Port {
    public:
        virtual ~Port() = default;
        // Length of the session's first chart series: the sample index a mark carries.
        virtual int currentSampleIndex() = 0;
        // The status bar, without a timeout.
        virtual void showStatus(const QString& text) = 0;
        // Ask button shown and yes/no hidden (true), or the other way round.
        virtual void showAskButton(bool askShown) = 0;
        // Every entry answered: the ask button disabled, the "New" prompt hidden.
        virtual void allAnswered() = 0;
        // Width of the question strip view.
        virtual int stripWidth() = 0;
        // A prepared session's evidence could not be written; the window halts and stops.
        virtual void haltOnEvidenceFailure(const QString& message) = 0;
        // The chart row at which the recording's writer stopped storing, -1 while it stores: a
        // mark at or after it would lie outside the stored recording and is refused.
        virtual qint64 storedRowsLimit() { return -1; }
        // How many of the cycle's database writes wait to be stored (0 once all are).
        virtual void pendingWritesChanged(int waiting) { (void)waiting; }
        // The chart row at which the recording's device was lost while it is away, -1 while it
        // records: nothing is stored until it is back, so a mark now would be placed after the
        // gap and is refused.
        virtual qint64 deviceAwayRow() { return -1; }
        // A mark refused or not captured: 'shown' stays in sight until the examiner has seen it
        // (later texts of the same call must not hide it); 'logged' is its English form.
        virtual void markRefused(const QString& shown, const QString& logged)
        {
            (void)logged;
            showStatus(shown);
        }
        // Another row of the session's writer (an outage, a gap, the raw packets) that the
        // database refused for good.
        virtual void rowRefused(const PendingMark& mark, const QString& reason)
        {
            (void)mark;
            (void)reason;
        }
    };

    // Appends one operator event to the prepared session's journal; throws on failure.
    using Journal = std::function<void(const QString& kind, int questionIndex, qint64 displayPosition,
                                       qint64 elapsedMs, const QString& answer)>;
    // Monotonic milliseconds.
    using Clock = std::function<qint64()>;

    QuestionMarks(ClassicWindowState& state, ClassicDatabase* db, Port& port, Clock clock = Clock());

    // The question lookup of the session start and the marks: the classic "questions" row, or the
    // prepared mapping of the running or reviewed prepared session. False for a prepared question
    // the mapping lacks ("Unverified prepared question").
    bool questionDetails(int questionId, QuestionDetails& details);

    // Loads the set's questions in order (the session start); the first entry becomes current.
    // Answers the first entry's text, empty when the list is empty.
    QString load(const QVector<int>& ids);
    // Empties the list and the marks (the chart reset).
    void clear();
    // A reviewed session's strip and marks, for the chart overlay; nothing can be asked of them.
    void showRecorded(const QVector<QuestionEntry>& entries, const QVector<QuestionMark>& questionMarks,
                      const QVector<QuestionMark>& answerMarks);

    // The cycle: ask button pressed and released, then an answer. Once the writer has stopped
    // storing, or while the device is away, a mark that would lie past the last stored row is
    // refused with a message: an onset or ask leaves the question unasked, an answer ends the
    // cycle with the question unanswered.
    void recordQuestionOnset();
    void recordQuestionAsked();
    void markAnswer(bool yes);

    // The workflow exam's question events are captured while the session is linked to an exam.
    void setWorkflowService(WorkflowService* service) { m_workflow = service; }
    // Whom the exam's audit rows name for the captured events (the examiner who started it).
    void setWorkflowPerformer(const QString& name) { m_performer = name; }

    // The writer of the classic rows (a prepared session's too) and of the workflow exam's
    // question events; without one a classic session's are not stored (and said so), a prepared
    // session's are written at once.
    void setMarkWriter(MarkWriter* writer);
    MarkWriter* markWriter() const { return m_writer; }
    // Marks handed to the writer and not yet stored.
    int pendingWriteCount() const;
    // What the window shows while writes wait; 'marks' of them question marks or answers (all of
    // them when below 0), the others the session's rows around them or an exam's completion.
    static QString pendingWritesText(int waiting, int marks = -1);
    // The refusal of an answer that found no stored ask event to complete.
    static constexpr const char* unmatchedAnswerText = "No open question ask event matched this answer.";

    // A prepared session's journal; empty for a classic one.
    void setJournal(Journal journal) { m_journal = std::move(journal); }
    bool hasJournal() const { return bool(m_journal); }
    // The operator-event persistence of a prepared session (also used by the pause).
    void persistOperatorEvent(const QString& kind, int questionIndex, const QString& answer);

    // The strip: a click on entry 'index' makes it the question to ask next (ignored while a
    // question awaits its answer). True when it changed.
    bool chooseEntry(int index);
    int currentIndex() const;

    // The strip's cell width for 'count' entries in 'width' pixels, and how many are visible.
    static int stripCellWidth(int width, int count);
    static int stripVisibleCount(int width, int count);
    // The entry under x in a strip whose first shown entry is 'scroll'; -1 for none.
    static int stripIndexAt(int x, int width, int count, int scroll);

    // The "Ask the Next Question in N Seconds" prompt at 'nowMs': shown or hidden, and N.
    struct Prompt {
        bool visible = false;
        int remaining = 0;
    };
    Prompt prompt(qint64 nowMs);

    const QVector<int>& questionIds() const { return m_questionIds; }
    const QVector<bool>& expectedYes() const { return m_expectedYes; }
    QVector<QuestionEntry>& entries() { return m_entries; }
    const QVector<QuestionEntry>& entries() const { return m_entries; }
    QVector<QuestionMark>& questionMarks() { return m_questionMarks; }
    QVector<QuestionMark>& answerMarks() { return m_answerMarks; }
    const QVector<QuestionMark>& questionMarks() const { return m_questionMarks; }
    const QVector<QuestionMark>& answerMarks() const { return m_answerMarks; }
    bool questionPending() const { return m_questionPending; }
    // The refusal shown for a mark at or after 'stopRow'.
    static QString outsideStoredText(qint64 stopRow);
    // The refusal shown for a mark while the device lost at 'lostRow' is away.
    static QString deviceAwayText(qint64 lostRow);
    bool askHeld() const { return m_askHeld; }
    int nextQuestionDelay() const { return m_nextQuestionDelay; }
    int questionScroll() const { return m_questionScroll; }
    void setQuestionScroll(int scroll) { m_questionScroll = scroll; }
    int secondsSinceAnswer() const { return m_secondsSinceAnswer; }
    // For tests that build uneven lists.
    QVector<int>& mutableQuestionIds() { return m_questionIds; }

private:
    bool guard() const;
    // True (and says so) when a mark at 'sample' would lie outside the stored recording: past
    // the writer's stop, or in the gap of a device that is away.
    bool outsideStored(int sample);
    qint64 now() const;
    // The classic row of a mark; false when it could not be written (a prepared session's row,
    // written at once), while a session without journal queues a refused one.
    bool storeClassicRow(bool answer, int sample, int questionId, int seconds, int secondsOrGap, bool yes);
    // A classic row that failed: a prepared session halts, a classic one goes on and says so.
    bool classicRowFailed(const char* text);
    // The writer's word that the database refused a mark for good.
    void markRefusedForGood(const PendingMark& mark, const QString& reason);
    // The linked workflow exam's ask and answer events, through the waiting writes.
    void captureAsked(int index, qint64 heldMs, int sample, const QuestionDetails& details);
    void captureAnswered(int index, bool yes, int sample);
    bool submit(PendingMark& mark);

    ClassicWindowState& m_state;
    ClassicDatabase* m_db;
    WorkflowService* m_workflow = nullptr;
    Port& m_port;
    Clock m_clock;
    Journal m_journal;

    QVector<int> m_questionIds;
    QVector<bool> m_expectedYes;
    QVector<QuestionEntry> m_entries;
    QVector<QuestionMark> m_questionMarks;
    QVector<QuestionMark> m_answerMarks;
    qint64 m_questionOnsetTime = 0;
    qint64 m_questionAskedTime = 0;
    qint64 m_answerTime = 0;
    qint64 m_questionAskedTick = 0;
    qint64 m_blinkOrigin = 0;
    int m_secondsSinceAnswer = 0;
    int m_nextQuestionDelay = -1;
    int m_questionScroll = 0;
    bool m_questionPending = false;
    bool m_askHeld = false;
    bool m_onsetRefused = false;
    MarkWriter* m_writer = nullptr;
    QString m_performer;
    // Each entry's details as loaded: a click reads no database.
    QVector<QuestionDetails> m_details;
};
