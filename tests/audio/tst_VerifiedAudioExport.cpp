/*
 * Runs exportVerifiedAudio() and its path, folder and descriptor helpers against real files below
 * one temporary folder. initTestCase() makes a single recording and a prepared review of it, which
 * exportTo() passes on; tests that need a faulty review change a copy of it. StepRecorder listens
 * at the export's step hook, either to show how far an export came or to change the disk in the
 * middle of one. The hook and the HeldFile observer outlast the test that sets them, so cleanup()
 * clears both and then compares the recording's folder with the digests taken at the start.
 */
#include "audio/VerifiedAudioExport.h"

#include "evidence/KestrilonNextError.h"
#include "next/handoff/SessionSidecar.h"
#include "platform/HeldFile.h"

#include "AudioTestSupport.h"
#include "RoomAudioCloseFixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <functional>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace AudioTestSupport;
using namespace RoomAudioCloseFixture;

namespace {

// Expected when the path rule, the review, a taken name, a cancel or a digest mismatch stops the
// export.
const QString exportFailed = QStringLiteral("audio_export_failed_preserve_partial_new_file");
// Expected when a folder or the new file is not, or is no longer, the object its path names: a
// link, a missing folder, a rename or a replacement.
const QString identityFailed = QStringLiteral("audio_export_destination_identity_failed");

// Records the steps an export passes and lets a test act at one of them (once).
struct StepRecorder
{
    // Holds one entry per report, so a step that repeats, such as CopiedBlock, appears once for
    // each block.
    QList<AudioExportStep> seen;
    // Has no effect while action is empty; a recorder without an action only records.
    AudioExportStep actAt = AudioExportStep::Reopened;
    bool acted = false;
    std::function<void()> action;

    // The hook keeps a pointer to this recorder, so the recorder must outlive the exports that run
    // while it is installed. Fields may still be set after install(), as the hook reads them at
    // each step.
    void install()
    {
        setAudioExportStepHookForTesting([this](AudioExportStep step, const QString &) {
            seen << step;
            if (action && !acted && step == actAt) {
                // Set before the action runs, so that a step reported several times triggers it at
                // the first report only: with CopiedBlock the disk changes after block one and the
                // later blocks find it changed.
                acted = true;
                action();
            }
        });
    }
};

// Says that one folder lies on a network file system.
class NetworkFolder : public HeldFile::Observer
{
public:
    explicit NetworkFolder(quint64 inode) : m_inode(inode) {}
    // Overrides the answer for the one inode and leaves local untouched for other objects, so the
    // ancestors of that folder keep their real result and the refusal comes from this folder
    // alone.
    void fileSystemRead(const HeldFile::Identity &opened, bool &local) override
    {
        if (opened.inode == m_inode)
            local = false;
    }

private:
    quint64 m_inode;
};

}

// Lets the data table of changedDuringExport() store a step in a column and QFETCH read it back.
Q_DECLARE_METATYPE(AudioExportStep)

