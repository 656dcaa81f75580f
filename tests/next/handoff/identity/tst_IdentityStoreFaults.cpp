#include "IdentityFixture.h"

#include "app/SqliteConnection.h"
#include "next/handoff/identity/ExamIdentityStore.h"
#include "next/handoff/identity/ExaminerProfileStore.h"
#include "next/handoff/identity/PersonMasterStore.h"
#include "platform/StoredId.h"
#include "tests/SqliteShell.h"

#include <QJsonArray>
#include <QProcess>
#include <QtTest>

#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <future>
#include <thread>

// Every write of the three stores under a refused insert, a refused audit row, a refused
// commit, a process killed inside its transaction and a write lock held by someone else.

namespace {

struct Ids
{
    QString person;
    int incident = 0;
    int linked = 0;
    int unlinked = 0;
    int exam = 0;
    int eve = 0;
    QString eveAccount;

    QStringList toArguments() const
    {
        return {person, QString::number(incident), QString::number(linked), QString::number(unlinked),
                QString::number(exam), QString::number(eve), eveAccount};
    }
    static Ids fromArguments(const QStringList &a)
    {
        Ids ids;
        ids.person = a.value(0);
        ids.incident = a.value(1).toInt();
        ids.linked = a.value(2).toInt();
        ids.unlinked = a.value(3).toInt();
        ids.exam = a.value(4).toInt();
        ids.eve = a.value(5).toInt();
        ids.eveAccount = a.value(6);
        return ids;
    }
};

// The table each write inserts into besides its audit row, and the store's failure text.
QString tableOf(const QString &write)
{
    if (write == QLatin1String("revision"))
        return QStringLiteral("office_person_versions");
    if (write == QLatin1String("link"))
        return QStringLiteral("office_person_case_links");
    if (write == QLatin1String("profile"))
        return QStringLiteral("office_examiner_profiles");
    return QStringLiteral("office_exam_identities");
}

QString failureOf(const QString &write)
{
    if (write == QLatin1String("revision") || write == QLatin1String("link"))
        return PersonMasterStore::failureText();
    if (write == QLatin1String("profile"))
        return ExaminerProfileStore::failureText();
    return ExamIdentityStore::failureText();
}

bool runWrite(WorkflowService *service, const QString &write, const Ids &ids, QString &error)
{
    if (write == QLatin1String("revision")) {
        PersonMasterStore persons(service);
        QString saved;
        return persons.savePerson(IdentityFixture::validFacts(QStringLiteral("Second")), ids.person,
                                  1, saved, error);
    }
    if (write == QLatin1String("link")) {
        PersonMasterStore persons(service);
        return persons.linkPersonToCase(ids.person, 1, ids.incident, ids.unlinked, error);
    }
    if (write == QLatin1String("profile")) {
        ExaminerProfileStore profiles(service);
        return profiles.saveExaminerProfile(ids.eveAccount, 1, IdentityFixture::validProfileFields(),
                                            error);
    }
    ExamIdentityStore identities(service);
    QJsonObject preview;
    if (!identities.previewExamIdentity(ids.incident, ids.exam, preview, error))
        return false;
    return identities.bindExamIdentity(ids.incident, ids.exam, ids.eve, preview, error);
}

// A function that the helper's connections know and the test's do not: a trigger calling it
// stops the helper inside its write transaction until it is killed.
void holdForever(sqlite3_context *, int, sqlite3_value **)
{
    std::fputs("paused\n", stdout);
    std::fflush(stdout);
    for (;;)
        ::pause();
}

int registerHold(sqlite3 *db, char **, const void *)
{
    sqlite3_create_function(db, "test_hold_forever", 0, SQLITE_UTF8, nullptr, holdForever, nullptr,
                            nullptr);
    return SQLITE_OK;
}

int helperMain(const QStringList &arguments)
{
    // --interrupted-write <write> <database> <ids...>
    sqlite3_auto_extension(reinterpret_cast<void (*)()>(registerHold));
    WorkflowService service(arguments.value(3));
    if (!service.login(QStringLiteral("ada"), IdentityFixture::password()).ok)
        return 3;
    // The sign-in writes rows of its own; the test looks at the file once they are committed.
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
    char line[16];
    if (!std::fgets(line, sizeof line, stdin))
        return 5;
    QString error;
    runWrite(&service, arguments.value(2), Ids::fromArguments(arguments.mid(4)), error);
    return 4; // never reached while the hold trigger is in place
}

QString integrityCheck(const QString &path)
{
    return sqliteshell::query(path, QStringLiteral("PRAGMA integrity_check;"));
}

}

