#include "WorkflowTestDatabase.h"
#include "WorkspaceFixture.h"

#include "workflow/service/OfficeAnalyticsIncident.h"
#include "workflow/service/WorkflowService.h"
#include "tests/SqliteShell.h"

#include <QCoreApplication>
#include <QProcess>
#include <QtTest>

#include <cstdio>
#include <limits>
#include <memory>

using namespace WorkspaceFixture;

// Two copies of the program on one office database: one holds a long read open (the operational
// analytics' pass over a window of incidents is one read transaction) while the other saves
// through the service, as another service object of this process or as another process. Under
// the write-ahead log every save of the other copy goes through, however long the read; the saves
// are counted with the sqlite3 shell.
namespace {

const int kSaves = 25;

// Saves `count` new incidents through the service; empty when all went through, else the first
// failure.
QString saveIncidents(WorkflowService &service, int first, int count)
{
    for (int n = first; n < first + count; ++n) {
        IncidentWorkspaceSnapshot s = newSnapshot();
        s.incident.case_number = QStringLiteral("L-%1").arg(n);
        const WorkflowResult r = service.saveIncidentWorkspace(s, {}, {}, {});
        if (!r.ok)
            return r.message;
    }
    return QString();
}

QString shell(const QString &database, const QString &sql)
{
    return sqliteshell::query(database, sql);
}

// The other copy as a second program: saves, then says what failed (nothing when all went through).
int runHelper(const QStringList &args)
{
    WorkflowService service(args.value(0));
    const QString failure = saveIncidents(service, args.value(1).toInt(), args.value(2).toInt());
    std::fputs(failure.toUtf8().constData(), stdout);
    std::fflush(stdout);
    return failure.isEmpty() ? 0 : 1;
}

}

class tst_LongReadsAndSaves : public QObject
{
    Q_OBJECT

    std::unique_ptr<WorkflowTestDatabase> m_db;

    QString path() const { return m_db->path(); }

private slots:
    void initTestCase()
    {
        QVERIFY2(WorkflowTestDatabase::setupError().isEmpty(), qPrintable(WorkflowTestDatabase::setupError()));
    }

    void init()
    {
        m_db = std::make_unique<WorkflowTestDatabase>();
        QVERIFY(m_db->isValid());
        WorkflowService first(path());
        QCOMPARE(saveIncidents(first, 0, 30), QString());
    }

    void cleanup() { m_db.reset(); }

    // The analytics pass of one copy is held in the middle of its window, its read transaction
    // open, while the other copy saves: every save goes through, and the pass reads the office
    // as it was when it began.
    void anAnalyticsPassNeverFailsAnotherCopysSave_data()
    {
        QTest::addColumn<bool>("process");
        QTest::newRow("another copy in this process") << false;
        QTest::newRow("another copy as another process") << true;
    }
    void anAnalyticsPassNeverFailsAnotherCopysSave()
    {
        QFETCH(bool, process);
        WorkflowService reading(path());
        WorkflowService saving(path());
        const int before = shell(path(), QStringLiteral("SELECT count(*) FROM incidents;")).toInt();
        QCOMPARE(before, 30);
        int visits = 0;
        bool savedWhileReading = false;
        QString failure;
        int windowSize = 0;
        int bottom = 0;
        int visited = 0;
        int last = 0;
        const WorkflowResult read = reading.visitOfficeAnalyticsWindow(
            std::numeric_limits<int>::max(),
            [&](const OfficeAnalyticsIncident &) {
                if (visits++ != 0)
                    return;
                // The pass's cursors stand on their first incident: its read is open now.
                if (process) {
                    QProcess helper;
                    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
                    environment.insert(QStringLiteral("LONG_READS_HELPER"), QStringLiteral("1"));
                    helper.setProcessEnvironment(environment);
                    helper.start(QCoreApplication::applicationFilePath(),
                                 {path(), QStringLiteral("1000"), QString::number(kSaves)});
                    if (!helper.waitForFinished(-1) || helper.exitStatus() != QProcess::NormalExit)
                        failure = QStringLiteral("the helper did not finish");
                    else if (helper.exitCode() != 0)
                        failure = QString::fromUtf8(helper.readAllStandardOutput());
                } else {
                    failure = saveIncidents(saving, 1000, kSaves);
                }
                savedWhileReading = true;
            },
            windowSize, bottom, visited, last);
        QVERIFY2(read.ok, qPrintable(read.message));
        QVERIFY(savedWhileReading);
        QCOMPARE(failure, QString());
        QCOMPARE(visited, before);
        QCOMPARE(shell(path(), QStringLiteral("SELECT count(*) FROM incidents;")), QString::number(before + kSaves));
        QCOMPARE(shell(path(), QStringLiteral("SELECT count(*) FROM incidents WHERE case_number LIKE 'L-1___';")),
                 QString::number(kSaves));
    }
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsSet("LONG_READS_HELPER"))
        return runHelper(app.arguments().mid(1));
    tst_LongReadsAndSaves test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_LongReadsAndSaves.moc"
