// The post-exam analytics tab on the scripted examination: loading the three layers, the role
// gate judged again on every reload, the four review saves through the controls with their
// refusals (checked with the sqlite3 shell: no row written), the signal panel's coupling, and
// a page that destroys the tab from its change handler.
#include "ExamFixture.h"
#include "RecordingAskUser.h"
#include "../../repositories/WorkflowTestDatabase.h"

#include "workflow/exam/ui/AnalyticsSignalReviewWidget.h"
#include "workflow/exam/ui/PostExamAnalyticsTab.h"
#include "tests/SqliteShell.h"

#include <QComboBox>
#include <QFile>
#include <QTemporaryDir>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTableWidget>
#include <QtTest>

#include <memory>

namespace {

// Reads the database file apart from the service under test, so a check sees what was really
// stored. Columns come back joined by '|' and rows by line breaks, which is how the callers split
// them.
QString sqlite(const QString &path, const QString &sql)
{
    return sqliteshell::query(path, sql);
}

// Rows the review controls can write, all tables together.
const char kWritten[] =
    "SELECT (SELECT count(*) FROM analytics_event_reviews) || ',' || (SELECT count(*) FROM repeat_group_reviews) "
    "|| ',' || (SELECT count(*) FROM analytics_window_corrections) || ',' || "
    "(SELECT count(*) FROM analytics_segment_exclusions) || ',' || (SELECT count(*) FROM analysis_summary_receipts) "
    "|| ',' || (SELECT count(*) FROM audit_log)";

// Visible texts, since button() finds a button by what it shows. The machine analytics button is
// absent because it stays enabled without a sign-in.
const QStringList kReviewControls = {"Save Event Review",  "Save Window Correction", "Add Exclusion",
                                     "Save Repeat Review", "Run Reviewed Recalculation",
                                     "Use Hover Position", "Use Selected Range as Exclusion"};

}

// Every test gets its own database copy, service, recorder and tab from init(), so saved rows
// don't carry over and the counts below may assume the seeded state. The tab holds plain pointers
// to the service and the recorder, so it must be destroyed before either of them.
class tst_PostExamAnalyticsTab : public QObject
{
    Q_OBJECT

    // Seeded once; every test works on a fresh copy of it.
    std::unique_ptr<WorkflowTestDatabase> m_seeded;
    // The ids given out while seeding. They hold in every copy too, because the whole database
    // file is copied.
    ExamFixture::Exam m_seededExam;
    // The directory deletes its contents when destroyed. Declared before the service, it is
    // destroyed after it at the end of the run.
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_path;
    std::unique_ptr<WorkflowService> m_service;
    std::unique_ptr<RecordingAskUser> m_ask;
    // Declared after the service and the recorder it points to, so it is destroyed before them;
    // init() and cleanup() keep the same order by hand.
    std::unique_ptr<PostExamAnalyticsTab> m_tab;
    ExamFixture::Exam m_exam;

    QString path() const { return m_path; }
    // The six row counts as one text, such as "0,0,1,0,2,40". Equal texts before and after an
    // action mean that it added no row to any of these tables, the audit log included.
    QString written() const { return sqlite(path(), QString::fromLatin1(kWritten)); }

    // Gives null when no button shows exactly this text. Most callers use the result unchecked, so
    // a renamed button ends the run with a crash instead of a failed comparison.
    QPushButton *button(const QString &text) const
    {
        for (QPushButton *b : m_tab->findChildren<QPushButton *>())
            if (b->text() == text)
                return b;
        return nullptr;
    }
    QTableWidget *table(const char *name) const { return m_tab->findChild<QTableWidget *>(QString::fromLatin1(name)); }
    QComboBox *combo(const char *name) const { return m_tab->findChild<QComboBox *>(QString::fromLatin1(name)); }
    // The package edits in creation order: six boundaries, then exclusion start and end.
    QList<QLineEdit *> packageEdits() const
    {
        // Callers rely on the positions: 0 and 1 are the baseline, 2 and 3 the response, 4 and 5
        // the recovery, 6 and 7 the exclusion, each as start and end. Adding or moving such a
        // field in the tab shifts them.
        QList<QLineEdit *> out;
        for (QLineEdit *e : m_tab->findChildren<QLineEdit *>())
            if (e->placeholderText() == QLatin1String("pkg start") || e->placeholderText() == QLatin1String("pkg end"))
                out << e;
        return out;
    }
    // Returns the first field whose placeholder matches in full, or null; a rewording in the tab
    // must be repeated at the callers.
    QLineEdit *lineWithPlaceholder(const QString &placeholder) const
    {
        for (QLineEdit *e : m_tab->findChildren<QLineEdit *>())
            if (e->placeholderText() == placeholder)
                return e;
        return nullptr;
    }
    QLineEdit *correctionReason() const
    {
        return lineWithPlaceholder(QStringLiteral("Required when reviewed windows materially change machine boundaries"));
    }
    QLineEdit *exclusionNote() const
    {
        return lineWithPlaceholder(QStringLiteral("Explain why this interval should be excluded"));
    }
    // The row is also the index into analytics().events, which the tests use to get the event's
    // id. A failed QCOMPARE in a helper leaves only the helper; the test is marked as failed but
    // runs on.
    void selectEvent(int row)
    {
        table("postAnalyticsQuestions")->selectRow(row);
        QCOMPARE(table("postAnalyticsQuestions")->currentRow(), row);
    }
    // Needs the service, the recorder and the sign-in in place, because the tab judges the
    // reviewer's role while setWorkspace() loads it.
    void openTab()
    {
        m_tab = std::make_unique<PostExamAnalyticsTab>(m_service.get(), nullptr, m_ask.get());
        IncidentWorkspaceSnapshot snapshot;
        QVERIFY(m_service->loadIncidentWorkspace(m_exam.incidentId, snapshot).ok);
        m_tab->setWorkspace(snapshot);
        m_tab->resize(1400, 1000);
    }
    // Only types the two bounds; storing them takes a press of Add Exclusion. A filled pair
    // already counts as unsaved input.
    void setExclusion(const QString &start, const QString &end)
    {
        const QList<QLineEdit *> edits = packageEdits();
        edits.at(6)->setText(start);
        edits.at(7)->setText(end);
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(WorkflowTestDatabase::setupError().isEmpty(), qPrintable(WorkflowTestDatabase::setupError()));
        m_seeded = std::make_unique<WorkflowTestDatabase>();
        // A local service, destroyed at the end of this function and so before init() copies the
        // database file for the first time.
        WorkflowService seeding(m_seeded->path());
        QCOMPARE(ExamFixture::seed(seeding, m_seededExam), QString());
    }

