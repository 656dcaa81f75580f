/*
 * Drives a whole incident workspace page against a real temporary database and checks both what
 * the page shows and what the database holds. Edits go in through the page's own fields, tabs and
 * change signals, a click saves or reloads, and a recording asker collects what the person would
 * have been told as "kind|title|text" lines. Stored rows are then read from the file by path,
 * apart from the service, so a test can tell an edit kept in memory from one that was written.
 * Several tests hold the write lock from a second connection, for which the place where the lock
 * is taken and released is part of the case. Page, service, asker and database are built anew
 * before each test, in an order that follows who points at whom.
 */
#include "RecordingAskUser.h"
#include "ServiceTestSupport.h"
#include "SqliteTestSupport.h"
#include "UiTestSupport.h"
#include "WorkflowTestDatabase.h"
#include "WorkspaceFixture.h"
#include "tests/next/InterfaceRowsTranslator.h"

#include "app/SqliteConnection.h"
#include "app/SqliteSingleAttempt.h"
#include "classic/window/LiveExamWindow.h"
#include "workflow/exam/ui/PostExamAnalyticsTab.h"
#include "workflow/exam/ui/PretestReviewTab.h"
#include "workflow/exam/ui/QuestionDesignTab.h"
#include "workflow/exam/ui/SuitabilityTab.h"
#include "workflow/incident/ui/FactsTab.h"
#include "workflow/exam/ui/ReportTab.h"
#include "workflow/incident/ui/IncidentWorkspacePage.h"
#include "workflow/incident/ui/IssuesTab.h"
#include "workflow/incident/ui/LinkedPersonsTab.h"
#include "workflow/service/WorkflowPasswordHash.h"
#include "workflow/service/WorkflowService.h"

#include <QApplication>
#include <QRegularExpression>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QtTest>

#include <memory>

#include <sqlite3.h>

using namespace WorkspaceFixture;

namespace {

// Another program holding the database's write lock (BEGIN IMMEDIATE) while it lives, taken as
// such a program would: waiting out the program's own writers, however slow the machine.
struct IncidentWorkspacePageHeldLock
{
    // The lock belongs to this connection, so the handle has to stay open for as long as the lock
    // is wanted.
    sqlite3 *db = nullptr;
    // The busy timeout is set before BEGIN IMMEDIATE, so the statement waits up to 120000 ms for a
    // writer that is still active instead of failing at once. A failure ends the whole program,
    // because a test that goes on without the lock would check nothing about it.
    explicit IncidentWorkspacePageHeldLock(const QString &path)
    {
        if (sqlite3_open(path.toUtf8().constData(), &db) != SQLITE_OK || sqlite3_busy_timeout(db, 120000) != SQLITE_OK
            || sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK)
            qFatal("the write lock could not be taken");
    }
    // Rolling back gives up the write lock. Nothing was written under it, so the database is left
    // as it was. The tests use the end of a block, or a reset of the owning pointer, as the moment
    // the lock goes.
    ~IncidentWorkspacePageHeldLock()
    {
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
};

// The examination window as the page sees it: opens, refuses, or answers with a message.
class WindowDouble : public LiveExamWindow
{
public:
    // The answer given by openLegacyReview. It is independent of message, so a window that opens
    // with a note and one that refuses with a reason can both be played.
    bool opens = true;
    QString message;
    // Session ids in the order they were asked for. An empty list means the page did not call the
    // window at all, which a plain answer could not show.
    QVector<int> reviewed;
    int launches = 0;
    // Counts the call and refuses it, leaving the error text untouched. The count lets a test show
    // that a refused exam did not get as far as the window.
    bool startWorkflowExam(const LiveExamLaunch &, QString *) override
    {
        ++launches;
        return false;
    }
    // The id is noted before the answer is chosen, so a refused review is recorded as well. The
    // out text may be null; when given, it is overwritten even with an empty message.
    bool openLegacyReview(int sessionId, QString *out) override
    {
        reviewed << sessionId;
        if (out)
            *out = message;
        return opens;
    }
};

} // namespace

// One fixture object serves all tests, with its members replaced in init. Members are destroyed in
// reverse order of declaration, so the page goes before the window, asker, service and database
// that it reaches through plain pointers.
class IncidentWorkspacePageTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<WorkflowTestDatabase> m_db;
    std::unique_ptr<WorkflowService> m_service;
    std::unique_ptr<RecordingAskUser> m_ask;
    // Held by value and handed to the page by address, so this object has to stay in place while a
    // page exists. Only its contents are reset between tests.
    WindowDouble m_window;
    std::unique_ptr<IncidentWorkspacePage> m_page;

    QString path() const { return m_db->path(); }
    // Reads the file by path and not through the service, so the result is what was stored.
    // Several rows come back joined by line breaks, as the autosave check with two entity names
    // shows.
    QString sql(const char *statement) const { return sqliteCli(path(), QString::fromLatin1(statement)); }
    // Returns the first button whose text matches exactly, or null when there is none. The callers
    // click the result without checking it, so the text has to be the untranslated label, and a
    // page built in another language needs its own search.
    QPushButton *button(const char *text) const
    {
        for (QPushButton *b : m_page->findChildren<QPushButton *>())
            if (b->text() == QLatin1String(text))
                return b;
        return nullptr;
    }
    // Finds a tab by its class and not by its index, so the intake helpers do not depend on tab
    // order. The tests that care about position compare indexOf separately.
    template <typename T>
    T *tab() const
    {
        return m_page->findChild<T *>();
    }
    QLineEdit *detail(const char *name) const { return m_page->findChild<QLineEdit *>(QString::fromLatin1(name)); }
    // Takes the first label found below the page as the title, so it depends on the header's title
    // label coming before other labels in the child order.
    QString headerTitle() const { return m_page->findChildren<QLabel *>().at(0)->text(); }
    // The header's button is recognised by its stepCode property, since its wording changes with
    // the step. An empty string means no button carries the property.
    QString headerNextButton() const
    {
        for (QPushButton *b : m_page->findChildren<QPushButton *>())
            if (b->property("stepCode").isValid())
                return b->property("stepCode").toString();
        return QString();
    }
    // Finds the progress banner by its English prefix. An empty string means no label starts with
    // "Next: ".
    QString progressNext() const
    {
        for (QLabel *l : m_page->findChildren<QLabel *>())
            if (l->text().startsWith(QStringLiteral("Next: ")))
                return l->text();
        return QString();
    }

    // Types the details of a new incident and hands the intake tabs two persons, a fact and an
    // issue as their editors would, each announced by the tab's change signal.
    void typeNewIncident(const IncidentWorkspaceSnapshot &s)
    {
        detail("detailsCaseNumber")->setText(s.incident.case_number);
        detail("detailsIncidentTitle")->setText(s.incident.incident_title);
        detail("detailsAllegationSummary")->setText(s.incident.allegation_summary);
        auto *type = m_page->findChild<QComboBox *>(QStringLiteral("detailsIncidentType"));
        // The entry is looked up by its stored code, not by the displayed wording. findData gives
        // -1 for a code the list lacks, which leaves the combo box without a selection.
        type->setCurrentIndex(type->findData(s.incident.incident_type));
        auto *status = m_page->findChild<QComboBox *>(QStringLiteral("detailsCaseStatus"));
        status->setCurrentIndex(status->findData(s.incident.case_status));
        tab<LinkedPersonsTab>()->setCasePersons(s.casePersons);
        emit tab<LinkedPersonsTab>()->casePersonsChanged();
        tab<FactsTab>()->setFacts(s.facts);
        emit tab<FactsTab>()->factsChanged();
        tab<IssuesTab>()->setWorkspace(s.incident, s.casePersons, s.issues);
        emit tab<IssuesTab>()->issuesChanged();
    }

    // Types the fixture incident, saves it and returns its id. A new page has id 0, so callers
    // check for an id above 0 to know that the save worked. The confirmation stays in the asker's
    // list, which is why tests that count messages clear it afterwards.
    int savedIncident()
    {
        typeNewIncident(newSnapshot());
        button("Save Incident Workspace")->click();
        return m_page->snapshot().incident.incident_id;
    }