class tst_IdentityStoreFaults : public QObject
{
    Q_OBJECT

private:
    // ada (admin) signed in, eve (examiner) with profile revision 1, one person at revision 1
    // linked to one participant, a second participant unlinked, a draft exam of the first.
    static Ids scene(IdentityFixture &f)
    {
        Ids ids;
        if (f.addUser(QStringLiteral("ada"), {QStringLiteral("admin")}) <= 0)
            return ids;
        ids.eve = f.addUser(QStringLiteral("eve"), {QStringLiteral("examiner")});
        ids.eveAccount = f.accountOf(ids.eve);
        ids.incident = f.addIncident();
        ids.linked = f.addCasePerson(ids.incident, QStringLiteral("Dana"), QStringLiteral("Example"));
        ids.unlinked = f.addCasePerson(ids.incident, QStringLiteral("Eli"), QStringLiteral("Other"));
        ids.exam = f.addExam(ids.incident, ids.linked);
        if (!f.signIn(QStringLiteral("ada")).isEmpty())
            return Ids();
        QString error;
        PersonMasterStore persons(f.service());
        ExaminerProfileStore profiles(f.service());
        if (!persons.savePerson(IdentityFixture::validFacts(), QString(), 0, ids.person, error)
            || !persons.linkPersonToCase(ids.person, 1, ids.incident, ids.linked, error)
            || !profiles.saveExaminerProfile(ids.eveAccount, 0, IdentityFixture::validProfileFields(),
                                             error))
            return Ids();
        return ids;
    }

    static void addWrites()
    {
        QTest::addColumn<QString>("write");
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(WorkflowTestDatabase::setupError().isEmpty(),
                 qPrintable(WorkflowTestDatabase::setupError()));
    }

    void faults_data()
    {
        QTest::addColumn<QString>("write");
        QTest::addColumn<QString>("fault");
        const QString deferred = QStringLiteral(
            "CREATE TABLE test_parent(id INTEGER PRIMARY KEY);"
            "CREATE TABLE test_child(parent INTEGER REFERENCES test_parent(id) DEFERRABLE INITIALLY DEFERRED);"
            "CREATE TRIGGER trg_test_fault AFTER INSERT ON audit_log BEGIN "
            "INSERT INTO test_child(parent) VALUES(42); END;");
        for (const QString write : {"revision", "link", "profile", "binding"}) {
            const QByteArray w = write.toLatin1();
            QTest::newRow(w + ": insert refused")
                << write
                << QStringLiteral("CREATE TRIGGER trg_test_fault BEFORE INSERT ON %1 BEGIN "
                                  "SELECT RAISE(ABORT, 'refused by the test'); END;")
                       .arg(tableOf(write));
            QTest::newRow(w + ": audit row refused")
                << write
                << QStringLiteral("CREATE TRIGGER trg_test_fault BEFORE INSERT ON audit_log BEGIN "
                                  "SELECT RAISE(ABORT, 'refused by the test'); END;");
            QTest::newRow(w + ": commit refused") << write << deferred;
        }
        QTest::newRow("binding: pin refused")
            << QStringLiteral("binding")
            << QStringLiteral("CREATE TRIGGER trg_test_fault BEFORE INSERT ON "
                              "office_examiner_exam_profiles BEGIN SELECT RAISE(ABORT, "
                              "'refused by the test'); END;");
    }

    void faults()
    {
        QFETCH(QString, write);
        QFETCH(QString, fault);
        IdentityFixture f;
        QVERIFY(f.isValid());
        const Ids ids = scene(f);
        QVERIFY(!ids.person.isEmpty());
        QCOMPARE(f.exec(fault), QString());
        const QString before = f.dump();
        QString error;
        QVERIFY(!runWrite(f.service(), write, ids, error));
        QCOMPARE(error, failureOf(write));
        QCOMPARE(f.dump(), before);

        // Without the fault the same write goes through: the fault alone refused it.
        QCOMPARE(f.exec(QStringLiteral("DROP TRIGGER trg_test_fault;")), QString());
        QVERIFY(runWrite(f.service(), write, ids, error));
        QVERIFY(error.isEmpty());
    }

