/*
 * Writes sealed review files and PDF reports into temporary folders and checks what each folder
 * holds after success, refusal, cancellation, a failed sync or a kill. One review is built in
 * initTestCase and reused by the slots as the expected content. Two test hooks steer the writers:
 * a fault function called at NewFile operations, and a callback run when the pending file exists
 * but has not been published. For two of the kill tests main also serves as the helper process:
 * the test starts its own executable with a special argument, waits for the word "pending" and
 * kills it.
 */
#include "ReviewTestSupport.h"

#include "evidence/SealedJsonEnvelope.h"
#include "next/review/NewOutputFile.h"
#include "next/review/RecordedReportPdf.h"
#include "next/review/RecordedReviewFile.h"
#include "next/review/RecordedReviewReport.h"
#include "next/review/RecordedReviewRecords.h"
#include "platform/NewFile.h"
#include "tests/KilledChild.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace KestrilonNext;
using namespace ReviewTest;

namespace {

// Stands for a read that raised no error when sealedUnderAnotherKeyFolder checks what failureOf
// gave back.
const QString ok = QStringLiteral("<no error>");

// Hidden and system entries are listed so that a leftover pending name shows up in the comparison.
// Folders are not listed, and the name order lets a test compare the result with a plain list.
QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

void writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // NewOnly makes the open fail when the name exists, so a fixture cannot overwrite a file that
    // the code under test left there.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::NewOnly));
    QCOMPARE(file.write(bytes), qint64(bytes.size()));
}

}

class tst_RecordedReviewFile : public QObject
{
    Q_OBJECT

    QByteArray bytes = recording(120);
    // Set once and then only read; a test that needs a variant changes its own copy, as
    // nothingBeforePublication does.
    QJsonObject saved;
    // The source part of saved, which openMatching passes as the snapshot that must match.
    QJsonObject snapshot;

private slots:
    void initTestCase()
    {
        useTemporaryFolders();
        // The wording given to the window is the text that savedFileAsAUserSeesIt later searches
        // for in the raw file, so the two have to be changed together.
        saved = review(bytes, binding(2), QJsonArray{window("q2", {1, 2, 3, 3, 4, 5}, "Question wording stays inside")});
        snapshot = saved.value("source").toObject();
    }

    void cleanup()
    {
        // Qt Test runs this after each test row, also after a failed one. Some hooks capture
        // locals of the test by reference, so one left in place would reach into a finished stack
        // frame.
        NewFile::setFaultForTesting(nullptr);
        setBeforePublicationHookForTesting(nullptr);
    }