class tst_VerifiedAudioExport : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Canonical path of the temporary folder; the paths built on it contain no link unless a test
    // adds one.
    QString m_base;
    // Counter behind the out-N names; it only grows, so no two calls of freshFolder() share a
    // folder.
    int m_folders = 0;
    // Last session number used; closed() raises it first, so the first recording gets 3301.
    int m_session = 3300;
    Recording m_recording;
    // Const because the tests share it: a test that needs a changed review copies the object and
    // edits the copy.
    std::shared_ptr<const NativeAudioPreparedReview> m_review;
    // Digests of the recording's folder taken once in initTestCase(), the reference for cleanup().
    QMap<QString, QString> m_sessionDigests;

    // Makes a closed recording in a root of its own, named after its session number, so a test can
    // damage its files without touching m_recording.
    Recording closed(int version = 6, const Options &options = Options())
    {
        const int id = ++m_session;
        const QString root = m_base + QStringLiteral("/root-%1").arg(id);
        QDir().mkpath(root);
        return recordClosed(root, preparedSession(id, version), options);
    }

    QString freshFolder()
    {
        const QString path = m_base + QStringLiteral("/out-%1").arg(++m_folders);
        QDir().mkpath(path);
        return path;
    }

    // Exports the shared review. The default cancel is an empty function, which means the export
    // is not asked to stop. Needs m_review, so it works only after initTestCase().
    QJsonObject exportTo(const QString &destination, const AudioReviewCancel &cancel = {})
    {
        return exportVerifiedAudio(*m_review, destination, cancel);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // Resolved because the export refuses a link anywhere among the destination's folders. If
        // the temporary folder were reached through a link, the successful exports here would fail
        // with identityFailed.
        m_base = QDir(m_dir.path()).canonicalPath();
        // Both variables are set before closed() makes the first recording, and they point below
        // the temporary folder, which is removed with the test object.
        qputenv("KESTRILON_DATA_DIR", (m_base + "/data").toUtf8());
        qputenv("KESTRILON_KEY_DIR", (m_base + "/keys").toUtf8());
        // 1.5 s of 48 kHz stereo: the copy takes several blocks.
        Options options;
        options.frames = 72000;
        m_recording = closed(6, options);
        m_review = std::make_shared<const NativeAudioPreparedReview>(
            prepareAudioReview({m_recording.root, m_recording.session}, {}));
        QVERIFY(m_review->isValid());
        // Guards the tests that act or cancel in the middle of the copy. 72000 stereo frames of 16
        // bits are 288000 bytes of samples, more than 4 * 65536 = 262144, so the copy needs a
        // fifth block.
        QVERIFY(m_review->fileBytes > 4 * 65536);
        // Taken after the prepare, so whatever the prepare itself may do to the folder is already
        // part of the reference.
        m_sessionDigests = folderDigests(m_recording.root);
    }

    // Runs after each data row, also when a check has made the test function return early. The
    // recorders and observers are locals of the tests, so their pointers have to be dropped here
    // before another test starts.
    void cleanup()
    {
        setAudioExportStepHookForTesting(nullptr);
        HeldFile::setObserverForTesting(nullptr);
        // Every export only reads the session.
        QCOMPARE(folderDigests(m_recording.root), m_sessionDigests);
    }

    void exportsAVerifiedCopy_data()
    {
        QTest::addColumn<int>("mask");
        // Octal values: 022 takes write permission from group and others, 0 takes nothing and 077
        // takes everything from both. A file made with a looser mode than 600 would show it under
        // umask 0.
        QTest::newRow("umask 022") << 022;
        QTest::newRow("umask 000") << 0;
        QTest::newRow("umask 077") << 077;
    }

    // The user's checks: sha256sum equals the review's digest (the result's "wav_sha256"), cmp is
    // silent, the mode is 600 whatever the umask, and ffprobe reads the intent's format.
    void exportsAVerifiedCopy()
    {
        QFETCH(int, mask);
        const QString destination = freshFolder() + QStringLiteral("/copy.wav");
        StepRecorder steps;
        steps.install();
        // The umask belongs to the whole process. It is put back before the first QCOMPARE,
        // because a failing check returns at once and would leave the changed mask to the later
        // tests. failureOf() turns an exception into text, so the restoring line is reached then
        // too.
        const mode_t previous = ::umask(mode_t(mask));
        QJsonObject result;
        const QString failure = failureOf([&] { result = exportTo(destination); });
        ::umask(previous);
        QCOMPARE(failure, QString());

        QCOMPARE(result, audioExportResult());
        // Compares the complete key list, so an added or missing key fails as well. QJsonObject
        // returns its keys sorted, which is why the expected names stand in alphabetical order.
        QCOMPARE(result.keys(), QStringList({"destination_namespace_immutable", "professional_ready",
                                             "sample_time_verified", "shared_clock_verified", "source_write_performed",
                                             "speech_timing_verified", "status", "success"}));
        QCOMPARE(result.value("status").toString(), QStringLiteral("exported_new_verified_bytes_not_media_acceptance"));
        QCOMPARE(result.value("success"), QJsonValue(true));
        QCOMPARE(result.value("destination_namespace_immutable"), QJsonValue(false));

        QCOMPARE(sha256sumOf(destination), m_review->wavSha256);
        // Ties the review's digest to the one stored beside the receipt, so the copy is checked
        // against the recording's own result and not just against a value computed by the prepare.
        QCOMPARE(m_review->wavSha256, readSessionSidecar(m_recording.receiptPath + ".audio-result")
                                          .value("wav_sha256")
                                          .toString());
        bool same = false;
        run(QStringLiteral("cmp"), {m_recording.wavPath, destination}, &same);
        QVERIFY(same);
        // Asks stat for the octal mode, which makes the expected 600 readable: read and write for
        // the owner, nothing for others.
        QCOMPARE(QString::fromUtf8(run(QStringLiteral("stat"), {QStringLiteral("-c"), QStringLiteral("%a"), destination}))
                     .trimmed(),
                 QStringLiteral("600"));
        const QJsonObject probe = ffprobeAudio(destination);
        QCOMPARE(probe.value("codec_name").toString(), QStringLiteral("pcm_s16le"));
        QCOMPARE(probe.value("channels").toString(), QString::number(m_recording.intent.value("channels").toInt()));
        QCOMPARE(probe.value("sample_rate").toString(),
                 QString::number(m_recording.intent.value("sample_rate").toInt()));

        // Every step in order, the copy block by block; nothing holds the copy afterwards.
        QCOMPARE(steps.seen.first(), AudioExportStep::FoldersHeld);
        QCOMPARE(steps.seen.at(1), AudioExportStep::Created);
        // Rounds up, so a last partial block counts as one: a file of 65537 bytes would give
        // (65537 + 65535) / 65536 = 2.
        QCOMPARE(steps.seen.count(AudioExportStep::CopiedBlock), int((m_review->fileBytes + 65535) / 65536));
        // Counted from the end, because the number of CopiedBlock entries before these four
        // depends on the file size.
        QCOMPARE(steps.seen.mid(steps.seen.size() - 4),
                 QList<AudioExportStep>({AudioExportStep::Copied, AudioExportStep::ReadBack, AudioExportStep::Closed,
                                         AudioExportStep::Reopened}));
        QVERIFY(!lockedByAReader(destination));
        // The exact listing also proves that no temporary or helper file is left beside the copy.
        QCOMPARE(entries(QFileInfo(destination).path()), QStringList({"copy.wav"}));
    }

    void linuxNameCharacters_data()
    {
        QTest::addColumn<QString>("name");
        // The C++ escapes stand for single backslashes. The whole text is one file name here, as
        // only "/" separates folders on Linux.
        QTest::newRow("backslash") << QStringLiteral("C:\\a\\b.wav");
        QTest::newRow("colon") << QStringLiteral("c:a.wav");
        QTest::newRow("trailing full stop") << QStringLiteral("take.");
        QTest::newRow("trailing blank") << QStringLiteral("take ");
        QTest::newRow("question mark and the rest") << QStringLiteral("a<b>|\"?*.wav");
        QTest::newRow("non-ASCII") << QStringLiteral("Aufnahme-\u00e4\u05d0.wav");
    }

    // Characters Windows refuses are ordinary name characters here, kept exactly (no conversion).
    void linuxNameCharacters()
    {
        QFETCH(QString, name);
        const QString folder = freshFolder();
        QCOMPARE(failureOf([&] { exportTo(folder + QLatin1Char('/') + name); }), QString());
        // Listing the folder shows the name as stored; a name that was trimmed, replaced or split
        // into folders would not match.
        QCOMPARE(entries(folder), QStringList({name}));
        QCOMPARE(sha256sumOf(folder + QLatin1Char('/') + name), m_review->wavSha256);
    }

    void destinationRule_data()
    {
        // The rule looks at the text alone, so none of these paths has to exist.
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("shortest") << "/a" << true;
        QTest::newRow("root") << "/" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("relative") << "a/b.wav" << false;
        QTest::newRow("leading //") << "//a/b.wav" << false;
        QTest::newRow("inner //") << "/a//b.wav" << false;
        QTest::newRow("trailing /") << "/a/b.wav/" << false;
        QTest::newRow(". component") << "/a/./b.wav" << false;
        QTest::newRow(".. component") << "/a/../b.wav" << false;
        // Joined with QChar(0) because a plain C string literal would end at the NUL and the row
        // would test "/a/b" instead.
        QTest::newRow("NUL") << QStringLiteral("/a/b") + QChar(0) + QStringLiteral(".wav") << false;
        QTest::newRow("control character") << "/a/b\x01.wav" << false;
        QTest::newRow("DEL") << "/a/b\x7f.wav" << false;
        // Both sides of the length limit: "/a/" has 3 characters, so 3 + 32696 = 32699 is accepted
        // and 3 + 32697 = 32700 is not. The rule accepts lengths the kernel cannot handle;
        // destinationTooLongToProve() covers those.
        QTest::newRow("32,699 characters") << QStringLiteral("/a/") + QString(32696, QLatin1Char('x')) << true;
        QTest::newRow("32,700 characters") << QStringLiteral("/a/") + QString(32697, QLatin1Char('x')) << false;
        // This form and the next have no leading "/", which makes them relative paths on Linux.
        QTest::newRow("drive-letter form") << "C:/a/b.wav" << false;
        QTest::newRow("UNC form") << "\\\\server\\share\\b.wav" << false;
    }

    void destinationRule()
    {
        QFETCH(QString, path);
        QFETCH(bool, accepted);
        QCOMPARE(isExportDestinationPath(path), accepted);
    }

    // The rows name a form instead of a path, since the paths are built on a folder that exists
    // only once the test runs. That way the refusal cannot be blamed on a missing folder.
    void refusedDestinations_data()
    {
        QTest::addColumn<QString>("form");
        QTest::newRow("relative") << "relative";
        QTest::newRow("empty") << "empty";
        QTest::newRow("leading //") << "leading";
        QTest::newRow("inner //") << "inner";
        QTest::newRow("trailing /") << "trailing";
        QTest::newRow(". component") << "dot";
        QTest::newRow(".. component") << "dotdot";
        QTest::newRow("NUL") << "nul";
        QTest::newRow("32,700 characters") << "long";
    }

    // Refused by the rule before any folder is held: nothing is created anywhere.
    void refusedDestinations()
    {
        QFETCH(QString, form);
        const QString folder = freshFolder();
        // Stays empty for the "empty" row, which has no branch below.
        QString path;
        if (form == "relative")
            path = QStringLiteral("out/x.wav");
        else if (form == "leading")
            path = QLatin1Char('/') + folder + QStringLiteral("/x.wav");
        else if (form == "inner")
            path = folder + QStringLiteral("//x.wav");
        else if (form == "trailing")
            path = folder + QStringLiteral("/x.wav/");
        else if (form == "dot")
            path = folder + QStringLiteral("/./x.wav");
        else if (form == "dotdot")
            path = folder + QStringLiteral("/../x.wav");
        else if (form == "nul")
            path = folder + QStringLiteral("/x") + QChar(0) + QStringLiteral(".wav");
        else if (form == "long")
            path = folder + QLatin1Char('/') + QString(32700 - folder.size() - 1, QLatin1Char('x'));
        // Confirms that the padding reaches the first refused length exactly, with one character
        // taken by the slash.
        if (form == "long")
            QCOMPARE(path.size(), 32700);
        StepRecorder steps;
        steps.install();
        QCOMPARE(failureOf([&] { exportTo(path); }), exportFailed);
        // FoldersHeld is the first step reported, so an empty list means the export stopped before
        // it.
        QVERIFY(steps.seen.isEmpty());
        QCOMPARE(entries(folder), QStringList());
        // Looks in the parent too, because "/../x.wav" would land there if the path were resolved
        // instead of refused.
        QCOMPARE(entries(QFileInfo(folder).path()).filter("x.wav"), QStringList());
    }

    // A path the kernel cannot report back (over 4,095 bytes) is refused before the file is made,
    // even where its folder's own path is short enough to be held.
    void destinationTooLongToProve()
    {
        // Starts from a path without links, so length is the only thing that can be wrong with it.
        QString folder = freshFolder();
        const QString step = QString(200, QLatin1Char('d'));
        // Grown to 3,840-4,040 bytes whatever the length of TMPDIR, so that one more name of at
        // most 255 bytes takes the path one byte past the limit.
        while (folder.toUtf8().size() < 3840)
            folder += QLatin1Char('/') + step;
        QVERIFY(QDir().mkpath(folder));
        // Fills up to 4096 bytes with one name, after one byte for the slash: a folder of 3840
        // bytes gets a name of 255, one of 4040 bytes a name of 55. The names added here are
        // ASCII, so characters and bytes agree for them.
        const QString path = folder + QLatin1Char('/') + QString(4096 - folder.toUtf8().size() - 1, QLatin1Char('x'));
        QCOMPARE(path.toUtf8().size(), 4096);
        // Keeps the name within the usual limit for a single component; otherwise the refusal
        // could come from the name and not from the path.
        QVERIFY(QFileInfo(path).fileName().size() <= 255);
        StepRecorder steps;
        steps.install();
        QCOMPARE(failureOf([&] { exportTo(path); }), exportFailed);
        QVERIFY(steps.seen.isEmpty());
        QCOMPARE(entries(folder), QStringList());

        // At the limit the same folder still takes a file.
        const QString fits = folder + QLatin1Char('/')
            + QString(4095 - folder.toUtf8().size() - 1, QLatin1Char('y'));
        // One byte less than the refused path, in the same folder. Its success shows that the
        // folder itself can be held and that only the extra byte caused the failure above.
        QCOMPARE(fits.toUtf8().size(), 4095);
        QCOMPARE(exportTo(fits).value(QStringLiteral("success")).toBool(), true);
    }

    void existingDestination_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("file") << "file";
        QTest::newRow("empty file") << "empty";
        QTest::newRow("folder") << "folder";
        QTest::newRow("link to a file") << "link";
        QTest::newRow("dangling link") << "dangling";
        QTest::newRow("link to a folder") << "folderlink";
        QTest::newRow("FIFO") << "fifo";
    }

    // The user's check: an existing name, in any form, is left exactly as it was (F at creation).
    void existingDestination()
    {
        QFETCH(QString, kind);
        const QString folder = freshFolder();
        const QString destination = folder + QStringLiteral("/taken.wav");
        const QString other = folder + QStringLiteral("/other.wav");
        // Serves as the target of the "link" row, and in the other rows as a neighbour that must
        // stay untouched.
        writeFile(other, "someone else's recording");
        if (kind == "file")
            writeFile(destination, "an earlier export");
        else if (kind == "empty")
            writeFile(destination, QByteArray());
        else if (kind == "folder")
            QVERIFY(QDir().mkdir(destination));
        else if (kind == "link")
            QVERIFY(QFile::link(other, destination));
        else if (kind == "dangling")
            QVERIFY(QFile::link(folder + QStringLiteral("/nothing.wav"), destination));
        else if (kind == "folderlink")
            QVERIFY(QFile::link(m_base, destination));
        else
            QCOMPARE(::mkfifo(destination.toUtf8().constData(), 0600), 0);
        // Taken before the export and compared afterwards, so a change to the entry itself is
        // noticed even for the kinds whose contents are not read.
        const QString statBefore = statOf(destination);
        const QString otherBefore = sha256sumOf(other);
        // Only kinds that lead to a regular file get a digest. Reading the FIFO would block, as
        // nobody writes to it, and the folder and the dangling link have no bytes to read.
        const QString destinationBefore =
            (kind == "file" || kind == "empty" || kind == "link") ? sha256sumOf(destination) : QString();

        StepRecorder steps;
        steps.install();
        QCOMPARE(failureOf([&] { exportTo(destination); }), exportFailed);
        // The folders were held but Created was never reported, so the taken name is found when
        // the file is to be made and not by an earlier look at the path.
        QCOMPARE(steps.seen, QList<AudioExportStep>({AudioExportStep::FoldersHeld}));
        QCOMPARE(statOf(destination), statBefore);
        QCOMPARE(sha256sumOf(other), otherBefore);
        if (!destinationBefore.isEmpty())
            QCOMPARE(sha256sumOf(destination), destinationBefore);
        // In the dangling row this also shows that the link was not followed, as that would have
        // created nothing.wav.
        QCOMPARE(entries(folder), QStringList({"other.wav", "taken.wav"}));
    }

    void linkAmongAncestors_data()
    {
        QTest::addColumn<QString>("linked");
        QTest::newRow("parent is a link") << "link";
        // Here the last folder is a real one and only the folder above it is a link, so checking
        // just the parent would miss it.
        QTest::newRow("grandparent is a link") << "link/sub";
    }

    void linkAmongAncestors()
    {
        QFETCH(QString, linked);
        const QString folder = freshFolder();
        QVERIFY(QDir().mkpath(folder + QStringLiteral("/real/sub")));
        QVERIFY(QFile::link(folder + QStringLiteral("/real"), folder + QStringLiteral("/link")));
        StepRecorder steps;
        steps.install();
        QCOMPARE(failureOf([&] { exportTo(folder + QLatin1Char('/') + linked + QStringLiteral("/x.wav")); }),
                 identityFailed);
        QVERIFY(steps.seen.isEmpty());
        // The link leads to this tree, so a file made through it would appear in one of these two
        // listings.
        QCOMPARE(entries(folder + QStringLiteral("/real")), QStringList({"sub"}));
        QCOMPARE(entries(folder + QStringLiteral("/real/sub")), QStringList());
    }

    void missingOrWrongFolder_data()
    {
        QTest::addColumn<QString>("form");
        QTest::newRow("missing folder") << "missing";
        QTest::newRow("a file where a folder should be") << "file";
    }

    void missingOrWrongFolder()
    {
        QFETCH(QString, form);
        const QString folder = freshFolder();
        if (form == "file")
            writeFile(folder + QStringLiteral("/sub"), "not a folder");
        QCOMPARE(failureOf([&] { exportTo(folder + QStringLiteral("/sub/x.wav")); }), identityFailed);
        // The export does not create a missing folder: the listing stays empty, or keeps just the
        // file that stood in the way.
        QCOMPARE(entries(folder), form == "file" ? QStringList({"sub"}) : QStringList());
    }

    void networkFileSystem()
    {
        const QString folder = freshFolder();
        QVERIFY(QDir().mkdir(folder + QStringLiteral("/share")));
        struct stat st;
        // The observer recognises its folder by inode number, so the number has to be read before
        // the export starts.
        QCOMPARE(::stat((folder + QStringLiteral("/share")).toUtf8().constData(), &st), 0);
        NetworkFolder network(quint64(st.st_ino));
        HeldFile::setObserverForTesting(&network);
        QCOMPARE(failureOf([&] { exportTo(folder + QStringLiteral("/share/x.wav")); }), identityFailed);
        // Cleared while the local observer still exists. If the check above fails and returns
        // early, cleanup() does it instead.
        HeldFile::setObserverForTesting(nullptr);
        QCOMPARE(entries(folder + QStringLiteral("/share")), QStringList());
    }

    // Each row gives the step at which the disk changes, the change, and the failure expected.
    // Most end as an identity failure, whichever step they act at; the last row differs because
    // the closed file has to be opened again by a path that no longer exists.
    void changedDuringExport_data()
    {
        QTest::addColumn<AudioExportStep>("step");
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("failure");
        QTest::newRow("folder renamed before creation") << AudioExportStep::FoldersHeld << "rename" << identityFailed;
        QTest::newRow("folder replaced by a link before creation") << AudioExportStep::FoldersHeld << "link"
                                                                   << identityFailed;
        QTest::newRow("folder renamed during the copy") << AudioExportStep::CopiedBlock << "rename" << identityFailed;
        QTest::newRow("folder replaced during the copy") << AudioExportStep::CopiedBlock << "replace"
                                                         << identityFailed;
        QTest::newRow("folder replaced by a link during the copy") << AudioExportStep::CopiedBlock << "link"
                                                                   << identityFailed;
        QTest::newRow("grandparent renamed during the copy") << AudioExportStep::CopiedBlock << "rename-top"
                                                             << identityFailed;
        QTest::newRow("new file renamed during the copy") << AudioExportStep::CopiedBlock << "rename-file"
                                                          << identityFailed;
        QTest::newRow("new file replaced during the copy") << AudioExportStep::CopiedBlock << "replace-file"
                                                           << identityFailed;
        QTest::newRow("folder renamed after the read-back") << AudioExportStep::ReadBack << "rename" << identityFailed;
        // Something can still be opened at the path here, so it is the comparison with the file
        // that was written that has to fail.
        QTest::newRow("new file replaced after closing") << AudioExportStep::Closed << "replace-file"
                                                         << identityFailed;
        QTest::newRow("folder renamed after closing") << AudioExportStep::Closed << "rename"
                                                      << "evidence: evidence_handle_unavailable";
    }

    // Linux cannot stop the rename; the export sees it and fails. Whatever it wrote stays on disk,
    // in the folder it held, never where a link would have sent it.
    void changedDuringExport()
    {
        QFETCH(AudioExportStep, step);
        QFETCH(QString, change);
        QFETCH(QString, failure);
        const QString folder = freshFolder();
        const QString top = folder + QStringLiteral("/top");
        const QString sub = top + QStringLiteral("/sub");
        // Target of the "link" change, kept empty so that a file written through the link would
        // show up.
        const QString elsewhere = folder + QStringLiteral("/elsewhere");
        QVERIFY(QDir().mkpath(sub));
        QVERIFY(QDir().mkpath(elsewhere));
        const QString destination = sub + QStringLiteral("/x.wav");

        StepRecorder steps;
        steps.actAt = step;
        steps.action = [&] {
            if (change == "rename") {
                // Moves the held folder away within the same parent. A descriptor follows the
                // folder, not its name, so the export can still write into it.
                QDir().rename(sub, top + QStringLiteral("/moved"));
            } else if (change == "replace") {
                QDir().rename(sub, top + QStringLiteral("/moved"));
                // The path leads to a folder again, but to a different one, so a check that the
                // path merely exists would pass.
                QDir().mkdir(sub);
            } else if (change == "link") {
                QDir().rename(sub, top + QStringLiteral("/moved"));
                QFile::link(elsewhere, sub);
            } else if (change == "rename-top") {
                // Leaves the destination's own folder and its name alone; only a check that covers
                // the ancestors can see this.
                QDir().rename(top, folder + QStringLiteral("/top-moved"));
            } else if (change == "rename-file") {
                QFile::rename(destination, sub + QStringLiteral("/x-moved.wav"));
            } else if (change == "replace-file") {
                QFile::rename(destination, sub + QStringLiteral("/x-moved.wav"));
                // Has the same size as the real copy, so comparing sizes cannot tell the two
                // apart. The expected failure is identityFailed and not the digest failure, so the
                // swap must be noticed as a different file.
                writeFile(destination, QByteArray(int(m_review->fileBytes), '\0'));
            }
        };
        steps.install();
        QCOMPARE(failureOf([&] { exportTo(destination); }), failure);
        // Without this a step that was never reached would leave the disk unchanged, and the test
        // would not have tested its row.
        QVERIFY(steps.acted);
        QCOMPARE(entries(elsewhere), QStringList());

        // The new file was made in the folder held at the time and is still there, never deleted.
        QString madeIn = sub;
        QString madeAs = QStringLiteral("x.wav");
        if (change == "rename" || change == "replace" || change == "link")
            madeIn = top + QStringLiteral("/moved");
        else if (change == "rename-top")
            madeIn = folder + QStringLiteral("/top-moved/sub");
        else
            madeAs = QStringLiteral("x-moved.wav");
        QVERIFY2(entries(madeIn).contains(madeAs), qPrintable(entries(madeIn).join(',')));
        // A change before creation still leaves a file, made through the held folder, but an empty
        // one: the export notices before it copies. From ReadBack on the copy is complete and must
        // match. For a change during the copy the amount written is left open.
        if (step == AudioExportStep::FoldersHeld)
            QCOMPARE(QFileInfo(madeIn + QLatin1Char('/') + madeAs).size(), 0);
        else if (step != AudioExportStep::CopiedBlock)
            QCOMPARE(sha256sumOf(madeIn + QLatin1Char('/') + madeAs), m_review->wavSha256);
    }

    void cancellation_data()
    {
        QTest::addColumn<QString>("when");
        QTest::newRow("at the start") << "start";
        QTest::newRow("after one block") << "copy";
        QTest::newRow("during the read-back") << "readback";
        QTest::newRow("during the independent digest") << "digest";
        QTest::newRow("at the last check") << "last";
        QTest::newRow("a throwing check") << "throws";
    }

    // The user's check: a cancel during the copy leaves a shorter new file; every cancel is F.
    void cancellation()
    {
        QFETCH(QString, when);
        // A first export that is never cancelled counts the checks, so that the stop points below
        // can be given relative to the total.
        int total = 0;
        const QString counted = freshFolder() + QStringLiteral("/counted.wav");
        exportTo(counted, [&total] {
            ++total;
            return false;
        });
        const int blocks = int((m_review->fileBytes + 65535) / 65536);
        // Start, each copy block, after the copy, each read-back block, before closing, the
        // independent digest's two checks and the last one.
        QCOMPARE(total, 1 + blocks + 1 + blocks + 1 + 2 + 1);

        // With 5 blocks: call 1 is the start and call 2 precedes the first block, so stopping at 3
        // leaves one block written. Calls 8 to 12 belong to the read-back, so 9 is its second
        // block. Call 15 is the second check of the digest and 16 the last one. The throwing row
        // stops at call 1.
        const int stopAt = when == "start" ? 1
            : when == "copy"               ? 3
            : when == "readback"           ? blocks + 4
            : when == "digest"             ? total - 1
            : when == "last"               ? total
                                           : 1;
        const QString destination = freshFolder() + QStringLiteral("/cancelled.wav");
        int calls = 0;
        QCOMPARE(failureOf([&] {
                     exportTo(destination, [&]() -> bool {
                         ++calls;
                         // An int is not a std::exception, so the export must turn whatever the
                         // check throws into its own failure.
                         if (when == "throws")
                             throw 1;
                         return calls >= stopAt;
                     });
                 }),
                 exportFailed);
        // The export does not ask again after the first true, not even while it cleans up.
        QCOMPARE(calls, stopAt);
        if (stopAt == 1) {
            // A cancel at the first check comes before creation, so there is no partial file to
            // keep.
            QVERIFY(!QFileInfo::exists(destination));
        } else if (when == "copy") {
            QCOMPARE(QString::fromUtf8(run("stat", {"-c", "%s", destination})).trimmed(), QStringLiteral("65536"));
            QVERIFY(qint64(m_review->fileBytes) > 65536);
        } else {
            // The copy was complete before these cancels, and the export keeps it although it
            // reports a failure.
            QCOMPARE(sha256sumOf(destination), m_review->wavSha256);
        }
        // Also holds where no file was made; a cancelled export must not keep a lock on what it
        // leaves behind.
        QVERIFY(!lockedByAReader(destination));
    }

    void refusedReviews_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::newRow("44 bytes") << "small";
        QTest::newRow("upper-case digest") << "upper";
        QTest::newRow("no WAV lease") << "lease";
        QTest::newRow("size differs from the lease") << "size";
    }

    void refusedReviews()
    {
        QFETCH(QString, fault);
        // A copy, so the shared review stays valid for the tests that follow.
        NativeAudioPreparedReview review = *m_review;
        if (fault == "small")
            review.fileBytes = 44;
        else if (fault == "upper")
            review.wavSha256 = review.wavSha256.toUpper();
        else if (fault == "lease")
            review.wavLease.reset();
        else
            review.fileBytes -= 1;
        const QString folder = freshFolder();
        QCOMPARE(failureOf([&] { exportVerifiedAudio(review, folder + QStringLiteral("/x.wav"), {}); }),
                 exportFailed);
        // Nothing is created, so these faults are found before the file is made, unlike a wrong
        // digest in digestMismatchKeepsTheNewFile().
        QCOMPARE(entries(folder), QStringList());
    }

    // A digest that the bytes do not match fails after the copy and leaves the copy.
    void digestMismatchKeepsTheNewFile()
    {
        NativeAudioPreparedReview review = *m_review;
        // Has the length and the characters of a proper digest, so it passes the check of its form
        // and fails only when the bytes have been hashed.
        review.wavSha256 = QString(64, QLatin1Char('0'));
        const QString destination = freshFolder() + QStringLiteral("/x.wav");
        QCOMPARE(failureOf([&] { exportVerifiedAudio(review, destination, {}); }), exportFailed);
        // Compared with the untouched digest of m_review: the copy itself is complete and correct,
        // only the expectation was wrong.
        QCOMPARE(sha256sumOf(destination), m_review->wavSha256);
    }

    // The source replaced after the prepare: the lease sees it and nothing is created.
    void sourceReplacedAfterPrepare()
    {
        // Uses a recording of its own, because replacing a file in m_recording would make
        // cleanup() fail.
        Recording r = closed(4);
        const NativeAudioPreparedReview review = prepareAudioReview({r.root, r.session}, {});
        const QByteArray bytes = readAll(r.wavPath);
        QVERIFY(QFile::rename(r.wavPath, r.wavPath + ".away"));
        // Writes the same bytes into a new file, so contents and size still agree and only the
        // file's identity has changed.
        writeFile(r.wavPath, bytes);
        const QString folder = freshFolder();
        // Only the prefix is compared, so the test does not depend on which of the lease's checks
        // notices first.
        QVERIFY(failureOf([&] { exportVerifiedAudio(review, folder + QStringLiteral("/x.wav"), {}); })
                    .startsWith(QStringLiteral("evidence: evidence_lease_")));
        QCOMPARE(entries(folder), QStringList());
    }

    void heldFolders()
    {
        const QString folder = freshFolder();
        QVERIFY(QDir().mkpath(folder + QStringLiteral("/a")));
        // Has to be filled from "/" downwards, each folder a direct child of the one held before
        // it.
        HeldExportFolders folders;
        QCOMPARE(failureOf([&] { holdExportFolder(folders, folder); }), identityFailed); // "/" comes first
        holdExportFolder(folders, QStringLiteral("/"));
        // Exactly one entry, so the refused call above added nothing to the list.
        QCOMPARE(folders.size(), std::size_t(1));
        QCOMPARE(finalPathByHandle(folders.back()->descriptor()), QStringLiteral("/"));
        QCOMPARE(failureOf([&] { holdExportFolder(folders, folder); }), identityFailed); // not a child of "/"
        QString path;
        // mid(1) drops the leading slash, which would otherwise give an empty first name. For
        // "/tmp/t/out-9" the loop holds "/tmp", "/tmp/t" and "/tmp/t/out-9" in turn.
        for (const QString &name : folder.mid(1).split(QLatin1Char('/'))) {
            path += QLatin1Char('/') + name;
            holdExportFolder(folders, path);
        }
        holdExportFolder(folders, folder + QStringLiteral("/a"));
        verifyHeldExportFolders(folders);

        // Checked when asked: a rename fails, the rename back passes again.
        QVERIFY(QDir().rename(folder + QStringLiteral("/a"), folder + QStringLiteral("/b")));
        // The folder is still held and unchanged, but its path no longer leads to it. The failed
        // check does not spoil the list, as the next one passes once the name is back.
        QCOMPARE(failureOf([&] { verifyHeldExportFolders(folders); }), identityFailed);
        QVERIFY(QDir().rename(folder + QStringLiteral("/b"), folder + QStringLiteral("/a")));
        verifyHeldExportFolders(folders);
        // Another folder put in place of the held one.
        QVERIFY(QDir().rename(folder + QStringLiteral("/a"), folder + QStringLiteral("/b")));
        QVERIFY(QDir().mkdir(folder + QStringLiteral("/a")));
        // The path exists again but names a new folder, so the check has to compare identities and
        // not just paths.
        QCOMPARE(failureOf([&] { verifyHeldExportFolders(folders); }), identityFailed);
    }

    void localObjects()
    {
        const QString folder = freshFolder();
        writeFile(folder + QStringLiteral("/f"), "x");
        QVERIFY(QFile::link(folder + QStringLiteral("/f"), folder + QStringLiteral("/l")));
        const int file = ::open((folder + QStringLiteral("/f")).toUtf8().constData(), O_RDONLY | O_CLOEXEC);
        // O_PATH with O_NOFOLLOW opens the link itself; a plain open would follow it to the file,
        // and the refusal below could not be tested.
        const int link = ::open((folder + QStringLiteral("/l")).toUtf8().constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        const int dir = ::open(folder.toUtf8().constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        const int device = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        QVERIFY(file >= 0 && link >= 0 && dir >= 0 && device >= 0);
        // The second argument says whether a folder is wanted. A file and a folder each pass with
        // the matching value and fail with the other; a link, a device and an invalid descriptor
        // fail when a file is wanted.
        QCOMPARE(failureOf([&] { requireLocalDiskObject(file, false); }), QString());
        QCOMPARE(failureOf([&] { requireLocalDiskObject(file, true); }), identityFailed);
        QCOMPARE(failureOf([&] { requireLocalDiskObject(dir, true); }), QString());
        QCOMPARE(failureOf([&] { requireLocalDiskObject(dir, false); }), identityFailed);
        QCOMPARE(failureOf([&] { requireLocalDiskObject(link, false); }), identityFailed);
        QCOMPARE(failureOf([&] { requireLocalDiskObject(device, false); }), identityFailed);
        QCOMPARE(failureOf([&] { requireLocalDiskObject(-1, false); }), identityFailed);
        QCOMPARE(finalPathByHandle(file), folder + QStringLiteral("/f"));
        QCOMPARE(finalPathByHandle(dir), folder);
        QCOMPARE(failureOf([&] { finalPathByHandle(-1); }), identityFailed);
        for (int fd : {file, link, dir, device})
            ::close(fd);

        // The comparison is exact: case counts, and a backslash is not taken for a slash.
        QVERIFY(sameLocalPath(QStringLiteral("/a/B.wav"), QStringLiteral("/a/B.wav")));
        QVERIFY(!sameLocalPath(QStringLiteral("/a/B.wav"), QStringLiteral("/a/b.wav")));
        QVERIFY(!sameLocalPath(QStringLiteral("/a/b.wav"), QStringLiteral("/a\\b.wav")));
    }
};

// Starts the tests with a QCoreApplication, so they need no display.
QTEST_GUILESS_MAIN(tst_VerifiedAudioExport)
#include "tst_VerifiedAudioExport.moc"
