/*
 * Checks the export of loaded evidence from outside the code that writes it: published files are
 * examined with sha256sum, stat and Python's csv module. One session is recorded and loaded up
 * front and shared by several tests, while each test row gets an empty parent folder of its own.
 * The tests export in one call, or stage and publish separately so that something can be changed
 * in between. A process-wide fault hook on file operations cancels, fails or kills an export at a
 * chosen moment and is taken off after each test.
 */
#include "DesignedRecording.h"

#include "evidence/JsonDigest.h"
#include "next/evidence/indexed/NativeRecordingEvidence.h"
#include "next/handoff/SessionSidecar.h"
#include "next/store/Store.h"
#include "platform/NewFile.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

using namespace PreparedFixture;
using KestrilonNext::Store;

namespace {

const QString noErrorIndexedEvidenceExport = QStringLiteral("<no error>");
// Expected whether the cancel comes before staging or in the middle of writing a file.
const QString kCancelled = QStringLiteral("Export cancelled; no completed folder published");

// Waits without a time limit and gives back both output streams, trimmed. The exit code is not
// looked at: a failed Python assertion shows as its traceback in the returned text, which then
// differs from the expected one. A program that cannot start or crashes gives "<failed>".
QString run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit)
        return QStringLiteral("<failed>");
    return QString::fromUtf8(process.readAllStandardOutput() + process.readAllStandardError()).trimmed();
}

// The tool prints 64 hex digits followed by the file name; the cut leaves the digits.
QString sha256sumIndexedEvidenceExport(const QString &path)
{
    return run(QStringLiteral("sha256sum"), {path}).left(64);
}

// Octal permission bits as text, such as 700 for a folder open to its owner alone.
QString modeOf(const QString &path)
{
    return run(QStringLiteral("stat"), {QStringLiteral("-c"), QStringLiteral("%a"), path});
}

// A file that cannot be opened reads as empty, the same as an empty file, so callers compare with
// content they expect to be there.
QByteArray readBytesIndexedEvidenceExport(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Hidden entries count, because the staging folder's name starts with a dot and would otherwise be
// missed; System adds links whose target is gone. Sorting by name lets callers compare with a
// fixed list.
QStringList allEntries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// Python's csv module over the export: column count of every line, the line ending, and each
// stored value against struct.unpack of the chart record.
const char kCheckCsv[] = R"(
import csv, struct, sys
data = open(sys.argv[1], 'rb').read()
chart = open(sys.argv[2], 'rb').read()
assert b'\r' not in data and data.endswith(b'\n'), 'line endings'
rows = list(csv.reader(data.decode('ascii').splitlines()))
header, body = rows[0], rows[1:]
widths = set(len(r) for r in rows)
assert len(widths) == 1, widths
assert len(body) == len(chart) // 26, (len(body), len(chart))
names = [h[:-7] for h in header if h.endswith('_stored')]
for i, r in enumerate(body):
    rec = chart[26 * i: 26 * i + 26]
    values = struct.unpack('<12H', rec[:24])
    assert int(r[0]) == i and int(r[1]) == rec[25] and int(r[2]) == rec[24], i
    for k in range(12):
        assert int(r[3 + 2 * k]) == values[k], (i, k)
print(len(header), len(body))
)";

}

// The shared session and evidence are set up once and must stay as recorded. A test that changes a
// recording's own files records a session for itself, while changes to an export stay inside the
// parent folder of that row.
class tst_IndexedEvidenceExport : public QObject
{
    Q_OBJECT

    TransferredExam m_exam;
    // Its files are read again at each publication, so a change made here by one test would make
    // later exports fail.
    Session m_session;
    std::shared_ptr<const NativeRecordingEvidence> m_evidence;
    // Holds the parent folders of all rows and is removed from disk when the test object is
    // destroyed.
    QTemporaryDir m_exports;
    QString m_parent;

    // The Store lives until the end of the statement that calls this, so a dereferenced result is
    // valid for the call it is passed to and closes right after.
    std::unique_ptr<Store> openStore(const Session &s)
    {
        auto store = std::make_unique<Store>();
        store->open(s.prepDatabase, false);
        return store;
    }

