/*
 * Checks the scan that turns a folder of sealed session receipts into a catalogue of rows for one
 * exam, and the steps that lead from a row to its full evidence. Tests make a request from an open
 * store, an exam id and a folder, run the scan on a worker thread, then read the summary counts,
 * flags and rows of the result. One recorded session, made once before the tests, supplies the
 * genuine receipt; tests copy it, or alter and reseal it, into temporary folders. Refusals come
 * back as exceptions with one fixed message.
 */
#include "next/evidence/indexed/NativeRecordingHistory.h"

#include "DesignedRecording.h"
#include "PreparedSessionFixture.h"

#include "evidence/JsonDigest.h"
#include "evidence/SealedJsonEnvelope.h"
#include "next/evidence/indexed/NativeRecordingEvidence.h"
#include "next/handoff/SessionSidecar.h"
#include "next/store/Store.h"
#include "platform/HeldFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/ToolDigests.h"

using ToolDigests::sha256sum;

using namespace PreparedFixture;
using KestrilonNext::Store;
using History = KestrilonNext::NativeRecordingHistory;

namespace {

// The refusals tested here share this one text, so the message can't tell which rule refused. A
// test therefore has to start from a valid case and change one thing at a time.
const QString refusal = QStringLiteral("native_recording_history_unavailable_or_changed");

// Turns the exception of a call into its text so that it can be compared. A call that returns
// normally gives "<no error>", which never equals the refusal text, so a missing refusal fails the
// comparison. Exceptions not derived from std::exception pass through.
template <typename Call>
QString messageOf(Call &&call)
{
    try {
        call();
    } catch (const std::exception &error) {
        return QString::fromUtf8(error.what());
    }
    return QStringLiteral("<no error>");
}

// A scan reports failure when it runs on the main thread, so it gets its own thread here. The join
// before the return keeps the captured references valid and makes the result visible to the
// caller. An exception leaving the thread function would end the process, so a failing scan has to
// report through its summary.
History::ResultPtr scanOnWorker(const History::RequestPtr &request, const History::CancelPredicate &cancel = {})
{
    History::ResultPtr result;
    std::thread worker([&] { result = History::scan(request, cancel); });
    worker.join();
    return result;
}

// NewOnly makes the open fail when the name is already taken, so a test can't overwrite a receipt
// by mistake. A short write also counts as failure.
bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::NewOnly) && file.write(bytes) == bytes.size();
}

// Wraps a record in the same contract and kind as a genuine receipt and seals it with the key in
// use at the time of the call. A test that wants another key must switch it before calling this.
QByteArray sealedReceipt(const QJsonObject &record)
{
    return SealedJsonEnvelope::seal(QJsonObject{{QStringLiteral("contract"), QStringLiteral("next-device-diagnostic-1")},
                                                {QStringLiteral("kind"), QStringLiteral("native-session-sidecar-1")},
                                                {QStringLiteral("record"), record}});
}

// Plain decimal without padding or sign, as the scan demands: session 3000 gives
// "session-3000.native-prepared".
QString receiptName(qint64 session)
{
    return QStringLiteral("session-%1.native-prepared").arg(session);
}

// A changed transfer carries its own digest again, as a genuine transfer of that content would.
QJsonObject withDigestedTransfer(QJsonObject record, QJsonObject transfer)
{
    // The old digest has to go first, because the digest is taken over the transfer without its
    // own digest field. Left in place, it would be hashed as content and the new value would not
    // match.
    transfer.remove(QStringLiteral("receipt_digest"));
    transfer.insert(QStringLiteral("receipt_digest"), jsonDigest(transfer));
    record.insert(QStringLiteral("transfer"), transfer);
    return record;
}

// QJsonObject::value() returns copies, so changing a nested object leaves the record untouched.
// The edited binding is put back into the transfer, and the transfer back into the record, from
// the inside out.
QJsonObject withBinding(QJsonObject record, const QString &key, const QJsonValue &value)
{
    QJsonObject transfer = record.value(QStringLiteral("transfer")).toObject();
    QJsonObject binding = transfer.value(QStringLiteral("binding")).toObject();
    binding.insert(key, value);
    transfer.insert(QStringLiteral("binding"), binding);
    return withDigestedTransfer(record, transfer);
}

// Works like withBinding, one level higher: the field sits directly in the transfer, and the
// digest is again renewed last, over the changed content.
QJsonObject withTransfer(QJsonObject record, const QString &key, const QJsonValue &value)
{
    QJsonObject transfer = record.value(QStringLiteral("transfer")).toObject();
    transfer.insert(key, value);
    return withDigestedTransfer(record, transfer);
}

// Stands in for a network file system without needing one. It turns the answer to "not local" for
// a single inode and leaves the answer for other files as it was, so the folder under test is the
// one affected.
class NotLocal : public HeldFile::Observer
{
public:
    void fileSystemRead(const HeldFile::Identity &opened, bool &local) override
    {
        if (opened.inode == folderInode)
            local = false;
    }
    // Must be set from a stat of the folder before the observer is installed.
    quint64 folderInode = 0;
};

}