    // Selects the row first, because the slot acts on the tab's selection, then calls the slot by
    // name. invokeMethod returns false when no such slot exists, so a renamed slot shows up here
    // and not as a fact that was silently kept.
    void removeFirstFact()
    {
        auto *table = tab<FactsTab>()->findChild<QTableWidget *>();
        table->selectRow(0);
        QVERIFY(QMetaObject::invokeMethod(tab<FactsTab>(), "onRemoveFact"));
    }

private slots:
    // Runs before each test and each data row. The database comes first because the service takes
    // its path, and the page comes last because it is given the service, the window and the asker.
    void init()
    {
        m_db = std::make_unique<WorkflowTestDatabase>();
        QVERIFY2(m_db->isValid(), qPrintable(WorkflowTestDatabase::setupError()));
        m_service = std::make_unique<WorkflowService>(path());
        m_ask = std::make_unique<RecordingAskUser>();
        // Preset answers let questions be answered without a person. Tests that depend on a
        // particular choice set their own.
        m_ask->yesAnswer = true;
        m_ask->discardAnswer = true;
        // Assigning a fresh value clears the launch count and the reviewed ids while keeping the
        // address that pages are given.
        m_window = WindowDouble();
        m_page = std::make_unique<IncidentWorkspacePage>(m_service.get(), &m_window, nullptr, m_ask.get());
        m_page->resize(1400, 900);
    }

    // Takes down in the reverse of the build order, so the page is gone before the service and
    // asker it points to, and the service before its database. Resetting a pointer that a test has
    // already emptied does nothing, so tests may destroy the page themselves.
    void cleanup()
    {
        m_page.reset();
        m_ask.reset();
        m_service.reset();
        m_db.reset();
    }

    // Pins the state other tests start from: the first tab is shown, nothing has been asked, and
    // the incident id is 0, the mark of an incident that has not been saved.
    void constructionShowsANewIncident()
    {
        QTabWidget *tabs = m_page->tabs();
        QCOMPARE(tabs->count(), 16);
        QCOMPARE(tabs->currentIndex(), 0);
        QCOMPARE(m_page->currentHelpKey(), QStringLiteral("Incident Details"));
        QCOMPARE(headerTitle(), QStringLiteral("New Incident Workspace"));
        QCOMPARE(headerNextButton(), QStringLiteral("details"));
        QCOMPARE(progressNext(), QStringLiteral("Next: Complete intake"));
        QVERIFY(m_ask->asked.isEmpty());
        QCOMPARE(m_page->snapshot().incident.incident_id, 0);
    }

    // The work areas whose tabs other parts of the workspace bring.
    void emptyPlacesAreListed()
    {
        // Collects the tab bar's data for each widget marked as an empty place. A widget without
        // the property reads as false. Comparing with an empty list, not a count, makes a failure
        // name the places that are still unfilled.
        QStringList empty;
        for (int i = 0; i < m_page->tabs()->count(); ++i) {
            if (m_page->tabs()->widget(i)->property("emptyPlace").toBool())
                empty << m_page->tabs()->tabBar()->tabData(i).toString();
        }
        QCOMPARE(empty, QStringList());
    }

    // The question tabs show the incident's newest set; a write in either reloads the page.
    void questionTabsFollowTheIncident()
    {
        // A question set refers to a person and an issue by their stored ids, so the incident is
        // saved first and the ids are read back from the page's snapshot.
        const int incidentId = savedIncident();
        const IncidentWorkspaceSnapshot s = m_page->snapshot();
        QuestionSetRecord set = WorkspaceFixture::draftQuestionSet(incidentId, s.casePersons.first().case_person_id,
                                                                   s.issues.first().issue_id, QStringLiteral("Cash box v1"));
        QVector<QuestionRecord> questions{question(QStringLiteral("Did you take the cash box during the night of 3 May?"))};
        QVERIFY(m_service->saveQuestionSet(set, questions, {}).ok);
        // The set was stored through the service, behind the page's back, so the page has to be
        // told to read the incident again before its tabs can show it.
        m_page->reloadIncident(incidentId);

        auto *design = tab<QuestionDesignTab>();
        auto *pretest = tab<PretestReviewTab>();
        QCOMPARE(m_page->tabs()->indexOf(design), 4);
        QCOMPARE(m_page->tabs()->indexOf(pretest), 5);
        QCOMPARE(design->currentSet().question_set_id, set.question_set_id);
        QCOMPARE(pretest->currentSet().question_set_id, set.question_set_id);
        QCOMPARE(pretest->questionReviews().size(), 1);

        // Created after the reload, so it counts only what the two tabs' own saves announce. The
        // count runs on: 1 after the design tab, 2 after the pretest tab.
        QSignalSpy saved(m_page.get(), &IncidentWorkspacePage::incidentSaved);
        m_ask->asked.clear();
        design->findChild<QLineEdit *>(QStringLiteral("questionDesignName"))->setText(QStringLiteral("Cash box v1b"));
        design->findChild<QPushButton *>(QStringLiteral("saveQuestionSet"))->click();
        QCOMPARE(saved.count(), 1);
        QCOMPARE(m_ask->asked, QStringList{"inform|Question Design|Question set saved."});
        QCOMPARE(m_page->snapshot().questionSets.first().set_name, QStringLiteral("Cash box v1b"));
        // The new name was typed in the design tab, so finding it in the pretest tab's list shows
        // that the write went through a reload of the page and reached the other tab.
        QCOMPARE(pretest->findChild<QComboBox *>(QStringLiteral("pretestSet"))->currentText(),
                 QStringLiteral("Cash box v1b"));

        // Marking acts on the selected review, so a row has to be selected first. The mark is then
        // stored by the separate save button.
        pretest->findChild<QTableWidget *>(QStringLiteral("pretestReviews"))->selectRow(0);
        pretest->findChild<QPushButton *>(QStringLiteral("markUnderstood"))->click();
        pretest->findChild<QPushButton *>(QStringLiteral("saveClarification"))->click();
        QCOMPARE(saved.count(), 2);
        QCOMPARE(m_page->snapshot().questionReviews.first().review_status, QStringLiteral("understood"));
    }

    // The saved signal (on which the office re-reads its pages) follows the confirmation, so the
    // examiner is told at once.
    void confirmationComesBeforeTheSavedSignal()
    {
        typeNewIncident(newSnapshot());
        // A list size cannot be -1, so a signal that did not arrive differs from one that arrived
        // before the confirmation, which would leave 0.
        int askedWhenSaved = -1;
        connect(m_page.get(), &IncidentWorkspacePage::incidentSaved, this,
                [&] { askedWhenSaved = m_ask->asked.size(); });
        button("Save Incident Workspace")->click();
        // One message was already recorded while the signal was being delivered, which is what
        // fixes the order.
        QCOMPARE(askedWhenSaved, 1);
        QVERIFY(m_ask->asked.at(0).startsWith(QStringLiteral("inform|Incident Workspace|Incident workspace saved.")));
        // The connected function refers to a local variable by reference, and the page lives on
        // until cleanup. The connection has to be cut before that variable goes out of scope.
        disconnect(m_page.get(), &IncidentWorkspacePage::incidentSaved, this, nullptr);
    }