    // The pattern must match from the start of the name, so a staging folder, ".native-evidence-"
    // and more, is not counted. An empty list means nothing was published, not that the parent is
    // empty.
    QStringList published() const
    {
        return QDir(m_parent).entryList({QStringLiteral("native-indexed-evidence-*")}, QDir::AllEntries | QDir::Hidden);
    }

private slots:
    void initTestCase()
    {
        m_exam.make(3);
        // Needed here as well as in init, which first runs after this function, when the shared
        // session is already recorded.
        m_exam.useFolders();
        m_session = DesignedRecording::record(m_exam, sourceClockRequirements(), 1000, DesignedRecording::plotDesign);
        m_evidence = NativeRecordingEvidence::load(*openStore(m_session), m_session.examId,
                                                   preparedReceiptPath(m_session.sessionsFolder, m_session.sessionId));
        QVERIFY(m_exports.isValid());
    }
    void cleanupTestCase() { m_exam.release(); }

    void init()
    {
        m_exam.useFolders();
        // The name joins test and row, for example "parentRefusals-a_file"; a test without rows
        // ends in a bare dash. Rows therefore never see each other's entries, and the checks for
        // an empty parent hold.
        m_parent = m_exports.filePath(QString::fromLatin1(QTest::currentTestFunction()) + QLatin1Char('-')
                                      + QString::fromLatin1(QTest::currentDataTag()).replace(' ', '_'));
        QVERIFY(QDir().mkpath(m_parent));
    }

    // Runs after a failed test too, where the test returned early and left its hook in place. One
    // of the hooks refers to local variables of its test, so it must not stay for the next export.
    void cleanup() { NewFile::setFaultForTesting(nullptr); }

    void exportAsAUserChecksIt()
    {
        const QString folder = m_evidence->exportNow(*openStore(m_session), m_session.examId, m_parent);
        // The folder name ends in a lower-case UUID, 8-4-4-4-12 hex digits.
        QVERIFY(QRegularExpression(QStringLiteral("/native-indexed-evidence-[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"))
                    .match(folder).hasMatch());
        // The published folder is the parent's single entry, so no staging folder stayed behind.
        QCOMPARE(allEntries(m_parent), QStringList{QFileInfo(folder).fileName()});
        QCOMPARE(allEntries(folder), (QStringList{"inspection.json", "manifest.json", "native-chart-records.csv"}));
        QCOMPARE(modeOf(folder), QStringLiteral("700"));
        for (const QString &name : allEntries(folder))
            QCOMPARE(modeOf(folder + "/" + name), QStringLiteral("600"));

        const QJsonObject manifest = QJsonDocument::fromJson(readBytesIndexedEvidenceExport(folder + "/manifest.json")).object();
        QCOMPARE(manifest.value("contract").toString(), QStringLiteral("native-indexed-export-1"));
        QCOMPARE(manifest.value("evidence_digest").toString(), jsonDigest(m_evidence->evidence()));
        const QJsonObject files = manifest.value("files").toObject();
        // The manifest lists the digests of the two other files and not its own, which could not
        // be written into itself.
        QCOMPARE(files.size(), 2);
        QCOMPARE(files.value("native-chart-records.csv").toString(), sha256sumIndexedEvidenceExport(folder + "/native-chart-records.csv"));
        QCOMPARE(files.value("inspection.json").toString(), sha256sumIndexedEvidenceExport(folder + "/inspection.json"));
        QCOMPARE(manifest.value("encrypted"), QJsonValue(false));

        const QJsonObject inspection = QJsonDocument::fromJson(readBytesIndexedEvidenceExport(folder + "/inspection.json")).object();
        QCOMPARE(inspection, m_evidence->evidence());
        const QString chartPath = m_session.sessionsFolder + "/" + QString::number(m_session.sessionId);
        // Ties the export to the recording: the digest in the exported evidence is that of the
        // chart file on disk now.
        QCOMPARE(inspection.value("chart_sha256").toString(), sha256sumIndexedEvidenceExport(chartPath));

        // The 39 columns are record index, packet type and key, then a stored value and a supplied
        // flag for each of 12 fields, which makes 27, then 12 that come with the source clock. The
        // script ends with this line only if its assertions on every record held.
        QCOMPARE(run(QStringLiteral("/usr/bin/python3"),
                     {QStringLiteral("-c"), QString::fromLatin1(kCheckCsv), folder + "/native-chart-records.csv", chartPath}),
                 QStringLiteral("39 1000"));
        const QList<QByteArray> lines = readBytesIndexedEvidenceExport(folder + "/native-chart-records.csv").split('\n');
        QVERIFY(lines.at(0).startsWith("record_index,packet_type,key,bvpAmp_stored,bvpAmp_layout_supplied,gsrAmp_stored,"));
        QVERIFY(lines.at(0).endsWith(",interpolation_index,interpolation_total,host_receipt_seconds_from_origin"));
    }