// The exam, the session and its receipt bytes are made once and shared by the tests, which treat
// the session and the bytes as read-only. Stores and temporary folders belong to the single test,
// so the order of tests doesn't matter. Q_OBJECT in a .cpp file is why the moc output is included
// at the end.
class tst_NativeRecordingHistory : public QObject
{
    Q_OBJECT

    TransferredExam m_exam;
    Session m_session;
    QByteArray m_receiptBytes;

    // Gives each test its own store on the recorded session's database; closing it is left to the
    // unique_ptr at the end of the test.
    std::unique_ptr<Store> openStore()
    {
        auto store = std::make_unique<Store>();
        store->open(m_session.prepDatabase, false);
        return store;
    }

    QString receiptPath() const { return preparedReceiptPath(m_session.sessionsFolder, m_session.sessionId); }

    // A new folder holding copies of the session's sealed receipt under the given session numbers.
    QString folderWithReceipts(QTemporaryDir &dir, const QList<int> &sessions)
    {
        // The bytes are the same under every number, so a name that differs from the recorded
        // session gives a candidate whose content disagrees with its name. Such a file is listed
        // as unverified, which is enough for tests that only count candidates.
        for (int session : sessions)
            writeBytes(dir.filePath(receiptName(session)), m_receiptBytes);
        return dir.path();
    }

    // The store is used on the calling thread, to make the request. The worker gets the request
    // alone and never touches the store.
    History::ResultPtr scanFolder(Store &store, const QString &folder)
    {
        const History::RequestPtr request = History::makeRequest(store, m_session.examId, folder);
        return scanOnWorker(request);
    }

private slots:
    // The folders must be in use before the session is recorded. The sealed file is then read as
    // raw bytes, while m_session.receipt holds the same receipt as a JSON record: tests copy the
    // first and edit the second. A failed check here keeps the tests from running.
    void initTestCase()
    {
        m_exam.make(3);
        m_exam.useFolders();
        m_session = DesignedRecording::record(m_exam, sourceClockRequirements(), 400, DesignedRecording::plotDesign);
        QFile file(receiptPath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        m_receiptBytes = file.readAll();
        QVERIFY(!m_receiptBytes.isEmpty());
    }
    void cleanupTestCase() { m_exam.release(); }
    // Runs before every test function and every data row. It puts the fixture's folders and key
    // back, so a row that switched the key can't affect the next one, even if it stopped early.
    void init() { m_exam.useFolders(); }

    void pathRule_data()
    {
        // The rule is about spelling: several refused paths would reach a real folder, but one
        // folder must not have several accepted names.
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("strict");
        QTest::newRow("root") << QStringLiteral("/") << true;
        QTest::newRow("plain") << QStringLiteral("/data/sessions") << true;
        QTest::newRow("colon and backslash are name characters") << QStringLiteral("/a:b\\c") << true;
        QTest::newRow("trailing slash") << QStringLiteral("/data/") << false;
        QTest::newRow("double slash") << QStringLiteral("/a//b") << false;
        QTest::newRow("dot") << QStringLiteral("/a/./b") << false;
        QTest::newRow("dot dot") << QStringLiteral("/a/../b") << false;
        QTest::newRow("relative") << QStringLiteral("a/b") << false;
        QTest::newRow("empty") << QString() << false;
        // A QString carries its length, so the rule sees four characters with the NUL in the
        // middle. Passed on as a C string, the path would end there and mean "/a", a different
        // place.
        QTest::newRow("NUL") << QStringLiteral("/a") + QChar(0) + QStringLiteral("b") << false;
        QTest::newRow("control character") << QStringLiteral("/a\nb") << false;
        // Refused because it doesn't begin with a slash. The colon alone is no reason, as the
        // accepted "/a:b\\c" shows.
        QTest::newRow("drive letter") << QStringLiteral("C:/data") << false;
        // The slash and 32698 letters make 32699 characters, the longest path accepted. The next
        // row has one letter more, 32700 characters, and is refused.
        QTest::newRow("longest") << QStringLiteral("/") + QString(32698, QLatin1Char('a')) << true;
        QTest::newRow("too long") << QStringLiteral("/") + QString(32699, QLatin1Char('a')) << false;
    }

    // The check takes nothing but the string, so the accepted paths need not exist on the machine
    // that runs the test.
    void pathRule()
    {
        QFETCH(QString, path);
        QFETCH(bool, strict);
        QCOMPARE(History::isStrictHistoryPath(path), strict);
    }

    // A request fixes what the later steps are compared with: the resolved paths of database and
    // folder, the exam with its person and case, and the device and inode of the folder.
    void requestIsCanonicalAndBound()
    {
        auto store = openStore();
        QTemporaryDir dir;
        const History::RequestPtr request = History::makeRequest(*store, m_session.examId, dir.path());
        QVERIFY(request);
        QCOMPARE(request->sourceDatabase, QFileInfo(m_session.prepDatabase).canonicalFilePath());
        QCOMPARE(request->folder, QFileInfo(dir.path()).canonicalFilePath());
        QCOMPARE(request->examId, m_session.examId);
        // Person and case ids are not passed by the caller. The request takes them from the exam
        // record in the store, so they are compared with that record here.
        const QJsonObject exam = store->loadRecord(QStringLiteral("exams"), m_session.examId);
        QCOMPARE(request->personId, exam.value(QStringLiteral("person_id")).toString());
        QCOMPARE(request->caseId, exam.value(QStringLiteral("case_id")).toString());
        struct stat st{};
        // The expected identity comes straight from stat. Device and inode together tell a folder
        // apart from another one that later takes the same path.
        QCOMPARE(::stat(QFile::encodeName(dir.path()).constData(), &st), 0);
        QCOMPARE(request->folderIdentity.device, quint64(st.st_dev));
        QCOMPARE(request->folderIdentity.inode, quint64(st.st_ino));
        // The root is the one accepted path that ends in a slash, so it must also get through as a
        // folder.
        QVERIFY(History::makeRequest(*store, m_session.examId, QStringLiteral("/")));
    }

    void badFolders_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("trailing slash") << QStringLiteral("trailing");
        QTest::newRow("double slash") << QStringLiteral("double");
        QTest::newRow("dot") << QStringLiteral("dot");
        QTest::newRow("dot dot") << QStringLiteral("dotdot");
        QTest::newRow("relative") << QStringLiteral("relative");
        QTest::newRow("the folder is a link") << QStringLiteral("link");
        QTest::newRow("a link on the way") << QStringLiteral("link on the way");
        QTest::newRow("missing") << QStringLiteral("missing");
        QTest::newRow("a file") << QStringLiteral("file");
        QTest::newRow("network file system") << QStringLiteral("network");
        QTest::newRow("unknown exam") << QStringLiteral("exam");
    }