    void init()
    {
        // The old tab goes before the service it points to, and the service before the directory
        // that holds its database, which the next assignment deletes.
        m_tab.reset();
        m_service.reset();
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        m_path = m_dir->filePath(QStringLiteral("Kestrilon.db"));
        QVERIFY(QFile::copy(m_seeded->path(), m_path));
        // Only the main database file was copied. Changes still waiting in a write-ahead log would
        // be missing from the copy, so the log must not exist.
        QVERIFY(!QFile::exists(m_seeded->path() + QStringLiteral("-wal")));
        m_service = std::make_unique<WorkflowService>(path());
        m_exam = m_seededExam;
        m_ask = std::make_unique<RecordingAskUser>();
        // Signed in before the tab opens, otherwise the review controls would start disabled and
        // every click test below would do nothing.
        QVERIFY(ExamFixture::signIn(*m_service, ExamFixture::kReviewer));
        openTab();
    }

    void cleanup()
    {
        // Runs after a failed test as well, while the service and the recorder the tab points to
        // are still alive.
        m_tab.reset();
    }

    void loadsTheThreeLayersOfTheExam()
    {
        QCOMPARE(combo("postAnalyticsExam")->count(), 1);
        QCOMPARE(m_tab->selectedExamId(), m_exam.examId);
        QCOMPARE(combo("postAnalyticsExam")->currentText(), QStringLiteral("Exam %1").arg(m_exam.examId));
        QCOMPARE(table("postAnalyticsQuestions")->rowCount(), 30);
        QCOMPARE(table("postAnalyticsQuestions")->columnCount(), 12);
        // The expected number is counted in the database instead of being written here, so it
        // follows the seeded data; the check after the repeats makes sure that it isn't comparing
        // zero with zero.
        QCOMPARE(table("postAnalyticsIssues")->rowCount(),
                 sqlite(path(), QStringLiteral("SELECT count(*) FROM issue_analytics WHERE exam_id=%1").arg(m_exam.examId)).toInt());
        QCOMPARE(table("postAnalyticsRepeats")->rowCount(),
                 sqlite(path(), QStringLiteral("SELECT count(*) FROM question_repeat_groups WHERE exam_id=%1").arg(m_exam.examId)).toInt());
        QVERIFY(table("postAnalyticsRepeats")->rowCount() > 0);
        // Events in sequence order, each row its stored sequence number.
        QCOMPARE(table("postAnalyticsQuestions")->item(0, 0)->text(), QStringLiteral("1"));
        // Thirty events take rows 0 to 29, so the last row shows sequence number 30.
        QCOMPARE(table("postAnalyticsQuestions")->item(29, 0)->text(), QStringLiteral("30"));
        QCOMPARE(m_tab->analytics().rawRows.size(), m_exam.rawRows);
        const QStringList cards = m_tab->summaryCardTexts();
        // The first card holds the machine text, a blank line, then the reviewed rerun. Cutting at
        // the first blank line leaves just the machine part for comparison with the stored one.
        QCOMPARE(cards.at(0).section(QStringLiteral("\n\n"), 0, 0),
                 sqlite(path(), QStringLiteral("SELECT machine_interpretation FROM exam_analytics WHERE exam_id=%1").arg(m_exam.examId)));
        QVERIFY(cards.at(0).contains(QStringLiteral("\n\nReviewed rerun:\n")));
        // Both runs' manifests, under the run ids the receipts hold.
        const QStringList runs = sqlite(path(), QStringLiteral("SELECT run_uuid FROM analysis_summary_receipts WHERE exam_id=%1 "
                                                               "ORDER BY rowid").arg(m_exam.examId)).split('\n');
        // Seeding leaves one machine run and one reviewed run; runsReloadAndReport() counts its
        // new receipts on top of these.
        QCOMPARE(runs.size(), 2);
        QVERIFY(cards.at(2).contains(runs.at(0)));
        QVERIFY(cards.at(2).contains(runs.at(1)));
        QVERIFY(cards.at(3).startsWith(QStringLiteral("Supervisor diff: ")));
        QVERIFY(!cards.at(3).contains(QStringLiteral("no reviewed comparison")));
        // Nothing selected yet: the panel is empty and the detail says why.
        QVERIFY(m_tab->findChild<QPlainTextEdit *>("postAnalyticsDetail")->toPlainText().startsWith(
            QStringLiteral("Select a question event")));
        // A last package of 0 is how the panel reports that it has no signal range loaded.
        QCOMPARE(m_tab->signalReview()->lastPackage(), 0);
        QVERIFY(m_ask->asked.isEmpty());
    }

    void selectingAnEventFillsTheEditorsAndThePanel()
    {
        const int corrected = sqlite(path(), "SELECT event_id FROM analytics_window_corrections").toInt();
        // Starts at -1 so that a corrected event missing from the loaded list fails the check
        // below instead of quietly testing row 0.
        int row = -1;
        for (int i = 0; i < m_tab->analytics().events.size(); ++i)
            if (m_tab->analytics().events.at(i).event_id == corrected)
                row = i;
        QVERIFY(row >= 0);
        selectEvent(row);
        // Columns 0 to 5 are asked for in the order of packageEdits(), so one index serves both
        // lists; column 6 is the reason.
        const QStringList stored = sqlite(path(), "SELECT reviewed_baseline_start, reviewed_baseline_end, reviewed_response_start, "
                                                  "reviewed_response_end, reviewed_recovery_start, reviewed_recovery_end, "
                                                  "correction_reason FROM analytics_window_corrections").split('|');
        const QList<QLineEdit *> edits = packageEdits();
        for (int i = 0; i < 6; ++i)
            QCOMPARE(edits.at(i)->text(), stored.at(i));
        QCOMPARE(correctionReason()->text(), stored.at(6));
        // The panel begins 80 packages before the machine baseline, but not below 0: a baseline at
        // 200 gives 120, one at 50 gives 0. The stored machine segment is used here, not the
        // reviewed baseline.
        QCOMPARE(m_tab->signalReview()->firstPackage(),
                 qMax(0, sqlite(path(), QStringLiteral("SELECT start_package_no FROM exam_alignment_segments WHERE event_id=%1 "
                                                       "AND segment_type='baseline_window'").arg(corrected)).toInt() - 80));
        const QString detail = m_tab->findChild<QPlainTextEdit *>("postAnalyticsDetail")->toPlainText();
        QVERIFY(detail.contains(QStringLiteral("Reviewed windows:\nBaseline: %1-%2").arg(stored.at(0), stored.at(1))));
        // The corrected event's delta comes from the service's comparison, not "machine only".
        QVERIFY(table("postAnalyticsQuestions")->item(row, 11)->text().contains(QStringLiteral(" | ")));
        QVERIFY(detail.contains(QStringLiteral("Supervisor diff:\n")));
        QVERIFY(!detail.contains(QStringLiteral("No reviewed diff summary is available for this event yet.")));
    }