    // Under a French default locale a decimal comma would split a number into two CSV cells, so
    // the file is made under that locale and examined under the old one.
    void csvCellsAreLocaleFree()
    {
        const QLocale saved;
        QLocale::setDefault(QLocale(QLocale::French, QLocale::France));
        const QByteArray csv = m_evidence->chartCsv(nullptr);
        // Put back before the first check, since a failing check returns from the function and
        // would leave the French locale to later tests.
        QLocale::setDefault(saved);
        QCOMPARE(QLocale().decimalPoint(), saved.decimalPoint());
        const QList<QByteArray> cells = csv.split('\n').at(1).split(',');
        // A single decimal comma in this row would raise the count above 39.
        QCOMPARE(cells.size(), 39);
        const double seconds = cells.last().toDouble();
        QVERIFY(seconds > 0);
        // Seventeen significant digits are enough to read a double back exactly, so the cell must
        // be the same text that its own value gives.
        QCOMPARE(QString::fromLatin1(cells.last()), QString::number(seconds, 'g', 17));
        // The cell rule, by type: 0.1 shows its 17 digits, a null gives an empty cell, false gives
        // 0, and a whole number has no decimal point.
        QCOMPARE(jsonCellText(QJsonValue(0.1)), QStringLiteral("0.10000000000000001"));
        QCOMPARE(jsonCellText(QJsonValue(1e300)), QStringLiteral("1.0000000000000001e+300"));
        QCOMPARE(jsonCellText(QJsonValue(QJsonValue::Null)), QString());
        QCOMPARE(jsonCellText(QJsonValue(false)), QStringLiteral("0"));
        QCOMPARE(jsonCellText(QJsonValue(7)), QStringLiteral("7"));
    }

    void withoutSourceClock()
    {
        PreparedSessionRequirements r;
        // The source clock requirement stays off, which drops its 12 columns: 39 becomes 27.
        r.finalization = r.contentDigest = true;
        const Session s = DesignedRecording::record(m_exam, r, 400, DesignedRecording::plotDesign);
        const auto evidence = NativeRecordingEvidence::load(*openStore(s), s.examId, preparedReceiptPath(s.sessionsFolder, s.sessionId));
        const QString folder = evidence->exportNow(*openStore(s), s.examId, m_parent);
        QCOMPARE(run(QStringLiteral("/usr/bin/python3"),
                     {QStringLiteral("-c"), QString::fromLatin1(kCheckCsv), folder + "/native-chart-records.csv",
                      s.sessionsFolder + "/" + QString::number(s.sessionId)}),
                 QStringLiteral("27 400"));
    }

    void twoExportsTwoFolders()
    {
        const QString a = m_evidence->exportNow(*openStore(m_session), m_session.examId, m_parent);
        const QString b = m_evidence->exportNow(*openStore(m_session), m_session.examId, m_parent);
        // The folder names differ while the contents are equal byte for byte, so nothing that
        // varies from one export to the next, such as the folder's own name, is in the files.
        QVERIFY(a != b);
        for (const char *name : {"native-chart-records.csv", "inspection.json", "manifest.json"})
            QCOMPARE(sha256sumIndexedEvidenceExport(a + "/" + name), sha256sumIndexedEvidenceExport(b + "/" + name));
    }