    // The start is a valid folder and a known exam, and each branch spoils one of them, or the
    // file system answer, so the refusal can be traced to that change.
    void badFolders()
    {
        QFETCH(QString, kind);
        auto store = openStore();
        QTemporaryDir dir;
        // "real/inner" has to exist: "real/inner/../inner" and "linked/inner" then reach a real
        // folder, and their refusal is due to the dots or the link, not to a missing folder.
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("real/inner")));
        const QString real = dir.filePath(QStringLiteral("real"));
        QVERIFY(QFile::link(real, dir.filePath(QStringLiteral("linked"))));
        QVERIFY(writeBytes(dir.filePath(QStringLiteral("plain")), "x"));
        QString folder = real;
        QString examId = m_session.examId;
        NotLocal observer;
        if (kind == QLatin1String("trailing"))
            folder = real + QLatin1Char('/');
        else if (kind == QLatin1String("double"))
            folder = dir.path() + QStringLiteral("//real");
        else if (kind == QLatin1String("dot"))
            folder = dir.path() + QStringLiteral("/./real");
        else if (kind == QLatin1String("dotdot"))
            folder = real + QStringLiteral("/inner/../inner");
        else if (kind == QLatin1String("relative"))
            folder = QStringLiteral("real/inner");
        else if (kind == QLatin1String("link"))
            folder = dir.filePath(QStringLiteral("linked"));
        else if (kind == QLatin1String("link on the way"))
            folder = dir.filePath(QStringLiteral("linked/inner"));
        else if (kind == QLatin1String("missing"))
            folder = dir.filePath(QStringLiteral("absent"));
        else if (kind == QLatin1String("file"))
            folder = dir.filePath(QStringLiteral("plain"));
        else if (kind == QLatin1String("exam"))
            examId = QStringLiteral("0123456789abcdef0123456789abcdef");
        else if (kind == QLatin1String("network")) {
            struct stat st{};
            // The folder and exam stay valid in this branch. The refusal comes from the observer's
            // answer for this inode alone.
            QCOMPARE(::stat(QFile::encodeName(real).constData(), &st), 0);
            observer.folderInode = st.st_ino;
            HeldFile::setObserverForTesting(&observer);
        }
        const QString message = messageOf([&] { History::makeRequest(*store, examId, folder); });
        // The observer lives on this function's stack and QCOMPARE returns at once on failure.
        // Taking it off before the comparison keeps a dangling pointer from reaching later tests.
        HeldFile::setObserverForTesting(nullptr);
        QCOMPARE(message, refusal);
    }

    // Finding nothing is a success, not an error: the scan is clean, has no rows, and its summary
    // still states its limits in full.
    void folderWithoutReceiptsIsACleanEmptyCatalogue()
    {
        auto store = openStore();
        QTemporaryDir dir;
        const History::ResultPtr result = scanFolder(*store, dir.path());
        QVERIFY(History::isCleanScan(result->summary));
        QCOMPARE(result->rows.size(), std::size_t(0));
        const QJsonObject s = result->summary;
        QCOMPARE(s.value("contract").toString(), QStringLiteral("native-recording-history-1"));
        for (const char *key : {"visited_direct_children", "candidate_leaves", "declared_rows", "unverified_rows",
                                "foreign_filtered_count", "ciphertext_bytes_read"})
            QCOMPARE(s.value(QLatin1String(key)).toDouble(), 0.0);
        QCOMPARE(s.value("finalization").toString(), QStringLiteral("not_checked"));
        // Even a completed scan describes one moment and doesn't promise to have found every
        // recording. These flags stay true so that a reader of the summary is told so.
        for (const char *key : {"point_in_time", "may_not_include_all_recordings", "read_only"})
            QCOMPARE(s.value(QLatin1String(key)), QJsonValue(true));
        // Things the scan has not done or can't vouch for are stated as false. The comparison with
        // QJsonValue(false) also fails for a missing key, which reads as undefined; toBool() would
        // let it pass.
        for (const char *key : {"all_recordings_discovered", "directory_namespace_immutable",
                                "snapshot_binding_checked", "full_readback_checked", "current_original_files_checked",
                                "authenticated", "source_write_performed", "lifecycle_completed", "professional_ready",
                                "activation_allowed"})
            QCOMPARE(s.value(QLatin1String(key)), QJsonValue(false));
        // Pins the exact number of keys. The checks above name 1 + 6 + 1 + 3 + 10 = 21 of them,
        // and the other five are not named here. A key added to the summary must be counted here
        // too.
        QCOMPARE(s.size(), 26);
        // With no rows, 0 is already one past the end. Both this and a negative index must throw
        // instead of reaching into the vector.
        QCOMPARE(messageOf([&] { result->rowJson(0); }), refusal);
        QCOMPARE(messageOf([&] { result->rowJson(-1); }), refusal);
    }

    // The sessions folder itself: the recorded session is one declared row, its recording files
    // are only visited, nothing changes, and the full readback admits exactly this row.
    void sessionsFolderListsTheReceiptAndAdmitsItsReadback()
    {
        // Taken before the request is made and compared in the last line, so the scan, the
        // evidence load and the checks in between are all covered by the claim that the folder
        // stays unchanged.
        const QStringList before = ToolDigests::folderDigests(m_session.sessionsFolder);
        auto store = openStore();
        const History::RequestPtr request = History::makeRequest(*store, m_session.examId, m_session.sessionsFolder);
        const History::ResultPtr result = scanOnWorker(request);
        QVERIFY(History::isCleanScan(result->summary));
        // The position of the row is not assumed; it is looked up by session number. The -1 stays
        // when no row matches and fails the check after the loop.
        int index = -1;
        for (std::size_t i = 0; i < result->rows.size(); ++i) {
            if (result->rows[i].sessionId == m_session.sessionId)
                index = int(i);
        }
        QVERIFY(index >= 0);
        const History::Row &row = result->rows[std::size_t(index)];
        QVERIFY(row.declared);
        QCOMPARE(row.path, receiptPath());
        // The digest is that of the decoded receipt record, not of the sealed bytes in the file.
        QCOMPARE(row.receiptDigest, jsonDigest(m_session.receipt));
        const QJsonObject json = result->rowJson(index);
        QCOMPARE(json.value("session_id").toInt(), m_session.sessionId);
        QCOMPARE(json.value("receipt_contract").toString(), QStringLiteral("native-prepared-session-5"));
        // The row keeps the full snapshot id, while its JSON form shows the first 12 characters.
        QCOMPARE(json.value("short_snapshot_id").toString(), row.snapshotId.left(12));
        // Declared means that the receipt's own statements fit this exam. The state says in words
        // that the recording itself has not been read back, and the flag below repeats it.
        QCOMPARE(json.value("state").toString(), QStringLiteral("declared_same_exam_binding_not_full_readback"));
        QCOMPARE(json.value("full_readback_checked"), QJsonValue(false));
        QCOMPARE(json.size(), 7);
        QVERIFY(result->summary.value("visited_direct_children").toInt() > 1);
        // At least the size of this receipt, not exactly: other receipts in the folder would add
        // to the sum.
        QCOMPARE(result->summary.value("ciphertext_bytes_read").toDouble() >= double(m_receiptBytes.size()), true);

        // The order a caller follows from row to evidence: confirm that the result belongs to the
        // request, get the path of the chosen row, load the evidence from it, then compare the
        // evidence with the row. The two verify calls report by throwing, so returning is the
        // success.
        History::verifyBinding(*store, request, result);
        QCOMPARE(History::selectedReceiptPath(*store, request, result, index), receiptPath());
        const auto evidence = NativeRecordingEvidence::load(*store, m_session.examId, receiptPath());
        History::verifyFullReadback(*store, request, result, index, evidence);

        // Evidence that disagrees with the row.
        QJsonObject other = evidence->evidence();
        // Chart bytes, source clock bytes and clock come unchanged from the real evidence, so this
        // digest is the single disagreement with the row.
        other.insert(QStringLiteral("session_receipt_digest"), QString(64, QLatin1Char('0')));
        const auto wrong = NativeRecordingEvidence::assembleForTesting(evidence->chartBytes(),
                                                                       evidence->sourceClockBytes(), other,
                                                                       evidence->clock());
        QCOMPARE(messageOf([&] { History::verifyFullReadback(*store, request, result, index, wrong); }), refusal);
        // Starts again from the real evidence. Otherwise the wrong digest would still be in place
        // and would cause the refusal before the session number mattered.
        other = evidence->evidence();
        other.insert(QStringLiteral("session_id"), m_session.sessionId + 1);
        const auto otherSession = NativeRecordingEvidence::assembleForTesting(
            evidence->chartBytes(), evidence->sourceClockBytes(), other, evidence->clock());
        QCOMPARE(messageOf([&] { History::verifyFullReadback(*store, request, result, index, otherSession); }),
                 refusal);
        // Missing evidence is refused with the ordinary message as well, so a caller needs no
        // separate null case.
        QCOMPARE(messageOf([&] { History::verifyFullReadback(*store, request, result, index, nullptr); }), refusal);

        // A result of another request is never accepted.
        const History::RequestPtr second = History::makeRequest(*store, m_session.examId, m_session.sessionsFolder);
        // The second request has the same store, exam and folder as the first. Equal inputs are
        // still not enough: a result can be used only with the request it was made from.
        QCOMPARE(messageOf([&] { History::verifyBinding(*store, second, result); }), refusal);
        QCOMPARE(ToolDigests::folderDigests(m_session.sessionsFolder), before);
    }

    // A name counts when its number is written in the one plain form, without sign or leading
    // zero, and lies from 1 to 2147483647, the largest 32-bit signed int. The row one higher is
    // refused, and so is 0.
    void candidateNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("candidate");
        QTest::newRow("session-0") << QStringLiteral("session-0.native-prepared") << false;
        QTest::newRow("session-01") << QStringLiteral("session-01.native-prepared") << false;
        QTest::newRow("Session-1") << QStringLiteral("Session-1.native-prepared") << false;
        QTest::newRow(".bak") << QStringLiteral("session-1.native-prepared.bak") << false;
        QTest::newRow("session-2147483648") << QStringLiteral("session-2147483648.native-prepared") << false;
        QTest::newRow("session-+1") << QStringLiteral("session-+1.native-prepared") << false;
        QTest::newRow("session-2147483647") << QStringLiteral("session-2147483647.native-prepared") << true;
        QTest::newRow("session-3000") << QStringLiteral("session-3000.native-prepared") << true;
    }

    // The name is only a candidate; its bytes (the fixture's receipt of another session) never match.
    void candidateNames()
    {
        QFETCH(QString, name);
        QFETCH(bool, candidate);
        // Under the fixture's own number the bytes would fit the name and the row would be
        // declared, so the unverified outcome expected below wouldn't hold.
        if (name == receiptName(m_session.sessionId))
            QSKIP("the fixture's own session number");
        auto store = openStore();
        QTemporaryDir dir;
        QVERIFY(writeBytes(dir.filePath(name), m_receiptBytes));
        const History::ResultPtr result = scanFolder(*store, dir.path());
        QVERIFY(History::isCleanScan(result->summary));
        // Every direct child is counted as visited, whatever its name. A refused name therefore
        // gives 1 visited, 0 candidates and no row, and the scan stays clean.
        QCOMPARE(result->summary.value("visited_direct_children").toInt(), 1);
        QCOMPARE(result->summary.value("candidate_leaves").toInt(), candidate ? 1 : 0);
        QCOMPARE(result->summary.value("unverified_rows").toInt(), candidate ? 1 : 0);
        QCOMPARE(result->rows.size(), std::size_t(candidate ? 1 : 0));
        if (candidate) {
            QCOMPARE(result->rowJson(0).value("state").toString(), QStringLiteral("unverified"));
            // isNull() is false for a missing key, which reads as undefined. The keys must thus be
            // present and hold null, because nothing in an unverified receipt may be quoted.
            QVERIFY(result->rowJson(0).value("receipt_contract").isNull());
            QVERIFY(result->rowJson(0).value("short_snapshot_id").isNull());
        }
    }

    void unverifiedReceipts_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("a folder of that name") << QStringLiteral("folder");
        QTest::newRow("a link of that name") << QStringLiteral("link");
        QTest::newRow("empty file") << QStringLiteral("empty");
        QTest::newRow("16 MiB + 1") << QStringLiteral("oversized");
        QTest::newRow("not an envelope") << QStringLiteral("garbage");
        QTest::newRow("sealed under another user's key") << QStringLiteral("other key");
        QTest::newRow("session_id differs from the name") << QStringLiteral("session mismatch");
        QTest::newRow("upper-case snapshot digest") << QStringLiteral("upper digest");
        QTest::newRow("63-digit snapshot digest") << QStringLiteral("short digest");
        QTest::newRow("nil snapshot id") << QStringLiteral("nil snapshot");
        QTest::newRow("professional_ready true") << QStringLiteral("professional");
        QTest::newRow("wrong envelope kind") << QStringLiteral("kind");
    }

    // Each case puts one candidate in the folder that fails at a different stage: file type, size,
    // seal, envelope or a field of the record. The outcome is the same throughout: one unverified
    // row that can't be selected, in a scan that is still clean.
    void unverifiedReceipts()
    {
        QFETCH(QString, kind);
        auto store = openStore();
        QTemporaryDir dir;
        const int session = m_session.sessionId;
        const QString path = dir.filePath(receiptName(session));
        QJsonObject record = m_session.receipt;
        if (kind == QLatin1String("folder")) {
            QVERIFY(QDir(dir.path()).mkdir(receiptName(session)));
        } else if (kind == QLatin1String("link")) {
            // The link leads to the genuine receipt under its right name, so following it would
            // give a declared row. An unverified row shows that it isn't followed.
            QVERIFY(QFile::link(receiptPath(), path));
        } else if (kind == QLatin1String("empty")) {
            QVERIFY(writeBytes(path, QByteArray()));
        } else if (kind == QLatin1String("oversized")) {
            // Genuine bytes padded to 16777217, one more than 16 × 1024 × 1024 = 16777216, the
            // largest size read in byteBudget.
            QVERIFY(writeBytes(path, m_receiptBytes + QByteArray(16777217 - m_receiptBytes.size(), 'x')));
        } else if (kind == QLatin1String("garbage")) {
            QVERIFY(writeBytes(path, QByteArray("KSNEXT-DEVICE-1\nnot sealed at all")));
        } else if (kind == QLatin1String("other key")) {
            // The other key is in use for the sealing alone. useFolders() brings the usual one
            // back before the scan, which then meets an envelope it can't open.
            m_exam.folders->useKey(QStringLiteral("another-user"));
            const QByteArray bytes = sealedReceipt(record);
            m_exam.useFolders();
            QVERIFY(writeBytes(path, bytes));
        } else if (kind == QLatin1String("kind")) {
            // Built by hand because sealedReceipt() has the kind fixed. The seal is valid and the
            // record genuine; the last digit of the kind is the difference.
            QVERIFY(writeBytes(path, SealedJsonEnvelope::seal(QJsonObject{
                                         {QStringLiteral("contract"), QStringLiteral("next-device-diagnostic-1")},
                                         {QStringLiteral("kind"), QStringLiteral("native-session-sidecar-2")},
                                         {QStringLiteral("record"), record}})));
        } else {
            // From here on the envelope is sound and changed transfers carry a fresh digest, so
            // these receipts get past those checks and fail on the content of one field.
            if (kind == QLatin1String("session mismatch"))
                QVERIFY(writeBytes(dir.filePath(receiptName(session + 1000)), m_receiptBytes));
            else if (kind == QLatin1String("upper digest"))
                record = withBinding(record, QStringLiteral("snapshot_digest"),
                                     record.value("transfer").toObject().value("binding").toObject()
                                         .value("snapshot_digest").toString().toUpper());
            else if (kind == QLatin1String("short digest"))
                record = withBinding(record, QStringLiteral("snapshot_digest"), QString(63, QLatin1Char('a')));
            else if (kind == QLatin1String("nil snapshot"))
                record = withBinding(record, QStringLiteral("snapshot_id"),
                                     QStringLiteral("00000000-0000-0000-0000-000000000000"));
            else if (kind == QLatin1String("professional"))
                record.insert(QStringLiteral("professional_ready"), true);
            // The mismatch case has already written its file under session + 1000. A second file
            // here would be a genuine receipt under its right name and would break the counts of
            // one candidate and no declared row.
            if (kind != QLatin1String("session mismatch"))
                QVERIFY(writeBytes(path, sealedReceipt(record)));
        }
        const QStringList before = ToolDigests::folderDigests(dir.path());
        const History::ResultPtr result = scanFolder(*store, dir.path());
        QVERIFY(History::isCleanScan(result->summary));
        QCOMPARE(result->summary.value("candidate_leaves").toInt(), 1);
        QCOMPARE(result->summary.value("unverified_rows").toInt(), 1);
        QCOMPARE(result->summary.value("declared_rows").toInt(), 0);
        QCOMPARE(result->rows.size(), std::size_t(1));
        QVERIFY(!result->rows[0].declared);
        // Two numbers are possible because the row takes its session from the file name: the
        // mismatch case is listed under session + 1000, the others under the recorded session.
        QVERIFY(result->rows[0].sessionId == session || result->rows[0].sessionId == session + 1000);
        QCOMPARE(result->rowJson(0).value("state").toString(), QStringLiteral("unverified"));
        // Index 0 is in range and the request is the right one, so it is the unverified state that
        // forbids the selection.
        QCOMPARE(messageOf([&] { History::selectedReceiptPath(*store, result->request, result, 0); }), refusal);
        QCOMPARE(ToolDigests::folderDigests(dir.path()), before);
    }

    // A foreign receipt is well formed but names another exam or database. Unlike an unverified
    // one it gets no row and appears only in a count, so the catalogue doesn't show details of
    // other exams.
    void foreignReceipts_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("foreign");
        QTest::newRow("same receipt") << QStringLiteral("same") << false;
        QTest::newRow("another exam") << QStringLiteral("exam") << true;
        QTest::newRow("database differing in letter case") << QStringLiteral("case") << true;
        QTest::newRow("another database") << QStringLiteral("other database") << true;
        QTest::newRow("database path not a string") << QStringLiteral("number") << true;
    }

    // On Linux two names that differ in letter case are two databases.
    void foreignReceipts()
    {
        QFETCH(QString, kind);
        QFETCH(bool, foreign);
        auto store = openStore();
        QTemporaryDir dir;
        QJsonObject record = m_session.receipt;
        const QString database = record.value("transfer").toObject().value("source_database").toString();
        // Checks the starting point: the receipt names the database by its resolved path, the form
        // that a request also holds. Without that, the unchanged row couldn't come out as
        // declared.
        QCOMPARE(database, QFileInfo(m_session.prepDatabase).canonicalFilePath());
        if (kind == QLatin1String("exam"))
            record = withBinding(record, QStringLiteral("exam_id"), QStringLiteral("0123456789abcdef0123456789abcdef"));
        else if (kind == QLatin1String("case"))
            record = withTransfer(record, QStringLiteral("source_database"), database.toUpper());
        else if (kind == QLatin1String("other database"))
            record = withTransfer(record, QStringLiteral("source_database"), database + QStringLiteral(".copy"));
        else if (kind == QLatin1String("number"))
            record = withTransfer(record, QStringLiteral("source_database"), 7);
        // The file name fits the session and the receipt is resealed, so the changed field alone
        // decides between declared and foreign.
        QVERIFY(writeBytes(dir.filePath(receiptName(m_session.sessionId)), sealedReceipt(record)));
        const History::ResultPtr result = scanFolder(*store, dir.path());
        QVERIFY(History::isCleanScan(result->summary));
        QCOMPARE(result->summary.value("candidate_leaves").toInt(), 1);
        // The one candidate ends in exactly one place: counted as foreign without a row, or listed
        // as a declared row.
        QCOMPARE(result->summary.value("foreign_filtered_count").toInt(), foreign ? 1 : 0);
        QCOMPARE(result->summary.value("declared_rows").toInt(), foreign ? 0 : 1);
        QCOMPARE(result->rows.size(), std::size_t(foreign ? 0 : 1));
    }

    void visitBound()
    {
        auto store = openStore();
        QTemporaryDir dir;
        // One entry more than the limit of 10000. The names are no candidates, so neither the
        // candidate limit nor the byte budget can end the scan first.
        for (int i = 0; i < 10001; ++i)
            QVERIFY(writeBytes(dir.filePath(QStringLiteral("entry-%1").arg(i)), QByteArray()));
        const History::ResultPtr result = scanFolder(*store, dir.path());
        QVERIFY(!History::isCleanScan(result->summary));
        QCOMPARE(result->summary.value("limit_reached"), QJsonValue(true));
        // Stopping at the limit leaves children unseen, so the enumeration is not complete and the
        // scan is not clean, though nothing went wrong.
        QCOMPARE(result->summary.value("enumeration_completed"), QJsonValue(false));
        QCOMPARE(result->summary.value("visited_direct_children").toInt(), 10000);
    }

    void candidateBound()
    {
        auto store = openStore();
        QTemporaryDir dir;
        // Sessions 100001 to 100129 make 129 candidates, one above the limit of 128, and stay far
        // below the visit limit. One byte each is enough, because an unreadable receipt still
        // takes up a row.
        for (int i = 1; i <= 129; ++i)
            QVERIFY(writeBytes(dir.filePath(receiptName(100000 + i)), "x"));
        const QStringList before = ToolDigests::folderDigests(dir.path());
        const History::ResultPtr result = scanFolder(*store, dir.path());
        QVERIFY(!History::isCleanScan(result->summary));
        QCOMPARE(result->summary.value("limit_reached"), QJsonValue(true));
        QCOMPARE(result->summary.value("candidate_leaves").toInt(), 128);
        QCOMPARE(result->rows.size(), std::size_t(128));
        // The row exists, but it is unverified and the scan stopped early, so no path is handed
        // out.
        QCOMPARE(messageOf([&] { History::selectedReceiptPath(*store, result->request, result, 0); }), refusal);
        QCOMPARE(ToolDigests::folderDigests(dir.path()), before);
    }

    // Four receipts of 16 MiB use up the 64 MiB budget; the fifth is counted but never read.
    void byteBudget()
    {
        auto store = openStore();
        QTemporaryDir dir;
        // Exactly the largest size still read, 16777216 bytes. All five files are the same size,
        // so the sums don't depend on the order in which the folder lists them.
        const QByteArray big(16777216, 'k');
        for (int i = 1; i <= 5; ++i)
            QVERIFY(writeBytes(dir.filePath(receiptName(200000 + i)), big));
        const History::ResultPtr result = scanFolder(*store, dir.path());
        QCOMPARE(result->summary.value("limit_reached"), QJsonValue(true));
        QCOMPARE(result->summary.value("candidate_leaves").toInt(), 5);
        QCOMPARE(result->rows.size(), std::size_t(4));
        // 4 × 16777216 = 67108864 bytes, the whole budget. The fifth candidate explains why there
        // are 5 candidates but 4 rows.
        QCOMPARE(result->summary.value("ciphertext_bytes_read").toDouble(), 67108864.0);
        QVERIFY(!History::isCleanScan(result->summary));
    }

    void cancellation_data()
    {
        QTest::addColumn<bool>("throws");
        QTest::newRow("predicate answers true") << false;
        QTest::newRow("predicate throws") << true;
    }

    void cancellation()
    {
        QFETCH(bool, throws);
        auto store = openStore();
        QTemporaryDir dir;
        folderWithReceipts(dir, {100001, 100002, 100003});
        const History::RequestPtr request = History::makeRequest(*store, m_session.examId, dir.path());
        // Counted on the worker thread and owned by this test, which outlives the worker because
        // scanOnWorker() joins it.
        std::atomic<int> calls{0};
        // Cancels after the first candidate has been classified.
        const History::CancelPredicate cancel = [&]() -> bool {
            const int n = ++calls;
            // Calls 1 to 7 let the scan go on; the eighth and any later one stop it. The number
            // depends on how often the scan asks, so a change to its check points may need another
            // value here.
            if (n < 8)
                return false;
            if (throws)
                throw std::runtime_error("predicate failed");
            return true;
        };
        const History::ResultPtr result = scanOnWorker(request, cancel);
        QCOMPARE(result->summary.value("cancelled"), QJsonValue(true));
        // Both rows count as cancelled, but a throwing predicate also marks the scan as failed.
        // The exception is caught inside the scan and doesn't leave the worker thread.
        QCOMPARE(result->summary.value("scan_failed"), QJsonValue(throws));
        QVERIFY(!History::isCleanScan(result->summary));
        // Three candidates were there, so fewer than three rows shows that the scan really stopped
        // early instead of just setting the flag.
        QVERIFY(result->rows.size() < 3);
    }

    void scanOnTheMainThreadFails()
    {
        auto store = openStore();
        QTemporaryDir dir;
        folderWithReceipts(dir, {100001});
        const History::RequestPtr request = History::makeRequest(*store, m_session.examId, dir.path());
        // Called directly, without the worker. The scan refuses before it looks at the folder,
        // hence 0 visited children although a receipt is there.
        const History::ResultPtr result = History::scan(request, {});
        QCOMPARE(result->summary.value("scan_failed"), QJsonValue(true));
        QCOMPARE(result->summary.value("visited_direct_children").toInt(), 0);
        QCOMPARE(result->rows.size(), std::size_t(0));
        // A null request still gives a result object with a summary, so callers can read
        // scan_failed without checking for null first.
        QCOMPARE(scanOnWorker(nullptr)->summary.value("scan_failed"), QJsonValue(true));
    }

    // The folder replaced, or the database file replaced, after the scan: nothing is selectable.
    void replacedFolderOrDatabaseRefusesSelection_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("folder replaced") << QStringLiteral("folder");
        QTest::newRow("unchanged") << QStringLiteral("none");
    }

    // The path stays the same while the folder behind it changes. The unchanged row is the
    // counterpart: the same steps then give the path, so the refusal is due to the replacement.
    void replacedFolderOrDatabaseRefusesSelection()
    {
        QFETCH(QString, kind);
        auto store = openStore();
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("chosen")));
        const QString folder = dir.filePath(QStringLiteral("chosen"));
        QVERIFY(writeBytes(folder + QLatin1Char('/') + receiptName(m_session.sessionId), m_receiptBytes));
        const History::RequestPtr request = History::makeRequest(*store, m_session.examId, folder);
        const History::ResultPtr result = scanOnWorker(request);
        QVERIFY(History::isCleanScan(result->summary));
        QCOMPARE(result->rows.size(), std::size_t(1));
        QVERIFY(result->rows[0].declared);
        if (kind == QLatin1String("folder")) {
            // Renamed, not deleted: the old folder keeps its inode while it exists, so the new one
            // must get a different inode. After a delete the file system might hand out the same
            // number again.
            QVERIFY(QDir(dir.path()).rename(QStringLiteral("chosen"), QStringLiteral("moved")));
            QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("chosen")));
            QCOMPARE(messageOf([&] { History::selectedReceiptPath(*store, request, result, 0); }), refusal);
            QCOMPARE(messageOf([&] { History::verifyBinding(*store, request, result); }), refusal);
        } else {
            QCOMPARE(History::selectedReceiptPath(*store, request, result, 0),
                     folder + QLatin1Char('/') + receiptName(m_session.sessionId));
            // The result has a single row, so 1 is one past the end. Indexes out of range are
            // refused even when folder and result are in order.
            QCOMPARE(messageOf([&] { History::selectedReceiptPath(*store, request, result, 1); }), refusal);
            QCOMPARE(messageOf([&] { History::selectedReceiptPath(*store, request, result, -1); }), refusal);
        }
    }

    // A folder that changes identity during the scan makes the scan fail.
    void folderReplacedBeforeTheScan()
    {
        auto store = openStore();
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("chosen")));
        const QString folder = dir.filePath(QStringLiteral("chosen"));
        const History::RequestPtr request = History::makeRequest(*store, m_session.examId, folder);
        // The swap happens between making the request and scanning. The path still leads to a
        // folder, but no longer to the one whose device and inode the request holds.
        QVERIFY(QDir(dir.path()).rename(QStringLiteral("chosen"), QStringLiteral("moved")));
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("chosen")));
        const History::ResultPtr result = scanOnWorker(request);
        // The scan fails instead of reporting the new, empty folder as a clean catalogue without
        // recordings.
        QCOMPARE(result->summary.value("scan_failed"), QJsonValue(true));
        QVERIFY(!History::isCleanScan(result->summary));
    }
};

// The tests run on the main thread, which scanOnTheMainThreadFails() relies on. qExec() returns
// the number of failed tests, so the exit code is 0 when they pass.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    tst_NativeRecordingHistory test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_NativeRecordingHistory.moc"