    // The next id of the table a write inserts into, or of the audit log, past the last id the
    // program stores (one more would not fit, and the backup check refuses it): the write is
    // refused, says why and leaves the file as it was; put back, the same write goes through.
    void idPastTheTop_data()
    {
        QTest::addColumn<QString>("write");
        QTest::addColumn<QString>("table");
        for (const QString write : {"revision", "link", "profile", "binding"}) {
            QTest::newRow(qPrintable(write + QStringLiteral(": audit row"))) << write << QStringLiteral("audit_log");
            // The link and the binding are keyed by the participant's and the exam's ids.
            if (write == QLatin1String("revision") || write == QLatin1String("profile"))
                QTest::newRow(qPrintable(write + QStringLiteral(": its own row"))) << write << tableOf(write);
        }
    }

    void idPastTheTop()
    {
        QFETCH(QString, write);
        QFETCH(QString, table);
        IdentityFixture f;
        QVERIFY(f.isValid());
        const Ids ids = scene(f);
        QVERIFY(!ids.person.isEmpty());
        QString plant;
        QString undo;
        if (table == QLatin1String("audit_log")) {
            const QString seq = f.scalar(QStringLiteral("SELECT seq FROM sqlite_sequence WHERE name='audit_log'"));
            QVERIFY(!seq.isEmpty());
            plant = QStringLiteral("UPDATE sqlite_sequence SET seq=2147483646 WHERE name='audit_log';");
            undo = QStringLiteral("UPDATE sqlite_sequence SET seq=%1 WHERE name='audit_log';").arg(seq);
        } else {
            // Keyed by text, the table's hidden row id is what SQLite counts; its guards are taken
            // off for the move and put back as they were.
            const QString largest = f.scalar(QStringLiteral("SELECT max(rowid) FROM %1").arg(table));
            QVERIFY(!largest.isEmpty());
            QString dropped;
            QString restored;
            for (const QString &name : f.rows(QStringLiteral("SELECT name FROM sqlite_master WHERE type='trigger' "
                                                              "AND tbl_name=?1"), {table}).split('\n', Qt::SkipEmptyParts)) {
                dropped += QStringLiteral("DROP TRIGGER %1; ").arg(name);
                // The fixture reads one line, and a trigger's text has several.
                restored += f.scalar(QStringLiteral("SELECT replace(sql, char(10), char(31)) FROM sqlite_master "
                                                    "WHERE name=?1"), {name})
                                .replace(QChar(31), QLatin1Char('\n'))
                    + QStringLiteral("; ");
            }
            const QString move = QStringLiteral("BEGIN; %1UPDATE %2 SET rowid=%3 WHERE rowid=%4; %5COMMIT;");
            plant = move.arg(dropped, table, QStringLiteral("2147483646"), largest, restored);
            undo = move.arg(dropped, table, largest, QStringLiteral("2147483646"), restored);
        }
        QCOMPARE(f.exec(plant), QString());
        const QString before = f.dump();
        QString error;
        QVERIFY(!runWrite(f.service(), write, ids, error));
        QCOMPARE(error, StoredId::doesNotFitText());
        QCOMPARE(f.dump(), before);

        QCOMPARE(f.exec(undo), QString());
        QVERIFY2(runWrite(f.service(), write, ids, error), qPrintable(error));
    }

    // A power cut stands in as SIGKILL of a process inside the write transaction.
    void killedInsideTheTransaction_data()
    {
        QTest::addColumn<QString>("write");
        QTest::addColumn<QString>("holdAt");
        for (const QString write : {"revision", "link", "profile", "binding"}) {
            QTest::newRow(qPrintable(write + QStringLiteral(": after the insert")))
                << write << tableOf(write);
            QTest::newRow(qPrintable(write + QStringLiteral(": after the audit row")))
                << write << QStringLiteral("audit_log");
        }
    }

