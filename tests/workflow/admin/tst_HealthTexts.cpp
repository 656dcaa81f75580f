/*
 * Checks how the stored texts of a SystemHealthReport are turned into the texts that are shown.
 * The cases that need a report take one from report(), overwrite the field they are about and
 * compare the function's answer with the expected text. A stored text in the known form can come
 * out translated, while one whose form or numbers disagree with the report's other fields comes
 * back as stored. Rows for right-to-left display expect the paths of a known text wrapped in
 * direction marks.
 */
#include "workflow/admin/HealthTexts.h"

#include "tests/next/InterfaceRowsTranslator.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

class tst_HealthTexts : public QObject
{
    Q_OBJECT

    static SystemHealthReport report()
    {
        // The numbers here are the ones the stored texts below repeat. Changing one, such as 4096
        // or 2, makes those texts disagree with the report and turns matching rows into
        // mismatches.
        SystemHealthReport r;
        r.integrityResult = "ok";
        r.databaseFileSize = 4096;
        r.missingAttachmentCount = 2;
        r.orphanReportSnapshotCount = 0;
        r.pendingSyncCount = 3;
        r.logsFolderPath = "/data/logs";
        return r;
    }

private slots:
    void schemaHealth_data()
    {
        QTest::addColumn<QString>("integrity");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("shown");
        const QString counts = "\nDB file size: 4096 bytes\nMissing attachment files: 2\nOrphan report snapshots: 0";
        QTest::newRow("passed") << "ok" << "Database integrity check passed." + counts << "Database integrity check passed." + counts;
        QTest::newRow("warnings") << "*** in database main ***" << "Database integrity check returned warnings." + counts
                                  << "Database integrity check returned warnings." + counts;
        // "ok" with a warnings line is not the expected form: shown as it came.
        QTest::newRow("mismatch") << "ok" << "Database integrity check returned warnings." + counts
                                  << "Database integrity check returned warnings." + counts;
        // 1 byte against the report's 4096, and no attachment or snapshot lines: not the known
        // form, so nothing is rewritten.
        QTest::newRow("other count") << "ok" << "Database integrity check passed.\nDB file size: 1 bytes" << "Database integrity check passed.\nDB file size: 1 bytes";
        // A check that could not run has no result: it says so, never "returned warnings".
        QTest::newRow("could not run") << "" << "Database integrity check could not run." + counts
                                       << "Database integrity check could not run." + counts;
        // The integrity result holds a finding while the stored text says the check could not run;
        // the two disagree, so the stored text stays.
        QTest::newRow("a finding is a verdict") << "*** in database main ***"
                                                << "Database integrity check could not run." + counts
                                                << "Database integrity check could not run." + counts;
    }

    // The first line of a check that could not run in the interface language, with the counts.
    void schemaHealthOfACheckThatCouldNotRunIsTranslated()
    {
        SystemHealthReport r = report();
        r.integrityResult.clear();
        // Must repeat the 4096, 2 and 0 of report(), with an empty integrityResult, or the text
        // would not be recognized and would stay English.
        r.schemaHealth = "Database integrity check could not run.\nDB file size: 4096 bytes\nMissing attachment "
                         "files: 2\nOrphan report snapshots: 0";
        RowsTranslator translator(1);
        QCoreApplication::installTranslator(&translator);
        const QString shown = schemaHealthText(r);
        // Taken out before the checks, which may return from the function, so that it affects this
        // one call alone.
        QCoreApplication::removeTranslator(&translator);
        QVERIFY2(shown.startsWith(QString::fromUtf8("לא ניתן היה להריץ את בדיקת שלמות מסד הנתונים.\n")), qPrintable(shown));
        // The first line alone could have been translated; this shows that the counts under it
        // were too.
        QVERIFY(!shown.contains(QLatin1String("DB file size")));
    }
    void schemaHealth()
    {
        QFETCH(QString, integrity);
        QFETCH(QString, stored);
        QFETCH(QString, shown);
        SystemHealthReport r = report();
        r.integrityResult = integrity;
        r.schemaHealth = stored;
        QCOMPARE(schemaHealthText(r), shown);
    }

    // SQLite's "ok" in the interface language; what it finds stays as it wrote it.
    void integrityResult_data()
    {
        QTest::addColumn<QString>("result");
        QTest::addColumn<QString>("english");
        QTest::addColumn<QString>("hebrew");
        QTest::newRow("ok") << "ok" << "Passed" << QString::fromUtf8("עברה");
        const QString finding = "*** in database main ***\nPage 7: never used";
        QTest::newRow("finding") << finding << finding << finding;
        // Just the exact lower-case ok is shown as a pass; other results go through unchanged in
        // either language.
        QTest::newRow("OK upper") << "OK" << "OK" << "OK";
        QTest::newRow("empty") << "" << "" << "";
    }
    void integrityResult()
    {
        QFETCH(QString, result);
        QFETCH(QString, english);
        QFETCH(QString, hebrew);
        SystemHealthReport r = report();
        r.integrityResult = result;
        QCOMPARE(integrityResultText(r), english);
        RowsTranslator translator(1);
        QCoreApplication::installTranslator(&translator);
        const QString shown = integrityResultText(r);
        QCoreApplication::removeTranslator(&translator);
        QCOMPARE(shown, hebrew);
    }

