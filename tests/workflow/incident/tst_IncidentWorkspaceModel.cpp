/*
 * Runs IncidentWorkspaceModel against a real SQLite database and checks both what the model holds
 * in memory and what reaches the tables. A test fills the model's editable snapshot, calls save()
 * or reload(), and then reads the tables through helpers that take the database path, so the model
 * is not asked to vouch for itself. Ids of rows taken off a list are handed over separately with
 * setRemovedIds(), and several tests follow them through saves, failed saves and reloads. The
 * database and the service are rebuilt around each test, so the counts start from the same state.
 */
#include "ServiceTestSupport.h"
#include "SqliteTestSupport.h"
#include "WorkflowTestDatabase.h"
#include "WorkspaceFixture.h"

#include "workflow/incident/IncidentWorkspaceModel.h"
#include "workflow/service/WorkflowService.h"

#include <QtTest>

#include <memory>

using namespace ServiceTestSupport;
using namespace WorkspaceFixture;

class IncidentWorkspaceModelTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<WorkflowTestDatabase> m_db;
    // Declared after m_db so that, even without cleanup(), it would be destroyed before the
    // database object whose path it was built on.
    std::unique_ptr<WorkflowService> m_service;

    QString path() const { return m_db->path(); }
    // The text is pasted into the SQL as it stands, so a caller may add a WHERE clause after the
    // table name, as the structure marker test does. The count comes back as text, hence the
    // comparisons with "1" and "2".
    QString count(const QString &table) const
    {
        return scalar(path(), QStringLiteral("SELECT COUNT(*) FROM ") + table);
    }