    void killedInsideTheTransaction()
    {
        QFETCH(QString, write);
        QFETCH(QString, holdAt);
        IdentityFixture f;
        QVERIFY(f.isValid());
        const Ids ids = scene(f);
        QVERIFY(!ids.person.isEmpty());
        const QString countSql = QStringLiteral("SELECT COUNT(*) FROM %1").arg(tableOf(write));

        QProcess helper;
        helper.setProcessChannelMode(QProcess::SeparateChannels);
        helper.start(QCoreApplication::applicationFilePath(),
                     QStringList{QStringLiteral("--interrupted-write"), write, f.path()}
                         + ids.toArguments());
        QVERIFY(helper.waitForStarted(-1));
        QByteArray out;
        auto waitFor = [&](const QByteArray &word) {
            QElapsedTimer waited;
            waited.start();
            while (!out.contains(word) && waited.elapsed() < 60000
                   && helper.state() == QProcess::Running) {
                helper.waitForReadyRead(1000);
                out += helper.readAllStandardOutput();
            }
            return out.contains(word);
        };
        QVERIFY2(waitFor("ready"), helper.readAllStandardError().constData());
        // Added once the helper is signed in, whose sign-in writes an audit row of its own.
        QCOMPARE(f.exec(QStringLiteral("CREATE TRIGGER trg_test_hold AFTER INSERT ON %1 "
                                       "BEGIN SELECT test_hold_forever(); END;")
                            .arg(holdAt)),
                 QString());
        const QString before = f.dump();
        const QString rowsBefore = f.scalar(countSql);
        const QString auditBefore = f.scalar(QStringLiteral("SELECT COUNT(*) FROM audit_log"));
        helper.write("go\n");
        QVERIFY2(waitFor("paused"), helper.readAllStandardError().constData());
        // The helper holds the write lock: readers still see only what was committed.
        QCOMPARE(f.scalar(countSql), rowsBefore);
        helper.kill();
        QVERIFY(helper.waitForFinished(-1));
        QCOMPARE(helper.exitStatus(), QProcess::CrashExit);

        QCOMPARE(f.exec(QStringLiteral("DROP TRIGGER trg_test_hold;")), QString());
        QCOMPARE(integrityCheck(f.path()), QStringLiteral("ok"));
        QCOMPARE(f.scalar(countSql), rowsBefore);
        QCOMPARE(f.scalar(QStringLiteral("SELECT COUNT(*) FROM audit_log")), auditBefore);
        QCOMPARE(f.exec(QStringLiteral("CREATE TRIGGER trg_test_hold AFTER INSERT ON %1 "
                                       "BEGIN SELECT test_hold_forever(); END;")
                            .arg(holdAt)),
                 QString());
        QCOMPARE(f.dump(), before);
        QCOMPARE(f.exec(QStringLiteral("DROP TRIGGER trg_test_hold;")), QString());

        // The interrupted write can be made again.
        QString error;
        QVERIFY(runWrite(f.service(), write, ids, error));
    }

    // Another connection holds the write lock: the write waits a little at "BEGIN IMMEDIATE;"
    // (off the window's thread) and then either goes through or fails without effect, saying the
    // database is busy.
    void writeLockHeldElsewhere_data()
    {
        QTest::addColumn<QString>("write");
        QTest::addColumn<int>("holdMs");
        QTest::addColumn<bool>("succeeds");
        for (const QString write : {"revision", "link", "profile", "binding"}) {
            QTest::newRow(qPrintable(write + QStringLiteral(": released soon"))) << write << 300 << true;
            QTest::newRow(qPrintable(write + QStringLiteral(": held on"))) << write << 2500 << false;
        }
    }

    void writeLockHeldElsewhere()
    {
        QFETCH(QString, write);
        QFETCH(int, holdMs);
        QFETCH(bool, succeeds);
        IdentityFixture f;
        QVERIFY(f.isValid());
        const Ids ids = scene(f);
        QVERIFY(!ids.person.isEmpty());
        // Previews are read before the lock is taken, as a panel shows them first.
        const QString before = f.dump();

        sqlite3 *other = nullptr;
        QCOMPARE(sqlite3_open(f.path().toUtf8().constData(), &other), SQLITE_OK);
        QCOMPARE(sqlite3_exec(other, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr), SQLITE_OK);
        std::atomic<bool> released{false};
        // Held for holdMs, or until the write has given up: nothing waits for a lock kept
        // past its answer.
        std::promise<void> answered;
        std::thread releaser([&, done = answered.get_future()] {
            done.wait_for(std::chrono::milliseconds(holdMs));
            sqlite3_exec(other, "ROLLBACK;", nullptr, nullptr, nullptr);
            released = true;
        });
        QString error;
        const bool ok = runWrite(f.service(), write, ids, error);
        answered.set_value();
        releaser.join();
        sqlite3_close(other);
        QVERIFY(released);
        QCOMPARE(ok, succeeds);
        if (!succeeds) {
            // Said as another program's lock, naming no check of the record.
            QCOMPARE(error, QString::fromLatin1(SqliteConnection::busyWriteText()));
            QCOMPARE(f.dump(), before);
        }
    }
};

int main(int argc, char **argv)
{
    if (argc > 1 && qstrcmp(argv[1], "--interrupted-write") == 0) {
        QCoreApplication app(argc, argv);
        return helperMain(app.arguments());
    }
    QCoreApplication app(argc, argv);
    tst_IdentityStoreFaults test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_IdentityStoreFaults.moc"