    // The gate follows whoever is signed in at each reload, and the service refuses regardless.
    void reviewGateIsJudgedOnEveryReload()
    {
        // The null check comes first, so a missing button is reported by its text instead of
        // crashing the loop.
        for (const QString &text : kReviewControls)
            QVERIFY2(button(text) && button(text)->isEnabled(), qPrintable(text));
        QCOMPARE(button("Add Exclusion")->toolTip(), QStringLiteral("Reviewer controls are available for the active session."));

        (void)m_service->signOut(); // signed out as a setup step; what follows is checked
        // The sign-out alone doesn't touch the buttons; the tab looks at the current user again
        // when it reloads.
        m_tab->reloadAnalytics();
        for (const QString &text : kReviewControls) {
            QVERIFY2(!button(text)->isEnabled(), qPrintable(text));
            QCOMPARE(button(text)->toolTip(), QStringLiteral("You must sign in before performing analytics event review."));
        }
        // Only the review actions are gated in the tab; the machine run stays open even with
        // nobody signed in.
        QVERIFY(button("Run / Refresh Machine Analytics")->isEnabled());

        QVERIFY(ExamFixture::signIn(*m_service, ExamFixture::kExaminer));
        m_tab->reloadAnalytics();
        // An examiner is signed in but has the wrong role, so the tooltip names the roles that may
        // review instead of asking for a sign-in.
        QCOMPARE(button("Save Event Review")->toolTip(),
                 QStringLiteral("Current workflow user is not allowed to perform analytics event review. Required role: "
                                "Reviewer, Supervisor, Admin."));
        QVERIFY(!button("Run Reviewed Recalculation")->isEnabled());

        // Goes from refused back to allowed on the same tab, so a gate that could only close would
        // fail here.
        QVERIFY(ExamFixture::signIn(*m_service, ExamFixture::kAdmin));
        m_tab->reloadAnalytics();
        QVERIFY(button("Run Reviewed Recalculation")->isEnabled());
    }

    void signedOutOrExaminerWritesNothing_data()
    {
        // An empty login stands for signing out; any other value is signed in over the reviewer.
        QTest::addColumn<QString>("login");
        QTest::newRow("signed out") << QString();
        QTest::newRow("examiner") << QString::fromLatin1(ExamFixture::kExaminer);
    }

    void signedOutOrExaminerWritesNothing()
    {
        QFETCH(QString, login);
        // Chooses an event and a repeat group and fills in a reason and a valid range, so that the
        // presses get past the tab's own selection and input checks and are refused for the user's
        // role.
        selectEvent(2);
        table("postAnalyticsRepeats")->selectRow(0);
        correctionReason()->setText(QStringLiteral("Marker late"));
        setExclusion("100", "120");
        m_ask->asked.clear();
        if (login.isEmpty())
            (void)m_service->signOut(); // signed out as a setup step; what follows is checked
        else
            QVERIFY(ExamFixture::signIn(*m_service, login.toLatin1().constData()));
        // Taken after the change of user, so whatever that step writes to the audit log is not
        // counted against the presses.
        const QString before = written();
        // The tab still shows the reviewer's controls until it reloads; pressing them reaches
        // the service, which refuses.
        for (const char *slot : {"onSaveEventReview", "onSaveRepeatReview", "onSaveWindowCorrection", "onAddExclusion",
                                 "onRunReviewedAnalytics"})
            QVERIFY(QMetaObject::invokeMethod(m_tab.get(), slot));
        // One warning from each of the five slots. They are invoked by name on the tab, so the
        // result doesn't depend on the state of a button.
        QCOMPARE(m_ask->asked.size(), 5);
        for (const QString &line : m_ask->asked) {
            QVERIFY2(line.startsWith(QStringLiteral("warn|")), qPrintable(line));
            QVERIFY2(line.contains(login.isEmpty() ? QStringLiteral("You must sign in before performing")
                                                   : QStringLiteral("Current workflow user is not allowed to perform")),
                     qPrintable(line));
        }
        // A refusal reloads nothing: what was typed stays.
        QCOMPARE(correctionReason()->text(), QStringLiteral("Marker late"));
        QCOMPARE(packageEdits().at(6)->text(), QStringLiteral("100"));
        // After a reload the controls are off; clicking them does nothing at all.
        m_tab->reloadAnalytics();
        // Drops the five refusals, so the empty list below speaks only for the clicks on disabled
        // buttons.
        m_ask->asked.clear();
        for (const QString &text : kReviewControls)
            QTest::mouseClick(button(text), Qt::LeftButton);
        QVERIFY(m_ask->asked.isEmpty());
        // Covers both rounds, the refused calls and the clicks on disabled buttons, with the audit
        // log among the counts.
        QCOMPARE(written(), before);
    }

    void exclusionBoundsAtTheService_data()
    {
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("end");
        QTest::addColumn<QString>("asked");
        // Either 1 or 0, and used for three things at once: the new exclusion rows, the new audit
        // entries and the number of change signals.
        QTest::addColumn<int>("added");
        // Both bounds belong to the range, so 100 to 100 is a valid exclusion of one package,
        // while 100 to 99 is refused.
        QTest::newRow("equal ends") << "100" << "100" << "inform|Segment Exclusion|Reviewed segment exclusion saved." << 1;
        QTest::newRow("reversed") << "100" << "99"
                                  << "warn|Segment Exclusion|Segment exclusion end must be greater than or equal to start." << 0;
        // The middle character is the letter o. The text must be refused as a whole, not read as
        // the number 1 up to the letter.
        QTest::newRow("start not a number") << "1o0" << "120"
                                            << "warn|Segment Exclusion|Enter a valid exclusion start package number." << 0;
        QTest::newRow("end empty") << "100" << "" << "warn|Segment Exclusion|Enter a valid exclusion end package number." << 0;
    }

