#include "classic/window/QuestionMarks.h"

#include "app/ClassicDatabase.h"
#include "classic/window/ClassicWindowState.h"
#include "classic/window/MarkWriter.h"
#include "workflow/service/WorkflowService.h"

#include "WorkflowTestDatabase.h"
#include "WorkspaceFixture.h"
#include "tests/SqliteShell.h"

#include <sqlite3.h>

#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <stdexcept>

namespace {

struct FakePort : QuestionMarks::Port {
    int sample = 0;
    int width = 600;
    QStringList statuses;
    QList<bool> askShown;
    int allAnsweredCalls = 0;
    QStringList halts;

    int currentSampleIndex() override { return sample; }
    void showStatus(const QString& text) override { statuses << text; }
    void showAskButton(bool shown) override { askShown << shown; }
    void allAnswered() override { ++allAnsweredCalls; }
    int stripWidth() override { return width; }
    void haltOnEvidenceFailure(const QString& message) override { halts << message; }
    qint64 storedLimit = -1;
    qint64 storedRowsLimit() override { return storedLimit; }
    QList<int> waiting;
    void pendingWritesChanged(int count) override { waiting << count; }
};

QString sqliteQuestionMarks(const QString& path, const QString& query)
{
    return sqliteshell::query(path, query);
}

// A classic connection that notes every busy retry it makes: one made on the window's own
// connection means the window waited on another program's lock.
struct CountingDatabase : ClassicDatabase {
    using ClassicDatabase::ClassicDatabase;
    int retries = 0;
    void pauseBeforeRetry() override
    {
        ++retries;
        ClassicDatabase::pauseBeforeRetry();
    }
};

struct JournalEvent {
    QString kind;
    int index;
    qint64 position;
    QString answer;
};

}

// An office with one full incident seeded by a reviewer and the questions of its set (two at
// least); `fault` says what could not be made.
struct SeededOffice {
    WorkflowTestDatabase database;
    std::unique_ptr<WorkflowService> service;
    WorkspaceFixture::FullIncident incident;
    QVector<QuestionRecord> workflowQuestions;
    QString fault;

    SeededOffice()
    {
        if (!database.isValid()) {
            fault = WorkflowTestDatabase::setupError();
            return;
        }
        if (!WorkspaceFixture::addReviewer(database.path())) {
            fault = QStringLiteral("the reviewer was not added");
            return;
        }
        service = std::make_unique<WorkflowService>(database.path());
        fault = WorkspaceFixture::seedFullIncidentAsReviewer(*service, incident);
        QuestionSetRecord set;
        if (fault.isEmpty() && !service->loadQuestionSet(incident.questionSetId, set, workflowQuestions).ok)
            fault = QStringLiteral("the question set was not loaded");
        if (fault.isEmpty() && workflowQuestions.size() < 2)
            fault = QStringLiteral("the set holds fewer than two questions");
    }
};

class tst_QuestionMarks : public QObject {
    Q_OBJECT
private:
    QTemporaryDir m_dir;
    int m_counter = 0;
    std::unique_ptr<ClassicDatabase> m_db;
    ClassicWindowState m_state;
    FakePort m_port;
    qint64 m_now = 100000;
    std::unique_ptr<MarkWriter> m_writer;
    std::unique_ptr<QuestionMarks> m_marks;
    QString m_sessions;
    QString m_path;
    QVector<int> m_ids;

    // n questions: type "R", sn 1.., the odd ones expected yes, timernext 5 on the first.
    void makeQuestions(int n)
    {
        m_ids.clear();
        for (int k = 0; k < n; ++k) {
            QVERIFY(m_db->insertQuestion(QStringLiteral("Question %1").arg(k + 1), k % 2 == 1,
                                         k % 2 ? QStringLiteral("green") : QStringLiteral("yellow"), QStringLiteral("R"),
                                         k + 1, k == 0 ? 5 : 0));
            m_ids << int(sqlite3_last_insert_rowid(m_db->handle()));
        }
    }
    // As another program would: the writer's thread may hold the write lock a moment, which the
    // window's thread (this one) does not wait out.
    void exec(const char* sql)
    {
        const sqliteshell::Result done = sqliteshell::run(m_path, QString::fromLatin1(sql));
        QVERIFY2(done.ok(), qPrintable(QString::fromLatin1(sql) + QLatin1Char(' ') + done.text()));
    }
    int count(const char* table)
    {
        SqliteRowSet rows;
        sqlite3_stmt* s = m_db->prepare(QStringLiteral("SELECT count(*) FROM %1").arg(QLatin1String(table)));
        m_db->fetchRows(s, rows, 2);
        return rows.isEmpty() ? -1 : rows.first().first().toInt();
    }
    // Ask question at 'sample', held for heldMs, answered after answerMs.
    void askAndAnswer(bool yes, int heldMs = 1000, int answerMs = 1000)
    {
        askAndAnswerOn(*m_marks, yes, heldMs, answerMs);
    }
    void askAndAnswerOn(QuestionMarks& marks, bool yes, int heldMs, int answerMs)
    {
        marks.recordQuestionOnset();
        m_now += heldMs;
        m_port.sample += 10;
        marks.recordQuestionAsked();
        m_now += answerMs;
        m_port.sample += 10;
        marks.markAnswer(yes);
    }

private slots:
    void init()
    {
        QVERIFY(m_dir.isValid());
        const QString path = m_dir.filePath(QStringLiteral("k%1.db").arg(++m_counter));
        m_path = path;
        m_db = std::make_unique<ClassicDatabase>(path);
        QVERIFY(m_db->createTables());
        m_sessions = m_dir.filePath(QStringLiteral("sessions%1/").arg(m_counter));
        QVERIFY(QDir().mkpath(m_sessions));
        m_writer = std::make_unique<MarkWriter>(path, m_sessions);
        // Tried again only when a test says so.
        m_writer->setRetryPauseMs(-1);
        // The session's file names the session as the database holds it.
        QVERIFY(m_db->execute(QStringLiteral("INSERT INTO sessions (id, userID, time) VALUES (7, 1, 1765000000)")));
        QVERIFY(m_writer->openSession(7));
        m_state.sessionId = 7;
        m_state.reviewMode = false;
        m_state.evidenceHalted = false;
        m_state.preparedReceipt = QJsonObject();
        m_state.reviewJson = QJsonObject();
        m_state.workflowExamLinked = false;
        m_state.workflowQuestions.clear();
        m_port = FakePort();
        m_now = 100000;
        m_marks = std::make_unique<QuestionMarks>(m_state, m_db.get(), m_port, [this] { return m_now; });
        m_marks->setMarkWriter(m_writer.get());
    }
    void cleanup()
    {
        m_writer.reset();
        m_marks.reset();
        m_db.reset();
    }