    // Follows one incident through its states: typed but unsaved, saved, and edited again after
    // the save. At each point the header, the progress banner, the snapshot and the stored rows
    // are compared, because they change at different moments.
    void newIncidentTypedAndSaved()
    {
        QSignalSpy saved(m_page.get(), &IncidentWorkspacePage::incidentSaved);
        typeNewIncident(newSnapshot());
        // Unsaved: the header follows the edits (no issue is primary yet), nothing is written.
        QCOMPARE(headerNextButton(), QStringLiteral("issues"));
        QCOMPARE(sql("SELECT COUNT(*) FROM workflow_autosaves"), QStringLiteral("0"));
        // The header has already moved on to the issues step, while the banner still asks for the
        // intake. The two are refreshed at different times, and the banner moves with the save
        // below.
        QCOMPARE(progressNext(), QStringLiteral("Next: Complete intake"));

        button("Save Incident Workspace")->click();
        QCOMPARE(saved.count(), 1);
        QCOMPARE(m_ask->asked.size(), 1);
        QVERIFY2(m_ask->asked.at(0).startsWith(QStringLiteral("inform|Incident Workspace|Incident workspace saved.")),
                 qPrintable(m_ask->asked.at(0)));
        // The id comes from the stored row, so a value above 0 shows that the snapshot was
        // refreshed from the save.
        QVERIFY(m_page->snapshot().incident.incident_id > 0);
        QCOMPARE(headerTitle(), newSnapshot().incident.case_number + QStringLiteral(" - ")
                                    + newSnapshot().incident.incident_title);
        // The single row also shows that one issue was stored. It was not primary while typed, so
        // the save is what made it so.
        QCOMPARE(sql("SELECT status_code FROM incident_issues"), QStringLiteral("primary"));
        // Exactly one marker is expected, the checkpoint of the save. The live marker appears only
        // with the edit further down.
        QCOMPARE(sql("SELECT entity_name || '|' || autosave_text FROM workflow_autosaves"),
                 QStringLiteral("incident_workspace|Incident workspace checkpoint saved."));
        QCOMPARE(progressNext(), QStringLiteral("Next: Approve question set"));

        // A person added afterwards: header and marker at once, the progress banner waits.
        QVector<CasePersonRecord> persons = tab<LinkedPersonsTab>()->casePersons();
        // The edit goes through the tab and its signal, as an editor's would, so the page treats
        // it as a change made after the save.
        persons << person(QStringLiteral("Third"), QStringLiteral("Person"), false);
        tab<LinkedPersonsTab>()->setCasePersons(persons);
        emit tab<LinkedPersonsTab>()->casePersonsChanged();
        // The live marker joins the checkpoint instead of replacing it. Sorting by name makes the
        // joined text stable.
        QCOMPARE(sql("SELECT entity_name FROM workflow_autosaves ORDER BY entity_name"),
                 QStringLiteral("incident_workspace\nincident_workspace_live"));
        // Three persons in the snapshot against two in the table: the edit is held in memory and
        // only its marker is written. The saved count stays at 1, as no save took place.
        QCOMPARE(m_page->snapshot().casePersons.size(), 3);
        QCOMPARE(sql("SELECT COUNT(*) FROM case_persons"), QStringLiteral("2"));
        QCOMPARE(saved.count(), 1);
    }

    // A fact is written after other parts of the incident, so a refusal there tests that the
    // earlier rows are taken back too. Comparing complete dumps catches any leftover, whichever
    // table it is in.
    void tooLongFactFailsWholeAndRetryStoresOnce()
    {
        IncidentWorkspaceSnapshot s = newSnapshot();
        // 2001 characters is one more than can be stored. The same text cut to 2000 is accepted
        // below, so the two saves mark the limit from both sides.
        s.facts[0].fact_text = QString(2001, QLatin1Char('f'));
        typeNewIncident(s);
        const QString before = cliDump(path());
        button("Save Incident Workspace")->click();
        QCOMPARE(m_ask->asked.size(), 1);
        QVERIFY2(m_ask->asked.at(0).startsWith(QStringLiteral("warn|Incident Workspace|Failed to insert incident fact")),
                 qPrintable(m_ask->asked.at(0)));
        QCOMPARE(cliDump(path()), before);
        // The tab still holds the full 2001 characters, so the refused text was neither cut nor
        // cleared and the person can shorten it.
        QCOMPARE(tab<FactsTab>()->facts().at(0).fact_text.size(), 2001);
        QCOMPARE(detail("detailsCaseNumber")->text(), s.incident.case_number);

        s.facts[0].fact_text.chop(1);
        // The test sends no change signal here, unlike the typing helper, yet the next save has to
        // store the shortened text.
        tab<FactsTab>()->setFacts(s.facts);
        button("Save Incident Workspace")->click();
        QVERIFY2(m_ask->asked.last().startsWith(QStringLiteral("inform|")), qPrintable(m_ask->asked.last()));
        // One incident, two persons and one fact are the numbers of a single save. Rows left by
        // the failed try would show up here as doubles.
        QCOMPARE(sql("SELECT COUNT(*) FROM incidents"), QStringLiteral("1"));
        QCOMPARE(sql("SELECT COUNT(*) FROM case_persons"), QStringLiteral("2"));
        QCOMPARE(sql("SELECT COUNT(*) FROM incident_facts"), QStringLiteral("1"));
    }

    // Another program holds the write lock (as a second copy's save or `sqlite3` does): Save
    // answers at once, without one busy retry on the window's thread, says the database is busy,
    // writes nothing and keeps every typed field; once the lock goes, saving again stores it once.
    void saveUnderAnotherProgramsLockKeepsTheInput_data()
    {
        // False saves an incident for the first time, true saves over one that is already stored.
        // Both ways of writing have to give the same answer under the lock.
        QTest::addColumn<bool>("stored");
        QTest::newRow("a new incident") << false;
        QTest::newRow("an edited incident") << true;
    }

    void saveUnderAnotherProgramsLockKeepsTheInput()
    {
        QFETCH(bool, stored);
        IncidentWorkspaceSnapshot s = newSnapshot();
        if (stored) {
            QVERIFY(savedIncident() > 0);
            // The snapshot is changed along with the field, because the checks after the save
            // compare the screen and the database with s in both data rows.
            s.incident.incident_title = QStringLiteral("Cash box taken from the office safe");
            detail("detailsIncidentTitle")->setText(s.incident.incident_title);
            QVector<IncidentFactRecord> facts = tab<FactsTab>()->facts();
            facts.first().fact_text = QStringLiteral("The safe was found open at 07:10.");
            tab<FactsTab>()->setFacts(facts);
            emit tab<FactsTab>()->factsChanged();
        } else {
            typeNewIncident(s);
        }
        // Read back from the tab, so the same comparison works whether the facts came from the
        // fixture or from the edit above. The copy is taken before the save, which must not change
        // it.
        const QVector<IncidentFactRecord> typedFacts = tab<FactsTab>()->facts();
        m_ask->asked.clear();
        QSignalSpy saved(m_page.get(), &IncidentWorkspacePage::incidentSaved);
        {
            // The block sets how long the lock is held: everything up to its closing brace runs
            // against a locked database, and the save after it finds the lock gone.
            IncidentWorkspacePageHeldLock lock(path());
            // Taken while the lock is held, which still lets other connections read. Both dumps
            // are made under the same conditions, so a difference can only come from the click.
            const QString before = cliDump(path());
            // The counter is for this thread and keeps running, so the test compares the values
            // before and after the click. An equal value means the save did not pause to retry,
            // which would have frozen the window.
            const quint64 pauses = SqliteSingleAttempt::retryPausesOnThisThread();
            button("Save Incident Workspace")->click();
            QCOMPARE(SqliteSingleAttempt::retryPausesOnThisThread(), pauses);
            QCOMPARE(m_ask->asked, QStringList{QStringLiteral("warn|Incident Workspace|")
                                               + QString::fromLatin1(SqliteConnection::busyWriteText())});
            QCOMPARE(saved.count(), 0);
            QCOMPARE(cliDump(path()), before);
            QCOMPARE(detail("detailsIncidentTitle")->text(), s.incident.incident_title);
            QCOMPARE(detail("detailsCaseNumber")->text(), s.incident.case_number);
            QCOMPARE(tab<FactsTab>()->facts().size(), typedFacts.size());
            QCOMPARE(tab<FactsTab>()->facts().first().fact_text, typedFacts.first().fact_text);
            QCOMPARE(tab<LinkedPersonsTab>()->casePersons().size(), s.casePersons.size());
        }
        // Nothing is typed again before this click. What it stores is what survived the refused
        // try.
        button("Save Incident Workspace")->click();
        // The list was cleared before the lock, so the two entries are the refusal and this
        // confirmation.
        QCOMPARE(m_ask->asked.size(), 2);
        QVERIFY2(m_ask->asked.last().startsWith(QStringLiteral("inform|Incident Workspace|Incident workspace saved.")),
                 qPrintable(m_ask->asked.last()));
        QCOMPARE(saved.count(), 1);
        // For the edited incident one row means it was updated in place. For the new one it means
        // the refused try left nothing that the second could double.
        QCOMPARE(sql("SELECT COUNT(*) FROM incidents"), QStringLiteral("1"));
        QCOMPARE(sql("SELECT incident_title FROM incidents"), s.incident.incident_title);
        QCOMPARE(sql("SELECT COUNT(*) FROM case_persons"), QString::number(s.casePersons.size()));
        QCOMPARE(sql("SELECT fact_text FROM incident_facts ORDER BY fact_id LIMIT 1"), typedFacts.first().fact_text);
    }