    void exclusionBoundsAtTheService()
    {
        QFETCH(QString, start);
        QFETCH(QString, end);
        QFETCH(QString, asked);
        QFETCH(int, added);
        selectEvent(4);
        // Read before the click, because a successful save reloads the analytics the id is taken
        // from.
        const int eventId = m_tab->analytics().events.at(4).event_id;
        QSignalSpy changed(m_tab.get(), &PostExamAnalyticsTab::analyticsChanged);
        setExclusion(start, end);
        exclusionNote()->setText(QStringLiteral("Cough"));
        const int before = sqlite(path(), "SELECT count(*) FROM analytics_segment_exclusions").toInt();
        const int auditBefore = sqlite(path(), "SELECT count(*) FROM audit_log WHERE action_type='add_segment_exclusion'").toInt();
        QTest::mouseClick(button("Add Exclusion"), Qt::LeftButton);
        QCOMPARE(m_ask->asked, QStringList{asked});
        QCOMPARE(sqlite(path(), "SELECT count(*) FROM analytics_segment_exclusions").toInt(), before + added);
        QCOMPARE(sqlite(path(), "SELECT count(*) FROM audit_log WHERE action_type='add_segment_exclusion'").toInt(),
                 auditBefore + added);
        // The signal comes once for a stored exclusion and not at all for a refused one, so a page
        // listening to it doesn't reload for nothing.
        QCOMPARE(changed.count(), added);
        if (added) {
            // The test leaves the type alone, so artifact_interval is what the untouched editor
            // stores.
            QCOMPARE(sqlite(path(), QStringLiteral("SELECT exclusion_type, exclusion_start, exclusion_end, note FROM "
                                                   "analytics_segment_exclusions WHERE event_id=%1").arg(eventId)),
                     QStringLiteral("artifact_interval|100|100|Cough"));
            // Reloaded: the event keeps its selection and the panel draws the new exclusion.
            QCOMPARE(table("postAnalyticsQuestions")->currentRow(), 4);
            QVERIFY(m_tab->findChild<QPlainTextEdit *>("postAnalyticsDetail")->toPlainText().contains(
                QStringLiteral("artifact_interval: 100-100 | Cough")));
        }
    }

    void windowCorrectionRefusals_data()
    {
        // Index into packageEdits() of the one boundary that is replaced; the other five keep
        // values that would be accepted.
        QTest::addColumn<int>("field");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("asked");
        // Field 3 is the response end. The start stays at 300, so an end of 120 reverses the
        // window.
        QTest::newRow("response 300 to 120") << 3 << "120" << "Marker late"
                                             << "warn|Window Correction|Reviewed window boundaries must have start <= end.";
        QTest::newRow("baseline start 12a") << 0 << "12a" << "Marker late"
                                            << "warn|Window Correction|Enter a valid reviewed baseline start package number.";
        QTest::newRow("recovery end empty") << 5 << "" << "Marker late"
                                            << "warn|Window Correction|Enter a valid reviewed recovery end package number.";
        // Puts 300 into a field that already holds 300, so all windows are valid and the blank
        // reason is the only cause left for the refusal.
        QTest::newRow("reason of blanks") << 2 << "300" << "   "
                                          << "warn|Window Correction|Provide a correction reason before saving reviewed "
                                             "window boundaries.";
    }

    void windowCorrectionRefusals()
    {
        QFETCH(int, field);
        QFETCH(QString, text);
        QFETCH(QString, reason);
        QFETCH(QString, asked);
        selectEvent(6);
        const QList<QLineEdit *> edits = packageEdits();
        // Three valid windows: 100 to 140, 300 to 400 and 400 to 520. The response ends on the
        // package where the recovery starts, and no row of the table is refused for that.
        const QStringList fields = {"100", "140", "300", "400", "400", "520"};
        for (int i = 0; i < 6; ++i)
            edits.at(i)->setText(fields.at(i));
        edits.at(field)->setText(text);
        correctionReason()->setText(reason);
        const QString before = written();
        QTest::mouseClick(button("Save Window Correction"), Qt::LeftButton);
        QCOMPARE(m_ask->asked, QStringList{asked});
        QCOMPARE(written(), before);
        // Seeding already stored one such override along with the corrected event, so 1 means that
        // nothing was added. This table isn't among the counts of written().
        QCOMPARE(sqlite(path(), "SELECT count(*) FROM workflow_overrides WHERE override_type='reviewed_window_boundary_change'"),
                 QStringLiteral("1"));
        // Nothing reloaded: the typed fields stay.
        QCOMPARE(edits.at(field)->text(), text);
    }

    void windowCorrectionSaved()
    {
        selectEvent(6);
        const int eventId = m_tab->analytics().events.at(6).event_id;
        const QList<QLineEdit *> edits = packageEdits();
        // The response both starts and ends at 300: a window of a single package is accepted, just
        // like an exclusion with equal ends.
        const QStringList fields = {"100", "140", "300", "300", "400", "520"};
        for (int i = 0; i < 6; ++i)
            edits.at(i)->setText(fields.at(i));
        correctionReason()->setText(QStringLiteral("Marker late"));
        QTest::mouseClick(button("Save Window Correction"), Qt::LeftButton);
        QCOMPARE(m_ask->asked, QStringList{"inform|Window Correction|Reviewed analytic window correction saved."});
        QCOMPARE(sqlite(path(), QStringLiteral("SELECT reviewed_baseline_start, reviewed_response_start, reviewed_response_end, "
                                               "reviewed_recovery_end, correction_reason FROM analytics_window_corrections "
                                               "WHERE event_id=%1").arg(eventId)),
                 QStringLiteral("100|300|300|520|Marker late"));
        // The audit entry is tied to the event through new_value, which holds the event's id; the
        // seeded correction belongs to another event and isn't counted.
        QCOMPARE(sqlite(path(), QStringLiteral("SELECT count(*) FROM audit_log WHERE action_type='save_window_correction' AND "
                                               "new_value='%1'").arg(eventId)),
                 QStringLiteral("1"));
        // The reloaded editors show what was stored.
        QCOMPARE(packageEdits().at(3)->text(), QStringLiteral("300"));
        QCOMPARE(table("postAnalyticsQuestions")->item(6, 11)->text().isEmpty(), false);
    }

