/*
 * Exercises writing, verifying and restoring session bundles end to end, through the C++ calls and
 * through the separate kestrilon-recovery-json program. Test sessions and output folders come from
 * one temporary directory, and most tests follow the same path: build a session, list the folders,
 * run an operation, then compare the error text and what is left on disk. Failures are provoked
 * through the NewFile fault hook, through the progress callback, which runs in the middle of an
 * operation, or by handing over damaged bundles. For the kill tests the executable starts itself
 * again, and main() picks the child's work from environment variables instead of running the
 * tests.
 */
#include "RecoveryTestSupport.h"

#include "next/recovery/SessionBundle.h"
#include "next/recovery/SessionBundleInventory.h"
#include "next/recovery/SessionBundleOperations.h"
#include "platform/NewFile.h"
#include "tests/FifoCall.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <cstdio>

#include <fcntl.h>

using namespace KestrilonNext;
using namespace BundleTest;

namespace {

// Stands for a run that threw nothing, so a data row can expect success through the same failureOf
// comparison that other rows use for an error text.
const QString noError = QStringLiteral("<no error>");
const QString cancelled = QStringLiteral("Operation cancelled; no completed backup/restore was published");

// The directory is a macro joined to the literal at compile time, so the test runs the program
// from the build tree and not one found through PATH.
QString recoveryJson()
{
    return QStringLiteral(KESTRILON_BINARY_DIR "/bin/kestrilon-recovery-json");
}

// Keeps the manifest's own order and gives an empty list when "files" is absent, because toArray()
// then yields an empty array. A caller that loops over the result should therefore check that it
// is not empty.
QStringList members(const QJsonObject &manifest)
{
    QStringList out;
    for (const QJsonValue &v : manifest.value("files").toArray())
        out << v.toObject().value("path").toString();
    return out;
}

// The child of the power-cut checks: runs one operation and is killed (SIGKILL) by the file layer
// at the step KESTRILON_BUNDLE_CHILD_STOP names ("<NewFile operation>|<part of the name>"), as a
// power cut there would stop it.
int runKilledChild(const QByteArray &operation)
{
    const QList<QByteArray> stop = qgetenv("KESTRILON_BUNDLE_CHILD_STOP").split('|');
    // With "2|.ksnbundle", for example, the child stops at operation number 2 on a name containing
    // .ksnbundle. With nothing after the bar the name is empty, and since contains() is true for
    // an empty name, the first operation of that kind stops it.
    const int stopOperation = stop.value(0).toInt();
    const QByteArray stopName = stop.value(1);
    // The hook's result is an errno to fail with, and 0 lets the operation go on. SIGKILL cannot
    // be caught, so no destructor or catch block gets to tidy the folder, which is what the parent
    // wants to look at.
    NewFile::setFaultForTesting([stopOperation, stopName](NewFile::Operation op, const QByteArray &name) {
        if (int(op) == stopOperation && name.contains(stopName))
            ::raise(SIGKILL);
        return 0;
    });
    // Newline is the separator, so no argument may contain one. The binding meets this because the
    // parent sends it as compact JSON, where line breaks inside strings are escaped.
    const QStringList args = qEnvironmentVariable("KESTRILON_BUNDLE_CHILD_ARGS").split(QLatin1Char('\n'));
    try {
        if (operation == "create")
            writeSessionBundle(args.at(0), QJsonDocument::fromJson(args.at(1).toUtf8()).object(), args.at(2),
                               BundleCancelFlag());
        else
            restoreSessionBundle(args.at(0), args.at(1), true, BundleCancelFlag());
    } catch (const std::exception &error) {
        // A thrown error ends as a normal exit with status 3. The parent asks for CrashExit, so an
        // operation that failed early is not mistaken for one that was killed at the wanted step.
        std::fprintf(stderr, "%s\n", error.what());
        return 3;
    }
    return 0; // never reached when the kill came
}

}