    // The writer stopped storing at row 2049 (a full disk). A mark at or past that row would lie
    // outside the stored recording: it is refused with a message, and nothing is stored for it.
    void marksPastTheStoredRowsAreRefused_data()
    {
        QTest::addColumn<int>("onset");
        QTest::addColumn<int>("asked");
        QTest::addColumn<int>("answer");
        QTest::addColumn<int>("questionRows");
        QTest::addColumn<int>("answerRows");
        QTest::newRow("all before the stop") << 1000 << 1100 << 1200 << 1 << 1;
        QTest::newRow("answered at the stop row") << 1900 << 2000 << 2049 << 1 << 0;
        QTest::newRow("released past the stop") << 2000 << 2100 << 2200 << 0 << 0;
        QTest::newRow("asked long after") << 3000 << 3064 << 3125 << 0 << 0;
        QTest::newRow("last row stored") << 2040 << 2045 << 2048 << 1 << 1;
    }
    void marksPastTheStoredRowsAreRefused()
    {
        QFETCH(int, onset);
        QFETCH(int, asked);
        QFETCH(int, answer);
        QFETCH(int, questionRows);
        QFETCH(int, answerRows);
        makeQuestions(2);
        m_marks->load(m_ids);
        m_port.storedLimit = 2049;
        const QString refusal = QuestionMarks::outsideStoredText(2049);
        QVERIFY(refusal.contains(QStringLiteral("2049")));

        m_port.sample = onset;
        m_marks->recordQuestionOnset();
        m_now += 1000;
        m_port.sample = asked;
        m_marks->recordQuestionAsked();
        m_now += 1000;
        m_port.sample = answer;
        m_marks->markAnswer(true);

        QVERIFY(m_writer->drain());
        QCOMPARE(count("sessionquestions"), questionRows);
        QCOMPARE(count("sessionanswers"), answerRows);
        QCOMPARE(m_marks->questionMarks().size(), questionRows);
        QCOMPARE(m_marks->answerMarks().size(), answerRows);
        for (const QuestionMark& mark : m_marks->questionMarks() + m_marks->answerMarks())
            QVERIFY(mark.sample < 2049);
        // Refused somewhere: said, and the examiner can go on (no question left pending).
        QCOMPARE(m_port.statuses.contains(refusal), answerRows == 0);
        QVERIFY(!m_marks->questionPending());
        QVERIFY(!m_marks->askHeld());
        QCOMPARE(m_port.askShown.last(), true);
        QCOMPARE(m_marks->entries()[0].answered, answerRows == 1);
    }

