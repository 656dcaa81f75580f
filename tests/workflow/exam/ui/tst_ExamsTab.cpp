// The exams tab: its table over a saved incident (and over records whose person, issue or set
// are gone), the selection the page relies on, and every answer of its chart entry point,
// including a window that closes the tab while it opens the review.
#include "RecordingAskUser.h"
#include "ServiceTestSupport.h"
#include "WorkspaceFixture.h"
#include "classic/window/LiveExamWindow.h"
#include "evidence/InterfaceLanguage.h"
#include "workflow/exam/ui/ExamsTab.h"
#include "workflow/service/WorkflowPasswordHash.h"
#include "../../repositories/WorkflowTestDatabase.h"

#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

// Test double for the live exam window: openLegacyReview answers from the public fields and notes
// each session id it is given, so a test can set the outcome beforehand and afterwards see whether
// the tab reached the window at all.
class ReviewWindow : public LiveExamWindow
{
public:
    bool opens = true;
    QString answer;
    QVector<int> reviewed;
    // Runs inside openLegacyReview, after the session id is noted and before the answer is
    // written. Left empty it is skipped; a test sets it to make something happen while the tab is
    // still waiting for the call to return.
    std::function<void()> during;
    bool startWorkflowExam(const LiveExamLaunch &, QString *) override { return false; }
    // The id is recorded first, so a refused review counts as a call too. The answer is written
    // after the hook has run, so message has to point at storage that outlives the tab: the hook
    // may have deleted it by then.
    bool openLegacyReview(int sessionId, QString *message) override
    {
        reviewed << sessionId;
        if (during)
            during();
        *message = answer;
        return opens;
    }
};

}

// Tests ExamsTab against one incident with two exams, one linked to a session and one not. The
// database, the service and the snapshot are built once and then left unchanged by the tests,
// while each test makes its own tab. Answers are judged by what m_ask and m_window recorded, and
// both are emptied before each test.
class tst_ExamsTab : public QObject
{
    Q_OBJECT

    std::unique_ptr<WorkflowTestDatabase> m_db;
    // Declared after the database, so it is also destroyed before it if the cleanup is not
    // reached.
    std::unique_ptr<WorkflowService> m_service;
    WorkspaceFixture::FullIncident m_full;
    IncidentWorkspaceSnapshot m_snapshot;
    RecordingAskUser m_ask;
    ReviewWindow m_window;

    static QTableWidget *table(ExamsTab &tab) { return tab.findChild<QTableWidget *>("examsTable"); }
    static QPushButton *button(ExamsTab &tab, const char *name)
    {
        return tab.findChild<QPushButton *>(QString::fromLatin1(name));
    }
    // The first exam with a positive session id. 0 means that none is linked, which the fixture
    // rules out by linking session 17.
    int recordedExam() const
    {
        for (const ExamRecord &exam : m_snapshot.exams)
            if (exam.legacy_session_id > 0)
                return exam.exam_id;
        return 0;
    }
    // The seeded exam, which is copied to make the recorded one but gets no session itself.
    int otherExam() const { return m_full.examId; }

    // Reads each cell through its item, so the tab has to put an item into every column, also
    // where the text is empty; a cell without one would be a null pointer here.
    static QStringList row(ExamsTab &tab, int r)
    {
        QStringList texts;
        for (int c = 0; c < table(tab)->columnCount(); ++c)
            texts << table(tab)->item(r, c)->text();
        return texts;
    }

private slots:
    // The reviewer is added and signed in before the incident is seeded through the service. The
    // snapshot is loaded last, because it has to hold both exams and the session link.
    void initTestCase()
    {
        QVERIFY2(WorkflowTestDatabase::setupError().isEmpty(), qPrintable(WorkflowTestDatabase::setupError()));
        m_db = std::make_unique<WorkflowTestDatabase>();
        QVERIFY(ServiceTestSupport::addUser(m_db->path(), "rev", "Rick Reviewer",
                                            WorkflowPasswordHash::hash("correct horse 7"), "s", true, {"reviewer"}) > 0);
        m_service = std::make_unique<WorkflowService>(m_db->path());
        QVERIFY(m_service->login("rev", "correct horse 7").ok);
        QCOMPARE(WorkspaceFixture::seedFullIncident(*m_service, m_full), QString());
        // A second exam that has been recorded.
        ExamRecord recorded;
        QVERIFY(m_service->getExam(m_full.examId, recorded).ok);
        // With the id set to 0 the copy is saved as a new exam, while person, issue and question
        // set stay those of the first. The save fills in the new id and row state, which the link
        // call below reads from the same record.
        recorded.exam_id = 0;
        recorded.notes = QStringLiteral("Second sitting");
        recorded.exam_datetime = QStringLiteral("2026-12-21 10:00:00");
        QVERIFY(m_service->saveExamRecord(recorded).ok);
        // 17 is the session id that the table test expects as text and the chart tests expect in
        // the window's list.
        QVERIFY(m_service->linkLegacySession(recorded.exam_id, 17, recorded.row_state).ok);
        QVERIFY(m_service->loadIncidentWorkspace(m_full.incidentId, m_snapshot).ok);
        QCOMPARE(m_snapshot.exams.size(), 2);
    }

