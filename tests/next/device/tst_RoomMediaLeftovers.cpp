/*
 * Checks how a media or export folder is put in order after a writer was killed part way, using
 * real files, hard links and killed or forked processes. Tests build a folder with a part
 * recording in it, add a leftover by hand or by cutting off a write, run the settling call and
 * then compare the folder's complete listing, the file bytes and the reported result. The
 * quarantine is looked up through quarantineFolderOf and checked apart from that listing. A shared
 * counter gives test rows their own folder names inside one temporary directory, so rows do not
 * see one another's files.
 */
#include "next/device/RoomMediaLeftovers.h"

#include "next/device/RoomMediaTools.h"
#include "platform/NewFile.h"
#include "tests/KilledChild.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <csignal>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace KestrilonNext;

namespace {

// An unopened file gives a marker text instead of empty bytes, so a missing file cannot pass for
// an empty one in a comparison.
QByteArray mediaLeftoverBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

// NewOnly makes the open fail if the name already exists, so a test cannot overwrite a file it
// meant to keep. A failed check here leaves just this helper: the test is marked as failed, but
// the caller runs on.
void putMediaLeftover(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::NewOnly));
    QCOMPARE(f.write(bytes), qint64(bytes.size()));
}

// Hidden is needed to see names that begin with a dot, and System to see broken links; without
// them a stray leftover would go unnoticed. Sorting is by character code, so expected lists must
// be in that order too: "Exported.MP4.json" comes before "recording.part.mp4" because capitals
// sort before small letters. A folder that does not exist gives an empty list.
QStringList mediaLeftoverNames(const QString &folder)
{
    QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    names.sort();
    return names;
}

// Id128 writes the UUID as 32 hex digits with no braces or dashes. The suffix goes after the
// record's full name, so "receipt.json" becomes "receipt.json.pending-" and the digits. A new UUID
// is drawn on each call, so a caller that needs the name again must keep it.
QString mediaPendingSuffix()
{
    return QStringLiteral(".pending-") + QUuid::createUuid().toString(QUuid::Id128);
}

// Unlike a pending name, this one does not say which record it came from, so what it stands for
// can be told only from the file behind it.
QString mediaRemovalName()
{
    return QStringLiteral(".removing-") + QUuid::createUuid().toString(QUuid::Id128);
}

// The sha256 value is 64 letters "a", the right length for a digest but not computed from any
// file. These tests compare the record as a JSON object or as bytes and do not check it against
// media.
QJsonObject mediaRecord()
{
    return QJsonObject{{"contract", "next-room-media-1"},
                       {"state", "verified"},
                       {"sha256", QString(64, QLatin1Char('a'))},
                       {"binding", QJsonObject{{"exam_id", "E-1"}, {"session_id", "S-1"}}}};
}

// The same record gives the same bytes on each call, so a test can write them, cut them in half or
// compare them with what a file holds later.
QByteArray mediaRecordBytes()
{
    return QJsonDocument(mediaRecord()).toJson(QJsonDocument::Indented);
}

}

class tst_RoomMediaLeftovers : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    // Raised before use, so the first folder is "s1.ksnsession.media". Export folders draw from
    // the same counter.
    int m_count = 0;

    // A media folder holding a part recording: evidence that no clean-up may touch.
    QString mediaFolder()
    {
        const QString folder = m_dir.filePath(QStringLiteral("s%1.ksnsession.media").arg(++m_count));
        // An empty string tells the caller that the folder could not be made. Callers check it
        // before going on, since paths built on an empty folder name would point at the root
        // directory.
        if (!QDir().mkdir(folder))
            return QString();
        putMediaLeftover(folder + "/recording.part.mp4", QByteArray("part recording bytes"));
        return folder;
    }