    // The whole cycle: onset, release, answer; the classic rows hold the sample index, the
    // seconds held (2.9 s gives 2) and the time since the previous answer.
    void cycleWritesRowsAndMarks()
    {
        makeQuestions(3);
        QCOMPARE(m_marks->load(m_ids), QStringLiteral("Question 1 (No)"));
        QCOMPARE(m_marks->entries().size(), 3);
        QCOMPARE(m_marks->entries()[1].text, QStringLiteral("Question 2 (Yes)"));
        QVERIFY(m_marks->entries()[0].current);
        QVERIFY(!m_marks->entries()[1].current);

        m_port.sample = 120;
        m_marks->recordQuestionOnset();
        QVERIFY(m_marks->questionPending());
        QCOMPARE(m_port.statuses.last(), QStringLiteral("Question 1"));
        m_now += 2900;
        m_port.sample = 294;
        m_marks->recordQuestionAsked();
        QCOMPARE(m_marks->nextQuestionDelay(), 5);
        QCOMPARE(m_port.askShown, QList<bool>{false});
        m_now += 1500;
        m_port.sample = 384;
        m_marks->markAnswer(true);
        QVERIFY(!m_marks->questionPending());
        QCOMPARE(m_port.askShown, (QList<bool>{false, true}));
        QCOMPARE(m_port.statuses.last(), QStringLiteral("Question 2 (Yes)"));

        // 3.2 s after the answer the second question starts: its gap is 3 s.
        m_now += 3200;
        m_port.sample = 576;
        m_marks->recordQuestionOnset();
        m_now += 800;
        m_port.sample = 624;
        m_marks->recordQuestionAsked();
        QCOMPARE(m_marks->nextQuestionDelay(), -1);

        QVERIFY(m_writer->drain());
        QVector<int> times, questions, ask, gaps;
        QVERIFY(m_db->sessionQuestions(7, times, questions, ask, gaps));
        QCOMPARE(times, (QVector<int>{294, 624}));
        QCOMPARE(questions, (QVector<int>{m_ids[0], m_ids[1]}));
        QCOMPARE(ask, (QVector<int>{2, 0}));
        QCOMPARE(gaps, (QVector<int>{0, 3}));
        QVector<int> aTimes, aQuestions, toAnswer;
        QVector<bool> answers;
        QVERIFY(m_db->sessionAnswers(7, aTimes, aQuestions, answers, toAnswer));
        QCOMPARE(aTimes, QVector<int>{384});
        QCOMPARE(answers, QVector<bool>{true});
        QCOMPARE(toAnswer, QVector<int>{1});

        // The marks: the onset's sample, the seconds held, the gap as mm:ss.
        QCOMPARE(m_marks->questionMarks().size(), 2);
        const QuestionMark& first = m_marks->questionMarks()[0];
        QCOMPARE(first.sample, 120);
        QCOMPARE(first.label, QStringLiteral("R1"));
        QCOMPARE(first.color, QStringLiteral("yellow"));
        QCOMPARE(first.timeText, QStringLiteral("2"));
        QCOMPARE(first.gapText, QStringLiteral("00:00"));
        QCOMPARE(first.flag, false);
        QCOMPARE(m_marks->questionMarks()[1].gapText, QStringLiteral("00:03"));
        QCOMPARE(m_marks->questionMarks()[1].flag, true);
        QCOMPARE(m_marks->answerMarks().size(), 1);
        QCOMPARE(m_marks->answerMarks()[0].sample, 384);
        QCOMPARE(m_marks->answerMarks()[0].timeText, QStringLiteral("1"));
        QVERIFY(m_marks->entries()[0].answered);
        QVERIFY(m_marks->entries()[1].current);
    }

    // The guard: nothing happens with an empty list or lists of unequal length.
    void unevenListsDoNothing_data()
    {
        QTest::addColumn<int>("questions");
        QTest::addColumn<int>("extraIds");
        QTest::newRow("empty list") << 0 << 0;
        QTest::newRow("one id more than entries") << 3 << 1;
        QTest::newRow("one id fewer than entries") << 3 << -1;
    }
    void unevenListsDoNothing()
    {
        QFETCH(int, questions);
        QFETCH(int, extraIds);
        makeQuestions(questions);
        m_marks->load(m_ids);
        if (extraIds > 0)
            m_marks->mutableQuestionIds().append(999);
        else if (extraIds < 0)
            m_marks->mutableQuestionIds().removeLast();
        m_port.statuses.clear();
        m_marks->recordQuestionOnset();
        m_marks->recordQuestionAsked();
        m_marks->markAnswer(true);
        m_marks->markAnswer(false);
        QCOMPARE(m_marks->questionMarks().size(), 0);
        QCOMPARE(m_marks->answerMarks().size(), 0);
        QVERIFY(m_port.statuses.isEmpty());
        QVERIFY(m_port.askShown.isEmpty());
        QVERIFY(m_writer->drain());
        QCOMPARE(count("sessionquestions"), 0);
        QCOMPARE(count("sessionanswers"), 0);
    }

    // The next current entry after an answer: the first unanswered one after it, wrapping.
    void advance_data()
    {
        QTest::addColumn<int>("n");
        QTest::addColumn<QList<int>>("answeredBefore");
        QTest::addColumn<int>("answering");
        QTest::addColumn<int>("expectedCurrent");
        QTest::newRow("2 of 5 with 3 answered: 4") << 5 << QList<int>{2} << 1 << 3;
        QTest::newRow("last wraps to the first") << 5 << QList<int>{} << 4 << 0;
        QTest::newRow("wraps past answered ones") << 5 << QList<int>{0, 1} << 4 << 2;
        QTest::newRow("the last answer") << 3 << QList<int>{0, 2} << 1 << -1;
        QTest::newRow("the only question") << 1 << QList<int>{} << 0 << -1;
    }
    void advance()
    {
        QFETCH(int, n);
        QFETCH(QList<int>, answeredBefore);
        QFETCH(int, answering);
        QFETCH(int, expectedCurrent);
        makeQuestions(n);
        m_marks->load(m_ids);
        for (int k : answeredBefore)
            m_marks->entries()[k].answered = true;
        QVERIFY(m_marks->chooseEntry(answering));
        m_marks->recordQuestionOnset();
        m_marks->recordQuestionAsked();
        m_marks->markAnswer(false);
        int current = -1;
        for (int k = 0; k < n; ++k)
            if (m_marks->entries()[k].current)
                current = k;
        QCOMPARE(current, expectedCurrent);
        if (expectedCurrent < 0) {
            QCOMPARE(m_port.allAnsweredCalls, 1);
            QCOMPARE(m_marks->nextQuestionDelay(), -1);
        } else {
            QCOMPARE(m_port.allAnsweredCalls, 0);
            QCOMPARE(m_port.statuses.last(), m_marks->entries()[expectedCurrent].text);
        }
    }