    void savedFileAsAUserSeesIt()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("review.ksnreview");
        // The last argument is asked for permission to publish. Returning true lets the file
        // through; nothingBeforePublication shows the refusal when it returns false.
        writeRecordedReviewFile(path, saved, nullptr, [] { return true; });
        const QByteArray onDisk = readFile(path);
        // The header is 15 visible characters and a newline, hence 16 bytes.
        QCOMPARE(onDisk.left(16), QByteArray("KSNEXT-DEVICE-1\n"));
        // 8388608 is 8 * 1024 * 1024, the largest size that readRefusals gets past the reader's
        // size step, so a written file stays readable.
        QVERIFY(onDisk.size() <= 8388608);
        QVERIFY(!onDisk.contains("Question number"));
        QVERIFY(!onDisk.contains("Question wording"));
        struct stat info;
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &info), 0);
        // The mask keeps the nine permission bits; 0600 lets the owner read and write and gives
        // group and others nothing.
        QCOMPARE(int(info.st_mode & 0777), 0600);
        // A single entry also shows that the pending name is gone after a successful write.
        QCOMPARE(entries(dir.path()), QStringList{"review.ksnreview"});
        QCOMPARE(readRecordedReviewFile(path, nullptr), saved);
        // The user's own tools agree: strings finds no question text, sha256sum reads the file.
        QProcess strings;
        strings.start("strings", {path});
        // This is false as well when the program cannot be started, so the test needs strings, and
        // further down sha256sum, on the search path.
        QVERIFY(strings.waitForFinished());
        QVERIFY(!strings.readAllStandardOutput().contains("Question"));

        // Saving again onto that name changes nothing.
        const QString before = sha256Hex(path);
        // An existing destination is refused even when the content would be the same; the digest
        // taken before and the one from sha256sum afterwards must agree.
        QCOMPARE(failureOf([&] { writeRecordedReviewFile(path, saved, nullptr); }),
                 QStringLiteral("recorded_review_new_destination_required"));
        QProcess sum;
        sum.start("sha256sum", {path});
        QVERIFY(sum.waitForFinished());
        // sha256sum prints 64 hex digits followed by the file name; only the digits are compared.
        QCOMPARE(QString::fromLatin1(sum.readAllStandardOutput()).left(64), before);
        QCOMPARE(entries(dir.path()), QStringList{"review.ksnreview"});
    }

    void nothingBeforePublication_data()
    {
        // The mode picks one cause per row: 0 makes the permission callback return false, 1 starts
        // with the cancel flag set, 2 lets another file take the name, and 3 blanks the reason.
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("code");
        QTest::newRow("publication refused") << 0 << "recorded_review_publication_context_denied";
        QTest::newRow("cancelled before") << 1 << "recorded_review_cancelled";
        QTest::newRow("name taken at publication") << 2 << "recorded_review_new_destination_required";
        QTest::newRow("invalid review") << 3 << "recorded_review_text_bound";
    }

    void nothingBeforePublication()
    {
        QFETCH(int, mode);
        QFETCH(QString, code);
        QTemporaryDir dir;
        const QString path = dir.filePath("r.ksnreview");
        std::atomic<bool> cancel{mode == 1};
        // The hook runs after the pending file has been made, so a check of the name at the start
        // cannot catch this. The publication step itself has to refuse to replace the other file.
        if (mode == 2)
            setBeforePublicationHookForTesting([&](const QString &) { writeBytes(path, "someone else"); });
        QJsonObject candidate = saved;
        if (mode == 3)
            candidate.insert("reason", " ");
        QCOMPARE(failureOf([&] { writeRecordedReviewFile(path, candidate, &cancel, [mode] { return mode != 0; }); }),
                 code);
        // When the name was taken, the other file keeps its bytes and the pending file is removed.
        // In the other modes the folder must be empty.
        if (mode == 2) {
            QCOMPARE(readFile(path), QByteArray("someone else"));
            QCOMPARE(entries(dir.path()), QStringList{"r.ksnreview"});
        } else {
            QVERIFY(entries(dir.path()).isEmpty());
        }
    }

    void failedWriteLeavesOnlyThePendingName()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("r.ksnreview");
        // A nonzero return is the errno with which the operation fails, and 0 lets it go on.
        // Failing the sync means the bytes may not have reached the disk, so the final name must
        // not appear.
        NewFile::setFaultForTesting([](NewFile::Operation op, const QByteArray &) {
            return op == NewFile::Operation::SyncFile ? EIO : 0;
        });
        QCOMPARE(failureOf([&] { writeRecordedReviewFile(path, saved, nullptr); }),
                 QStringLiteral("recorded_review_write_failed_partial_retained"));
        // The partial file is kept, as the error code says, and it is found by its prefix because
        // the rest of the pending name varies.
        const QStringList left = entries(dir.path());
        QCOMPARE(left.size(), 1);
        QVERIFY(left.first().startsWith("r.ksnreview.part-"));
        QVERIFY(!QFile::exists(path));
    }

    void cancelAfterPublicationKeepsTheCompleteFile()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("r.ksnreview");
        std::atomic<bool> cancel{false};
        // The check is asked before the file is made; the flag goes up while the file is written.
        setBeforePublicationHookForTesting([&](const QString &) {});
        // The folder is synced once the file already has its final name, so a flag raised here
        // comes too late to stop publication. Returning 0 keeps the sync itself from failing,
        // which leaves cancellation as the one reported cause.
        NewFile::setFaultForTesting([&](NewFile::Operation op, const QByteArray &) {
            if (op == NewFile::Operation::SyncFolder)
                cancel = true;
            return 0;
        });
        QCOMPARE(failureOf([&] { writeRecordedReviewFile(path, saved, &cancel); }),
                 QStringLiteral("recorded_review_cancelled"));
        // The caller is told "cancelled", yet the file under the final name must be whole and
        // readable.
        QCOMPARE(readRecordedReviewFile(path, nullptr), saved);
    }

    void killedWriterLeavesNoFinalName()
    {
        // A helper process writes a review and is killed just before publication.
        QTemporaryDir dir;
        const QString path = dir.filePath("killed.ksnreview");
        QProcess helper;
        // The helper is this same executable; main recognises the first argument and runs the
        // writer in place of the tests.
        helper.setProgram(QCoreApplication::applicationFilePath());
        helper.setArguments({"--write-then-stall", path});
        // The helper's error output goes to the test log, while its standard output stays readable
        // here for the "pending" line.
        helper.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        helper.start();
        QVERIFY(helper.waitForStarted());
        // Waits without a time limit, but returns false if the helper ends without printing. Once
        // the line arrives the helper sleeps inside the hook, so the kill lands before
        // publication.
        QVERIFY(helper.waitForReadyRead(-1));
        QCOMPARE(helper.readLine().trimmed(), QByteArray("pending"));
        // On Unix this sends SIGKILL, so no destructor or cleanup code of the helper can remove
        // the pending file.
        helper.kill();
        QVERIFY(helper.waitForFinished());
        QVERIFY(!QFile::exists(path));
        const QStringList left = entries(dir.path());
        QCOMPARE(left.size(), 1);
        QVERIFY(left.first().startsWith("killed.ksnreview.part-"));
    }

    void killedReportWriterLeavesNoFinalName()
    {
        // A helper process renders a PDF report from a recorded file and is killed just before
        // publication: no report under the chosen name, the recorded file untouched.
        QTemporaryDir dir;
        // The inner scope closes the file and so flushes it before sha256sum and the helper read
        // it.
        const QString source = dir.filePath("recorded.bin");
        {
            QFile file(source);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(recording(50));
        }
        QProcess sum;
        sum.start("sha256sum", {source});
        QVERIFY(sum.waitForFinished());
        const QByteArray before = sum.readAllStandardOutput();
        const QString path = dir.filePath("killed.pdf");
        QProcess helper;
        helper.setProgram(QCoreApplication::applicationFilePath());
        helper.setArguments({"--report-then-stall", path, source});
        helper.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        helper.start();
        QVERIFY(helper.waitForStarted());
        QVERIFY(helper.waitForReadyRead(-1));
        QCOMPARE(helper.readLine().trimmed(), QByteArray("pending"));
        helper.kill();
        QVERIFY(helper.waitForFinished());
        QVERIFY(!QFile::exists(path));
        QStringList left = entries(dir.path());
        // The recording lives in the same folder as the report, so it is taken out before the
        // leftovers are counted.
        left.removeAll("recorded.bin");
        QCOMPARE(left.size(), 1);
        QVERIFY(left.first().startsWith("killed.pdf.part-"));
        sum.start("sha256sum", {source});
        QVERIFY(sum.waitForFinished());
        QCOMPARE(sum.readAllStandardOutput(), before);
    }

    // A writer killed at each step leaves its pending name; the next write into the folder takes
    // it away where outputs are copies (reports), and otherwise only when it is a second name of
    // the published file: a review that reached only its pending name stays for the examiner.
    void killedOutputIsSettledByTheNext_data()
    {
        QTest::addColumn<bool>("copies");
        QTest::addColumn<int>("operation"); // NewFile::Operation, or -1: right before publication
        QTest::addColumn<bool>("published");
        // Two kinds of output times four points of death give eight rows.
        for (const bool copies : {true, false}) {
            const char *kind = copies ? "report: " : "review: ";
            QTest::addRow("%snothing written", kind) << copies << int(NewFile::Operation::Write) << false;
            QTest::addRow("%swritten, not synced", kind) << copies << int(NewFile::Operation::SyncFile) << false;
            QTest::addRow("%sread back, not published", kind) << copies << -1 << false;
            // At this step the file already has its final name and the pending name has not yet
            // been removed, so both exist after the kill.
            QTest::addRow("%spublished, pending name left", kind) << copies << int(NewFile::Operation::SyncFolder) << true;
        }
    }

    void killedOutputIsSettledByTheNext()
    {
        QFETCH(bool, copies);
        QFETCH(int, operation);
        QFETCH(bool, published);
        QTemporaryDir dir;
        // The strings are stand-alone error codes for this test; the last field carries whether
        // outputs count as copies.
        const NewOutputCodes codes{"destination", "partial", "reopen", "mismatch", "cancelled", copies};
        const QString killed = dir.filePath("killed.out");
        const QByteArray bytes(200000, 'k');
        QVERIFY2(diedKilled([&] {
                     killAtNewFileStep(operation);
                     // The moment before publication is not a NewFile operation, so for -1 the
                     // kill comes from the publication hook.
                     if (operation == -1)
                         setBeforePublicationHookForTesting([](const QString &) { ::raise(SIGKILL); });
                     writeNewOutputFile(killed, bytes, nullptr, codes);
                 }),
                 "the writer was not cut off");
        QCOMPARE(QFile::exists(killed), published);
        const QStringList pending = entries(dir.path()).filter(QRegularExpression("^killed\\.out\\.part-"));
        // In each row one pending name survives the kill, even when the final name exists too.
        QCOMPARE(pending.size(), 1);
        const QByteArray pendingBytes = readFile(dir.filePath(pending.first()));

        writeNewOutputFile(dir.filePath("next.out"), "next", nullptr, codes);
        // For example, an unpublished review leaves next.out and the killed.out.part- file, an
        // unpublished report leaves only next.out, and a published output of either kind leaves
        // killed.out and next.out.
        QStringList expected{"next.out"};
        if (published)
            expected << "killed.out";
        else if (!copies)
            expected << pending.first();
        // entries returns names in order, so the expected list has to be sorted before the two are
        // compared.
        expected.sort();
        QCOMPARE(entries(dir.path()), expected);
        if (published)
            QCOMPARE(readFile(killed), bytes);
        // The retained pending file must also keep its bytes, not just its name.
        if (!copies && !published)
            QCOMPARE(readFile(dir.filePath(pending.first())), pendingBytes);
        QCOMPARE(readFile(dir.filePath("next.out")), QByteArray("next"));
    }

    void readRefusals_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("code");
        QTest::newRow("0 bytes") << 0 << "recorded_review_archive_bound";
        QTest::newRow("8388609 bytes") << 1 << "recorded_review_archive_bound";
        // Together with the row above this fixes the limit as inclusive: 8388608 bytes get past
        // the size step and fail on their content, while 8388609 are refused for size.
        QTest::newRow("8388608 bytes passes the size step") << 2 << "Unsupported/oversized device diagnostic archive";
        QTest::newRow("session sidecar envelope") << 3 << "recorded_review_archive_kind";
        QTest::newRow("fourth envelope key") << 4 << "recorded_review_unexpected_keys";
        QTest::newRow("symbolic link") << 5 << "recorded_review_regular_file_required";
        QTest::newRow("folder") << 6 << "recorded_review_regular_file_required";
        QTest::newRow("missing") << 7 << "recorded_review_regular_file_required";
        QTest::newRow("record not an object") << 8 << "recorded_review_archive_kind";
    }

    void readRefusals()
    {
        QFETCH(int, kind);
        QFETCH(QString, code);
        QTemporaryDir dir;
        QString path = dir.filePath("x.ksnreview");
        // Well formed as it stands. Cases 3, 4 and 8 change one entry and seal the result
        // properly, so the refusal comes from the envelope check and not from a broken seal.
        const QJsonObject envelope{{"contract", SealedJsonEnvelope::contract},
                                   {"kind", "recorded-source-review-envelope-1"},
                                   {"record", saved}};
        switch (kind) {
        case 0: writeBytes(path, QByteArray()); break;
        case 1: writeBytes(path, QByteArray(8388609, 'x')); break;
        case 2: writeBytes(path, QByteArray(8388608, 'x')); break;
        case 3: {
            QJsonObject other = envelope;
            other.insert("kind", "session-sidecar-1");
            writeBytes(path, SealedJsonEnvelope::seal(other));
            break;
        }
        case 4: {
            QJsonObject other = envelope;
            other.insert("extra", 1);
            writeBytes(path, SealedJsonEnvelope::seal(other));
            break;
        }
        case 5: {
            // The link points to a valid review, so the link itself is the one thing that can be
            // refused.
            const QString real = dir.filePath("real.ksnreview");
            writeRecordedReviewFile(real, saved, nullptr);
            QVERIFY(QFile::link(real, path));
            break;
        }
        case 6: QVERIFY(QDir(dir.path()).mkdir("x.ksnreview")); break;
        case 7: break;
        case 8: {
            QJsonObject other = envelope;
            other.insert("record", QJsonArray{1});
            writeBytes(path, SealedJsonEnvelope::seal(other));
            break;
        }
        }
        QCOMPARE(failureOf([&] { readRecordedReviewFile(path, nullptr); }), code);
    }

    void sealedUnderAnotherKeyFolder()
    {
        QTemporaryDir dir;
        QTemporaryDir otherKeys;
        const QString path = dir.filePath("r.ksnreview");
        const QByteArray keys = qgetenv("KESTRILON_KEY_DIR");
        // The key folder is changed through the environment for the write only. Putting the old
        // value back makes the read use other keys, and later tests depend on it too.
        qputenv("KESTRILON_KEY_DIR", QFile::encodeName(otherKeys.path()));
        writeRecordedReviewFile(path, saved, nullptr);
        qputenv("KESTRILON_KEY_DIR", keys);
        const QString failure = failureOf([&] { readRecordedReviewFile(path, nullptr); });
        // The exact message is left open. It must be a failure, and not one of the
        // recorded_review_archive codes, which stand for size and envelope kind.
        QVERIFY2(failure != ok && !failure.startsWith("recorded_review_archive"), qPrintable(failure));
    }

    void openMatching()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("r.ksnreview");
        writeRecordedReviewFile(path, saved, nullptr);
        // The second argument makes this binding differ from the one in saved, and the review must
        // still open.
        QCOMPARE(openMatchingRecordedReview(path, snapshot, binding(2, "Reviewer B"), nullptr), saved);
        const QByteArray otherFile = recording(121);
        // A snapshot built from a different recording, with its own digest, so the file's source
        // no longer matches.
        const QJsonObject otherSnapshot = buildRecordedSourceSnapshot(copyOf(otherFile), rawSha256(otherFile), nullptr);
        QCOMPARE(failureOf([&] { openMatchingRecordedReview(path, otherSnapshot, binding(2), nullptr); }),
                 QStringLiteral("recorded_review_context_mismatch"));
        // The flag is set before the call, and path and snapshot match, so cancellation is the
        // only reason to fail.
        std::atomic<bool> cancel{true};
        QCOMPARE(failureOf([&] { openMatchingRecordedReview(path, snapshot, binding(2), &cancel); }),
                 QStringLiteral("recorded_review_cancelled"));
    }
};