    // Replacing the window's state also drops the hook, whose lambda may refer to locals of a test
    // that has ended. The object itself stays the same, so its address is still good for the next
    // tab.
    void init()
    {
        m_ask.asked.clear();
        m_window = ReviewWindow();
    }

    // The service goes first, since it works on the database's file.
    void cleanupTestCase()
    {
        m_service.reset();
        m_db.reset();
    }

    void fillsTheTable()
    {
        ExamsTab tab(&m_window, nullptr, &m_ask);
        tab.setWorkspace(m_snapshot);
        QCOMPARE(table(tab)->rowCount(), 2);
        QCOMPARE(table(tab)->layoutDirection(), Qt::LeftToRight);
        // The expected names are put together in SQL from the stored rows, so the tab's own
        // joining of names is checked against a second source. The trim covers a person with one
        // of the two names empty.
        const QString person = ServiceTestSupport::scalar(
            m_db->path(), "SELECT trim(first_name || ' ' || last_name) FROM case_persons WHERE case_person_id=?1",
            {m_full.examineeId});
        const QString set = ServiceTestSupport::scalar(
            m_db->path(), "SELECT set_name || ' (v' || version_no || ')' FROM question_sets_v2 WHERE question_set_id=?1",
            {m_full.questionSetId});
        for (int r = 0; r < 2; ++r) {
            const ExamRecord &exam = m_snapshot.exams.at(r);
            // The id in the first cell's user data ties a row to its exam; rows follow the order
            // of the snapshot's exams.
            QCOMPARE(table(tab)->item(r, 0)->data(Qt::UserRole).toInt(), exam.exam_id);
            QVERIFY(!(table(tab)->item(r, 3)->flags() & Qt::ItemIsEditable));
            // Status and session column both hang on the link: the exam with session 17 reads "In
            // progress" and "17", the other one "Prepared" and an empty cell.
            QCOMPARE(row(tab, r), QStringList({QString::number(exam.exam_id), person, "Cash box removal", set,
                                               exam.exam_datetime,
                                               exam.legacy_session_id > 0 ? "In progress" : "Prepared",
                                               exam.legacy_session_id > 0 ? "17" : "", exam.notes}));
        }
        // Records whose person, issue and set left the snapshot keep their rows, those cells empty.
        IncidentWorkspaceSnapshot thinned = m_snapshot;
        thinned.casePersons.clear();
        thinned.issues.clear();
        thinned.questionSets.clear();
        tab.setWorkspace(thinned);
        QCOMPARE(table(tab)->rowCount(), 2);
        // mid(1, 3) takes columns 1 to 3, which are person, issue and set.
        QCOMPARE(row(tab, 0).mid(1, 3), QStringList({"", "", ""}));
    }

    void emptyIncidentAsksForASelection()
    {
        ExamsTab tab(&m_window, nullptr, &m_ask);
        tab.setWorkspace(IncidentWorkspaceSnapshot());
        QSignalSpy preparation(&tab, &ExamsTab::openExamPreparationRequested);
        QSignalSpy live(&tab, &ExamsTab::openLiveExamRequested);
        QSignalSpy refresh(&tab, &ExamsTab::refreshRequested);
        button(tab, "examsOpenPreparation")->click();
        button(tab, "examsOpenLiveExam")->click();
        button(tab, "examsOpenCharts")->click();
        button(tab, "examsRefresh")->click();
        const QString ask = QStringLiteral("inform|Exams|Please select an exam record first.");
        // Three boxes for four clicks: preparation, live exam and charts each need a selected
        // exam, while refresh works without one and sends its signal.
        QCOMPARE(m_ask.asked, QStringList({ask, ask, ask}));
        QCOMPARE(preparation.count() + live.count(), 0);
        QCOMPARE(refresh.count(), 1);
    }