    // Another program takes the write lock the moment the save's transaction ends (the other
    // copy's save, sign-in or open): the page says the incident is saved, and that the
    // consistency checks wait, which it stores on its own once the lock is gone; saving again,
    // as an examiner would, stores nothing twice and is not refused as stale.
    void lockAtTheSavesEndIsSaidSaved_data()
    {
        // The two rows differ in whether the incident was stored, and its checks recorded, before
        // the save under test.
        QTest::addColumn<bool>("stored");
        QTest::newRow("a new incident") << false;
        QTest::newRow("an edited incident") << true;
    }

    void lockAtTheSavesEndIsSaidSaved()
    {
        QFETCH(bool, stored);
        IncidentWorkspaceSnapshot s = newSnapshot();
        s.incident.case_number = QStringLiteral("NEW-0003");
        // Worded against its verb: the checks have a hit to store.
        s.issues[0].issue_statement = QStringLiteral("Whether the examinee removed the cash box.");
        typeNewIncident(s);
        if (stored) {
            button("Save Incident Workspace")->click();
            QVERIFY(m_page->snapshot().incident.incident_id > 0);
            // The first save has already recorded a hit. Switching the hits off brings the active
            // count to 0, so a later count of 1 can only come from checks stored after this point.
            // The helper returns the error text, empty on success.
            QCOMPARE(ServiceTestSupport::exec(path(), QStringLiteral("UPDATE workflow_rule_hits SET is_active=0, "
                                                                     "resolved_at='2026-01-01 00:00:00'")),
                     QString());
            detail("detailsIncidentTitle")->setText(QStringLiteral("Cash box taken from the office safe"));
        }
        m_ask->asked.clear();
        QSignalSpy saved(m_page.get(), &IncidentWorkspacePage::incidentSaved);
        sqlite3 *other = nullptr;
        // Starts at a value that SQLite does not return for success, so comparing with SQLITE_OK
        // also proves that the inner callback ran.
        int taken = -1;
        const QString database = path();
        // Two steps are needed to hit the right moment. The outer callback runs before the
        // incident's own write and only arms the inner one; the inner runs before the service's
        // next write, when the incident is already stored, and takes the lock. Taking it in the
        // outer callback would have the incident itself refused. The path is captured by value,
        // the handle and result by reference so the test can read them.
        m_service->setBeforeNextSaveForTesting([this, database, &other, &taken] {
            m_service->setBeforeNextSaveForTesting([database, &other, &taken] {
                if (sqlite3_open(database.toUtf8().constData(), &other) == SQLITE_OK)
                    taken = sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
            });
        });
        // A failing check returns from the test at once, so the lock is released here too and not
        // just by the explicit rollback below. Cleanup then does not meet a database that is still
        // locked. The close has to wait until the end because the handle is used in between.
        const auto release = qScopeGuard([&other] {
            sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
            sqlite3_close(other);
        });
        const quint64 pauses = SqliteSingleAttempt::retryPausesOnThisThread();
        button("Save Incident Workspace")->click();
        QCOMPARE(taken, SQLITE_OK);
        QCOMPARE(SqliteSingleAttempt::retryPausesOnThisThread(), pauses);
        QCOMPARE(m_ask->asked.size(), 1);
        QVERIFY2(m_ask->asked.first().startsWith(QStringLiteral("inform|Incident Workspace|Incident workspace saved.")),
                 qPrintable(m_ask->asked.first()));
        // The put-off notice is part of the confirmation and not a second message, which is why
        // the list still has one entry.
        QVERIFY2(m_ask->asked.first().contains(QString::fromLatin1(WorkflowService::consistencyChecksPutOffText())),
                 qPrintable(m_ask->asked.first()));
        QCOMPARE(saved.count(), 1);
        const int id = m_page->snapshot().incident.incident_id;
        QVERIFY(id > 0);
        // Checks that still wait do not count as unsaved work: the person's own input is stored.
        QVERIFY(!m_page->hasUnsavedChanges());
        const QString mismatch = QStringLiteral("SELECT COUNT(*) FROM workflow_rule_hits WHERE is_active=1 AND "
                                                "rule_name='issue_action_mismatch'");
        // Read while the other connection still has its lock. It is the starting point for the
        // wait below, which expects the count to become 1.
        QCOMPARE(sqliteCli(path(), mismatch), QStringLiteral("0"));

        // Once the lock is gone the page stores the checks it put off, without being asked.
        sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
        // The macro keeps the event loop running while it polls, which the page needs for its own
        // later try. The 120000 ms are an upper limit for slow machines; the wait ends as soon as
        // the count is 1.
        QTRY_COMPARE_WITH_TIMEOUT(sqliteCli(path(), mismatch), QStringLiteral("1"), 120000);

        // A further edit gives the save something to store. It also tests that the checks written
        // in the meantime have not made the page's copy count as outdated.
        detail("detailsIncidentTitle")->setText(QStringLiteral("Cash box taken, saved again"));
        button("Save Incident Workspace")->click();
        QCOMPARE(m_ask->asked.size(), 2);
        QVERIFY2(m_ask->asked.last().startsWith(QStringLiteral("inform|Incident Workspace|Incident workspace saved.")),
                 qPrintable(m_ask->asked.last()));
        // One row in total and one with this case number: the second save updated the same
        // incident. The unchanged id below confirms it from the page's side.
        QCOMPARE(sql("SELECT COUNT(*) FROM incidents"), QStringLiteral("1"));
        QCOMPARE(sql("SELECT COUNT(*) FROM incidents WHERE case_number='NEW-0003'"), QStringLiteral("1"));
        QCOMPARE(sql("SELECT COUNT(*) FROM case_persons"), QString::number(s.casePersons.size()));
        QCOMPARE(sql("SELECT COUNT(*) FROM incident_issues"), QStringLiteral("1"));
        QCOMPARE(m_page->snapshot().incident.incident_id, id);
    }

    // Another program holds the write lock while an incident is opened: it opens all the same,
    // the page shows it (not the incident shown before) and says nothing; its checks are stored
    // once the lock is gone.
    void openUnderAnotherProgramsLockShowsTheIncident()
    {
        // The page now shows this first incident. A reload that failed quietly would leave it on
        // screen, so the checks below look for the second one's id and case number.
        const int first = savedIncident();
        IncidentWorkspaceSnapshot second = newSnapshot();
        second.incident.case_number = QStringLiteral("C-2026-002");
        second.issues[0].issue_statement = QStringLiteral("Whether the examinee removed the cash box.");
        // Stored through the service directly, so the page does not know of the second incident
        // until it is told to load it. The save puts the new id into the record passed in.
        QVERIFY(m_service->saveIncidentWorkspace(second, {}, {}, {}).ok);
        const int id = second.incident.incident_id;
        QVERIFY(first > 0 && id > first);
        // The save above has recorded its hit. It is switched off so that the checks have
        // something left to store when the incident is opened.
        QCOMPARE(ServiceTestSupport::exec(path(), QStringLiteral("UPDATE workflow_rule_hits SET is_active=0, "
                                                                 "resolved_at='2026-01-01 00:00:00'")),
                 QString());
        m_ask->asked.clear();
        const QString mismatch = QStringLiteral("SELECT COUNT(*) FROM workflow_rule_hits WHERE is_active=1 AND "
                                                "rule_name='issue_action_mismatch'");
        {
            IncidentWorkspacePageHeldLock lock(path());
            const quint64 pauses = SqliteSingleAttempt::retryPausesOnThisThread();
            // Opening needs to read, which the other connection's lock permits. Only the storing
            // of the checks is blocked, and that is not allowed to delay or fail the opening.
            m_page->reloadIncident(id);
            QCOMPARE(SqliteSingleAttempt::retryPausesOnThisThread(), pauses);
            // The list is joined into the failure text, so an unexpected message can be read from
            // the test's output.
            QVERIFY2(m_ask->asked.isEmpty(), qPrintable(m_ask->asked.join('|')));
            QCOMPARE(m_page->snapshot().incident.incident_id, id);
            QCOMPARE(detail("detailsCaseNumber")->text(), QStringLiteral("C-2026-002"));
            QVERIFY(!m_page->hasUnsavedChanges());
            QCOMPARE(sqliteCli(path(), mismatch), QStringLiteral("0"));
        }
        // The lock went with the block. From here the page has to store the checks without a
        // further call, while the macro keeps events running.
        QTRY_COMPARE_WITH_TIMEOUT(sqliteCli(path(), mismatch), QStringLiteral("1"), 120000);
    }