    void backupStatus_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("rightToLeft");
        QTest::addColumn<QString>("shown");
        const QString manual = "Manual database backups only. Automatic scheduling is not enabled.";
        // U+2066 opens a left-to-right isolate and U+2069 closes it, which keeps the slashes and
        // parts of a path in order inside a right-to-left line.
        const QString lri = QString(QChar(0x2066)), pdi = QString(QChar(0x2069));
        QTest::newRow("manual") << manual + "\nDiagnostics logs: /data/logs" << false
                                << manual + "\nDiagnostics logs: /data/logs";
        QTest::newRow("manual rtl") << manual + "\nDiagnostics logs: /data/logs" << true
                                    << manual + "\nDiagnostics logs: " + lri + "/data/logs" + pdi;
        // The stored text starts with the path and lacks the manual-backups sentence;
        // backupStatusText puts that sentence in front.
        QTest::newRow("configured") << "Configured backup path: /mnt/b\nDiagnostics logs: /data/logs" << false
                                    << manual + "\nConfigured backup path: /mnt/b\nDiagnostics logs: /data/logs";
        QTest::newRow("configured rtl") << "Configured backup path: /mnt/b\nDiagnostics logs: /data/logs" << true
                                        << manual + "\nConfigured backup path: " + lri + "/mnt/b" + pdi
                                               + "\nDiagnostics logs: " + lri + "/data/logs" + pdi;
        // An empty path still counts as the known form: the sentence is added and the label is
        // kept with nothing after it.
        QTest::newRow("configured empty path") << "Configured backup path: \nDiagnostics logs: /data/logs" << false
                                               << manual + "\nConfigured backup path: \nDiagnostics logs: /data/logs";
        QTest::newRow("other logs folder") << manual + "\nDiagnostics logs: /elsewhere" << false
                                           << manual + "\nDiagnostics logs: /elsewhere";
        // Asked for right to left, yet expected without marks, since an unknown text is not taken
        // apart.
        QTest::newRow("unknown") << "Backups are off." << true << "Backups are off.";
    }
    void backupStatus()
    {
        QFETCH(QString, stored);
        QFETCH(bool, rightToLeft);
        QFETCH(QString, shown);
        SystemHealthReport r = report();
        r.backupStatus = stored;
        QCOMPARE(backupStatusText(r, rightToLeft), shown);
    }

    void syncRestoreAndAutosave()
    {
        SystemHealthReport r = report();
        // 3 is the pendingSyncCount of report() and the 4 further down is not. In English both
        // come back as stored, whether or not the count agrees.
        r.syncStatus = "Pending sync queue items: 3\nSynchronization is disabled. No remote service or transfer is configured.";
        QCOMPARE(syncQueueText(r), r.syncStatus);
        r.syncStatus = "Pending sync queue items: 4\nSynchronization is disabled. No remote service or transfer is configured.";
        QCOMPARE(syncQueueText(r), r.syncStatus);
        r.restoreSafety = "Restores replace the database.";
        QCOMPARE(restoreSafetyText(r), r.restoreSafety);
        r.autosaveStatus = "No autosaves recorded yet.";
        QCOMPARE(autosaveText(r), r.autosaveStatus);
        r.autosaveStatus = "Latest autosave: 2026-12-14T10:00:00Z";
        QCOMPARE(autosaveText(r), r.autosaveStatus);
        r.autosaveStatus = "Autosave unknown";
        QCOMPARE(autosaveText(r), r.autosaveStatus);
    }

    // The newest candidate by its time-led name; partial copies, links, folders and other names
    // are not candidates.
    void newestRestoreCandidate()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString live = dir.filePath("Kestrilon.db");
        // The leading :: reaches the function under test, as this slot has the same name. No
        // staging folder exists yet, and the answer to that is an empty string.
        QCOMPARE(::newestRestoreCandidate(live), QString());
        QCOMPARE(::newestRestoreCandidate(QString()), QString());
        // A folder dated 2999 would win by name if folders counted.
        QVERIFY(QDir(dir.path()).mkpath("restore-staging/Kestrilon_RestoreCandidate_29991231_x.db"));
        const QString staging = dir.filePath("restore-staging");
        // The 02:00 file is the expected answer: it beats 01:00 by name, and the 03:00 one ends in
        // .partial. The files are left empty, so their names decide.
        for (const char *name : {"Kestrilon_RestoreCandidate_20261215_010000_a.db",
                                 "Kestrilon_RestoreCandidate_20261215_020000_b.db",
                                 "Kestrilon_RestoreCandidate_20261215_030000_c.db.partial", "notes.db"}) {
            QFile f(staging + "/" + name);
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        // The link carries a later date than the files and leads to a real one, so it would win if
        // links counted.
        QVERIFY(QFile::link(staging + "/notes.db", staging + "/Kestrilon_RestoreCandidate_20261216_000000_z.db"));
        QCOMPARE(::newestRestoreCandidate(live), staging + "/Kestrilon_RestoreCandidate_20261215_020000_b.db");
    }

    void stagedRestoreSteps()
    {
        QCOMPARE(stagedRestoreText(QString(), "/x/Kestrilon.db", false), QStringLiteral("No restore candidate is staged."));
        const QString text = stagedRestoreText("/x/restore-staging/c.db", "/x/Kestrilon.db", false);
        QCOMPARE(text, QStringLiteral("Staged restore candidate: /x/restore-staging/c.db\nThe program never replaces "
                                      "the live database itself. To restore: close Kestrilon, keep a copy of the live "
                                      "database /x/Kestrilon.db, replace it with the candidate file, then start "
                                      "Kestrilon again and check this page."));
        // Both paths, the candidate and the live database, get their own pair of marks.
        const QString rtl = stagedRestoreText("/x/restore-staging/c.db", "/x/Kestrilon.db", true);
        QVERIFY(rtl.contains(QChar(0x2066) + QStringLiteral("/x/restore-staging/c.db") + QChar(0x2069)));
        QVERIFY(rtl.contains(QChar(0x2066) + QStringLiteral("/x/Kestrilon.db") + QChar(0x2069)));
    }
};

QTEST_MAIN(tst_HealthTexts)
#include "tst_HealthTexts.moc"