    void selectionDrivesTheRequests()
    {
        ExamsTab tab(&m_window, nullptr, &m_ask);
        tab.setWorkspace(m_snapshot);
        QSignalSpy preparation(&tab, &ExamsTab::openExamPreparationRequested);
        QSignalSpy live(&tab, &ExamsTab::openLiveExamRequested);
        const int second = m_snapshot.exams.at(1).exam_id;
        tab.selectExam(second);
        QCOMPARE(tab.selectedExamId(), second);
        // An id that is not in the table leaves the earlier selection in place instead of clearing
        // it.
        tab.selectExam(424242);
        QCOMPARE(tab.selectedExamId(), second);
        button(tab, "examsOpenLiveExam")->click();
        QCOMPARE(live.count(), 1);
        QCOMPARE(live.at(0).at(0).toInt(), second);
        // A double click on any cell opens that row's exam.
        emit table(tab)->cellDoubleClicked(0, 5);
        QCOMPARE(preparation.count(), 1);
        QCOMPARE(preparation.at(0).at(0).toInt(), tab.selectedExamId());
        QVERIFY(m_ask.asked.isEmpty());
    }

    void chartEntryPoint_data()
    {
        QTest::addColumn<bool>("recorded");  // the exam with a linked session, or the other
        QTest::addColumn<bool>("window");
        QTest::addColumn<bool>("opens");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QStringList>("boxes");
        // The session id the window should have been asked for, or 0 when the tab has to stop
        // before calling it.
        QTest::addColumn<int>("reviewed");
        // Window and opens are both true here, so the missing link is the one thing that can stop
        // the review.
        QTest::newRow("exam without a linked session")
            << false << true << true << "" << QStringList{"inform|Exams|No linked legacy session exists yet for this exam. "
                                                     "Start the live exam first, then return here to review charts."}
            << 0;
        QTest::newRow("no window") << true << false << true << ""
                                   << QStringList{"warn|Exams|Protected live runtime window is not available."} << 0;
        // The window's return value picks the kind of box: false turns its text into a warning,
        // true into plain information, and true with an empty text shows no box.
        QTest::newRow("review refused") << true << true << false << "Session 17 is locked by another user."
                                        << QStringList{"warn|Exams|Session 17 is locked by another user."} << 17;
        QTest::newRow("review opened with a note") << true << true << true << "Opened read-only."
                                                   << QStringList{"inform|Exams|Opened read-only."} << 17;
        QTest::newRow("review opened silently") << true << true << true << "" << QStringList() << 17;
    }

    void chartEntryPoint()
    {
        QFETCH(bool, recorded);
        QFETCH(bool, window);
        QFETCH(bool, opens);
        QFETCH(QString, answer);
        QFETCH(QStringList, boxes);
        QFETCH(int, reviewed);
        m_window.opens = opens;
        m_window.answer = answer;
        ExamsTab tab(window ? &m_window : nullptr, nullptr, &m_ask);
        tab.setWorkspace(m_snapshot);
        tab.selectExam(recorded ? recordedExam() : otherExam());
        button(tab, "examsOpenCharts")->click();
        QCOMPARE(m_ask.asked, boxes);
        // Turns the 0 of the data row into an empty list, so a call with the wrong id and an
        // unwanted call both fail.
        QCOMPARE(m_window.reviewed, reviewed ? QVector<int>{reviewed} : QVector<int>());
    }

    void tabClosedWhileTheReviewOpens()
    {
        // On the heap because the hook deletes it in the middle of its own button's click.
        auto *tab = new ExamsTab(&m_window, nullptr, &m_ask);
        tab->setWorkspace(m_snapshot);
        tab->selectExam(recordedExam());
        m_window.answer = QStringLiteral("Opened.");
        m_window.during = [&]() { delete tab; };
        tab->findChild<QPushButton *>("examsOpenCharts")->click();
        QCOMPARE(m_window.reviewed, QVector<int>{17});
        // A review that opens with "Opened." would normally show an information box. None may
        // appear here: once the call returns, the tab is gone and its members must not be used.
        QVERIFY(m_ask.asked.isEmpty());
    }
};

QTEST_MAIN(tst_ExamsTab)
#include "tst_ExamsTab.moc"