    // A careless caller destroys the page while its put-off checks are being stored: nothing is
    // answered to it afterwards.
    void pageDestroyedWhileItsChecksWait()
    {
        // The incident is stored through the service and its hits are switched off, so that
        // opening it under the lock leaves checks waiting for the page to store.
        IncidentWorkspaceSnapshot s = newSnapshot();
        s.issues[0].issue_statement = QStringLiteral("Whether the examinee removed the cash box.");
        QVERIFY(m_service->saveIncidentWorkspace(s, {}, {}, {}).ok);
        QCOMPARE(ServiceTestSupport::exec(path(), QStringLiteral("UPDATE workflow_rule_hits SET is_active=0, "
                                                                 "resolved_at='2026-01-01 00:00:00'")),
                 QString());
        {
            IncidentWorkspacePageHeldLock lock(path());
            m_page->reloadIncident(s.incident.incident_id);
            QCOMPARE(m_page->snapshot().incident.incident_id, s.incident.incident_id);
            // The page's later try starts under the lock and dies with it.
            QTest::qWait(2500);
            // Destroyed inside the block, while the lock is still held, so the page itself cannot
            // have stored the checks. The count of 1 at the end then has to come from the later
            // load.
            m_page.reset();
        }
        // Gives an answer that is still under way time to arrive, then delivers what is queued. An
        // answer sent to the destroyed page would come to light here, inside the test that caused
        // it.
        QTest::qWait(500);
        QCoreApplication::sendPostedEvents();
        // The next open stores what waited.
        IncidentWorkspaceSnapshot again;
        QVERIFY(m_service->loadIncidentWorkspace(s.incident.incident_id, again).ok);
        QCOMPARE(sqliteCli(path(), QStringLiteral("SELECT COUNT(*) FROM workflow_rule_hits WHERE is_active=1 AND "
                                                  "rule_name='issue_action_mismatch'")),
                 QStringLiteral("1"));
    }

    // A location saved through the legacy dialog is shown by the workspace afterwards, and the
    // workspace's next save keeps it; typed input in the workspace is kept instead, and its save
    // is refused as stale rather than blanking the dialog's value.
    void legacyDialogSaveIsNotOverwritten_data()
    {
        // Decides whether the workspace has unsaved input when the dialog saves, which is what
        // separates reloading from keeping.
        QTest::addColumn<bool>("typedBefore");
        QTest::newRow("clean workspace reloads") << false;
        QTest::newRow("typed workspace is refused") << true;
    }

    void legacyDialogSaveIsNotOverwritten()
    {
        QFETCH(bool, typedBefore);
        const int id = savedIncident();
        QVERIFY(id > 0);
        if (typedBefore)
            detail("detailsCity")->setText(QStringLiteral("Haifa"));
        // This function acts as the person at the dialog: it picks the single incident, loads it,
        // types a location and saves. The load has to come before the typing, because the dialog's
        // Save then stores the location for the loaded incident.
        m_ask->dialogAnswer = [](QDialog &dialog) {
            auto *list = dialog.findChild<QTableWidget *>(QStringLiteral("legacyIncidents"));
            list->selectRow(0);
            for (QPushButton *b : dialog.findChildren<QPushButton *>())
                if (b->text() == QLatin1String("Load"))
                    b->click();
            dialog.findChild<QLineEdit *>(QStringLiteral("legacyLocationName"))->setText(QStringLiteral("Back office"));
            for (QPushButton *b : dialog.findChildren<QPushButton *>())
                if (b->text() == QLatin1String("Save"))
                    b->click();
            // The dialog's Save has already stored the location, so the dialog may be left as
            // rejected. The explicit int fits the result a dialog returns.
            return int(QDialog::Rejected);
        };
        button("Open Legacy Workflow Dialog")->click();
        QCOMPARE(sql("SELECT location_name FROM incidents"), QStringLiteral("Back office"));
        // A page without edits shows the dialog's value at once. The page with a typed city keeps
        // its own copy, in which the location is still empty.
        QCOMPARE(detail("detailsLocationName")->text(), typedBefore ? QString() : QStringLiteral("Back office"));
        m_ask->asked.clear();
        // Typed in both rows, so the save has something to write and its effect can be told from
        // the title in the database.
        detail("detailsIncidentTitle")->setText(QStringLiteral("Retitled in the workspace"));
        button("Save Incident Workspace")->click();
        // Holds in both rows for different reasons: the reloaded page saves the location it took
        // over, and the typed page's save is refused.
        QCOMPARE(sql("SELECT location_name FROM incidents"), QStringLiteral("Back office"));
        if (typedBefore) {
            QVERIFY(m_ask->asked.contains(QStringLiteral(
                "warn|Incident Workspace|Incident was changed by someone else. Reload before saving.")));
            QCOMPARE(detail("detailsCity")->text(), QStringLiteral("Haifa"));
            // The title shows that the save was refused as a whole. Leaving out just the location
            // would have let this edit through.
            QVERIFY(sql("SELECT incident_title FROM incidents") != QStringLiteral("Retitled in the workspace"));
        } else {
            QCOMPARE(sql("SELECT incident_title FROM incidents"), QStringLiteral("Retitled in the workspace"));
        }
    }

    // The code is written past the service, since the page refuses such a value itself. The case
    // covers a stored value the page has to display without turning it into one of its own
    // choices.
    void legacyCodeIsShownAndNeverSavedSilently()
    {
        const int id = savedIncident();
        QVERIFY(id > 0);
        QCOMPARE(ServiceTestSupport::exec(path(), QStringLiteral("UPDATE incidents SET incident_type='legacy_x';")),
                 QString());
        button("Reload")->click();
        auto *type = m_page->findChild<QComboBox *>(QStringLiteral("detailsIncidentType"));
        QCOMPARE(type->currentText(), QStringLiteral("Unrecognized stored code: legacy_x (review required)"));
        m_ask->asked.clear();
        button("Save Incident Workspace")->click();
        // The person has changed nothing, and the save is refused all the same. Storing silently
        // would either replace the code or confirm it.
        QCOMPARE(m_ask->asked,
                 QStringList{"warn|Incident Workspace|Incident type must use a controlled value."});
        QCOMPARE(sql("SELECT incident_type FROM incidents"), QStringLiteral("legacy_x"));
        // The list entry carries the raw code as its data, while its text is the longer wording
        // checked above. The two have to stay apart so that the wording cannot end up as a code.
        QCOMPARE(type->currentData().toString(), QStringLiteral("legacy_x"));
    }

    // The first column is a small instruction: "case:" and "statement:" are followed by the text
    // to type, and "no-candidate" stands alone. The message column is compared as a beginning, so
    // further detail may follow it.
    void badInputIsRefusedAndNothingIsLost_data()
    {
        QTest::addColumn<QString>("what");
        QTest::addColumn<QString>("message");
        QTest::newRow("empty case number") << "case:" << "Case number is required.";
        QTest::newRow("51-character case number") << QStringLiteral("case:") + QString(51, QLatin1Char('C'))
                                                  << "Failed to update incident";
        QTest::newRow("no examinee candidate") << "no-candidate"
                                               << "At least one linked case person must be marked as an examinee "
                                                  "candidate before saving issues.";
        // "Took the cash" has 13 characters, spaces included, and is refused as too short.
        QTest::newRow("13-character statement") << "statement:Took the cash"
                                                << "Issue statement is too short to be testable.";
    }

