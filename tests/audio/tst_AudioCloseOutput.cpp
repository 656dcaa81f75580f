/*
 * Drives AudioCloseOutput through its life on a real file system: creating a pending file, writing
 * a protected record, then committing it under a final name. The failure tests check both the
 * error code and what is left on disk, since a failed output must keep its file and never
 * overwrite another. Tests take new pending names from one temporary folder, so leftovers from one
 * cannot block the next. Faults come from a static hook that outlives any single output and must
 * be cleared between tests.
 */
#include "audio/AudioCloseOutput.h"

#include "audio/AudioCloseFiles.h"
#include "evidence/KestrilonNextError.h"
#include "next/handoff/SessionSidecar.h"

#include "AudioTestSupport.h"

#include <QFile>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <functional>

#include <sys/file.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

using namespace AudioTestSupport;

namespace {

const QJsonObject recordAudioCloseOutput{{"contract", "native-room-audio-close-attempt-outcome-1"}, {"session_id", 5}};

}

class tst_AudioCloseOutput : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // One test object serves the whole run, so the counter keeps growing and no name comes back:
    // the first call gives out-1.audio-close-pending, the second out-2.
    int m_serial = 0;

    QString fresh() { return m_dir.filePath(QStringLiteral("out-%1.audio-close-pending").arg(++m_serial)); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // Set before the first test runs, so code that reads these variables later finds folders
        // inside the temporary directory.
        qputenv("KESTRILON_DATA_DIR", m_dir.filePath("data").toUtf8());
        qputenv("KESTRILON_KEY_DIR", m_dir.filePath("keys").toUtf8());
    }

    // Runs after each test and each data row, even when a failed check returned early, so an
    // injected fault cannot leak into the next one.
    void cleanup() { AudioCloseOutput::setFaultForTesting(nullptr); }

    void writeVerifyAndCommit()
    {
        const QString pending = fresh();
        const QString final = pending + ".final";
        AudioCloseOutput out(pending);
        QVERIFY(out.isOpen());
        struct stat st;
        QCOMPARE(::stat(QFile::encodeName(pending).constData(), &st), 0);
        QCOMPARE(int(st.st_mode & 0777), 0600);
        // Nobody reads it while it is open: our readers take a shared lock.
        const int fd = ::open(QFile::encodeName(pending).constData(), O_RDONLY);
        QVERIFY(fd >= 0);
        // A second open has its own lock state, so flock conflicts even within one process.
        // LOCK_NB makes it return -1 at once; without it the test would hang here.
        QCOMPARE(::flock(fd, LOCK_SH | LOCK_NB), -1);
        ::close(fd);

        out.writeProtected(recordAudioCloseOutput);
        out.commitAs(final);
        QCOMPARE(out.path(), final);
        QVERIFY(!QFileInfo::exists(pending));
        // Must come before the read back: the exclusive lock lasts while the output is open and
        // would shut out the reader's shared lock.
        out.close();
        QCOMPARE(readSessionSidecar(final), recordAudioCloseOutput);
    }

    void existingNameFailsAtOnce()
    {
        const QString path = fresh();
        writeFile(path, "kept");
        QCOMPARE(codeOf([&] { AudioCloseOutput out(path); }),
                 QStringLiteral("audio_close_pending_or_existing_never_retried"));
        QCOMPARE(readAll(path), QByteArray("kept"));
        // A dangling link: its target does not exist. Creation must refuse the link itself, and
        // the check below shows it did not create the target through it.
        QVERIFY(QFile::link(path + ".elsewhere", path + ".link"));
        QCOMPARE(codeOf([&] { AudioCloseOutput out(path + ".link"); }),
                 QStringLiteral("audio_close_pending_or_existing_never_retried"));
        QVERIFY(!QFileInfo::exists(path + ".elsewhere"));
        QCOMPARE(codeOf([&] { AudioCloseOutput out(m_dir.filePath("missing/out")); }),
                 QStringLiteral("audio_close_pending_or_existing_never_retried"));
    }

    void writeFaults_data()
    {
        QTest::addColumn<int>("operation");
        QTest::addColumn<qint64>("allowed");
        QTest::addColumn<QString>("code");
        // allowed is the number of bytes let through before the error; -1 leaves the length alone,
        // for operations that have none.
        QTest::newRow("write cut short") << int(AudioCloseOutput::Operation::Write) << qint64(20)
                                         << "audio_close_write_failed_pending_retained";
        QTest::newRow("write fails at once") << int(AudioCloseOutput::Operation::Write) << qint64(0)
                                             << "audio_close_write_failed_pending_retained";
        QTest::newRow("flush") << int(AudioCloseOutput::Operation::Flush) << qint64(-1)
                               << "audio_close_flush_failed_pending_retained";
    }

    void writeFaults()
    {
        QFETCH(int, operation);
        QFETCH(qint64, allowed);
        QFETCH(QString, code);
        const QString path = fresh();
        // The hook returns 0 to let an operation proceed or an errno to fail it, and may shorten a
        // write through length. With allowed at 20, 20 bytes reach the file before ENOSPC, so its
        // size must be 20.
        AudioCloseOutput::setFaultForTesting([=](AudioCloseOutput::Operation op, const QByteArray &, qint64 *length) {
            if (int(op) != operation)
                return 0;
            if (length && allowed >= 0)
                *length = allowed;
            return ENOSPC;
        });
        {
            // The inner scope destroys the output before the checks, which shows that its
            // destructor does not remove the partial file.
            AudioCloseOutput out(path);
            QCOMPARE(codeOf([&] { out.writeProtected(recordAudioCloseOutput); }), code);
        }
        // The partial file stays under its name, and the name stays taken.
        QVERIFY(QFileInfo::exists(path));
        if (allowed >= 0)
            QCOMPARE(QFileInfo(path).size(), allowed);
        // Cleared first, so the refusal below can only come from the name being taken.
        AudioCloseOutput::setFaultForTesting(nullptr);
        QCOMPARE(codeOf([&] { AudioCloseOutput out(path); }),
                 QStringLiteral("audio_close_pending_or_existing_never_retried"));
    }

    void oversizedRecord()
    {
        const QString path = fresh();
        AudioCloseOutput out(path);
        // The padding alone is 16777216 characters, and the JSON around it adds more. The size of
        // 0 afterwards shows the bound is checked before any byte is written.
        QJsonObject big{{"padding", QString(16 * 1024 * 1024, QLatin1Char('p'))}};
        QCOMPARE(codeOf([&] { out.writeProtected(big); }), QStringLiteral("audio_close_output_bound"));
        QCOMPARE(QFileInfo(path).size(), qint64(0));
    }

    // The file was moved away while open: its final path no longer is the path it was made with.
    void pathChangedUnderTheOutput()
    {
        const QString path = fresh();
        AudioCloseOutput out(path);
        QVERIFY(QFile::rename(path, path + ".moved"));
        QCOMPARE(codeOf([&] { out.writeProtected(recordAudioCloseOutput); }), QStringLiteral("audio_close_output_path_changed"));
        QVERIFY(QFileInfo::exists(path + ".moved"));
    }

    void removedUnderTheOutput()
    {
        const QString path = fresh();
        AudioCloseOutput out(path);
        // The open descriptor outlives the removed name, so a write could still succeed into a
        // file nobody can reach. This gets a different code from a moved file.
        QVERIFY(QFile::remove(path));
        QCOMPARE(codeOf([&] { out.writeProtected(recordAudioCloseOutput); }), QStringLiteral("audio_close_output_identity_failed"));
    }

    void commitNeverReplaces()
    {
        const QString pending = fresh();
        const QString final = pending + ".final";
        writeFile(final, "earlier outcome");
        AudioCloseOutput out(pending);
        out.writeProtected(recordAudioCloseOutput);
        // A plain POSIX rename would silently replace the existing file. After the refusal the
        // record is still complete under its pending name.
        QCOMPARE(codeOf([&] { out.commitAs(final); }), QStringLiteral("audio_close_commit_failed_pending_retained"));
        QCOMPARE(readAll(final), QByteArray("earlier outcome"));
        out.close();
        QCOMPARE(readSessionSidecar(pending), recordAudioCloseOutput);
    }

    void commitFaults_data()
    {
        QTest::addColumn<int>("operation");
        QTest::addColumn<bool>("renamed");
        QTest::newRow("rename refused") << int(AudioCloseOutput::Operation::Rename) << false;
        QTest::newRow("flush before rename") << int(AudioCloseOutput::Operation::Flush) << false;
        // The rename has already happened when this step fails, so only the final name exists. The
        // error code alone does not tell a caller which name holds the record.
        QTest::newRow("folder sync after rename") << int(AudioCloseOutput::Operation::SyncFolder) << true;
    }

    void commitFaults()
    {
        QFETCH(int, operation);
        QFETCH(bool, renamed);
        const QString pending = fresh();
        const QString final = pending + ".final";
        AudioCloseOutput out(pending);
        out.writeProtected(recordAudioCloseOutput);
        // Installed only after the write, because writeProtected flushes too and would otherwise
        // take the flush fault meant for commitAs.
        AudioCloseOutput::setFaultForTesting([=](AudioCloseOutput::Operation op, const QByteArray &, qint64 *) {
            return int(op) == operation ? EIO : 0;
        });
        QCOMPARE(codeOf([&] { out.commitAs(final); }), QStringLiteral("audio_close_commit_failed_pending_retained"));
        QCOMPARE(QFileInfo::exists(pending), !renamed);
        QCOMPARE(QFileInfo::exists(final), renamed);
    }

    // The final name must lie in the folder the output was made in.
    void commitIntoAnotherFolder()
    {
        const QString pending = fresh();
        // The folder really exists, so the refusal is not due to a missing target.
        QVERIFY(QDir(m_dir.path()).mkdir("elsewhere"));
        AudioCloseOutput out(pending);
        out.writeProtected(recordAudioCloseOutput);
        QCOMPARE(codeOf([&] { out.commitAs(m_dir.filePath("elsewhere/x")); }),
                 QStringLiteral("audio_close_commit_failed_pending_retained"));
        QVERIFY(QFileInfo::exists(pending));
    }

    // The pending name no longer leads to the file we wrote: nothing is renamed.
    void commitOfAReplacedPendingName()
    {
        const QString pending = fresh();
        const QString final = pending + ".final";
        AudioCloseOutput out(pending);
        out.writeProtected(recordAudioCloseOutput);
        // The pending name still exists afterwards but leads to another file, so a check for
        // existence alone would pass and rename the wrong one.
        QVERIFY(QFile::rename(pending, pending + ".ours"));
        writeFile(pending, "somebody else's file");
        QCOMPARE(codeOf([&] { out.commitAs(final); }), QStringLiteral("audio_close_commit_failed_pending_retained"));
        QVERIFY(!QFileInfo::exists(final));
        QCOMPARE(readAll(pending), QByteArray("somebody else's file"));
        QVERIFY(QFileInfo::exists(pending + ".ours"));
    }
};

QTEST_GUILESS_MAIN(tst_AudioCloseOutput)
#include "tst_AudioCloseOutput.moc"