    // The answered question scrolls the strip so that the next one is visible.
    void advanceScrollsTheStrip()
    {
        makeQuestions(30);
        m_marks->load(m_ids);
        m_port.width = 600; // 54-pixel cells, 11 visible
        QVERIFY(m_marks->chooseEntry(12));
        askAndAnswer(true);
        QCOMPARE(m_marks->questionScroll(), 13 - 11 + 1);
        QVERIFY(m_marks->chooseEntry(1));
        askAndAnswer(true);
        QCOMPARE(m_marks->questionScroll(), 2);
    }

    // A classic row that cannot be written: the classic session goes on and the row waits to be
    // stored. A prepared one is evidence: the click completes (its journal event and chart mark
    // are kept), and once the writer finds that the database refuses the row for good (here a
    // constraint), the session halts with the row's own text.
    void classicRowFailure_data()
    {
        QTest::addColumn<bool>("question");
        QTest::addColumn<bool>("prepared");
        QTest::newRow("question, classic") << true << false;
        QTest::newRow("answer, classic") << false << false;
        QTest::newRow("question, prepared") << true << true;
        QTest::newRow("answer, prepared") << false << true;
    }
    void classicRowFailure()
    {
        QFETCH(bool, question);
        QFETCH(bool, prepared);
        makeQuestions(3);
        m_marks->load(m_ids);
        QList<JournalEvent> journal;
        if (prepared)
            m_marks->setJournal([&](const QString& kind, int index, qint64 position, qint64, const QString& answer) {
                journal.append({kind, index, position, answer});
            });
        exec(question ? "CREATE TRIGGER refuse BEFORE INSERT ON sessionquestions BEGIN SELECT RAISE(FAIL, 'no'); END"
                      : "CREATE TRIGGER refuse BEFORE INSERT ON sessionanswers BEGIN SELECT RAISE(FAIL, 'no'); END");
        const QString text = question ? QStringLiteral("Original question marker could not be saved.")
                                      : QStringLiteral("Original answer marker could not be saved.");
        m_marks->recordQuestionOnset();
        m_now += 2000;
        m_marks->recordQuestionAsked();
        m_now += 1000;
        m_marks->markAnswer(true);
        if (!prepared) {
            QVERIFY(m_port.halts.isEmpty());
            // Nothing else is lost: the marks and the strip go on, and the refused row waits.
            QCOMPARE(m_marks->questionMarks().size(), 1);
            QCOMPARE(m_marks->questionMarks()[0].timeText, QStringLiteral("2"));
            QCOMPARE(m_marks->answerMarks().size(), 1);
            QVERIFY(m_marks->entries()[1].current);
            // The answer's row waits behind a refused question row: rows are stored in order.
            QVERIFY(!m_writer->drain());
            QCOMPARE(count("sessionquestions"), question ? 0 : 1);
            QCOMPARE(count("sessionanswers"), 0);
            const int waiting = question ? 2 : 1;
            QCOMPARE(m_marks->pendingWriteCount(), waiting);
            QTRY_COMPARE(m_port.waiting.last(), waiting);
            QVERIFY(QuestionMarks::pendingWritesText(2).contains(QStringLiteral("2")));
            // Tried again and refused again: still waiting, nothing doubled.
            QVERIFY(!m_writer->drain());
            QCOMPARE(m_marks->pendingWriteCount(), waiting);
            exec("DROP TRIGGER refuse");
            QVERIFY(m_writer->drain());
            QCOMPARE(m_marks->pendingWriteCount(), 0);
            QTRY_COMPARE(m_port.waiting.last(), 0);
            QCOMPARE(count("sessionquestions"), 1);
            QCOMPARE(count("sessionanswers"), 1);
            QVector<int> times, questions, ask, gaps;
            QVERIFY(m_db->sessionQuestions(7, times, questions, ask, gaps));
            QCOMPARE(ask, QVector<int>{2});
            m_writer->retryNow();
            QVERIFY(m_writer->drain());
            QCOMPARE(count(question ? "sessionquestions" : "sessionanswers"), 1);
            return;
        }
        // The click itself never halts: the writer has not tried the row yet.
        QVERIFY(m_port.halts.isEmpty());
        QStringList kinds;
        for (const JournalEvent& e : journal)
            kinds << e.kind;
        QCOMPARE(kinds, (QStringList{QStringLiteral("question_onset"), QStringLiteral("question_offset"),
                                     QStringLiteral("answer_selected")}));
        QCOMPARE(m_marks->questionMarks()[0].timeText, QStringLiteral("2"));
        QCOMPARE(m_marks->answerMarks().size(), 1);
        // Refused for good: said once, with the row's text, and let go (nothing waits on it).
        m_state.sessionActive = true;
        m_writer->drain();
        QTRY_COMPARE(m_port.halts, QStringList{text});
        QCOMPARE(count(question ? "sessionquestions" : "sessionanswers"), 0);
        m_state.sessionActive = false;
    }