// Qt Test creates one object for the whole run, so the temporary directory and the counter are
// shared by all tests. Tests stay apart by taking new folders and not by cleaning up old ones.
class tst_SessionBundleOperations : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Goes up for the whole run and is not reset between tests or data rows; a reset would hand
    // out a folder that already holds files.
    int m_count = 0;

    // Each call gives a new empty folder: f1, f2 and so on. Checks that a folder holds exactly one
    // entry, or none, rely on this.
    QString folder()
    {
        const QString f = m_dir.filePath("f" + QString::number(++m_count));
        QDir().mkpath(f);
        return f;
    }

    // The session gets a folder of its own, so listing the journal's parent directory shows the
    // sources and nothing from the backup side.
    Session fresh(bool media)
    {
        const QString f = folder();
        Session s = makeSession(f + "/session.ksnsession");
        if (media)
            addMedia(s);
        return s;
    }

private slots:
    // Must run before the first bundle is written, so that keys and data go under the temporary
    // directory and not to the user's own. The variables are set in the process environment, which
    // killedAtAStep copies for its child; parent and child thus work with the same key folder.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        qputenv("KESTRILON_KEY_DIR", QFile::encodeName(m_dir.filePath("keys")));
        qputenv("KESTRILON_DATA_DIR", QFile::encodeName(m_dir.filePath("data")));
    }

    // Qt Test calls this after every test function and data row, also when a QCOMPARE has returned
    // early. Without it a fault left set by a failed test would break the tests that follow.
    void cleanup() { NewFile::setFaultForTesting(nullptr); }

    // The checks a user makes with the system's own tools.
    void createVerifyRestore()
    {
        const Session s = fresh(true);
        const QString out = folder();
        const QString bundle = out + "/session.ksnbundle";
        // Digests are taken from the source files by an outside tool before the bundle exists.
        // They can then be held against the manifest's values without trusting the code under test
        // to hash correctly.
        QMap<QString, QString> sums;
        for (const QString &m : members(buildSessionBundleManifest(s.journal, s.binding, BundleCancelFlag())))
            sums[m] = sha256sum(bundleMemberSourcePath(s.journal, m));
        const QStringList sourcesBefore = listing(QFileInfo(s.journal).path());

        QList<qint64> done;
        const QJsonObject created = writeSessionBundle(s.journal, s.binding, bundle, BundleCancelFlag(),
                                                       [&](qint64 d, qint64) { done << d; });
        QVERIFY(QRegularExpression("\\A\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z\\z")
                    .match(created.value("created_at").toString())
                    .hasMatch());
        // Progress runs to the total twice: the copy and the read-back.
        const qint64 total = qint64(created.value("total_bytes").toDouble());
        // With 1000 bytes in all, the value 1000 must be reported once when the copy ends and once
        // when the read-back ends. A single hit would mean one of the passes did not report its
        // end.
        QCOMPARE(done.count(total), 2);
        // Hidden files are included so that a pending file left beside the bundle would make the
        // comparison fail.
        QCOMPARE(QDir(out).entryList(QDir::Files | QDir::Hidden), QStringList({"session.ksnbundle"}));
        QCOMPARE(mode(bundle), QString("600"));
        // The first line is 24 bytes long, counting its newline, and is stored in the clear, so a
        // plain tool can recognise the format without a key.
        QCOMPARE(run("head", {"-c", "24", bundle}), QString("KSNEXT-SESSION-BUNDLE-1\n"));
        QCOMPARE(listing(QFileInfo(s.journal).path()), sourcesBefore);

        int exitCode = -1;
        const QString printed = run(recoveryJson(), {bundle}, &exitCode);
        QCOMPARE(exitCode, 0);
        const QJsonObject shown = QJsonDocument::fromJson(printed.toUtf8()).object();
        // Compares the whole object, so the program has to print every manifest field, created_at
        // included, just as writeSessionBundle returned it.
        QCOMPARE(shown, created);
        for (const QJsonValue &v : shown.value("files").toArray())
            QCOMPARE(v.toObject().value("sha256").toString(), sums.value(v.toObject().value("path").toString()));
        // Guards the loop above: with no members at all it would compare nothing and still pass.
        QVERIFY(!sums.isEmpty());
        // The journal's question texts and the media bytes are sealed: nothing readable leaks.
        const QString strings = run("strings", {bundle});
        QVERIFY(!strings.contains("Question 1"));
        QVERIFY(!strings.contains("exam-1"));
        QVERIFY(!strings.contains("snap-1"));

        QCOMPARE(verifySessionBundle(bundle, BundleCancelFlag()), created);

        const QString parent = folder();
        const QJsonObject restored = restoreSessionBundle(bundle, parent, true, BundleCancelFlag());
        const QString staged = restored.value("staged_folder").toString();
        QVERIFY(QRegularExpression("/next-session-restore-[A-Za-z0-9]{6}\\z").match(staged).hasMatch());
        // The restore reports its folder under the parent's canonical path. Comparing with the
        // plain path would fail wherever the temporary directory is reached through a symbolic
        // link.
        QCOMPARE(QFileInfo(staged).path(), QFileInfo(parent).canonicalFilePath());
        QJsonObject withoutStage = restored;
        // staged_folder is the one field the restore adds to the manifest; once it is taken out,
        // the rest must equal what the backup returned.
        withoutStage.remove("staged_folder");
        QCOMPARE(withoutStage, created);
        QCOMPARE(QDir(parent).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList({QFileInfo(staged).fileName()}));
        QCOMPARE(mode(staged), QString("700"));
        QCOMPARE(mode(staged + "/journal.ksnsession.media"), QString("700"));
        for (const QString &m : sums.keys()) {
            const QString copy = bundleMemberRestorePath(staged, m);
            int cmp = -1;
            run("cmp", {copy, bundleMemberSourcePath(s.journal, m)}, &cmp);
            QCOMPARE(cmp, 0);
            QCOMPARE(mode(copy), QString("600"));
        }
        // A member with no bytes must still come back as a file. QFileInfo::size() is also 0 for a
        // file that does not exist, so it is the cmp loop above that proves it is there.
        QCOMPARE(QFileInfo(staged + "/journal.ksnsession.media/audio-original.part.wav").size(), qint64(0));
        // One entry for each member and one more for the media folder itself, so an extra file in
        // the restored folder would be noticed.
        QCOMPARE(listing(staged).size(), sums.size() + 1);

        // Again into the same parent: a second, different folder.
        const QString second = restoreSessionBundle(bundle, parent, true, BundleCancelFlag()).value("staged_folder").toString();
        QVERIFY(second != staged);
        QCOMPARE(listing(second), listing(staged));
    }

    void existingDestinationKept()
    {
        const Session s = fresh(false);
        const QString out = folder();
        const QString bundle = out + "/taken.ksnbundle";
        // Even an empty file counts as taken: the refusal depends on the name existing, not on
        // there being content to lose.
        QVERIFY(writeFile(bundle, QByteArray()));
        const QString before = sha256sum(bundle);
        QCOMPARE(failureOf([&] { writeSessionBundle(s.journal, s.binding, bundle, BundleCancelFlag()); }),
                 "Backup destination exists; never overwrite");
        QCOMPARE(sha256sum(bundle), before);
        // The link's target does not exist, so a check that follows links would report the name as
        // free. The link itself must be enough for a refusal.
        QVERIFY(QFile::link(out + "/nowhere", out + "/dangling.ksnbundle"));
        QCOMPARE(failureOf([&] { writeSessionBundle(s.journal, s.binding, out + "/dangling.ksnbundle", BundleCancelFlag()); }),
                 "Backup destination exists; never overwrite");
        // QDir::System is needed for the dangling link to be listed. Two entries, the file and the
        // link, also show that no bundle was created at the link's target and no pending file
        // stayed behind.
        QCOMPARE(QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot).size(), 2);
    }

    void destinationInsideMedia_data()
    {
        QTest::addColumn<QString>("relative");
        QTest::addColumn<QString>("message");
        QTest::newRow("inside") << "session.ksnsession.media/x.ksnbundle" << "Store backup outside its source media folder";
        QTest::newRow("inside through dot-dot") << "session.ksnsession.media/../session.ksnsession.media/x.ksnbundle"
                                                << "Store backup outside its source media folder";
        QTest::newRow("through a link") << "link-to-media/x.ksnbundle" << "Store backup outside its source media folder";
        // Linux names are exact: another letter case is another folder (which does not exist).
        QTest::newRow("other case") << "session.ksnsession.MEDIA/x.ksnbundle" << "Cannot create NEW protected backup";
        // Shares the media folder's name as a prefix but lies next to it, so a check that compares
        // only the start of the path text would refuse it wrongly.
        QTest::newRow("beside") << "session.ksnsession.media.ksnbundle" << noError;
    }
    void destinationInsideMedia()
    {
        QFETCH(QString, relative);
        QFETCH(QString, message);
        const Session s = fresh(true);
        const QString base = QFileInfo(s.journal).path();
        // Made before the first listing, so the link appears in both listings and does not count
        // as a change.
        QVERIFY(QFile::link(s.media(), base + "/link-to-media"));
        const QStringList before = listing(base);
        QCOMPARE(failureOf([&] { writeSessionBundle(s.journal, s.binding, base + "/" + relative, BundleCancelFlag()); }),
                 message);
        QStringList after = listing(base);
        // The row that succeeds leaves its bundle directly in the session's folder. Its relative
        // path is a plain file name there, so it can be removed from the listing before the
        // comparison.
        if (message == noError)
            after.removeAll(relative);
        QCOMPARE(after, before);
    }

    void cancelAtEveryStage_data()
    {
        QTest::addColumn<int>("at");
        QTest::newRow("before start") << 0;
        QTest::newRow("during the copy") << 1;
        QTest::newRow("during the read-back") << 2;
    }
    void cancelAtEveryStage()
    {
        QFETCH(int, at);
        const Session s = fresh(true);
        const QString out = folder();
        // For row 0 the flag is already set when the operation starts; the other rows set it from
        // inside the progress callback.
        auto cancel = std::make_shared<std::atomic_bool>(at == 0);
        bool copied = false;
        int calls = 0;
        const QString got = failureOf([&] {
            writeSessionBundle(s.journal, s.binding, out + "/c.ksnbundle", cancel, [&](qint64 d, qint64 t) {
                ++calls;
                if (at == 1 && calls == 1)
                    cancel->store(true);
                // The first report with d equal to t marks the end of the copy, and the next
                // report below the total comes from the read-back. With a total of 1000, the call
                // (1000, 1000) sets copied and a later (400, 1000) cancels.
                if (at == 2 && d == t)
                    copied = true;
                else if (at == 2 && copied)
                    cancel->store(true);
            });
        });
        // Shows that the cancel really came after a full copy and that the row did not end earlier
        // for the same reason as row 1.
        if (at == 2)
            QVERIFY(copied);
        QCOMPARE(got, cancelled);
        QCOMPARE(listing(out), QStringList());
    }

    void sourceChangedDuringBackup_data()
    {
        QTest::addColumn<bool>("sameSize");
        QTest::newRow("appended") << false;
        QTest::newRow("rewritten in place, same size") << true;
    }
    void sourceChangedDuringBackup()
    {
        QFETCH(bool, sameSize);
        const Session s = fresh(true);
        const QString out = folder();
        bool appended = false;
        QCOMPARE(failureOf([&] {
                     writeSessionBundle(s.journal, s.binding, out + "/a.ksnbundle", BundleCancelFlag(), [&](qint64 d, qint64 t) {
                         // Once the recording, the last member, is being copied.
                         if (appended || d <= t - 600000)
                             return;
                         appended = true;
                         QFile f(s.media() + "/recording.mp4");
                         // ReadWrite does not truncate and starts at offset 0, so "more" replaces
                         // the first four bytes and the size stays the same; Append makes the file
                         // four bytes longer. The first case cannot be found by comparing sizes.
                         // The data reaches the file when f is destroyed at the end of the
                         // callback.
                         QVERIFY(f.open(sameSize ? QIODevice::ReadWrite : QIODevice::Append));
                         f.write("more");
                     });
                 }),
                 "Source changed during backup; no completed backup published");
        QVERIFY(appended);
        QCOMPARE(listing(out), QStringList());
    }

    void annotationAddedDuringBackup()
    {
        const Session s = fresh(true);
        const QString out = folder();
        bool added = false;
        QCOMPARE(failureOf([&] {
                     writeSessionBundle(s.journal, s.binding, out + "/a.ksnbundle", BundleCancelFlag(), [&](qint64, qint64) {
                         // The bytes of the existing members stay as they were and only the set of
                         // files grows, so checking each copied member again would not reveal it.
                         // The flag takes writeJson's result, so a failed write is tried again at
                         // the next report.
                         if (!added)
                             added = writeJson(s.media() + "/" + annotationName(9),
                                               {{"binding", sessionBindingProjection(s.binding)}});
                     });
                 }),
                 "Session inventory changed while backing up");
        QCOMPARE(listing(out), QStringList());
    }

    // Power cut stand-in: publishing fails; neither the pending file nor the destination remains.
    void publishFailureLeavesNothing()
    {
        const Session s = fresh(false);
        const QString out = folder();
        // For a rename the hook is given the name being published, not the pending one, so the
        // comparison is with the final file name.
        NewFile::setFaultForTesting([](NewFile::Operation op, const QByteArray &name) {
            return op == NewFile::Operation::Rename && name == "p.ksnbundle" ? EIO : 0;
        });
        QCOMPARE(failureOf([&] { writeSessionBundle(s.journal, s.binding, out + "/p.ksnbundle", BundleCancelFlag()); }),
                 "Cannot publish verified backup; existing files are not overwritten");
        NewFile::setFaultForTesting(nullptr);
        QCOMPARE(listing(out), QStringList());
        const QString bundle = out + "/ok.ksnbundle";
        writeSessionBundle(s.journal, s.binding, bundle, BundleCancelFlag());

        // The restore's final rename fails: the hidden staging folder is removed, nothing is published.
        const QString parent = folder();
        NewFile::setFaultForTesting([](NewFile::Operation op, const QByteArray &name) {
            return op == NewFile::Operation::Rename && name.startsWith("next-session-restore-") ? EIO : 0;
        });
        QCOMPARE(failureOf([&] { restoreSessionBundle(bundle, parent, true, BundleCancelFlag()); }),
                 "Cannot create isolated restore directory");
        NewFile::setFaultForTesting(nullptr);
        QCOMPARE(listing(parent), QStringList());
        // A write that fails while the pending bundle is written.
        NewFile::setFaultForTesting([](NewFile::Operation op, const QByteArray &name) {
            // The pending file's name contains ".part-", so its very first write fails with
            // ENOSPC. That write is the header, which is why the expected message speaks of it.
            return op == NewFile::Operation::Write && name.contains(".part-") ? ENOSPC : 0;
        });
        QCOMPARE(failureOf([&] { writeSessionBundle(s.journal, s.binding, out + "/w.ksnbundle", BundleCancelFlag()); }),
                 "Cannot write bundle header");
        NewFile::setFaultForTesting(nullptr);
        // The bundle published earlier in the same folder must survive the failed run, while the
        // new run's pending file must be gone.
        QCOMPARE(listing(out), QStringList({"ok.ksnbundle"}));
    }

    // Another process exchanges the hidden restore folder with its own right before publication:
    // its folder never takes the restore's name.
    void exchangedRestoreFolderIsNeverPublished()
    {
        const Session s = fresh(true);
        const QString bundle = folder() + "/x.ksnbundle";
        writeSessionBundle(s.journal, s.binding, bundle, BundleCancelFlag());
        const QString parent = folder();
        NewFile::setFaultForTesting([&](NewFile::Operation op, const QByteArray &name) {
            // The hook is entered just as the restore is about to rename, when its own work is
            // done. That is the narrow moment in which an exchange can matter; every other
            // operation passes untouched.
            if (op != NewFile::Operation::Rename || !name.startsWith("next-session-restore-"))
                return 0;
            // The staging folder carries the final name with a dot in front, so the hook can work
            // out the hidden name from the one it is given.
            const QString hidden = "." + QString::fromUtf8(name);
            QDir().mkdir(parent + "/foreign");
            QFile planted(parent + "/foreign/journal.ksnsession");
            if (planted.open(QIODevice::WriteOnly))
                planted.write("forged");
            planted.close();
            ::renameat2(AT_FDCWD, QFile::encodeName(parent + "/" + hidden).constData(), AT_FDCWD,
                        QFile::encodeName(parent + "/foreign").constData(), RENAME_EXCHANGE);
            // Reports no fault, so the restore goes on with its own rename and has to notice the
            // exchange by itself.
            return 0;
        });
        QCOMPARE(failureOf([&] { restoreSessionBundle(bundle, parent, true, BundleCancelFlag()); }),
                 "Cannot create isolated restore directory");
        NewFile::setFaultForTesting(nullptr);
        // Leftovers under other names are accepted here; the rule tested is only that no entry has
        // the published prefix.
        const QStringList left = listing(parent);
        for (const QString &name : left)
            QVERIFY2(!name.startsWith("next-session-restore-"), qPrintable(left.join(',')));
    }

    void killedAtAStep_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<int>("step");
        QTest::addColumn<QString>("name");
        // The operations are stored as plain integers because the step travels to the child as
        // text in an environment variable and is turned back with toInt().
        const int write = int(NewFile::Operation::Write);
        const int sync = int(NewFile::Operation::SyncFile);
        const int rename = int(NewFile::Operation::Rename);
        // The empty name matches whatever file is written first; the publication row names
        // .ksnbundle, which a rename to the final name contains.
        QTest::newRow("backup, header") << "create" << write << "";
        QTest::newRow("backup, flush") << "create" << sync << "";
        QTest::newRow("backup, publication") << "create" << rename << ".ksnbundle";
        const int create = int(NewFile::Operation::Create);
        QTest::newRow("restore, media folder made") << "restore" << create << "journal.ksnsession.media";
        QTest::newRow("restore, media reserved") << "restore" << create << "recording.mp4";
        QTest::newRow("restore, publication") << "restore" << rename << "next-session-restore-";
    }

    // A power cut at each step before publication: only the pending bundle or the hidden staging
    // folder is left, nothing under a published name, and the sources are unchanged; the next run
    // of the same operation into the same folder removes what was left.
    void killedAtAStep()
    {
        QFETCH(QString, operation);
        QFETCH(int, step);
        QFETCH(QString, name);
        const Session s = fresh(true);
        const QString out = folder();
        const QStringList sources = listing(QFileInfo(s.journal).path());
        QString bundle;
        // The bundle to restore is written whole by this process into another folder, so the
        // output folder holds only what the killed child left.
        if (operation == "restore") {
            bundle = folder() + "/whole.ksnbundle";
            writeSessionBundle(s.journal, s.binding, bundle, BundleCancelFlag());
        }
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("KESTRILON_BUNDLE_CHILD", operation);
        env.insert("KESTRILON_BUNDLE_CHILD_STOP", QString::number(step) + '|' + name);
        // The order must match what runKilledChild reads: journal, binding and destination for a
        // backup, bundle and parent folder for a restore.
        env.insert("KESTRILON_BUNDLE_CHILD_ARGS",
                   operation == "create"
                       ? QStringList{s.journal, QString::fromUtf8(QJsonDocument(s.binding).toJson(QJsonDocument::Compact)),
                                     out + "/cut.ksnbundle"}.join('\n')
                       : QStringList{bundle, out}.join('\n'));
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), QStringList());
        QVERIFY(child.waitForFinished(-1));
        // Death by a signal is reported as CrashExit, while returning 0 or 3 counts as a normal
        // exit. The check thus proves that the chosen step was reached.
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        const QStringList left = QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        QCOMPARE(left.size(), 1);
        if (operation == "create")
            QVERIFY2(left.at(0).startsWith("cut.ksnbundle.part-"), qPrintable(left.at(0)));
        else
            QVERIFY2(QRegularExpression("\\A\\.next-session-restore-[A-Za-z0-9]{6}\\z").match(left.at(0)).hasMatch(),
                     qPrintable(left.at(0)));
        QCOMPARE(listing(QFileInfo(s.journal).path()), sources);

        QString made;
        if (operation == "create") {
            // A different name from the cut.ksnbundle the child was writing, so the clean-up has
            // to cover pending files of other destinations in the same folder too.
            made = out + "/next.ksnbundle";
            writeSessionBundle(s.journal, s.binding, made, BundleCancelFlag());
        } else {
            made = restoreSessionBundle(bundle, out, true, BundleCancelFlag()).value("staged_folder").toString();
        }
        // Only the new result may remain; a leftover from the killed run would be a second entry.
        QCOMPARE(QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{QFileInfo(made).fileName()});
        QCOMPARE(listing(QFileInfo(s.journal).path()), sources);
    }

    void restoreRefusals_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("message");
        QTest::newRow("no consent") << "no consent"
                                    << "Explicit consent to restore plaintext media into a protected isolated directory is required";
        QTest::newRow("parent missing") << "parent missing" << "Select an existing secure parent directory";
        QTest::newRow("parent a file") << "parent file" << "Select an existing secure parent directory";
        QTest::newRow("altered record") << "altered" << "Cannot decrypt diagnostic with the user key of this user account";
        QTest::newRow("records swapped") << "swapped" << "Bundle order/chain mismatch";
        QTest::newRow("cut short") << "cut" << "Invalid/truncated/bounded bundle record";
        QTest::newRow("cancelled") << "cancel" << cancelled;
        QTest::newRow("checksum") << "checksum" << "Restored file checksum mismatch";
        QTest::newRow("FIFO") << "fifo" << "Invalid/oversized protected bundle";
    }
    void restoreRefusals()
    {
        QFETCH(QString, setup);
        QFETCH(QString, message);
        const Session s = fresh(true);
        const QString out = folder();
        // Not const, because the damaged variants are written to a second file and this is then
        // pointed at it. The digest taken further down belongs to whichever file is restored.
        QString bundle = out + "/r.ksnbundle";
        writeSessionBundle(s.journal, s.binding, bundle, BundleCancelFlag());
        QByteArray bytes = readFile(bundle);
        const QList<QByteArray> f = frames(bytes);
        QString parent = folder();
        bool consent = true;
        // Left null except in the "cancel" row; the progress callback tests it first, so the other
        // rows are not cancelled.
        BundleCancelFlag cancel;
        const auto rewrite = [&](const QByteArray &b) {
            bundle = out + "/changed.ksnbundle";
            QVERIFY(writeFile(bundle, b));
        };
        if (setup == "no consent") {
            consent = false;
        } else if (setup == "parent missing") {
            parent += "/missing";
        } else if (setup == "parent file") {
            QVERIFY(writeFile(parent + "/file", "x"));
            parent += "/file";
        } else if (setup == "altered") {
            // One byte inside the second record's sealed bytes.
            const int at = SessionBundleFormat::magic.size() + f.at(0).size() + f.at(1).size() / 2;
            // XOR with 0x20 flips one bit, so the byte differs whatever its value was.
            bytes[at] = char(bytes[at] ^ 0x20);
            rewrite(bytes);
        } else if (setup == "swapped") {
            // Each record is left whole and only the second and third change places, so the
            // refusal has to come from the order and not from a damaged record.
            QByteArray b = SessionBundleFormat::magic + f.at(0) + f.at(2) + f.at(1);
            for (int i = 3; i < f.size(); ++i)
                b += f.at(i);
            rewrite(b);
        } else if (setup == "cut") {
            rewrite(bytes.left(bytes.size() - 100));
        } else if (setup == "cancel") {
            // Starts unset and is raised at the second progress call, so the restore is already
            // under way and has to clear up after itself.
            cancel = std::make_shared<std::atomic_bool>(false);
        } else if (setup == "checksum") {
            // A bundle chained correctly whose member bytes differ from the manifest's digest.
            const QList<QPair<QString, QByteArray>> m{{"journal.ksnsession", readFile(s.journal)}};
            QJsonObject manifest = manifestFor(m, false);
            QJsonArray files = manifest.value("files").toArray();
            QJsonObject e = files.at(0).toObject();
            // Has the 64 characters of a SHA-256 in hex, so the manifest's form is in order and
            // only the comparison with the restored bytes can fail.
            e.insert("sha256", QString(64, 'a'));
            files.replace(0, e);
            manifest.insert("files", files);
            const QByteArray crafted = craft({QJsonObject{{"kind", "manifest"}, {"manifest", manifest}},
                                              QJsonObject{{"kind", "data"}, {"path", "journal.ksnsession"}, {"offset", 0},
                                                          {"data", QString::fromLatin1(m.at(0).second.toBase64())}}});
            rewrite(crafted);
        } else if (setup == "fifo") {
            bundle = out + "/pipe.ksnbundle";
            QVERIFY(FifoCall::make(bundle));
        }
        // Reading a FIFO to hash it would wait for a writer.
        const bool fifo = setup == "fifo";
        const QString bundleSum = fifo ? QString() : sha256sum(bundle);
        const QStringList sources = listing(QFileInfo(s.journal).path());
        int progressCalls = 0;
        // Kept outside the lambda so the text can be read afterwards, whether restore is called
        // directly or through FifoCall.
        QString failure;
        const auto restore = [&] {
            failure = failureOf([&] {
                restoreSessionBundle(bundle, parent, consent, cancel, [&](qint64, qint64) {
                    if (cancel && ++progressCalls == 2)
                        cancel->store(true);
                });
            });
        };
        // Opening a FIFO for reading blocks until a writer appears. The call therefore runs under
        // a time limit, so that a restore which waits fails the test and does not hang it.
        if (fifo)
            QVERIFY(FifoCall::returnsWithin(bundle, restore));
        else
            restore();
        QCOMPARE(failure, message);
        // Nothing staged, nothing left, sources and bundle unchanged.
        if (QFileInfo(parent).isDir())
            QCOMPARE(listing(parent), QStringList());
        if (!fifo)
            QCOMPARE(sha256sum(bundle), bundleSum);
        QCOMPARE(listing(QFileInfo(s.journal).path()), sources);
    }

    void restoreWithoutMedia()
    {
        const Session s = fresh(false);
        const QString bundle = folder() + "/n.ksnbundle";
        const QJsonObject created = writeSessionBundle(s.journal, s.binding, bundle, BundleCancelFlag());
        QCOMPARE(created.value("media_present"), QJsonValue(false));
        const QString staged =
            restoreSessionBundle(bundle, folder(), true, BundleCancelFlag()).value("staged_folder").toString();
        QCOMPARE(listing(staged), QStringList({"journal.ksnsession"}));
    }

    // An empty folder has no file whose path could bring it back, so the bundle must record
    // separately that the folder existed. The result differs from restoreWithoutMedia only by that
    // folder.
    void emptyMediaFolderRestored()
    {
        const Session s = fresh(false);
        QVERIFY(QDir().mkdir(s.media()));
        const QString bundle = folder() + "/e.ksnbundle";
        writeSessionBundle(s.journal, s.binding, bundle, BundleCancelFlag());
        const QString staged =
            restoreSessionBundle(bundle, folder(), true, BundleCancelFlag()).value("staged_folder").toString();
        QCOMPARE(listing(staged), QStringList({"journal.ksnsession", "journal.ksnsession.media"}));
    }

    // The program's exit status separates wrong use (2, no argument) from a refused bundle (1). On
    // refusal standard output stays empty and the reason goes to standard error, so a script
    // reading the JSON gets no partial result.
    void programRefusals()
    {
        int exitCode = -1;
        QByteArray error;
        run(recoveryJson(), {}, &exitCode);
        QCOMPARE(exitCode, 2);
        const QString bad = folder() + "/bad.ksnbundle";
        // The right magic followed by a record length of zero: the file passes the first check and
        // is refused at its first record.
        QVERIFY(writeFile(bad, SessionBundleFormat::magic + lengthOf(0)));
        const QString printed = run(recoveryJson(), {bad}, &exitCode, &error);
        QCOMPARE(exitCode, 1);
        QCOMPARE(printed, QString());
        QCOMPARE(error.trimmed(), QByteArray("Invalid/truncated/bounded bundle record"));
    }
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Looked up before the test object exists, so a child makes no temporary directory of its own
    // and runs no tests; it works only on the paths the parent passed. An unset or empty variable
    // means a normal test run.
    const QByteArray child = qgetenv("KESTRILON_BUNDLE_CHILD");
    if (!child.isEmpty())
        return runKilledChild(child);
    tst_SessionBundleOperations test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_SessionBundleOperations.moc"
