/*
 * Runs the attachment repository against real SQLite files and checks each outcome from two sides:
 * the record or list it hands back, and what is stored according to the separate helpers. Storage
 * tests build a database of their own, so no rows pass from one test to the next. The path covered
 * is insert, which writes the new id into the caller's record, then listing, newest first, then
 * removal. Failures are checked for their message and for what they must leave alone.
 */
#include "SqliteTestSupport.h"
#include "WorkflowTestDatabase.h"

#include "workflow/repositories/IncidentAttachmentRepository.h"

#include <QDir>
#include <QtTest>

namespace {

// An exam id of 0 means that no exam is linked; insertListRemove() shows it stored as NULL.
IncidentAttachmentRecord sampleAttachment(int incidentId = 1, int examId = 0)
{
    IncidentAttachmentRecord r;
    r.incident_id = incidentId;
    r.exam_id = examId;
    r.file_name = QStringLiteral("statement.pdf");
    r.storage_reference = QStringLiteral("/srv/cases/C-1/statement.pdf");
    r.attachment_type = QStringLiteral("witness_statement");
    r.note = QStringLiteral("Signed copy");
    return r;
}

}

class tst_IncidentAttachmentRepository : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // When initTestCase() fails, Qt Test skips the test functions, so a broken setup is
        // reported once with its own text.
        QVERIFY2(WorkflowTestDatabase::setupError().isEmpty(),
                 qPrintable(WorkflowTestDatabase::setupError()));
    }

    void insertListRemove()
    {
        WorkflowTestDatabase db;
        IncidentAttachmentRepository repo(db.path());
        // Three cases: no exam, exam 7, and a row of incident 2 that must stay out of the list for
        // incident 1.
        IncidentAttachmentRecord withoutExam = sampleAttachment(1, 0);
        IncidentAttachmentRecord withExam = sampleAttachment(1, 7);
        IncidentAttachmentRecord foreign = sampleAttachment(2, 0);
        // Seeded so that the later comparison proves a successful insert leaves the error text
        // alone.
        QString error = QStringLiteral("untouched");
        QVERIFY(repo.insert(withoutExam, error));
        QVERIFY(repo.insert(withExam, error));
        QVERIFY(repo.insert(foreign, error));
        QCOMPARE(error, QStringLiteral("untouched"));
        QVERIFY(withoutExam.attachment_id > 0 && withExam.attachment_id > withoutExam.attachment_id);
        // typeof() is asked because a stored NULL and a stored 0 would both read back as exam_id
        // 0.
        QCOMPARE(sqliteCli(db.path(), QStringLiteral(
                     "SELECT group_concat(typeof(exam_id), ',') FROM "
                     "(SELECT exam_id FROM incident_attachments ORDER BY attachment_id);")),
                 QStringLiteral("null,integer,null"));

        // Starts with a stray entry: a list that appended instead of replacing would hold three
        // records, not two.
        QVector<IncidentAttachmentRecord> list{sampleAttachment(5)};
        QVERIFY(repo.listByIncident(1, list, error));
        QCOMPARE(list.size(), 2);
        // Same creation second: the higher id first.
        QCOMPARE(list.at(0).attachment_id, withExam.attachment_id);
        QCOMPARE(list.at(0).exam_id, 7);
        QCOMPARE(list.at(1).exam_id, 0);
        QCOMPARE(list.at(1).storage_reference, withoutExam.storage_reference);
        QCOMPARE(list.at(1).attachment_type, QStringLiteral("witness_statement"));
        QCOMPARE(list.at(1).note, QStringLiteral("Signed copy"));
        QVERIFY(!list.at(1).created_at.isEmpty());
        QVERIFY(!list.at(1).updated_at.isEmpty());

        QVERIFY(repo.remove(withExam.attachment_id, error));
        // An id that matches no row still counts as a successful removal.
        QVERIFY(repo.remove(withExam.attachment_id + 100, error));
        QVERIFY(repo.listByIncident(1, list, error));
        QCOMPARE(list.size(), 1);
        QCOMPARE(list.first().attachment_id, withoutExam.attachment_id);
    }

    void listIsNewestFirst()
    {
        WorkflowTestDatabase db;
        RawConnection raw(db.path());
        // Raw SQL sets created_at directly. The insertion order new, old, mid matches the expected
        // new, mid, old neither forwards nor backwards, so sorting by id alone would fail.
        QVERIFY(raw.exec(QStringLiteral(
            "INSERT INTO incident_attachments(incident_id, file_name, storage_reference, created_at) VALUES"
            "(1, 'new', 'r', '2030-01-01 00:00:00'), (1, 'old', 'r', '2020-01-01 00:00:00'),"
            "(1, 'mid', 'r', '2025-01-01 00:00:00');")));
        IncidentAttachmentRepository repo(db.path());
        QVector<IncidentAttachmentRecord> list;
        QString error;
        QVERIFY(repo.listByIncident(1, list, error));
        QCOMPARE(list.size(), 3);
        QCOMPARE(list.at(0).file_name, QStringLiteral("new"));
        QCOMPARE(list.at(1).file_name, QStringLiteral("mid"));
        QCOMPARE(list.at(2).file_name, QStringLiteral("old"));
        // Written elsewhere without a type: the column default.
        QCOMPARE(list.at(2).attachment_type, QStringLiteral("general_note_file"));
    }

    void checkRefusalsChangeNothing_data()
    {
        QTest::addColumn<QString>("field");
        QTest::newRow("empty type") << "type";
        QTest::newRow("empty file name") << "name";
        QTest::newRow("file name over 255") << "longName";
        QTest::newRow("empty reference") << "reference";
        QTest::newRow("reference over 1000") << "longReference";
        QTest::newRow("type over 50") << "longType";
    }

    // Each data row spoils one field of an otherwise valid record. The overlong values are one
    // character past their limit: 256, 1001 and 51.
    void checkRefusalsChangeNothing()
    {
        QFETCH(QString, field);
        WorkflowTestDatabase db;
        IncidentAttachmentRepository repo(db.path());
        IncidentAttachmentRecord r = sampleAttachment();
        if (field == QLatin1String("type"))
            r.attachment_type.clear();
        else if (field == QLatin1String("name"))
            r.file_name.clear();
        else if (field == QLatin1String("longName"))
            r.file_name = QString(256, QLatin1Char('f'));
        else if (field == QLatin1String("reference"))
            r.storage_reference.clear();
        else if (field == QLatin1String("longReference"))
            r.storage_reference = QString(1001, QLatin1Char('r'));
        else
            r.attachment_type = QString(51, QLatin1Char('t'));
        // A marker value: a refused insert must not overwrite the id the caller holds.
        r.attachment_id = 31;
        const QString before = cliDump(db.path());
        QString error;
        QVERIFY(!repo.insert(r, error));
        // Only the start is compared, since the constraint named after it differs between data
        // rows.
        QVERIFY2(error.startsWith(QStringLiteral("Failed to insert attachment: CHECK constraint failed")),
                 qPrintable(error));
        QCOMPARE(r.attachment_id, 31);
        QCOMPARE(cliDump(db.path()), before);
    }

    void withoutTablesEveryOperationReportsItsPrepareMessage()
    {
        // The database opens but holds no tables, so each call fails while preparing its statement
        // and the engine's reason follows the repository's text.
        QTemporaryDir dir;
        IncidentAttachmentRepository repo(QDir(dir.path()).filePath(QStringLiteral("empty.db")));
        IncidentAttachmentRecord r = sampleAttachment();
        // Filled beforehand to show that a failed listing also empties the list.
        QVector<IncidentAttachmentRecord> list{r};
        QString error;
        const QString tail = QStringLiteral(": no such table: incident_attachments");
        QVERIFY(!repo.insert(r, error));
        QCOMPARE(error, QStringLiteral("Failed to prepare attachment insert") + tail);
        QVERIFY(!repo.remove(1, error));
        QCOMPARE(error, QStringLiteral("Failed to prepare attachment delete") + tail);
        QVERIFY(!repo.listByIncident(1, list, error));
        QCOMPARE(error, QStringLiteral("Failed to prepare attachment list") + tail);
        QVERIFY(list.isEmpty());
    }

    void readRowNeedsEightColumns()
    {
        // Seven columns are one too few, so the id "4" is ignored and a default record comes back.
        // The eighth, the creation time, makes the row readable; updated_at is not among the eight
        // and stays empty.
        SqliteRow row{QStringLiteral("4"), QStringLiteral("1"), QString(), QStringLiteral("f"),
                      QStringLiteral("r"), QStringLiteral("t"), QStringLiteral("n")};
        QCOMPARE(IncidentAttachmentRepository::readRow(row).attachment_id, 0);
        row << QStringLiteral("created");
        const IncidentAttachmentRecord eight = IncidentAttachmentRepository::readRow(row);
        QCOMPARE(eight.attachment_id, 4);
        QCOMPARE(eight.exam_id, 0);
        QCOMPARE(eight.created_at, QStringLiteral("created"));
        QVERIFY(eight.updated_at.isEmpty());
    }
};

// Needs no display, as the guiless main creates only a core application. The moc include below is
// required because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(tst_IncidentAttachmentRepository)
#include "tst_IncidentAttachmentRepository.moc"