    // A classic row whose table has no id left: no retry can store it, so the writer refuses it for
    // good; the examiner reads which mark and why, the session goes on and nothing waits on it.
    void classicRowWithoutAnIdIsSaid_data()
    {
        QTest::addColumn<bool>("question");
        QTest::newRow("question") << true;
        QTest::newRow("answer") << false;
    }
    void classicRowWithoutAnIdIsSaid()
    {
        QFETCH(bool, question);
        makeQuestions(2);
        m_marks->load(m_ids);
        exec(question ? "INSERT INTO sqlite_sequence (name, seq) VALUES ('sessionquestions', 2147483646)"
                      : "INSERT INTO sqlite_sequence (name, seq) VALUES ('sessionanswers', 2147483646)");
        m_marks->recordQuestionOnset();
        m_now += 2000;
        m_marks->recordQuestionAsked();
        m_now += 1000;
        m_marks->markAnswer(true);
        QVERIFY(m_writer->drain());
        QCOMPARE(m_marks->pendingWriteCount(), 0);
        const QString said = (question ? QStringLiteral("Question marker could not be saved.")
                                       : QStringLiteral("Answer marker could not be saved."))
                             + QStringLiteral(" The database has no free id left for this row.");
        QTRY_VERIFY2(m_port.statuses.contains(said), qPrintable(m_port.statuses.join(QLatin1Char('|'))));
        QVERIFY(m_port.halts.isEmpty());
        QCOMPARE(count(question ? "sessionquestions" : "sessionanswers"), 0);
        QCOMPARE(count(question ? "sessionanswers" : "sessionquestions"), 1);
        QVERIFY(m_marks->entries()[1].current);
    }