int main(int argc, char **argv)
{
    // The helper modes are handled first, so Qt Test does not get to parse their arguments.
    if (argc == 3 && QByteArray(argv[1]) == "--write-then-stall") {
        QCoreApplication app(argc, argv);
        useTemporaryFolders();
        const QByteArray bytes = recording(50);
        const QJsonObject r = review(bytes, binding(1), QJsonArray{window("q1", {1, 2, 3, 3, 4, 5})});
        setBeforePublicationHookForTesting([](const QString &) {
            fputs("pending\n", stdout);
            // Standard output to a pipe is buffered, so without the flush the parent would wait
            // for a line that stays in this process.
            fflush(stdout);
            for (;;)
                QThread::sleep(1);
        });
        writeRecordedReviewFile(QString::fromLocal8Bit(argv[2]), r, nullptr);
        // Reached only if the writer returns without stalling in the hook; with no "pending" line
        // the parent's wait for output then fails.
        return 3;
    }
    if (argc == 4 && QByteArray(argv[1]) == "--report-then-stall") {
        // Must be set before QGuiApplication is constructed, since the platform plugin is chosen
        // there; offscreen needs no display.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        QGuiApplication app(argc, argv);
        useTemporaryFolders();
        // The review and the digest are both made from the bytes of the file the test passed in,
        // so they fit together when the report is built.
        const QByteArray bytes = readFile(QString::fromLocal8Bit(argv[3]));
        const QJsonObject r = review(bytes, binding(1), QJsonArray{window("q1", {1, 2, 3, 3, 4, 5})});
        const auto report = buildRecordedReviewReport(copyOf(bytes), rawSha256(bytes), r, binding(1), {"BVP"}, nullptr);
        setBeforePublicationHookForTesting([](const QString &) {
            fputs("pending\n", stdout);
            fflush(stdout);
            for (;;)
                QThread::sleep(1);
        });
        writeNewPdfReportFile(*report, QString::fromLocal8Bit(argv[2]), "en", nullptr);
        return 3;
    }
    QCoreApplication app(argc, argv);
    tst_RecordedReviewFile test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_RecordedReviewFile.moc"