    void badInputIsRefusedAndNothingIsLost()
    {
        QFETCH(QString, what);
        QFETCH(QString, message);
        const int id = savedIncident();
        QVERIFY(id > 0);
        // Done before the bad input, so each refused save also carries a deletion that is not yet
        // stored. Losing that list would leave the fact in the database after the next good save.
        removeFirstFact();
        QCOMPARE(m_page->snapshot().facts.size(), 0);
        IncidentWorkspaceSnapshot edited = m_page->snapshot();
        if (what.startsWith(QStringLiteral("case:"))) {
            // Skips the five characters of "case:". For the row that is just the prefix, this
            // types an empty number.
            detail("detailsCaseNumber")->setText(what.mid(5));
        } else if (what == QLatin1String("no-candidate")) {
            QVector<CasePersonRecord> persons = tab<LinkedPersonsTab>()->casePersons();
            for (CasePersonRecord &p : persons)
                p.is_examinee_candidate = false;
            tab<LinkedPersonsTab>()->setCasePersons(persons);
            emit tab<LinkedPersonsTab>()->casePersonsChanged();
        } else {
            QVector<IncidentIssueRecord> issues = tab<IssuesTab>()->issues();
            // Skips the ten characters of "statement:". The check below guards the length of the
            // remaining text, because the case depends on it.
            issues[0].issue_statement = what.mid(10);
            QCOMPARE(issues[0].issue_statement.size(), 13);
            tab<IssuesTab>()->setWorkspace(edited.incident, edited.casePersons, issues);
        }
        // Taken after the edits and not before, because an edit to a stored incident may already
        // write its live marker. The comparison is to cover the save alone.
        const QString before = cliDump(path());
        m_ask->asked.clear();
        button("Save Incident Workspace")->click();
        QCOMPARE(m_ask->asked.size(), 1);
        QVERIFY2(m_ask->asked.at(0).startsWith(QStringLiteral("warn|Incident Workspace|") + message),
                 qPrintable(m_ask->asked.at(0)));
        QCOMPARE(cliDump(path()), before);
        // The edits and the removed fact stay for the next save.
        QCOMPARE(m_page->model().removedFactIds().size(), 1);
        QCOMPARE(tab<FactsTab>()->removedFactIds().size(), 1);
        if (what.startsWith(QStringLiteral("case:")))
            QCOMPARE(detail("detailsCaseNumber")->text(), what.mid(5));
        // The removed fact is still stored. It is gone from the screen, but its row goes only with
        // a save that succeeds.
        QCOMPARE(sql("SELECT COUNT(*) FROM incident_facts"), QStringLiteral("1"));
    }

    // The counterpart to the refused saves: the pending deletion has to outlast one refusal and
    // then be carried out once.
    void aFixedSaveDeletesTheRemovedFact()
    {
        const int id = savedIncident();
        QVERIFY(id > 0);
        removeFirstFact();
        const QString number = detail("detailsCaseNumber")->text();
        // An empty case number has the first save refused. Putting the same number back leaves the
        // removed fact as the real difference for the second save.
        detail("detailsCaseNumber")->clear();
        button("Save Incident Workspace")->click();
        detail("detailsCaseNumber")->setText(number);
        button("Save Incident Workspace")->click();
        QVERIFY2(m_ask->asked.last().startsWith(QStringLiteral("inform|")), qPrintable(m_ask->asked.last()));
        QCOMPARE(sql("SELECT COUNT(*) FROM incident_facts"), QStringLiteral("0"));
        // The list of pending deletions is emptied by the save that carried them out, so a later
        // save does not ask for them again.
        QVERIFY(m_page->model().removedFactIds().isEmpty());
    }

    // Another tab stores its own record while a fact is removed and the title typed: the page
    // re-reads that tab's data but keeps its own copy of the incident and its lists, so the next
    // save still deletes the fact and stores the title.
    void aTabsSaveKeepsTheIntakeEdits()
    {
        const int id = savedIncident();
        removeFirstFact();
        detail("detailsIncidentTitle")->setText(QStringLiteral("Typed, unsaved"));
        QSignalSpy saved(m_page.get(), &IncidentWorkspacePage::incidentSaved);
        // The signal stands for the tab having stored its record. Nothing was written here, as the
        // case is about what the page does on hearing it.
        emit tab<SuitabilityTab>()->suitabilityChanged();
        QCOMPARE(saved.count(), 1);
        QCOMPARE(detail("detailsIncidentTitle")->text(), QStringLiteral("Typed, unsaved"));
        QCOMPARE(tab<FactsTab>()->removedFactIds().size(), 1);
        QCOMPARE(tab<FactsTab>()->facts().size(), 0);
        QVERIFY(m_page->hasUnsavedChanges());
        // The two names show that the mark belongs to the tabs that were edited, not to the one
        // that announced a change.
        QCOMPARE(m_page->unsavedTabs(), QStringList({"Incident Details", "Facts"}));
        m_ask->asked.clear();
        button("Save Incident Workspace")->click();
        QVERIFY2(m_ask->asked.size() == 1 && m_ask->asked.first().startsWith(QStringLiteral("inform|")),
                 qPrintable(m_ask->asked.join('\n')));
        QCOMPARE(sql("SELECT COUNT(*) FROM incident_facts"), QStringLiteral("0"));
        // The title is read by incident id, so the check is tied to the incident that was edited.
        QCOMPARE(sqliteCli(path(), QStringLiteral("SELECT incident_title FROM incidents WHERE incident_id=%1").arg(id)),
                 QStringLiteral("Typed, unsaved"));
        QVERIFY(!m_page->hasUnsavedChanges());
    }

    void reloadOfADeletedIncidentKeepsEverything()
    {
        const int id = savedIncident();
        removeFirstFact();
        detail("detailsIncidentTitle")->setText(QStringLiteral("Typed, unsaved"));
        // With foreign keys off, the incident's row can go while rows that refer to it stay. This
        // gives a load that fails because the incident itself is missing.
        QCOMPARE(ServiceTestSupport::exec(path(), QStringLiteral("PRAGMA foreign_keys=OFF; DELETE FROM incidents;")),
                 QString());
        QSignalSpy saved(m_page.get(), &IncidentWorkspacePage::incidentSaved);
        m_ask->asked.clear();
        m_page->reloadIncident(id);
        QCOMPARE(m_ask->asked, QStringList{"warn|Incident Workspace|Incident was not found."});
        QCOMPARE(detail("detailsIncidentTitle")->text(), QStringLiteral("Typed, unsaved"));
        QCOMPARE(tab<FactsTab>()->removedFactIds().size(), 1);
        // The page stays on the incident it had, even though its row is gone. Input, pending
        // deletion and id are kept together, and no save is announced.
        QCOMPARE(m_page->snapshot().incident.incident_id, id);
        QCOMPARE(saved.count(), 0);
    }

    // Reload replaces what was typed only when the person discards it.
    void reloadOfAnUnsavedIncidentPutsTheSnapshotBack_data()
    {
        // The choice is carried as int and turned back into the enumeration in the test. After a
        // discard the field is empty, since this incident was not saved and its snapshot has no
        // case number.
        QTest::addColumn<int>("choice");
        QTest::addColumn<QString>("after");
        QTest::newRow("cancel") << int(AskUser::SaveChoice::Cancel) << "typed";
        QTest::newRow("discard") << int(AskUser::SaveChoice::Discard) << "";
    }
    void reloadOfAnUnsavedIncidentPutsTheSnapshotBack()
    {
        QFETCH(int, choice);
        QFETCH(QString, after);
        detail("detailsCaseNumber")->setText(QStringLiteral("typed"));
        m_ask->saveChoice = AskUser::SaveChoice(choice);
        button("Reload")->click();
        QCOMPARE(detail("detailsCaseNumber")->text(), after);
        QCOMPARE(m_ask->asked.size(), 1);
        QVERIFY2(m_ask->asked.first().startsWith(QStringLiteral("save|Incident Workspace|")),
                 qPrintable(m_ask->asked.first()));
        // Cancel leaves the typed number and with it the unsaved mark. Discard puts the snapshot
        // back, so nothing is left to save.
        QCOMPARE(m_page->hasUnsavedChanges(), choice == int(AskUser::SaveChoice::Cancel));
    }