    void eventReviewKeepOrCorrect()
    {
        selectEvent(1);
        // A copy, not a reference: the saves below reload the analytics and replace the list this
        // record comes from.
        const ExamQuestionEventRecord event = m_tab->analytics().events.at(1);
        // "Keep machine value" everywhere and no reason: the normalised machine timing is never
        // empty, so the service asks for a reason.
        QTest::mouseClick(button("Save Event Review"), Qt::LeftButton);
        QCOMPARE(m_ask->asked, QStringList{"warn|Event Review|Provide an override reason when the reviewed event state "
                                           "differs from the machine state."});
        QCOMPARE(sqlite(path(), "SELECT count(*) FROM analytics_event_reviews"), QStringLiteral("0"));

        const QString quality = sqlite(path(), QStringLiteral("SELECT quality_state FROM question_analytics WHERE event_id=%1")
                                                   .arg(event.event_id));
        // The machine capture state as the service compares it.
        const QString capture = event.capture_state.toLower();
        // Brings the capture state down to the three timing values a review can hold: "captured"
        // becomes exact, "partial_capture" becomes partial, and a state in neither group becomes
        // reconstructed. It has to stay in step with the service, or the review would differ from
        // the machine state and be refused again.
        const QString timing = (capture == "captured" || capture == "exact_runtime_marker" || capture == "exact")
            ? QStringLiteral("exact")
            : (capture == "partial_capture" || capture == "partial") ? QStringLiteral("partial")
                                                                      : QStringLiteral("reconstructed");
        combo("postAnalyticsTiming")->setCurrentIndex(combo("postAnalyticsTiming")->findData(timing));
        combo("postAnalyticsQuality")->setCurrentIndex(combo("postAnalyticsQuality")->findData(quality));
        // Marked as a false artifact although no reason is given: with timing and quality equal to
        // the machine's, this choice alone doesn't make the service ask for one.
        combo("postAnalyticsArtifact")->setCurrentIndex(combo("postAnalyticsArtifact")->findData(QStringLiteral("false_artifact")));
        m_ask->asked.clear();
        QTest::mouseClick(button("Save Event Review"), Qt::LeftButton);
        QCOMPARE(m_ask->asked, QStringList{"inform|Event Review|Analytics event review saved."});
        QCOMPARE(sqlite(path(), "SELECT machine_timing_confidence, reviewed_timing_confidence, artifact_review_state, reviewed_by "
                                "FROM analytics_event_reviews"),
                 timing + QLatin1Char('|') + timing + QStringLiteral("|false_artifact|Rick Reviewer"));
        // Timing and quality match the machine and there is no reason, so the event counts as
        // confirmed, not corrected.
        QCOMPARE(table("postAnalyticsQuestions")->item(1, 10)->text(), QStringLiteral("Confirmed"));
        QCOMPARE(combo("postAnalyticsArtifact")->currentData().toString(), QStringLiteral("false_artifact"));
        const QString firstReviewedAt = sqlite(path(), "SELECT reviewed_at FROM analytics_event_reviews");

        // Only the reason is new; the other choices stay as saved. That is enough to turn the
        // event from Confirmed to Corrected.
        m_tab->findChild<QLineEdit *>("postAnalyticsOverride")->setText(QStringLiteral("Checked against video"));
        m_ask->asked.clear();
        QTest::mouseClick(button("Save Event Review"), Qt::LeftButton);
        QCOMPARE(m_ask->asked, QStringList{"inform|Event Review|Analytics event review saved."});
        QCOMPARE(table("postAnalyticsQuestions")->item(1, 10)->text(), QStringLiteral("Corrected"));
        // Still one row with the first timestamp: a second save for the same event updates the
        // review and keeps the time it was first made.
        QCOMPARE(sqlite(path(), "SELECT count(*) || '|' || reviewed_at FROM analytics_event_reviews"),
                 QStringLiteral("1|") + firstReviewedAt);
    }

    void repeatReviewNeedsASelectionAndAReason()
    {
        // Makes sure that no group is current, so the first click is stopped by the tab itself
        // with a plain notice.
        table("postAnalyticsRepeats")->setCurrentCell(-1, -1);
        QTest::mouseClick(button("Save Repeat Review"), Qt::LeftButton);
        QCOMPARE(m_ask->asked, QStringList{"inform|Repeat Review|Select a repeat group before saving a review."});
        table("postAnalyticsRepeats")->selectRow(0);
        QComboBox *consistency = combo("postAnalyticsConsistency");
        const QString machine = m_tab->analytics().repeatGroups.at(0).consistency_state;
        // Looks from item 1 on for a state that differs from the machine's. Such a choice without
        // a reason is what the service has to refuse, and picking it by comparison keeps the test
        // independent of the seeded state.
        int other = 1;
        while (consistency->itemData(other).toString() == machine)
            ++other;
        consistency->setCurrentIndex(other);
        m_ask->asked.clear();
        QTest::mouseClick(button("Save Repeat Review"), Qt::LeftButton);
        QCOMPARE(m_ask->asked, QStringList{"warn|Repeat Review|Provide an override reason when the reviewed repeat-group "
                                           "state differs from the machine state."});
        QCOMPARE(sqlite(path(), "SELECT count(*) FROM repeat_group_reviews"), QStringLiteral("0"));
    }