private slots:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    // kill -9 at each step of writing a record into the media folder; at the next start the
    // record stands whole under its own name or was never written, no hidden or pending name is
    // left, nothing is quarantined, and the part recording is as it was.
    void killedRecordWriteIsSettled_data()
    {
        QTest::addColumn<QString>("leaf");
        QTest::addColumn<int>("operation");
        QTest::addColumn<bool>("written");
        QTest::addColumn<bool>("exportFolder");
        const QString annotation = QStringLiteral("annotation-") + QUuid::createUuid().toString(QUuid::WithoutBraces)
            + QStringLiteral(".json");
        // The written flag turns true at the flush step. A kill at create or write leaves no
        // complete record to finish, so none may appear; from the flush on, the pending file holds
        // all the bytes and the settling must bring the record out under its own name.
        const struct {
            const char *name;
            NewFile::Operation operation;
            bool written;
        } points[] = {{"create", NewFile::Operation::Create, false},
                      {"write", NewFile::Operation::Write, false},
                      {"flush", NewFile::Operation::SyncFile, true},
                      {"publish", NewFile::Operation::Rename, true},
                      {"folder sync", NewFile::Operation::SyncFolder, true},
                      {"pending name removal", NewFile::Operation::Remove, true}};
        // Four names times six steps give 24 rows. Cutting the name to 14 characters keeps row
        // titles short: "capture-intent.json" shows as "capture-intent", and an annotation keeps
        // "annotation-" plus three digits of its UUID.
        for (const QString &leaf : {QStringLiteral("receipt.json"), QStringLiteral("capture-intent.json"), annotation,
                                    QStringLiteral("Exported.MP4.json")})
            for (const auto &point : points)
                QTest::newRow(qPrintable(leaf.left(14) + QStringLiteral(" at ") + QLatin1String(point.name)))
                    << leaf << int(point.operation) << point.written << leaf.startsWith(QLatin1String("Exported"));
    }

    void killedRecordWriteIsSettled()
    {
        QFETCH(QString, leaf);
        QFETCH(int, operation);
        QFETCH(bool, written);
        QFETCH(bool, exportFolder);
        const QString folder = mediaFolder();
        QVERIFY(!folder.isEmpty());
        // The kill step has to be set before the write begins, or the write would run to its end
        // and leave nothing to settle. The check on diedKilled stops the row in that case, because
        // a write that completed would make the later checks pass without testing anything.
        QVERIFY2(diedKilled([&] {
                     killAtNewFileStep(operation);
                     writeNewEvidenceJson(folder + QLatin1Char('/') + leaf, mediaRecord());
                 }),
                 "the write was not cut off");

        // Both calls return the same result type, so one lambda lets the first and the second pass
        // go through the same entry point. The exported file's record is settled as part of an
        // export folder, the other three names as part of a media folder.
        const auto settle = [&] {
            return exportFolder ? RoomMediaLeftovers::settleExportFolder(folder) : RoomMediaLeftovers::settle(folder);
        };
        const PendingRecordSweep::Result result = settle();
        QVERIFY(result.quarantined.isEmpty());
        // The listing is compared as a whole, so a surviving pending or removal name fails the
        // test just as a lost record does. For "receipt.json" the sorted list is receipt.json,
        // recording.part.mp4; for a kill at create it is the part recording alone.
        QStringList expected{QStringLiteral("recording.part.mp4")};
        if (written)
            expected.append(leaf);
        expected.sort();
        QCOMPARE(mediaLeftoverNames(folder), expected);
        // Parsed objects are compared rather than bytes, so the check does not depend on how the
        // writer lays out its JSON.
        if (written)
            QCOMPARE(QJsonDocument::fromJson(mediaLeftoverBytes(folder + QLatin1Char('/') + leaf)).object(), mediaRecord());
        QCOMPARE(mediaLeftoverBytes(folder + "/recording.part.mp4"), QByteArray("part recording bytes"));
        QVERIFY(!QFileInfo::exists(RoomMediaLeftovers::quarantineFolderOf(folder)));
        // Settled once: a second pass finds nothing.
        const PendingRecordSweep::Result again = settle();
        QVERIFY(again.finished.isEmpty() && again.quarantined.isEmpty() && again.removed == 0);
    }

    // Leftovers that cannot be finished: data moves to the quarantine under a visible name with
    // its bytes; a name that holds nothing of its own goes; what is not a leftover stays.
    void leftoverIsFinishedKeptOrRemoved_data()
    {
        // An empty namesAfter does not mean an empty folder. It marks the rows where the settling
        // must change nothing, and the test then compares with a listing taken just before the
        // call.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QStringList>("namesAfter");
        QTest::addColumn<int>("quarantined");
        QTest::newRow("torn receipt") << "torn" << QStringList({"recording.part.mp4"}) << 1;
        // The pending record is whole here, yet it may not replace the receipt that already has
        // the name. The receipt keeps its bytes and the pending one moves to the quarantine.
        QTest::newRow("own name taken by another file") << "taken" << QStringList({"receipt.json", "recording.part.mp4"}) << 1;
        QTest::newRow("removal name holding data") << "removal data" << QStringList({"recording.part.mp4"}) << 1;
        QTest::newRow("removal name of the receipt") << "removal link" << QStringList({"receipt.json", "recording.part.mp4"}) << 0;
        QTest::newRow("empty pending") << "empty" << QStringList({"recording.part.mp4"}) << 0;
        QTest::newRow("whole pending") << "whole" << QStringList({"receipt.json", "recording.part.mp4"}) << 0;
        QTest::newRow("link as pending") << "link" << QStringList() << 0;
        QTest::newRow("another program's pending") << "foreign" << QStringList() << 0;
        QTest::newRow("quarantine writable by others") << "open quarantine" << QStringList() << 0;
    }

    void leftoverIsFinishedKeptOrRemoved()
    {
        QFETCH(QString, kind);
        QFETCH(QStringList, namesAfter);
        QFETCH(int, quarantined);
        const QString folder = mediaFolder();
        QVERIFY(!folder.isEmpty());
        const QByteArray whole = mediaRecordBytes();
        const QByteArray other("{\"state\":\"failed\"}\n");
        QByteArray kept; // what the quarantine must hold
        QStringList before;
        if (kind == "torn") {
            // Half of the indented JSON lacks its closing braces, so it cannot be read as a
            // complete record and cannot be published.
            kept = whole.left(whole.size() / 2);
            putMediaLeftover(folder + "/receipt.json" + mediaPendingSuffix(), kept);
        } else if (kind == "taken") {
            putMediaLeftover(folder + "/receipt.json", other);
            kept = whole;
            putMediaLeftover(folder + "/receipt.json" + mediaPendingSuffix(), kept);
        } else if (kind == "removal data") {
            // No other name leads to these bytes, so deleting the removal name would lose them.
            // They must be moved to the quarantine instead.
            kept = whole;
            putMediaLeftover(folder + QLatin1Char('/') + mediaRemovalName(), kept);
        } else if (kind == "removal link") {
            putMediaLeftover(folder + "/receipt.json", whole);
            // A hard link gives the receipt's own file a second name. Dropping the removal name
            // loses no data, so nothing is quarantined and the receipt stays, in contrast to the
            // row above.
            QVERIFY(::link(QFile::encodeName(folder + "/receipt.json").constData(),
                           QFile::encodeName(folder + QLatin1Char('/') + mediaRemovalName()).constData()) == 0);
        } else if (kind == "empty") {
            putMediaLeftover(folder + "/receipt.json" + mediaPendingSuffix(), QByteArray());
        } else if (kind == "whole") {
            putMediaLeftover(folder + "/receipt.json" + mediaPendingSuffix(), whole);
        } else if (kind == "link") {
            // The target lies beside the media folder, not in it, and holds a whole record. Even
            // so the symbolic link must stay where it is: it is neither published as the receipt
            // nor moved.
            putMediaLeftover(m_dir.filePath(QStringLiteral("outside-%1").arg(m_count)), whole);
            QVERIFY(QFile::link(m_dir.filePath(QStringLiteral("outside-%1").arg(m_count)),
                                folder + "/receipt.json" + mediaPendingSuffix()));
        } else if (kind == "foreign") {
            // The suffix and the bytes are those of a good pending record; what differs is the
            // name in front, "notes.txt". The file must stay under its pending name.
            putMediaLeftover(folder + "/notes.txt" + mediaPendingSuffix(), whole);
        } else if (kind == "open quarantine") {
            const QString open = RoomMediaLeftovers::quarantineFolderOf(folder);
            QVERIFY(QDir().mkdir(open));
            // The mode is set with chmod because the one given at creation is reduced by the
            // process umask. Five bytes of a record would normally go to the quarantine, but with
            // the folder open to others they must stay in place.
            QCOMPARE(::chmod(QFile::encodeName(open).constData(), 0777), 0);
            putMediaLeftover(folder + "/receipt.json" + mediaPendingSuffix(), whole.left(5));
        }
        // This must come after the row's files are laid out and before the settling, or it would
        // not show what the call changed.
        if (namesAfter.isEmpty())
            before = mediaLeftoverNames(folder);

        const PendingRecordSweep::Result result = RoomMediaLeftovers::settle(folder);
        QCOMPARE(mediaLeftoverNames(folder), namesAfter.isEmpty() ? before : namesAfter);
        QCOMPARE(result.quarantined.size(), quarantined);
        const QString quarantine = RoomMediaLeftovers::quarantineFolderOf(folder);
        // This quarantine was made by the test, so it exists in any case and is checked for being
        // empty. In the other rows with nothing to keep, the folder must not even have been
        // created.
        if (kind == "open quarantine") {
            QCOMPARE(mediaLeftoverNames(quarantine), QStringList());
        } else if (quarantined == 0) {
            QVERIFY(!QFileInfo::exists(quarantine));
        } else {
            const QStringList inside = mediaLeftoverNames(quarantine);
            // The size check above has fixed the count at one, so this match also makes sure that
            // there is a first entry for the next two checks. It ties the reported name to the one
            // on disk.
            QCOMPARE(inside, result.quarantined);
            QVERIFY(!inside.first().startsWith(QLatin1Char('.')));
            QCOMPARE(mediaLeftoverBytes(quarantine + QLatin1Char('/') + inside.first()), kept);
            struct stat st {};
            QCOMPARE(::stat(QFile::encodeName(quarantine).constData(), &st), 0);
            // Masking with 0777 drops the file type bits and leaves the permissions: the owner has
            // full access, group and others have none.
            QCOMPARE(int(st.st_mode & 0777), 0700);
        }
        if (kind == "taken")
            QCOMPARE(mediaLeftoverBytes(folder + "/receipt.json"), other);
        if (kind == "whole" || kind == "removal link")
            QCOMPARE(mediaLeftoverBytes(folder + "/receipt.json"), whole);
        QCOMPARE(mediaLeftoverBytes(folder + "/recording.part.mp4"), QByteArray("part recording bytes"));
    }

    // A part file is evidence: only a part name that repeats its published file (a kill between
    // publishing and removing the part name) goes. What is left is reported as never verified.
    void partNamesAreEvidence_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QStringList>("namesAfter");
        QTest::addColumn<QStringList>("unverified");
        QTest::newRow("part recording alone")
            << "alone" << QStringList({"recording.part.mp4"}) << QStringList({"recording.part.mp4"});
        QTest::newRow("part recording repeating the published one")
            << "recording repeated" << QStringList({"recording.mp4"}) << QStringList();
        QTest::newRow("part audio repeating the published one")
            << "audio repeated" << QStringList({"audio-original.wav", "recording.part.mp4"})
            << QStringList({"recording.part.mp4"});
        QTest::newRow("part recording beside another published file")
            << "different" << QStringList({"recording.mp4", "recording.part.mp4"}) << QStringList({"recording.part.mp4"});
    }

    void partNamesAreEvidence()
    {
        QFETCH(QString, kind);
        QFETCH(QStringList, namesAfter);
        QFETCH(QStringList, unverified);
        const QString folder = mediaFolder();
        QVERIFY(!folder.isEmpty());
        // Makes a hard link, so both names lead to one file, which is the state between publishing
        // and removing the part name.
        const auto linkAs = [&](const QString &from, const QString &to) {
            return ::link(QFile::encodeName(folder + QLatin1Char('/') + from).constData(),
                          QFile::encodeName(folder + QLatin1Char('/') + to).constData()) == 0;
        };
        if (kind == "recording repeated") {
            QVERIFY(linkAs("recording.part.mp4", "recording.mp4"));
        } else if (kind == "audio repeated") {
            putMediaLeftover(folder + "/audio-original.part.wav", QByteArray("pcm"));
            QVERIFY(linkAs("audio-original.part.wav", "audio-original.wav"));
        } else if (kind == "different") {
            // Same published name as in the repeated row, but another file with other bytes. The
            // part recording is then the sole copy of its content and must be kept and reported.
            putMediaLeftover(folder + "/recording.mp4", QByteArray("another recording"));
        }
        const PendingRecordSweep::Result result = RoomMediaLeftovers::settle(folder);
        // The two "repeated" rows lose exactly one name, the part name; the other two rows lose
        // none.
        QCOMPARE(result.removed, kind.endsWith("repeated") ? 1 : 0);
        QCOMPARE(mediaLeftoverNames(folder), namesAfter);
        QCOMPARE(RoomMediaLeftovers::unverifiedPartFiles(folder), unverified);
        // After the repeated row the bytes are found under the published name, otherwise still
        // under the part name. Either way the recording itself must have come through unchanged.
        const QString recording = QFileInfo::exists(folder + "/recording.part.mp4") ? folder + "/recording.part.mp4"
                                                                                    : folder + "/recording.mp4";
        QCOMPARE(mediaLeftoverBytes(recording), QByteArray("part recording bytes"));
        if (kind == "audio repeated")
            QCOMPARE(mediaLeftoverBytes(folder + "/audio-original.wav"), QByteArray("pcm"));
        QVERIFY(!QFileInfo::exists(RoomMediaLeftovers::quarantineFolderOf(folder)));
    }

    // In an export folder, a part name repeating a published export goes; a part export alone
    // (a cut-off copy under the name the examiner chose) stays.
    void exportPartNames_data()
    {
        QTest::addColumn<bool>("published");
        QTest::newRow("published export") << true;
        QTest::newRow("cut-off export") << false;
    }

    void exportPartNames()
    {
        QFETCH(bool, published);
        const QString folder = m_dir.filePath(QStringLiteral("export-%1").arg(++m_count));
        QVERIFY(QDir().mkdir(folder));
        // The part name is the full export name followed by ".part.mp4", so "Room.mp4" has its
        // extension twice while it is being copied.
        putMediaLeftover(folder + "/Room.mp4.part.mp4", QByteArray("export bytes"));
        if (published)
            QCOMPARE(::link(QFile::encodeName(folder + "/Room.mp4.part.mp4").constData(),
                            QFile::encodeName(folder + "/Room.mp4").constData()), 0);
        RoomMediaLeftovers::settleExportFolder(folder);
        QCOMPARE(mediaLeftoverNames(folder),
                 published ? QStringList({"Room.mp4"}) : QStringList({"Room.mp4.part.mp4"}));
    }

    // A writer that is alive holds its pending file locked: neither its name nor its bytes change.
    void liveWritersPendingIsLeftAlone()
    {
        const QString folder = mediaFolder();
        QVERIFY(!folder.isEmpty());
        const QString pending = folder + "/receipt.json" + mediaPendingSuffix();
        NewFile::Status status = NewFile::Status::Ok;
        // The NewFile object must stay alive until publishAs below, since it stands for the writer
        // that is still at work while the settling runs. The bytes written are a whole record, so
        // without a live writer the pending file would be finished, as in the "whole pending" row.
        NewFile file = NewFile::create(pending, 0600, status);
        QCOMPARE(status, NewFile::Status::Ok);
        QCOMPARE(file.write(mediaRecordBytes()), NewFile::Status::Ok);
        const PendingRecordSweep::Result result = RoomMediaLeftovers::settle(folder);
        QVERIFY(result.finished.isEmpty() && result.quarantined.isEmpty() && result.removed == 0);
        QVERIFY(QFileInfo::exists(pending));
        // The writer publishes as it meant to.
        QCOMPARE(file.publishAs("receipt.json"), NewFile::Status::Ok);
        QCOMPARE(mediaLeftoverNames(folder), QStringList({"receipt.json", "recording.part.mp4"}));
    }

    // Several starts settling one folder at once: every record takes its name exactly once.
    void racingSettlersFinishEachRecordOnce()
    {
        const QString folder = mediaFolder();
        QVERIFY(!folder.isEmpty());
        QStringList leaves;
        for (int i = 0; i < 24; ++i) {
            const QString leaf = QStringLiteral("annotation-") + QUuid::createUuid().toString(QUuid::WithoutBraces)
                + QStringLiteral(".json");
            leaves.append(leaf);
            // The record's id is its own file name, so the end of the test can tell if contents
            // were swapped between names or lost.
            putMediaLeftover(folder + QLatin1Char('/') + leaf + mediaPendingSuffix(),
                             QJsonDocument(QJsonObject{{"id", leaf}}).toJson());
        }
        QList<pid_t> children;
        for (int i = 0; i < 3; ++i) {
            const pid_t child = ::fork();
            QVERIFY(child >= 0);
            // The child leaves through _exit, which runs no destructors or exit handlers. A normal
            // return would carry on with the test in a second process, and destroying m_dir there
            // would delete the folder the others are working in.
            if (child == 0) {
                RoomMediaLeftovers::settle(folder);
                ::_exit(0);
            }
            children.append(child);
        }
        // The parent settles while the children may still be running, so up to four passes compete
        // for the same 24 names.
        RoomMediaLeftovers::settle(folder);
        for (const pid_t child : children) {
            int status = 0;
            QCOMPARE(::waitpid(child, &status, 0), child);
            // A child that was ended by a signal, such as a crash during the race, fails here.
            QVERIFY(WIFEXITED(status));
        }
        // Runs when no other settler is left, so a record that a racing pass passed over still
        // gets its name before the listing is checked.
        RoomMediaLeftovers::settle(folder);
        QStringList expected = leaves;
        expected.append(QStringLiteral("recording.part.mp4"));
        expected.sort();
        QCOMPARE(mediaLeftoverNames(folder), expected);
        for (const QString &leaf : leaves)
            QCOMPARE(QJsonDocument::fromJson(mediaLeftoverBytes(folder + QLatin1Char('/') + leaf)).object().value("id").toString(),
                     leaf);
        QVERIFY(!QFileInfo::exists(RoomMediaLeftovers::quarantineFolderOf(folder)));
    }

    // Settling must neither fail on an absent folder nor create it or its quarantine as a side
    // effect.
    void missingFolderIsNothingToDo()
    {
        const QString folder = m_dir.filePath(QStringLiteral("never-made.media"));
        const PendingRecordSweep::Result result = RoomMediaLeftovers::settle(folder);
        QVERIFY(result.finished.isEmpty() && result.quarantined.isEmpty() && result.removed == 0);
        QVERIFY(!QFileInfo::exists(folder));
        QVERIFY(!QFileInfo::exists(RoomMediaLeftovers::quarantineFolderOf(folder)));
    }
};

QTEST_GUILESS_MAIN(tst_RoomMediaLeftovers)
#include "tst_RoomMediaLeftovers.moc"