private slots:
    void init()
    {
        m_db = std::make_unique<WorkflowTestDatabase>();
        // On failure this returns from init() at once, so no service is built on an unusable path.
        QVERIFY2(m_db->isValid(), qPrintable(WorkflowTestDatabase::setupError()));
        m_service = std::make_unique<WorkflowService>(path());
    }

    void cleanup()
    {
        // The service goes first because it was built on the path that m_db supplies.
        m_service.reset();
        m_db.reset();
    }

    void savingANewIncidentGivesItsIdsAndACheckpoint()
    {
        IncidentWorkspaceModel model(m_service.get());
        QVERIFY(!model.isSaved());
        model.snapshot() = newSnapshot();
        const WorkflowResult saved = model.save();
        QVERIFY2(saved.ok, qPrintable(saved.message));
        QVERIFY(model.isSaved());
        // save() writes the generated ids back into the same snapshot, so it can be edited and
        // saved again without a reload.
        QCOMPARE(model.snapshot().casePersons.size(), 2);
        QVERIFY(model.snapshot().casePersons.at(0).case_person_id > 0);
        QCOMPARE(scalar(path(), "SELECT status_code FROM incident_issues"), QStringLiteral("primary"));
        // Joining the columns with '|' lets a single scalar check both values of the checkpoint
        // row.
        QCOMPARE(scalar(path(), "SELECT entity_name || '|' || autosave_text FROM workflow_autosaves"),
                 QStringLiteral("incident_workspace|Incident workspace checkpoint saved."));
    }

    // A fact over the database's limit fails the whole save; the retry with a shorter fact
    // stores everything once.
    void failedSaveKeepsTheEditsAndTheRetryInsertsOnce()
    {
        IncidentWorkspaceModel model(m_service.get());
        IncidentWorkspaceSnapshot s = newSnapshot();
        // One character over the limit: 2001 fails here, and the 2000 left after chop(1) passes
        // below.
        s.facts[0].fact_text = QString(2001, QLatin1Char('x'));
        model.snapshot() = s;
        // Taken before the save and compared after it. The error message places the failure at the
        // fact insert, and an equal dump shows that nothing else from that save stayed in the
        // database.
        const QString before = cliDump(path());
        const WorkflowResult failed = model.save();
        QVERIFY(!failed.ok);
        QVERIFY2(failed.message.startsWith(QStringLiteral("Failed to insert incident fact")), qPrintable(failed.message));
        QCOMPARE(cliDump(path()), before);
        QVERIFY(!model.isSaved());
        // The id must still be 0. An id kept from the failed save would point to a row that does
        // not exist, and the retry could not treat the person as new.
        QCOMPARE(model.snapshot().casePersons.at(0).case_person_id, 0);
        QCOMPARE(model.snapshot().facts.at(0).fact_text.size(), 2001);

        model.snapshot().facts[0].fact_text.chop(1);
        const WorkflowResult saved = model.save();
        QVERIFY2(saved.ok, qPrintable(saved.message));
        // One incident and two persons after two attempts: rows left over from the first attempt
        // would raise these counts.
        QCOMPARE(count("incidents"), QStringLiteral("1"));
        QCOMPARE(count("case_persons"), QStringLiteral("2"));
        QCOMPARE(scalar(path(), "SELECT length(fact_text) FROM incident_facts"), QStringLiteral("2000"));
    }

    void removedIdsSurviveAFailedSaveAndGoWithTheNextOne()
    {
        IncidentWorkspaceModel model(m_service.get());
        model.snapshot() = newSnapshot();
        model.snapshot().facts << fact(QStringLiteral("Second fact"));
        QVERIFY(model.save().ok);
        const int removedFact = model.snapshot().facts.at(1).fact_id;
        QVERIFY(removedFact > 0);

        model.snapshot().facts.removeAt(1);
        // Fact ids are the second list. Dropping the fact from the snapshot is not enough for the
        // model to know which row to delete, so its id is passed as well.
        model.setRemovedIds({}, {removedFact}, {});
        const QString caseNumber = model.snapshot().incident.case_number;
        // An empty case number is a simple way to make this save fail while the removal is
        // pending.
        model.snapshot().incident.case_number.clear();
        const WorkflowResult failed = model.save();
        QCOMPARE(failed.message, QStringLiteral("Case number is required."));
        // The id is still waiting and both facts are still stored, so the removal was neither lost
        // nor half done.
        QCOMPARE(model.removedFactIds(), QVector<int>{removedFact});
        QCOMPARE(count("incident_facts"), QStringLiteral("2"));

        model.snapshot().incident.case_number = caseNumber;
        QVERIFY(model.save().ok);
        // A successful save uses up the list, so a later save does not ask for the same deletion
        // again.
        QVERIFY(model.removedFactIds().isEmpty());
        QCOMPARE(count("incident_facts"), QStringLiteral("1"));
    }

    // The page's lists no longer hold a removed row; the model still compares it as it was read,
    // so a fact another program changed meanwhile is not removed unseen.
    void removalIsComparedWithTheRowAsRead()
    {
        IncidentWorkspaceModel model(m_service.get());
        model.snapshot() = newSnapshot();
        model.snapshot().facts << fact(QStringLiteral("The office was locked at 19:00."));
        QVERIFY(model.save().ok);
        const int factId = model.snapshot().facts.at(1).fact_id;
        model.snapshot().facts.removeLast();
        model.setRemovedIds({}, {factId}, {});
        // Changes the row directly in the database, so it no longer matches the text the model
        // stored with its own save.
        QCOMPARE(exec(path(), QStringLiteral("UPDATE incident_facts SET fact_text='Locked at 19:30.' WHERE fact_id=%1;")
                                  .arg(factId)),
                 QString());
        QCOMPARE(model.save().message, QStringLiteral("Incident fact was changed by someone else. Reload before saving."));
        QCOMPARE(count("incident_facts"), QStringLiteral("2"));
        QCOMPARE(model.removedFactIds(), QVector<int>{factId});

        // Read again, the same removal goes through; the copy saved is the new baseline.
        QVERIFY(model.reload(model.incidentId()).ok);
        // The reload brought the fact back into the list and dropped the waiting ids, so the row
        // has to be removed and its id passed once more.
        model.snapshot().facts.removeLast();
        model.setRemovedIds({}, {factId}, {});
        const WorkflowResult saved = model.save();
        QVERIFY2(saved.ok, qPrintable(saved.message));
        QCOMPARE(count("incident_facts"), QStringLiteral("1"));
        // There is no reload between the last save and this removal, so it can succeed only if the
        // model compares with what it has just saved.
        const int kept = model.snapshot().facts.at(0).fact_id;
        model.snapshot().facts.clear();
        model.setRemovedIds({}, {kept}, {});
        QVERIFY(model.save().ok);
        QCOMPARE(count("incident_facts"), QStringLiteral("0"));
    }

    void reloadForgetsRemovedIdsButAFailedReloadKeepsAll()
    {
        IncidentWorkspaceModel model(m_service.get());
        model.snapshot() = newSnapshot();
        QVERIFY(model.save().ok);
        const int id = model.incidentId();
        const int factId = model.snapshot().facts.at(0).fact_id;

        // A waiting removal and an unsaved title together show whether a failed reload touches
        // either of them.
        model.setRemovedIds({}, {factId}, {});
        model.snapshot().incident.incident_title = QStringLiteral("Edited, unsaved");
        // Another page deletes the incident.
        QCOMPARE(exec(path(), QStringLiteral("PRAGMA foreign_keys=OFF; DELETE FROM incidents WHERE incident_id=%1;")
                                  .arg(id)),
                 QString());
        // With foreign keys off for that statement, the incident row can go while rows that refer
        // to it remain. The reload must then report the missing incident before replacing anything
        // in memory.
        const WorkflowResult gone = model.reload(id);
        QVERIFY(!gone.ok);
        QCOMPARE(gone.message, QStringLiteral("Incident was not found."));
        QCOMPARE(model.snapshot().incident.incident_title, QStringLiteral("Edited, unsaved"));
        QCOMPARE(model.removedFactIds(), QVector<int>{factId});

        IncidentWorkspaceModel other(m_service.get());
        other.snapshot() = newSnapshot();
        other.snapshot().incident.case_number = QStringLiteral("C-2");
        QVERIFY(other.save().ok);
        // The ids are arbitrary, since no save follows; what matters is that a successful reload
        // empties all three lists.
        other.setRemovedIds({1}, {2}, {3});
        QVERIFY(other.reload(other.incidentId()).ok);
        QVERIFY(other.removedCasePersonIds().isEmpty());
        QVERIFY(other.removedFactIds().isEmpty());
        QVERIFY(other.removedIssueIds().isEmpty());
    }

    void structureMarkerOnlyForASavedIncident()
    {
        IncidentWorkspaceModel model(m_service.get());
        model.snapshot() = newSnapshot();
        // Before the first save there is no incident id to attach a marker to, so the call reports
        // success and writes nothing.
        QVERIFY(model.markStructureChanged().ok);
        QCOMPARE(count("workflow_autosaves"), QStringLiteral("0"));
        QVERIFY(model.save().ok);
        QVERIFY(model.markStructureChanged().ok);
        // Filtered by entity name because save() writes a checkpoint row of its own to the same
        // table, under "incident_workspace".
        QCOMPARE(scalar(path(),
                        "SELECT entity_id || '|' || autosave_text FROM workflow_autosaves "
                        "WHERE entity_name = 'incident_workspace_live'"),
                 QStringLiteral("%1|Workspace structure changed and draft recovery marker was updated.")
                     .arg(model.incidentId()));
        // Repeated changes keep one marker row.
        QVERIFY(model.markStructureChanged().ok);
        QCOMPARE(count("workflow_autosaves WHERE entity_name = 'incident_workspace_live'"), QStringLiteral("1"));
    }

    void clearMakesANewIncident()
    {
        IncidentWorkspaceModel model(m_service.get());
        model.snapshot() = newSnapshot();
        QVERIFY(model.save().ok);
        // Fills all three lists so that clear() has something to drop besides the snapshot.
        model.setRemovedIds({4}, {5}, {6});
        model.clear();
        QVERIFY(!model.isSaved());
        QVERIFY(model.snapshot().casePersons.isEmpty());
        QVERIFY(model.removedCasePersonIds().isEmpty());
    }

    void unreadableVocabularyIsEmpty()
    {
        IncidentWorkspaceModel model(m_service.get());
        // The number follows the lookup rows that the test database is set up with, so adding or
        // removing one there means changing it here.
        QCOMPARE(model.vocabulary().size(), 89);
        // Dropping the table makes the next read fail. The empty result also shows that the second
        // call reads again and does not return the 89 values from the first.
        QCOMPARE(exec(path(), QStringLiteral("DROP TABLE workflow_lookup_values;")), QString());
        QVERIFY(model.vocabulary().isEmpty());
    }
};

QTEST_GUILESS_MAIN(IncidentWorkspaceModelTest)
#include "tst_IncidentWorkspaceModel.moc"