    void stepCodes_data()
    {
        // The last three rows are codes the page does not know: an empty one, a known one in
        // different case, and a near miss. They expect 2, the tab the test starts on, which means
        // no move.
        QTest::addColumn<QString>("code");
        QTest::addColumn<int>("tab");
        QTest::newRow("details") << "details" << 0;
        QTest::newRow("issues") << "issues" << 3;
        QTest::newRow("exam_prep") << "exam_prep" << 9;
        QTest::newRow("analytics") << "analytics" << 12;
        QTest::newRow("report") << "report" << 13;
        QTest::newRow("empty") << "" << 2;
        QTest::newRow("Details") << "Details" << 2;
        QTest::newRow("exams") << "exams" << 2;
    }

    void stepCodes()
    {
        QFETCH(QString, code);
        QFETCH(int, tab);
        // None of the known codes leads to tab 2, so starting there tells a move from standing
        // still, including for "details", which leads to tab 0.
        m_page->tabs()->setCurrentIndex(2);
        // Called by name through the meta-object, so the argument type given has to match the
        // slot's parameter. A mismatch returns false and fails here.
        QVERIFY(QMetaObject::invokeMethod(m_page.get(), "onNextStepRequested", Q_ARG(QString, code)));
        QCOMPARE(m_page->tabs()->currentIndex(), tab);
    }

    void headerButtonOpensTheNextStep()
    {
        // A saved incident is needed for the header to offer the questions step. If no button
        // carried that code, the loop would click nothing and the tab would stay at 0, failing the
        // check.
        savedIncident();
        m_page->tabs()->setCurrentIndex(0);
        for (QPushButton *b : m_page->findChildren<QPushButton *>())
            if (b->property("stepCode").toString() == QLatin1String("questions"))
                b->click();
        QCOMPARE(m_page->tabs()->currentIndex(), 4);
    }

    void afterChangeSlots_data()
    {
        QTest::addColumn<QByteArray>("slot");
        // One row for each slot, named after it. The names are plain strings, so a renamed slot is
        // found when the row runs and not when the test is built.
        for (const char *slot : {"onQuestionSetsChanged", "onPretestReviewChanged", "onSuitabilityChanged",
                                 "onConsentChanged", "onExamPlanChanged", "onExamsChanged", "onFindingsChanged",
                                 "onAttachmentsChanged"})
            QTest::newRow(slot) << QByteArray(slot);
    }

    void afterChangeSlots()
    {
        QFETCH(QByteArray, slot);
        QSignalSpy saved(m_page.get(), &IncidentWorkspacePage::incidentSaved);
        // Unsaved: no database work, still announced.
        detail("detailsCaseNumber")->setText(QStringLiteral("kept"));
        QVERIFY(QMetaObject::invokeMethod(m_page.get(), slot.constData()));
        QCOMPARE(saved.count(), 1);
        QCOMPARE(detail("detailsCaseNumber")->text(), QStringLiteral("kept"));
        // Saved: reloads what another tab wrote, then announces.
        savedIncident();
        QCOMPARE(ServiceTestSupport::exec(path(), QStringLiteral("UPDATE incidents SET city='Written by a tab';")),
                 QString());
        // Saving the incident has announced itself too, so the spy is emptied to count just the
        // slot's own signal.
        saved.clear();
        QVERIFY(QMetaObject::invokeMethod(m_page.get(), slot.constData()));
        QCOMPARE(saved.count(), 1);
        // The city was written past the page, so both the snapshot and the field can only have it
        // from a fresh read. The page was clean after the save, so no typed input stood in the
        // way.
        QCOMPARE(m_page->snapshot().incident.city, QStringLiteral("Written by a tab"));
        QCOMPARE(detail("detailsCity")->text(), QStringLiteral("Written by a tab"));
    }

    // No exam is stored, so the id 1 matches nothing. The tabs are expected to open all the same,
    // because changing the tab does not depend on finding the exam.
    void examOperationsOpenTheirTabs()
    {
        m_page->openExamInPreparation(1);
        QCOMPARE(m_page->currentHelpKey(), QStringLiteral("Exam Preparation"));
        m_page->openExamInExams(1);
        QCOMPARE(m_page->currentHelpKey(), QStringLiteral("Exams"));
        m_page->openExamInFindings(1);
        QCOMPARE(m_page->currentHelpKey(), QStringLiteral("Findings"));
        m_page->openExamInAnalytics(1);
        QCOMPARE(m_page->currentHelpKey(), QStringLiteral("Post-Exam Analytics"));
        m_page->openExamInReport(1);
        QCOMPARE(m_page->currentHelpKey(), QStringLiteral("Report"));
        QVERIFY(qobject_cast<ReportTab *>(m_page->tabs()->currentWidget()));
        // An exam the database does not hold: its load is refused and nothing reaches the window.
        QVERIFY(!m_page->openLiveExam(1));
        // The refusal still leaves the page on the preparation tab, while the launch count of 0
        // shows that the window was not asked.
        QCOMPARE(m_page->currentHelpKey(), QStringLiteral("Exam Preparation"));
        QCOMPARE(m_window.launches, 0);
        m_page->startNewIncident();
        QCOMPARE(m_page->tabs()->currentIndex(), 0);
    }

    // The analytics tab takes the page's exams, follows its drill-down, and a change it
    // announces reloads the incident.
    void analyticsTabFollowsThePage()
    {
        // The full incident is seeded through the service as a signed-in reviewer, so the user is
        // added and logged in first.
        QVERIFY(ServiceTestSupport::addUser(path(), "rev", "Rick Reviewer", WorkflowPasswordHash::hash("pass 1234"),
                                            "s", true, {"reviewer"}) > 0);
        QVERIFY(m_service->login("rev", "pass 1234").ok);
        FullIncident full;
        // The helper returns an error text, empty on success, and fills in the ids used below.
        QCOMPARE(seedFullIncident(*m_service, full), QString());
        m_page->reloadIncident(full.incidentId);
        auto *analytics = tab<PostExamAnalyticsTab>();
        QVERIFY(analytics);
        QCOMPARE(m_page->tabs()->indexOf(analytics), 12);
        // Checked before openExamInAnalytics is called, so the selection comes from the load
        // itself.
        QCOMPARE(analytics->selectedExamId(), full.examId);
        m_page->openExamInAnalytics(full.examId);
        QCOMPARE(m_page->currentHelpKey(), QStringLiteral("Post-Exam Analytics"));
        QCOMPARE(analytics->selectedExamId(), full.examId);
        // Changed past the page, as a mark that shows whether the tab's signal led to a fresh
        // read.
        QCOMPARE(ServiceTestSupport::exec(path(), QStringLiteral("UPDATE incidents SET city='Changed beside the page';")),
                 QString());
        QSignalSpy saved(m_page.get(), &IncidentWorkspacePage::incidentSaved);
        emit analytics->analyticsChanged();
        QCOMPARE(saved.count(), 1);
        QCOMPARE(m_page->snapshot().incident.city, QStringLiteral("Changed beside the page"));
        // The reload must not throw the person back to another exam, so the selection is compared
        // again after it.
        QCOMPARE(analytics->selectedExamId(), full.examId);
    }

    // The window column chooses between the page with the window double and one built without a
    // window. A session id of 0 is stored as NULL, and exam 99 is not in the database.
    void legacyReview_data()
    {
        QTest::addColumn<int>("examId");
        QTest::addColumn<int>("sessionId");
        QTest::addColumn<bool>("window");
        QTest::addColumn<bool>("opens");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("result");
        QTest::addColumn<QStringList>("asked");
        QTest::newRow("opens") << 1 << 12 << true << true << "" << true << QStringList();
        QTest::newRow("opens with a note") << 1 << 12 << true << true << "Audio is still finishing." << true
                                           << QStringList{"inform|Exams|Audio is still finishing."};
        QTest::newRow("window refuses") << 1 << 12 << true << false << "Session is locked." << false
                                        << QStringList{"inform|Exams|Session is locked."};
        QTest::newRow("no legacy session") << 1 << 0 << true << true << "" << false << QStringList();
        QTest::newRow("unknown exam") << 99 << 12 << true << true << "" << false << QStringList();
        QTest::newRow("no window") << 1 << 12 << false << true << "" << false << QStringList();
    }