    // Another program holds the database's write lock while a prepared session's questions are
    // asked and answered: a busy database is no refusal. Nothing halts, the window's connection
    // waits on nothing, every journal event is written at the click, and once the lock goes each
    // row is stored once at the row of its click.
    void preparedMarksOutlastAnotherProgramsLock()
    {
        const QString path = m_dir.filePath(QStringLiteral("prepared%1.db").arg(m_counter));
        CountingDatabase classic(path);
        QVERIFY(classic.createTables());
        const QString sessions = m_dir.filePath(QStringLiteral("prepared%1/").arg(m_counter));
        QVERIFY(QDir().mkpath(sessions));
        MarkWriter writer(path, sessions);
        writer.setRetryPauseMs(-1);
        QVERIFY(classic.execute(QStringLiteral("INSERT INTO sessions (id, userID, time) VALUES (7, 1, 1765000000)")));
        QVERIFY(writer.openSession(7));
        QVector<int> ids;
        for (int k = 0; k < 2; ++k) {
            QVERIFY(classic.insertQuestion(QStringLiteral("Question %1").arg(k + 1), true, QStringLiteral("green"),
                                           QStringLiteral("R"), k + 1, 0));
            ids << int(sqlite3_last_insert_rowid(classic.handle()));
        }
        QuestionMarks marks(m_state, &classic, m_port, [this] { return m_now; });
        marks.setMarkWriter(&writer);
        QList<JournalEvent> journal;
        marks.setJournal([&](const QString& kind, int index, qint64 position, qint64, const QString& answer) {
            journal.append({kind, index, position, answer});
        });
        marks.load(ids);
        m_state.sessionActive = true;
        classic.retries = 0;

        sqlite3* other = nullptr;
        QCOMPARE(sqlite3_open(path.toUtf8().constData(), &other), SQLITE_OK);
        QCOMPARE(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
        m_port.sample = 100;
        for (bool yes : {true, false})
            askAndAnswerOn(marks, yes, 1200, 800);
        QVERIFY(m_port.halts.isEmpty());
        QCOMPARE(classic.retries, 0);
        QCOMPARE(journal.size(), 6);
        QCOMPARE(journal.last().kind, QStringLiteral("answer_selected"));
        QCOMPARE(journal.last().position, qint64(140));
        QCOMPARE(marks.answerMarks().size(), 2);
        QVERIFY(marks.entries()[1].answered);
        QCOMPARE(marks.pendingWriteCount(), 4);
        // Tried while the lock holds: busy, not refused.
        QVERIFY(!writer.drain());
        QTest::qWait(50);
        QVERIFY(m_port.halts.isEmpty());
        QCOMPARE(sqliteQuestionMarks(path, QStringLiteral("SELECT count(*) FROM sessionquestions")), QStringLiteral("0"));

        QCOMPARE(sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(other);
        QVERIFY(writer.drain());
        QCOMPARE(marks.pendingWriteCount(), 0);
        QCOMPARE(classic.retries, 0);
        QVERIFY(m_port.halts.isEmpty());
        QCOMPARE(sqliteQuestionMarks(path, QStringLiteral("SELECT group_concat(time||':'||question, ',') FROM (SELECT * "
                                                          "FROM sessionquestions WHERE sessionID=7 ORDER BY rowid)")),
                 QStringLiteral("110:%1,130:%2").arg(ids[0]).arg(ids[1]));
        QCOMPARE(sqliteQuestionMarks(path, QStringLiteral("SELECT group_concat(time||':'||answer, ',') FROM (SELECT * "
                                                          "FROM sessionanswers WHERE sessionID=7 ORDER BY rowid)")),
                 QStringLiteral("120:1,140:0"));
        m_state.sessionActive = false;
    }

    // Another copy holds the database's write lock (BEGIN IMMEDIATE on a connection of its own)
    // while two questions are asked and answered: no mark is lost and none waits on the lock where
    // it is made (the window's own connection makes no busy retry; every click returns while the
    // lock is still held). The window is told how many writes wait; once the lock goes, every
    // classic row and every question event of the linked exam is stored once, in the order made,
    // at the rows of the clicks, and the answers complete their own asks.
    void lockedDatabaseLosesNoMark()
    {
        SeededOffice office;
        QVERIFY2(office.fault.isEmpty(), qPrintable(office.fault));
        WorkflowTestDatabase& database = office.database;
        WorkflowService& service = *office.service;
        const WorkspaceFixture::FullIncident& incident = office.incident;
        const QVector<QuestionRecord>& workflowQuestions = office.workflowQuestions;
        CountingDatabase classic(database.path());
        QVERIFY(classic.createTables());
        const QString sessions = m_dir.filePath(QStringLiteral("locked%1/").arg(m_counter));
        QVERIFY(QDir().mkpath(sessions));
        MarkWriter writer(database.path(), sessions);
        writer.setRetryPauseMs(-1);
        QVERIFY(classic.execute(QStringLiteral("INSERT INTO sessions (id, userID, time) VALUES (7, 1, 1765000000)")));
        QVERIFY(writer.openSession(7));
        QVector<int> ids;
        for (int k = 0; k < 2; ++k) {
            QVERIFY(classic.insertQuestion(QStringLiteral("Question %1").arg(k + 1), true, QStringLiteral("green"),
                                           QStringLiteral("R"), k + 1, 0));
            ids << int(sqlite3_last_insert_rowid(classic.handle()));
        }
        m_state.workflowExamLinked = true;
        m_state.workflowExam.exam_id = incident.examId;
        m_state.workflowExam.issue_id = incident.issueId;
        m_state.workflowQuestions.clear();
        for (const QuestionRecord& q : workflowQuestions)
            m_state.workflowQuestions.append(WorkflowQuestionRef{q.question_id, q.sequence_no, q.question_type});
        QuestionMarks marks(m_state, &classic, m_port, [this] { return m_now; });
        marks.setWorkflowService(&service);
        marks.setMarkWriter(&writer);
        marks.load(ids);
        classic.retries = 0;

        sqlite3* other = nullptr;
        QCOMPARE(sqlite3_open(database.path().toUtf8().constData(), &other), SQLITE_OK);
        QCOMPARE(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
        m_port.sample = 100;
        for (bool yes : {true, false})
            askAndAnswerOn(marks, yes, 1200, 800);
        // Two cycles of four writes each: the classic ask, its event, the classic answer, its
        // answer on the event. The marks are on the chart meanwhile.
        QCOMPARE(marks.questionMarks().size(), 2);
        QCOMPARE(marks.answerMarks().size(), 2);
        QCOMPARE(marks.pendingWriteCount(), 8);
        QCOMPARE(m_port.waiting, (QList<int>{1, 2, 3, 4, 5, 6, 7, 8}));
        QVERIFY(QuestionMarks::pendingWritesText(8).contains(QStringLiteral("8")));
        QCOMPARE(classic.retries, 0);
        QVERIFY(!writer.drain());
        QCOMPARE(marks.pendingWriteCount(), 8);

        QCOMPARE(sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(other);
        QVERIFY(writer.drain());
        QCOMPARE(marks.pendingWriteCount(), 0);
        QTRY_COMPARE(m_port.waiting.last(), 0);
        QCOMPARE(classic.retries, 0);

        const QString exam = QString::number(incident.examId);
        QCOMPARE(sqliteQuestionMarks(database.path(),
                                     QStringLiteral("SELECT group_concat(x, ',') FROM (SELECT sequence_no||':'||"
                                                    "legacy_question_id||':'||answer_text||':'||asked_package_no||':'||"
                                                    "answered_package_no AS x FROM exam_question_events WHERE exam_id=%1 "
                                                    "ORDER BY event_id)")
                                         .arg(exam)),
                 QStringLiteral("%1:%2:yes:110:120,%3:%4:no:130:140")
                     .arg(workflowQuestions[0].sequence_no)
                     .arg(ids[0])
                     .arg(workflowQuestions[1].sequence_no)
                     .arg(ids[1]));
        QCOMPARE(sqliteQuestionMarks(database.path(),
                                     QStringLiteral("SELECT count(*) FROM audit_log WHERE entity_name="
                                                    "'exam_question_events' AND action_type='create'")),
                 QStringLiteral("2"));
        QCOMPARE(sqliteQuestionMarks(database.path(), QStringLiteral("SELECT group_concat(time||':'||question, ',') "
                                                                     "FROM (SELECT * FROM sessionquestions ORDER BY "
                                                                     "rowid)")),
                 QStringLiteral("110:%1,130:%2").arg(ids[0]).arg(ids[1]));
        QCOMPARE(sqliteQuestionMarks(database.path(), QStringLiteral("SELECT group_concat(time||':'||answer, ',') "
                                                                     "FROM (SELECT * FROM sessionanswers ORDER BY "
                                                                     "rowid)")),
                 QStringLiteral("120:1,140:0"));
        m_state.workflowExamLinked = false;
        m_state.workflowQuestions.clear();
    }

    // An answer whose question was never asked finds no ask event to complete: no retry could
    // store it, so it is said and let go, and it holds up nothing after it.
    void answerWithoutAskIsSaidAndLetGo()
    {
        SeededOffice office;
        QVERIFY2(office.fault.isEmpty(), qPrintable(office.fault));
        WorkflowTestDatabase& database = office.database;
        WorkflowService& service = *office.service;
        const WorkspaceFixture::FullIncident& incident = office.incident;
        const QVector<QuestionRecord>& workflowQuestions = office.workflowQuestions;
        m_state.workflowExamLinked = true;
        m_state.workflowExam.exam_id = incident.examId;
        m_state.workflowExam.issue_id = incident.issueId;
        m_state.workflowQuestions.clear();
        for (const QuestionRecord& q : workflowQuestions)
            m_state.workflowQuestions.append(WorkflowQuestionRef{q.question_id, q.sequence_no, q.question_type});
        makeQuestions(2);
        // The writer stores into the office's database, where the exam lives.
        const QString sessions = m_dir.filePath(QStringLiteral("office%1/").arg(m_counter));
        QVERIFY(QDir().mkpath(sessions));
        MarkWriter writer(database.path(), sessions);
        QVERIFY(ClassicDatabase(database.path())
                    .execute(QStringLiteral("INSERT INTO sessions (id, userID, time) VALUES (7, 1, 1765000000)")));
        QVERIFY(writer.openSession(7));
        m_marks->setMarkWriter(&writer);
        m_marks->setWorkflowService(&service);
        m_marks->load(m_ids);
        m_marks->markAnswer(true); // the questions dialog's yes, nothing asked
        askAndAnswer(false);
        QVERIFY(writer.drain());
        QCOMPARE(m_marks->pendingWriteCount(), 0);
        QTRY_VERIFY(m_port.statuses.contains(QStringLiteral("A question event was not captured for the workflow exam: "
                                                        "No open question ask event matched this answer.")));
        QCOMPARE(sqliteQuestionMarks(database.path(), QStringLiteral("SELECT group_concat(sequence_no||':'||"
                                                                     "answer_text, ',') FROM exam_question_events "
                                                                     "WHERE exam_id=%1")
                                                          .arg(incident.examId)),
                 QStringLiteral("%1:no").arg(workflowQuestions[1].sequence_no));
        m_marks->setMarkWriter(m_writer.get());
        m_marks->setWorkflowService(nullptr);
        m_state.workflowExamLinked = false;
        m_state.workflowQuestions.clear();
    }

    // A journal append that throws halts with its own text; the rest of the operation completes.
    void journalFailureHaltsButCompletes()
    {
        makeQuestions(2);
        m_marks->load(m_ids);
        m_marks->setJournal([](const QString& kind, int, qint64, qint64, const QString&) {
            if (kind == QLatin1String("question_offset"))
                throw std::runtime_error("disk full");
        });
        m_marks->recordQuestionOnset();
        m_marks->recordQuestionAsked();
        QCOMPARE(m_port.halts, QStringList{QStringLiteral(
                                   "Operator-event persistence failed. Keep all partial files; no completion is certified.")});
        // The row went to the session's writer at the click.
        QVERIFY(m_writer->drain());
        QCOMPARE(count("sessionquestions"), 1);
        QCOMPARE(m_port.askShown, QList<bool>{false});
    }

    // After the halt, and in review mode, no journal event is appended.
    void noJournalAfterHaltOrInReview_data()
    {
        QTest::addColumn<bool>("halted");
        QTest::addColumn<bool>("review");
        QTest::newRow("halted") << true << false;
        QTest::newRow("review") << false << true;
    }
    void noJournalAfterHaltOrInReview()
    {
        QFETCH(bool, halted);
        QFETCH(bool, review);
        int appended = 0;
        m_marks->setJournal([&](const QString&, int, qint64, qint64, const QString&) { ++appended; });
        m_state.evidenceHalted = halted;
        m_state.reviewMode = review;
        m_marks->persistOperatorEvent(QStringLiteral("paused"), -1, QString());
        QCOMPARE(appended, 0);
        m_state.evidenceHalted = false;
        m_state.reviewMode = false;
        m_marks->persistOperatorEvent(QStringLiteral("paused"), -1, QString());
        QCOMPARE(appended, 1);
    }

    // The prepared mapping gives the details; a question it lacks is the placeholder.
    void preparedDetails()
    {
        QJsonArray mapping;
        mapping.append(QJsonObject{{QStringLiteral("legacy_question_id"), 41},
                                   {QStringLiteral("text"), QStringLiteral("שאלה, ראשונה")},
                                   {QStringLiteral("expected_yes"), true},
                                   {QStringLiteral("color"), QStringLiteral("red")},
                                   {QStringLiteral("legacy_type"), QStringLiteral("C")}});
        mapping.append(QJsonObject{{QStringLiteral("legacy_question_id"), 42},
                                   {QStringLiteral("text"), QStringLiteral("Second")},
                                   {QStringLiteral("legacy_type"), QStringLiteral("R")}});
        const QJsonObject receipt{
            {QStringLiteral("transfer"), QJsonObject{{QStringLiteral("mapping"), mapping}}}};
        m_state.preparedReceipt = receipt;
        QuestionDetails d;
        QVERIFY(m_marks->questionDetails(42, d));
        QCOMPARE(d.text, QStringLiteral("Second"));
        QCOMPARE(d.sn, 2);
        QCOMPARE(d.expected, false);
        QCOMPARE(d.type, QStringLiteral("R"));
        QVERIFY(m_marks->questionDetails(41, d));
        QCOMPARE(d.expected, true);
        QVERIFY(!m_marks->questionDetails(43, d));
        QCOMPARE(d.text, QStringLiteral("Unverified prepared question"));
        QCOMPARE(d.color, QStringLiteral("gray"));
        QCOMPARE(d.type, QStringLiteral("?"));
        QCOMPARE(d.sn, 0);
        // The strip still shows the placeholder's entry.
        m_marks->load(QVector<int>{43});
        QCOMPARE(m_marks->entries().size(), 1);
        // In review mode the loaded receipt is the source, not the running one.
        m_state.reviewMode = true;
        m_state.reviewJson = QJsonObject{{QStringLiteral("receipt"), receipt}};
        m_state.preparedReceipt = QJsonObject();
        QVERIFY(m_marks->questionDetails(41, d));
        QCOMPARE(d.color, QStringLiteral("red"));
    }

    void stripGeometry_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("cell");
        QTest::addColumn<int>("visible");
        QTest::newRow("30 in 600") << 600 << 30 << 54 << 11;
        QTest::newRow("5 in 600") << 600 << 5 << 120 << 5;
        QTest::newRow("12 in 600") << 600 << 12 << 50 << 12;
        QTest::newRow("13 in 600") << 600 << 13 << 54 << 11;
        QTest::newRow("3 in 40") << 40 << 3 << 40 << 1;
    }
    void stripGeometry()
    {
        QFETCH(int, width);
        QFETCH(int, count);
        QFETCH(int, cell);
        QFETCH(int, visible);
        QCOMPARE(QuestionMarks::stripCellWidth(width, count), cell);
        QCOMPARE(QuestionMarks::stripVisibleCount(width, count), visible);
    }

    void stripClick_data()
    {
        QTest::addColumn<int>("x");
        QTest::addColumn<int>("scroll");
        QTest::addColumn<int>("index");
        QTest::newRow("first cell") << 0 << 0 << 0;
        QTest::newRow("second cell") << 54 << 0 << 1;
        QTest::newRow("scrolled") << 60 << 5 << 6;
        QTest::newRow("past the end") << 599 << 25 << -1;
        QTest::newRow("left of the strip") << -3 << 0 << -1;
    }
    void stripClick()
    {
        QFETCH(int, x);
        QFETCH(int, scroll);
        QFETCH(int, index);
        QCOMPARE(QuestionMarks::stripIndexAt(x, 600, 30, scroll), index);
    }

    // A click while a question awaits its answer changes nothing; otherwise the entry becomes
    // current, even when answered.
    void chooseEntry()
    {
        makeQuestions(3);
        m_marks->load(m_ids);
        m_marks->entries()[2].answered = true;
        m_marks->recordQuestionOnset();
        QVERIFY(!m_marks->chooseEntry(2));
        QVERIFY(m_marks->entries()[0].current);
        m_marks->recordQuestionAsked();
        m_marks->markAnswer(true);
        QVERIFY(m_marks->chooseEntry(2));
        QVERIFY(m_marks->entries()[2].current);
        QVERIFY(!m_marks->entries()[2].answered);
        QVERIFY(!m_marks->entries()[1].current);
        QVERIFY(!m_marks->chooseEntry(3));
    }

    // The prompt counts down, then shows 0 for the first 500 ms of every second.
    void prompt()
    {
        makeQuestions(2);
        m_marks->load(m_ids);
        m_marks->recordQuestionOnset();
        m_marks->recordQuestionAsked(); // timernext 5 of the first question
        const qint64 asked = m_now;
        QuestionMarks::Prompt p = m_marks->prompt(asked + 1200);
        QVERIFY(p.visible);
        QCOMPARE(p.remaining, 4);
        p = m_marks->prompt(asked + 5000);
        QVERIFY(p.visible);
        QCOMPARE(p.remaining, 0);
        QVERIFY(m_marks->prompt(asked + 5400).visible);
        QVERIFY(!m_marks->prompt(asked + 5600).visible);
        QVERIFY(m_marks->prompt(asked + 6100).visible);
        QVERIFY(!m_marks->prompt(asked + 6700).visible);
        m_marks->markAnswer(true);
        m_marks->recordQuestionOnset();
        m_marks->recordQuestionAsked(); // the second has none
        QVERIFY(!m_marks->prompt(m_now).visible);
    }
};

QTEST_MAIN(tst_QuestionMarks)
#include "tst_QuestionMarks.moc"
