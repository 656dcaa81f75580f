#pragma once

#include "ExamTestSupport.h"
#include "ServiceTestSupport.h"
#include "WorkflowTestDatabase.h"
#include "WorkspaceFixture.h"
#include "workflow/service/WorkflowPasswordHash.h"
#include "workflow/service/WorkflowService.h"

#include <QComboBox>
#include <QObject>
#include <QTableWidget>
#include <QtTest>

#include <memory>

// What the exam tab tests start from: a migrated database of their own with the real service
// signed in, and the sqlite3 shell's view of it.
class ExamTabTest : public QObject
{
protected:
    std::unique_ptr<WorkflowTestDatabase> m_db;
    std::unique_ptr<WorkflowService> m_service;

    QString path() const { return m_db->path(); }
    QString sql(const QString &statement) const { return ExamTestSupport::sqliteShell(path(), statement); }
    QString dump() const { return ExamTestSupport::sqliteShellArgs(path(), {QStringLiteral(".dump")}); }

    // A new database with the reviewer "rev" (and with `withExaminer` the examiner "ex"), both
    // holding `password`, and a service signed in as "rev".
    void openSignedIn(const char *password, bool withExaminer)
    {
        m_service.reset();
        m_db = std::make_unique<WorkflowTestDatabase>();
        const QString hash = WorkflowPasswordHash::hash(QString::fromLatin1(password));
        QVERIFY(ServiceTestSupport::addUser(path(), "rev", "Rick Reviewer", hash, "s", true, {"reviewer"}));
        if (withExaminer)
            QVERIFY(ServiceTestSupport::addUser(path(), "ex", "Eve Examiner", hash, "s", true, {"examiner"}));
        m_service = std::make_unique<WorkflowService>(path());
        QVERIFY(m_service->login("rev", password).ok);
    }
    void closeDatabase()
    {
        m_service.reset();
        m_db.reset();
    }

    // The texts of row `r`, "<none>" for an empty cell.
    static QStringList row(QTableWidget *t, int r)
    {
        QStringList cells;
        for (int c = 0; c < t->columnCount(); ++c)
            cells << (t->item(r, c) ? t->item(r, c)->text() : QStringLiteral("<none>"));
        return cells;
    }
    static void choose(QComboBox *box, const QString &code)
    {
        const int index = box->findData(code);
        QVERIFY2(index >= 0, qPrintable(code));
        box->setCurrentIndex(index);
    }
};

// The same with WorkspaceFixture's full incident seeded, signed in as "rev" with "pw 1".
class FullIncidentTabTest : public ExamTabTest
{
protected:
    WorkspaceFixture::FullIncident m_full;

    void seedFullIncident()
    {
        openSignedIn("pw 1", false);
        if (QTest::currentTestFailed())
            return;
        m_full = WorkspaceFixture::FullIncident();
        QCOMPARE(WorkspaceFixture::seedFullIncident(*m_service, m_full), QString());
    }
    IncidentWorkspaceSnapshot snapshot()
    {
        IncidentWorkspaceSnapshot s;
        const WorkflowResult r = m_service->loadIncidentWorkspace(m_full.incidentId, s);
        if (!r.ok)
            qWarning() << r.message;
        return s;
    }
};