    // Each review editor is open only while its row is chosen: before, typing has no record to
    // go to and would be dropped on leaving.
    void editorsFollowTheChosenRows()
    {
        // Sums up the editors as "event side|repeat side". Equal states collapse into one, so
        // "on|off" means that every event editor is open and the repeat one closed; a mixed event
        // side would read "on/off|off" and fail.
        const auto states = [this]() {
            QStringList eventSide;
            for (const char *name : {"postAnalyticsTiming", "postAnalyticsQuality", "postAnalyticsArtifact",
                                     "postAnalyticsReviewNote", "postAnalyticsOverride", "postAnalyticsExclusion"})
                eventSide << (m_tab->findChild<QWidget *>(QString::fromLatin1(name))->isEnabled() ? "on" : "off");
            for (QLineEdit *edit : packageEdits())
                eventSide << (edit->isEnabled() ? "on" : "off");
            eventSide << (exclusionNote()->isEnabled() ? "on" : "off");
            const QString repeat = combo("postAnalyticsConsistency")->isEnabled() ? "on" : "off";
            eventSide.removeDuplicates();
            return eventSide.join('/') + '|' + repeat;
        };
        // Keyboard focus and typed keys need a window on screen, unlike the tests that only set
        // texts.
        m_tab->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_tab.get()));
        // Current cell and selection are separate in a Qt table, so both are cleared in both
        // tables to reach the state with nothing chosen.
        table("postAnalyticsQuestions")->setCurrentCell(-1, -1);
        table("postAnalyticsQuestions")->clearSelection();
        table("postAnalyticsRepeats")->setCurrentCell(-1, -1);
        table("postAnalyticsRepeats")->clearSelection();
        QCOMPARE(states(), QStringLiteral("off|off"));
        auto *note = m_tab->findChild<QPlainTextEdit *>("postAnalyticsReviewNote");
        note->setFocus();
        QTest::keyClicks(note, "artifact at onset");
        // The keys sent to the disabled note left no text, so there is no input that could be lost
        // and none reported as unsaved.
        QCOMPARE(note->toPlainText(), QString());
        QVERIFY(!m_tab->hasUnsavedInput());

        selectEvent(0);
        QCOMPARE(states(), QStringLiteral("on|off"));
        note->setFocus();
        QTest::keyClicks(note, "artifact at onset");
        QCOMPARE(note->toPlainText(), QStringLiteral("artifact at onset"));
        // Emptied again, so that no typed input is pending when the workspace is replaced further
        // down.
        note->clear();
        table("postAnalyticsRepeats")->selectRow(0);
        QCOMPARE(states(), QStringLiteral("on|on"));

        // An exam without events leaves nothing to choose.
        m_tab->setWorkspace(IncidentWorkspaceSnapshot());
        QCOMPARE(states(), QStringLiteral("off|off"));
    }

    void savesWithoutASelection()
    {
        table("postAnalyticsQuestions")->setCurrentCell(-1, -1);
        const QString before = written();
        for (const char *text : {"Save Event Review", "Save Window Correction", "Add Exclusion"})
            QTest::mouseClick(button(text), Qt::LeftButton);
        // One notice for each button, in the order they were clicked; each names the action that
        // needs an event.
        QCOMPARE(m_ask->asked, QStringList({"inform|Event Review|Select a question event before saving a review.",
                                            "inform|Window Correction|Select a question event before saving reviewed windows.",
                                            "inform|Segment Exclusion|Select a question event before adding an exclusion."}));
        QCOMPARE(written(), before);
    }

    void runButtonsWithoutAnExam()
    {
        // An empty snapshot takes away the exam that init() loaded, which leaves the combo and the
        // tables empty but the buttons in place.
        m_tab->setWorkspace(IncidentWorkspaceSnapshot());
        QCOMPARE(combo("postAnalyticsExam")->count(), 0);
        QCOMPARE(m_tab->summaryCardTexts().at(0),
                 QStringLiteral("Empty state: select an exam before reviewing post-exam analytics."));
        QCOMPARE(table("postAnalyticsQuestions")->rowCount(), 0);
        const QString before = written();
        QTest::mouseClick(button("Run / Refresh Machine Analytics"), Qt::LeftButton);
        QTest::mouseClick(button("Run Reviewed Recalculation"), Qt::LeftButton);
        QTest::mouseClick(m_tab->findChild<QPushButton *>("openAnalysisProvenance"), Qt::LeftButton);
        // The tab stops the two run buttons itself with a notice. The third button goes on to the
        // input history, which answers with its own warning, so it is checked apart below.
        QCOMPARE(m_ask->asked.mid(0, 2),
                 QStringList({"inform|Post-Exam Analytics|Select an exam before running analytics.",
                              "inform|Reviewed Analytics|Select an exam before recalculating reviewed analytics."}));
        QCOMPARE(m_ask->asked.size(), 3);
        QVERIFY(m_ask->asked.at(2).startsWith(QStringLiteral("warn|")));
        QCOMPARE(written(), before);
    }

    void runsReloadAndReport()
    {
        QSignalSpy changed(m_tab.get(), &PostExamAnalyticsTab::analyticsChanged);
        const int receipts = sqlite(path(), "SELECT count(*) FROM analysis_summary_receipts").toInt();
        QTest::mouseClick(button("Run / Refresh Machine Analytics"), Qt::LeftButton);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(m_ask->asked.size(), 1);
        // Only the beginning is compared, since the message may go on after the first sentence.
        QVERIFY2(m_ask->asked.at(0).startsWith(QStringLiteral("inform|Post-Exam Analytics|Machine analytics refreshed.")),
                 qPrintable(m_ask->asked.at(0)));
        QTest::mouseClick(button("Run Reviewed Recalculation"), Qt::LeftButton);
        QCOMPARE(changed.count(), 2);
        QCOMPARE(m_ask->asked.at(1), QStringLiteral("inform|Reviewed Analytics|Reviewed post-exam analytics recalculated."));
        // Each run adds a receipt of its own, even though the exam already had one of either kind.
        QCOMPARE(sqlite(path(), "SELECT count(*) FROM analysis_summary_receipts").toInt(), receipts + 2);
        // The reviewed run was started last, so the newest receipt is its own; finding its id on
        // the card shows that the tab reloaded after the run.
        const QString newest = sqlite(path(), "SELECT run_uuid FROM analysis_summary_receipts ORDER BY rowid DESC LIMIT 1");
        QVERIFY(m_tab->summaryCardTexts().at(2).contains(newest));
    }

    void workspaceKeepsOrReplacesTheExam()
    {
        IncidentWorkspaceSnapshot snapshot;
        QVERIFY(m_service->loadIncidentWorkspace(m_exam.incidentId, snapshot).ok);
        // A copy of the real exam under an id that has nothing stored, so choosing it later gives
        // an empty event table.
        ExamRecord other = snapshot.exams.first();
        other.exam_id = m_exam.examId + 100;
        snapshot.exams.prepend(other);
        m_tab->setWorkspace(snapshot);
        // Kept although another exam now comes first.
        QCOMPARE(m_tab->selectedExamId(), m_exam.examId);
        // An id that isn't in the list is ignored, and the exam on display stays.
        m_tab->selectExam(777);
        QCOMPARE(m_tab->selectedExamId(), m_exam.examId);
        m_tab->selectExam(other.exam_id);
        QCOMPARE(m_tab->selectedExamId(), other.exam_id);
        QCOMPARE(table("postAnalyticsQuestions")->rowCount(), 0);
        // Now the chosen exam is the one that disappears. The tab can't keep it and falls back to
        // the exam that is left, with its 30 events loaded again.
        snapshot.exams.removeFirst();
        m_tab->setWorkspace(snapshot);
        QCOMPARE(m_tab->selectedExamId(), m_exam.examId);
        QCOMPARE(table("postAnalyticsQuestions")->rowCount(), 30);
    }

    // A left click writes the pressed package into the chosen boundary; a drag marks an
    // exclusion range and leaves the boundary as it was. Nothing is saved either way.
    void panelClickSetsTheBoundaryTarget()
    {
        // The clicks below are placed by the panel's width and height, so the tab must be laid out
        // on screen first.
        m_tab->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_tab.get()));
        selectEvent(3);
        AnalyticsSignalReviewWidget *panel = m_tab->signalReview();
        QVERIFY(panel->lastPackage() > panel->firstPackage());
        // The items of this list follow the order of packageEdits(): item 2 is the response start
        // and so is field 2.
        combo("postAnalyticsBoundary")->setCurrentIndex(2);
        const QString before = written();
        const QString oldStart = packageEdits().at(2)->text();
        const QPoint at(panel->width() / 3, panel->height() / 2);
        QTest::mousePress(panel, Qt::LeftButton, Qt::NoModifier, at);
        QTest::mouseRelease(panel, Qt::LeftButton, Qt::NoModifier, at);
        const int pressed = panel->selectionStartPackage();
        QVERIFY(pressed >= panel->firstPackage() && pressed <= panel->lastPackage());
        QCOMPARE(panel->selectionEndPackage(), pressed);
        QCOMPARE(packageEdits().at(2)->text(), QString::number(pressed));
        // If the pressed package happened to equal the old value, the comparison above would pass
        // without the click having written anything.
        QVERIFY(pressed != oldStart.toInt());

        // "Use Selected Range as Exclusion" takes the click as a one-package range.
        exclusionNote()->clear();
        QTest::mouseClick(button("Use Selected Range as Exclusion"), Qt::LeftButton);
        QCOMPARE(packageEdits().at(6)->text(), QString::number(pressed));
        QCOMPARE(packageEdits().at(7)->text(), QString::number(pressed));
        // The note was emptied before the click, so this is the text the tab fills in by itself.
        QCOMPARE(exclusionNote()->text(), QStringLiteral("Selected from graphical review panel."));

        // A drag: the boundary keeps what it held before the press.
        combo("postAnalyticsBoundary")->setCurrentIndex(5);
        const QString recoveryEnd = packageEdits().at(5)->text();
        const QPoint from(panel->width() / 2, panel->height() / 2);
        // The drag runs from right to left, so the check for start below end also shows that the
        // panel puts the two packages in order.
        const QPoint to(panel->width() / 4, panel->height() / 2);
        QTest::mousePress(panel, Qt::LeftButton, Qt::NoModifier, from);
        // Built by hand to carry the left button as held down, which is what makes a move a drag;
        // the button field itself stays empty, as it is for a move.
        QMouseEvent move(QEvent::MouseMove, to, panel->mapToGlobal(to), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(panel, &move);
        QTest::mouseRelease(panel, Qt::LeftButton, Qt::NoModifier, to);
        QVERIFY(panel->selectionStartPackage() < panel->selectionEndPackage());
        QCOMPARE(packageEdits().at(5)->text(), recoveryEnd);
        QCOMPARE(written(), before);
        QVERIFY(m_ask->asked.isEmpty());
    }

    void hoverWithoutPointerAsksFirst()
    {
        // An event is chosen, so the only thing lacking is a pointer position on the panel.
        selectEvent(0);
        QTest::mouseClick(button("Use Hover Position"), Qt::LeftButton);
        QCOMPARE(m_ask->asked, QStringList{"inform|Signal Review|Hover over the signal panel first, then apply that package "
                                           "position to a reviewed boundary."});
        m_ask->asked.clear();
        QTest::mouseClick(button("Use Selected Range as Exclusion"), Qt::LeftButton);
        QCOMPARE(m_ask->asked, QStringList{"inform|Signal Review|Drag across the signal panel to select an interval before "
                                           "using it as an exclusion."});
    }

    // A page that drops the tab from its change handler: the save completes, nothing touches
    // the destroyed tab, and no box is shown over it.
    void tabDestroyedByTheChangeHandler()
    {
        selectEvent(4);
        setExclusion("200", "210");
        // A plain pointer for connect(); after the click it refers to a destroyed object and isn't
        // used again.
        PostExamAnalyticsTab *tab = m_tab.get();
        // The tab is deleted inside its own signal, while the slot that emitted it is still
        // running. Once the emit returns, that slot must not use any member, nor show its usual
        // message.
        connect(tab, &PostExamAnalyticsTab::analyticsChanged, this, [this]() { m_tab.reset(); });
        QTest::mouseClick(button("Add Exclusion"), Qt::LeftButton);
        QVERIFY(!m_tab);
        QVERIFY(m_ask->asked.isEmpty());
        QCOMPARE(sqlite(path(), "SELECT count(*) FROM analytics_segment_exclusions WHERE exclusion_start=200"),
                 QStringLiteral("1"));
    }

    // The tables and the package fields stay left to right in a right-to-left tab.
    void tablesAndPackageFieldsStayLeftToRight()
    {
        qApp->setProperty("kestrilonUiLocale", QStringLiteral("he"));
        PostExamAnalyticsTab tab(m_service.get(), nullptr, m_ask.get());
        // The property is read while the tab is built, so it is cleared at once and the tests that
        // follow get their usual language.
        qApp->setProperty("kestrilonUiLocale", QVariant());
        QCOMPARE(tab.layoutDirection(), Qt::RightToLeft);
        for (const char *name : {"postAnalyticsQuestions", "postAnalyticsRepeats", "postAnalyticsIssues"})
            QCOMPARE(tab.findChild<QTableWidget *>(name)->layoutDirection(), Qt::LeftToRight);
        int packageFields = 0;
        for (QLineEdit *e : tab.findChildren<QLineEdit *>())
            if (e->placeholderText() == QLatin1String("pkg start") || e->placeholderText() == QLatin1String("pkg end")) {
                QCOMPARE(e->layoutDirection(), Qt::LeftToRight);
                ++packageFields;
            }
        // Six window boundaries and two exclusion bounds; the count keeps the loop from passing
        // because it found no field.
        QCOMPARE(packageFields, 8);
    }
    // Each review editor's typed input counts as unsaved, and a refill of the tab after another
    // tab's save (the page hands the typed input back) keeps it on its event or group.
    void typedReviewInputSurvivesARefill_data()
    {
        QTest::addColumn<QString>("editor");
        QTest::newRow("event note") << "event note";
        QTest::newRow("event override") << "event override";
        QTest::newRow("repeat note") << "repeat note";
        QTest::newRow("correction reason") << "correction reason";
        QTest::newRow("exclusion note") << "exclusion note";
    }
    void typedReviewInputSurvivesARefill()
    {
        QFETCH(QString, editor);
        selectEvent(1);
        table("postAnalyticsRepeats")->selectRow(0);
        // Choosing a row fills the editors from the stored records, and that filling must not
        // count as typed input.
        QVERIFY(!m_tab->hasUnsavedInput());
        const QString text = QStringLiteral("Checked against the video.");
        // Looks the editor up anew on each call, so the same lambda serves before and after the
        // refill.
        auto field = [&]() -> QWidget * {
            if (editor == QLatin1String("event note"))
                return m_tab->findChild<QPlainTextEdit *>("postAnalyticsReviewNote");
            if (editor == QLatin1String("event override"))
                return m_tab->findChild<QLineEdit *>("postAnalyticsOverride");
            if (editor == QLatin1String("repeat note")) {
                for (QPlainTextEdit *e : m_tab->findChildren<QPlainTextEdit *>())
                    if (e->placeholderText().startsWith(QLatin1String("Document why the repeat-group")))
                        return e;
                return nullptr;
            }
            return editor == QLatin1String("correction reason") ? static_cast<QWidget *>(correctionReason())
                                                               : static_cast<QWidget *>(exclusionNote());
        };
        auto textOf = [&]() {
            if (auto *plain = qobject_cast<QPlainTextEdit *>(field()))
                return plain->toPlainText();
            return qobject_cast<QLineEdit *>(field())->text();
        };
        QVERIFY(field());
        if (auto *plain = qobject_cast<QPlainTextEdit *>(field()))
            plain->setPlainText(text);
        else
            qobject_cast<QLineEdit *>(field())->setText(text);
        QVERIFY(m_tab->hasUnsavedInput());

        // Taken before setWorkspace(), which fills the editors from the records again;
        // restoreTypedInput() then puts back only what was typed.
        const TypedInput typed = m_tab->typedInput();
        IncidentWorkspaceSnapshot snapshot;
        QVERIFY(m_service->loadIncidentWorkspace(m_exam.incidentId, snapshot).ok);
        m_tab->setWorkspace(snapshot);
        m_tab->restoreTypedInput(typed);
        QCOMPARE(textOf(), text);
        QVERIFY(m_tab->hasUnsavedInput());
        // The event must still be chosen after the refill, otherwise the restored text would stand
        // beside another event.
        QCOMPARE(table("postAnalyticsQuestions")->currentRow(), 1);
    }

    // Saving one review keeps what is typed in the other editors; Save on the way out then
    // stores that review as its button does.
    void oneReviewsSaveKeepsTheOtherEditors()
    {
        selectEvent(1);
        table("postAnalyticsRepeats")->selectRow(0);
        // Two editors hold input at once, one on the event side and one on the repeat side, and
        // only the first is about to be saved.
        m_tab->findChild<QLineEdit *>("postAnalyticsOverride")->setText(QStringLiteral("Checked against video"));
        QLineEdit *repeatReason = lineWithPlaceholder(
            QStringLiteral("Required when reviewed consistency differs from machine state"));
        QVERIFY(repeatReason);
        repeatReason->setText(QStringLiteral("Second chart agrees."));
        QTest::mouseClick(button("Save Event Review"), Qt::LeftButton);
        QCOMPARE(m_ask->asked, QStringList{"inform|Event Review|Analytics event review saved."});
        // Saving the event review reloads the tab, which fills every editor again; the reason
        // typed for the repeat group has to come through that.
        QCOMPARE(repeatReason->text(), QStringLiteral("Second chart agrees."));
        QVERIFY(m_tab->hasUnsavedInput());

        m_ask->asked.clear();
        // The event review is already stored, so the repeat review is the only input left to save
        // here.
        QVERIFY2(m_tab->saveUnsavedInput(), qPrintable(m_ask->asked.join('\n')));
        QCOMPARE(sqlite(path(), "SELECT override_reason FROM repeat_group_reviews"),
                 QStringLiteral("Second chart agrees."));
        QVERIFY(!m_tab->hasUnsavedInput());
    }

    // An exclusion takes data out of the analysis: Save on the way out refuses to add it and
    // keeps what was typed.
    void exclusionIsNotAddedOnTheWayOut()
    {
        selectEvent(1);
        setExclusion(QStringLiteral("10"), QStringLiteral("20"));
        exclusionNote()->setText(QStringLiteral("Cough."));
        QVERIFY(m_tab->hasUnsavedInput());
        const QString before = written();
        // False tells the caller that input is still pending, so it must not leave the tab.
        QVERIFY(!m_tab->saveUnsavedInput());
        QCOMPARE(m_ask->asked, QStringList{"warn|Segment Exclusion|A segment exclusion takes data out of the analysis, "
                                           "so it is added only by Add Exclusion: add it or discard it."});
        QCOMPARE(written(), before);
        QCOMPARE(exclusionNote()->text(), QStringLiteral("Cough."));
        QCOMPARE(packageEdits().at(6)->text(), QStringLiteral("10"));
        QVERIFY(m_tab->hasUnsavedInput());
    }
    // Another event or repeat group chosen while its editors hold typed input asks first:
    // Cancel keeps the selection and the text, Discard shows the chosen one, Save stores the
    // review first.
    void anotherEventOrGroupAsksFirst_data()
    {
        QTest::addColumn<bool>("repeat");
        QTest::addColumn<int>("choice");
        // Two kinds times three answers gives six rows. The answer travels as an int and is turned
        // back into a SaveChoice in the test.
        for (bool repeat : {false, true}) {
            const QString kind = repeat ? QStringLiteral("repeat group, ") : QStringLiteral("event, ");
            QTest::newRow(qPrintable(kind + "cancel")) << repeat << int(AskUser::SaveChoice::Cancel);
            QTest::newRow(qPrintable(kind + "discard")) << repeat << int(AskUser::SaveChoice::Discard);
            QTest::newRow(qPrintable(kind + "save")) << repeat << int(AskUser::SaveChoice::Save);
        }
    }
    void anotherEventOrGroupAsksFirst()
    {
        QFETCH(bool, repeat);
        QFETCH(int, choice);
        QTableWidget *list = table(repeat ? "postAnalyticsRepeats" : "postAnalyticsQuestions");
        // The second row is the one moved to, so the seeded exam needs at least two events and two
        // repeat groups.
        QVERIFY(list->rowCount() >= 2);
        list->selectRow(0);
        QLineEdit *reason = repeat ? lineWithPlaceholder(QStringLiteral("Required when reviewed consistency differs "
                                                                        "from machine state"))
                                   : m_tab->findChild<QLineEdit *>("postAnalyticsOverride");
        reason->setText(QStringLiteral("Checked against video"));
        // Counts just the rows with the text typed here, so the result tells directly whether this
        // input was stored.
        const char *query = repeat ? "SELECT count(*) FROM repeat_group_reviews WHERE override_reason='Checked against video'"
                                   : "SELECT count(*) FROM analytics_event_reviews WHERE override_reason='Checked against video'";
        m_ask->asked.clear();
        // Set before the row changes, because the question is asked and answered inside
        // selectRow().
        m_ask->saveChoice = AskUser::SaveChoice(choice);
        list->selectRow(1);
        // Only the first entry is compared, since saving may add a box of its own after the
        // question.
        QVERIFY2(!m_ask->asked.isEmpty()
                     && m_ask->asked.first().startsWith("save|Post-Exam Analytics|This form holds unsaved input."),
                 qPrintable(m_ask->asked.join('\n')));
        if (choice == int(AskUser::SaveChoice::Cancel)) {
            // The table had already moved to row 1 when the question came, so Cancel must put the
            // selection back where the typed text belongs.
            QCOMPARE(list->currentRow(), 0);
            QCOMPARE(reason->text(), QStringLiteral("Checked against video"));
            QVERIFY(m_tab->hasUnsavedInput());
            QCOMPARE(sqlite(path(), query), QStringLiteral("0"));
            return;
        }
        QCOMPARE(list->currentRow(), 1);
        // The editors now show row 1, which has no review yet; text left here would belong to the
        // wrong record.
        QVERIFY(reason->text().isEmpty());
        QVERIFY(!m_tab->hasUnsavedInput());
        // Save and Discard leave the tab looking the same, so the database has to tell them apart:
        // one stored row after Save, none after Discard.
        QCOMPARE(sqlite(path(), query), choice == int(AskUser::SaveChoice::Save) ? QStringLiteral("1") : QStringLiteral("0"));
    }
};

QTEST_MAIN(tst_PostExamAnalyticsTab)
#include "tst_PostExamAnalyticsTab.moc"