    void legacyReview()
    {
        QFETCH(int, examId);
        QFETCH(int, sessionId);
        QFETCH(bool, window);
        QFETCH(bool, opens);
        QFETCH(QString, message);
        QFETCH(bool, result);
        QFETCH(QStringList, asked);
        const int id = savedIncident();
        QVERIFY(id > 0);
        // The aggregate over case_persons yields one row, so a single exam is inserted with the
        // lowest person and issue ids. The exam id is fixed at 1 to match the data rows. It is
        // written directly because the test needs a particular session id or NULL.
        QCOMPARE(ServiceTestSupport::exec(
                     path(), QStringLiteral("INSERT INTO kestrilon_exams (exam_id, incident_id, case_person_id, issue_id, "
                                            "exam_status, legacy_session_id) SELECT 1, %1, MIN(case_person_id), "
                                            "(SELECT MIN(issue_id) FROM incident_issues), 'draft', %2 FROM case_persons;")
                                 .arg(id)
                                 .arg(sessionId > 0 ? QString::number(sessionId) : QStringLiteral("NULL"))),
                 QString());
        m_page->reloadIncident(id);
        QCOMPARE(m_page->snapshot().exams.size(), 1);
        m_window.opens = opens;
        m_window.message = message;
        // A second page on the same service and asker, differing in its null window. Both pages
        // are loaded, and the list is cleared afterwards, so the messages come from the page under
        // test.
        IncidentWorkspacePage withoutWindow(m_service.get(), nullptr, nullptr, m_ask.get());
        withoutWindow.reloadIncident(id);
        IncidentWorkspacePage &page = window ? *m_page : withoutWindow;
        m_ask->asked.clear();
        QCOMPARE(page.openLegacyReview(examId), result);
        // Holds for the refused rows too: the exams tab is shown before or regardless of the
        // outcome.
        QCOMPARE(page.currentHelpKey(), QStringLiteral("Exams"));
        QCOMPARE(m_ask->asked, asked);
        // The row where the window refuses belongs here as well, since the window was asked. In
        // the other rows the page has to stop before calling it.
        if (window && examId == 1 && sessionId > 0)
            QCOMPARE(m_window.reviewed, QVector<int>{sessionId});
        else
            QVERIFY(m_window.reviewed.isEmpty());
    }

    // A shell that closes the page from its saved signal must not bring the page down with it;
    // the confirmation came before the signal.
    void callerDestroysThePageFromTheSavedSignal()
    {
        typeNewIncident(newSnapshot());
        // Destroys the page while it is still inside its own signal, with the button's click
        // further up the stack. The page must not touch its members once the signal returns.
        connect(m_page.get(), &IncidentWorkspacePage::incidentSaved, this, [this] { m_page.reset(); });
        // The button belongs to the page and is gone when click returns, so the pointer is not
        // used again after that.
        QPushButton *save = button("Save Incident Workspace");
        save->click();
        QVERIFY(!m_page);
        QCOMPARE(m_ask->asked.size(), 1);
        QVERIFY(m_ask->asked.at(0).startsWith(QStringLiteral("inform|Incident Workspace|Incident workspace saved.")));
        QCOMPARE(sql("SELECT COUNT(*) FROM incidents"), QStringLiteral("1"));
    }

    // The service's refusal or its save warnings reach the examiner in the interface language,
    // on a page built in that language.
    void saveAnswerReadsInHebrew_data()
    {
        // The texts are given in English and looked up in the translation table, with the first
        // one being the message's opening. The location decides whether the save has a warning to
        // add.
        QTest::addColumn<bool>("candidate");
        QTest::addColumn<QString>("location");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<bool>("locked");
        QTest::newRow("issue without a location") << true << QString() << "inform"
                                                  << QStringList{"Incident workspace saved.", "Warnings:",
                                                                 "Issue definition has no location anchor."}
                                                  << false;
        QTest::newRow("issue with a location") << true << "the office safe" << "inform"
                                               << QStringList{"Incident workspace saved."} << false;
        QTest::newRow("no examinee candidate")
            << false << "the office safe" << "warn"
            << QStringList{"At least one linked case person must be marked as an examinee candidate before saving issues."}
            << false;
        QTest::newRow("another program's lock")
            << true << "the office safe" << "warn" << QStringList{SqliteConnection::busyWriteText()} << true;
    }

    void saveAnswerReadsInHebrew()
    {
        QFETCH(bool, candidate);
        QFETCH(QString, location);
        QFETCH(QString, kind);
        QFETCH(QStringList, texts);
        QFETCH(bool, locked);
        // The translator and the language property are set before the new page is built, because
        // the page from init already has its English texts.
        RowsTranslator hebrew(1);
        QCoreApplication::installTranslator(&hebrew);
        qApp->setProperty("kestrilonUiLocale", QStringLiteral("he"));
        m_page = std::make_unique<IncidentWorkspacePage>(m_service.get(), &m_window, nullptr, m_ask.get());
        IncidentWorkspaceSnapshot s = newSnapshot();
        // With candidate true the fixture's own flags stay as they are; with false no person is
        // left as a candidate, which is what the refusal needs.
        for (CasePersonRecord &person : s.casePersons)
            person.is_examinee_candidate = person.is_examinee_candidate && candidate;
        s.issues.first().location_anchor_text = location;
        typeNewIncident(s);
        m_ask->asked.clear();
        // Owned by a pointer so that just the locked row takes the lock, and so that it can be
        // released at a chosen line and not at the end of the test.
        std::unique_ptr<IncidentWorkspacePageHeldLock> lock;
        if (locked)
            lock = std::make_unique<IncidentWorkspacePageHeldLock>(path());
        // The label is translated on this page, so the helper that searches by English text would
        // not find the button.
        for (QPushButton *b : m_page->findChildren<QPushButton *>())
            if (b->text() == hebrew.value(QStringLiteral("Save Incident Workspace")))
                b->click();
        // Lock, property and translator are taken back before the first check. A failing check
        // returns at once and would otherwise leave the following tests with a Hebrew interface.
        lock.reset();
        qApp->setProperty("kestrilonUiLocale", QVariant());
        QCoreApplication::removeTranslator(&hebrew);
        QCOMPARE(m_ask->asked.size(), 1);
        const QString said = m_ask->asked.first();
        // The kind is a plain code word of the recorder and stays in English, so the search for
        // Latin letters further down starts after it.
        QString expected = kind + QLatin1Char('|') + hebrew.value(QStringLiteral("Incident Workspace")) + QLatin1Char('|');
        for (const QString &text : qAsConst(texts)) {
            // Asked first, so a text that is absent from the table fails under its own name and
            // not as a puzzling mismatch in the message.
            QVERIFY2(hebrew.has(text), qPrintable(text));
            QVERIFY2(said.contains(hebrew.value(text)), qPrintable(said));
        }
        QVERIFY2(said.startsWith(expected + hebrew.value(texts.first())), qPrintable(said));
        // Nothing of it in English: no Latin word is left.
        QVERIFY2(!said.mid(kind.size()).contains(QRegularExpression(QStringLiteral("[A-Za-z]{2}"))), qPrintable(said));
    }

    // Help keys are used to look things up, so they have to stay the same in every interface
    // language, while the tab's visible text is translated.
    void hebrewPageKeepsEnglishHelpKeys()
    {
        RowsTranslator hebrew(1);
        QCoreApplication::installTranslator(&hebrew);
        qApp->setProperty("kestrilonUiLocale", QStringLiteral("he"));
        IncidentWorkspacePage page(m_service.get(), nullptr, nullptr, m_ask.get());
        // Cleared as soon as the page is built, before any check can return early. The page keeps
        // the texts and direction it was built with.
        qApp->setProperty("kestrilonUiLocale", QVariant());
        QCoreApplication::removeTranslator(&hebrew);
        QCOMPARE(page.layoutDirection(), Qt::RightToLeft);
        QCOMPARE(page.tabs()->tabText(1), hebrew.value(QStringLiteral("Linked Persons")));
        page.tabs()->setCurrentIndex(7);
        QCOMPARE(page.currentHelpKey(), QStringLiteral("Consent / Compliance"));
    }
};

// Creates the QApplication that widgets need and runs the private slots as tests. The moc file is
// included below because the class with Q_OBJECT is defined in this source file and not in a
// header.
QTEST_MAIN(IncidentWorkspacePageTest)
#include "tst_IncidentWorkspacePage.moc"