    void parentRefusals_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("link to a folder") << "link";
        QTest::newRow("a file") << "file";
        QTest::newRow("missing") << "missing";
        // For this row no branch below sets the parent, so an empty path is passed.
        QTest::newRow("empty") << "empty";
    }

    void parentRefusals()
    {
        QFETCH(QString, kind);
        QString parent;
        if (kind == "link") {
            parent = m_parent + "/link";
            QVERIFY(QDir().mkdir(m_parent + "/real"));
            // The link leads to a real, writable folder, so the refusal is for the link itself and
            // not for a bad target.
            QVERIFY(QFile::link(m_parent + "/real", parent));
        } else if (kind == "file") {
            parent = m_parent + "/file";
            QFile f(parent);
            QVERIFY(f.open(QIODevice::WriteOnly));
        } else if (kind == "missing") {
            parent = m_parent + "/none";
        }
        // Taken after the row's own link or file is made, so the later comparison shows just what
        // the refused call did.
        const QStringList before = allEntries(m_parent);
        QCOMPARE(failureOf([&] { m_evidence->stageExport(parent, nullptr); }),
                 QStringLiteral("Choose an existing local export directory"));
        QCOMPARE(allEntries(m_parent), before);
        // Nothing was written through the link either.
        if (kind == "link")
            QVERIFY(allEntries(m_parent + "/real").isEmpty());
    }

    void cancelled_data()
    {
        QTest::addColumn<QString>("when");
        QTest::newRow("before staging") << "before";
        QTest::newRow("while writing inspection.json") << "inspection.json";
        QTest::newRow("while writing the manifest") << "manifest.json";
    }

    void cancelled()
    {
        QFETCH(QString, when);
        // Already set for the "before" row. For the other rows it starts false and the hook sets
        // it when the named file is created.
        std::atomic<bool> cancel{when == "before"};
        NewFile::setFaultForTesting([&](NewFile::Operation operation, const QByteArray &name) {
            if (operation == NewFile::Operation::Create && name == when.toUtf8())
                cancel = true;
            // Zero means no fault: the file is created as usual, and the export has to notice the
            // flag by itself.
            return 0;
        });
        QCOMPARE(failureOf([&] { m_evidence->stageExport(m_parent, &cancel); }), kCancelled);
        // Hidden entries are listed too, so the half-written staging folder must be gone, not just
        // unpublished.
        QVERIFY(allEntries(m_parent).isEmpty());
    }

    void publicationRechecks_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("message");
        QTest::newRow("extra file") << "extra" << "Staged export contains missing or unexpected artifacts";
        QTest::newRow("file removed") << "remove" << "Staged export contains missing or unexpected artifacts";
        QTest::newRow("size changed") << "grow" << "Staged export artifact changed or redirects";
        QTest::newRow("same size changed") << "flip" << "Staged export artifact checksum changed before publication";
        QTest::newRow("file replaced by a link") << "link" << "Staged export artifact changed or redirects";
        QTest::newRow("staging folder renamed") << "rename" << "Staged export directory changed";
        QTest::newRow("rename fails") << "rename fault" << "Cannot publish new native evidence export";
        QTest::newRow("chart changed since loading") << "chart" << "Native stored bytes/counts do not match sealed finalization";
    }

    void publicationRechecks()
    {
        QFETCH(QString, change);
        QFETCH(QString, message);
        // Outside the staging folder: a link to it must never lead the clean-up to it.
        const QString outside = m_exports.filePath("outside-" + QString::fromLatin1(QTest::currentDataTag()).replace(' ', '_'));
        {
            QFile f(outside);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("keep me");
        }
        // The chart row damages the recording itself and therefore gets its own session and
        // evidence; the other rows touch just the staged copy.
        const Session s = change == "chart"
                              ? DesignedRecording::record(m_exam, sourceClockRequirements(), 400, DesignedRecording::plotDesign)
                              : m_session;
        const auto evidence = change == "chart"
                                  ? NativeRecordingEvidence::load(*openStore(s), s.examId, preparedReceiptPath(s.sessionsFolder, s.sessionId))
                                  : m_evidence;
        {
            // Held in an inner block, so that the stage is destroyed at its end and the clean-up
            // can be checked after it.
            std::shared_ptr<NativeRecordingEvidence::ExportStage> stage = evidence->stageExport(m_parent, nullptr);
            const QStringList staged = allEntries(m_parent);
            QCOMPARE(staged.size(), 1);
            QVERIFY(staged.first().startsWith(".native-evidence-"));
            const QString folder = m_parent + "/" + staged.first();
            const QString csv = folder + "/native-chart-records.csv";
            if (change == "extra") {
                QFile f(folder + "/extra.txt");
                QVERIFY(f.open(QIODevice::WriteOnly));
            } else if (change == "remove") {
                QVERIFY(QFile::remove(folder + "/manifest.json"));
            } else if (change == "grow" || change == "flip") {
                QFile f(csv);
                QVERIFY(f.open(QIODevice::ReadWrite));
                if (change == "grow") {
                    f.seek(f.size());
                    f.write("x");
                } else {
                    f.seek(0);
                    // Overwrites the first letter of "record_index" with a capital: the size stays
                    // the same and only the checksum can tell.
                    f.write("R");
                }
            } else if (change == "link") {
                QVERIFY(QFile::remove(csv));
                QVERIFY(QFile::link(outside, csv));
            } else if (change == "rename") {
                QVERIFY(QDir().rename(folder, folder + "-moved"));
            } else if (change == "rename fault") {
                NewFile::setFaultForTesting([](NewFile::Operation operation, const QByteArray &) {
                    // Every other operation succeeds, so publication gets as far as its rename and
                    // fails there.
                    return operation == NewFile::Operation::Rename ? EIO : 0;
                });
            } else if (change == "chart") {
                QFile f(s.sessionsFolder + "/" + QString::number(s.sessionId));
                QVERIFY(f.open(QIODevice::ReadWrite));
                // Byte 78 starts record 3, whose first field holds 3 in this design; its low byte
                // becomes 2. The chart keeps its size, so the change shows in the digest and not
                // in the length.
                f.seek(26 * 3);
                f.write("\x02", 1);
            }
            QCOMPARE(failureOf([&] { evidence->publishExport(*openStore(s), s.examId, *stage); }), message);
            QVERIFY(published().isEmpty());
        }
        // The stage is gone: its folder with it (unless it was moved away), the outside file kept.
        if (change == "rename")
            QCOMPARE(allEntries(m_parent).size(), 1);
        else
            QCOMPARE(allEntries(m_parent), QStringList());
        QCOMPARE(readBytesIndexedEvidenceExport(outside), QByteArray("keep me"));
    }

    // The recording's files change after it was inspected (the event journal loses the tail of its
    // last record, as a cut copy would): before staging the export is refused outright, after
    // staging at publication; nothing is published either way.
    void changedSinceInspection_data()
    {
        QTest::addColumn<bool>("staged");
        QTest::addColumn<QString>("message");
        QTest::newRow("before staging") << false << "Native evidence changed; inspect again before export";
        QTest::newRow("after staging") << true << "Native evidence changed; inspect it again before exporting";
    }
    void changedSinceInspection()
    {
        QFETCH(bool, staged);
        QFETCH(QString, message);
        // A session of its own, because its journal is cut for good.
        const Session s = DesignedRecording::record(m_exam, sourceClockRequirements(), 400, DesignedRecording::plotDesign);
        const QString receipt = preparedReceiptPath(s.sessionsFolder, s.sessionId);
        const auto evidence = NativeRecordingEvidence::load(*openStore(s), s.examId, receipt);
        // The journal's last record (the operator's stop) loses its final byte.
        const auto tearJournal = [&] {
            QFile journal(receipt + ".events");
            QVERIFY(journal.size() > 1);
            QVERIFY(journal.resize(journal.size() - 1));
        };
        if (staged) {
            {
                std::shared_ptr<NativeRecordingEvidence::ExportStage> stage = evidence->stageExport(m_parent, nullptr);
                tearJournal();
                QCOMPARE(failureOf([&] { evidence->publishExport(*openStore(s), s.examId, *stage); }), message);
            }
        } else {
            tearJournal();
            QCOMPARE(failureOf([&] { evidence->exportNow(*openStore(s), s.examId, m_parent); }), message);
        }
        QVERIFY(published().isEmpty());
        QCOMPARE(allEntries(m_parent), QStringList());
        // Inspected again, the changed journal is what the evidence now reads, and it exports.
        const auto again = NativeRecordingEvidence::load(*openStore(s), s.examId, receipt);
        QCOMPARE(again->evidence().value("journal_status").toString(), QStringLiteral("incomplete_torn_tail"));
        // The first evidence still reports what it read at its load; it does not follow the file.
        QVERIFY(evidence->evidence().value("journal_status") != again->evidence().value("journal_status"));
        QVERIFY(!again->exportNow(*openStore(s), s.examId, m_parent).isEmpty());
    }

    // A helper process killed at the last moment before publication leaves no published folder.
    void killedBeforePublication()
    {
        // The child inherits the loaded evidence and the parent path, so it exports the same
        // recording without loading it again.
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            NewFile::setFaultForTesting([](NewFile::Operation operation, const QByteArray &name) {
                // The names of the three exported files do not start like this, so the hook
                // strikes when the staging folder itself is synced. SIGKILL cannot be caught: no
                // destructor runs, and the clean-up of the stage with it.
                if (operation == NewFile::Operation::SyncFile && name.startsWith(".native-evidence-"))
                    ::raise(SIGKILL);
                return 0;
            });
            // The child must not return into the test runner. It leaves with 3 if the export
            // throws and with 0 if the hook never struck, and either one fails the signal check in
            // the parent.
            try {
                Store store;
                store.open(m_session.prepDatabase, false);
                m_evidence->exportNow(store, m_session.examId, m_parent);
            } catch (...) {
                ::_exit(3);
            }
            ::_exit(0);
        }
        int status = 0;
        // Waits until the child has ended, so the folder is looked at when nothing writes to it
        // any more.
        QCOMPARE(::waitpid(child, &status, 0), child);
        QVERIFY(WIFSIGNALED(status));
        QCOMPARE(WTERMSIG(status), SIGKILL);
        QVERIFY(published().isEmpty());
        // Only the hidden staging folder, complete but never published, is left behind.
        const QStringList left = allEntries(m_parent);
        QCOMPARE(left.size(), 1);
        QVERIFY(left.first().startsWith(".native-evidence-"));
    }
};

QTEST_GUILESS_MAIN(tst_IndexedEvidenceExport)
#include "tst_IndexedEvidenceExport.moc"
