/*
 * Exercises the export of an exam summary into a folder of four files, on real files and against a
 * real store. One store with one frozen exam is set up first, and the tests share its summary and
 * analysis while working in parent folders of their own. Failures are steered through the fault
 * function of NewFile, which sees the operation and the file name ahead of a step and can fail it,
 * disturb the disk or hold it there. The kill tests start this same program again as a child, so
 * main is the test runner and also two kinds of exporter. Outside tools such as stat, sha256sum
 * and pdftotext check results independently of the code under test.
 */
#include "tests/next/intake/SummaryTestSupport.h"

#include "evidence/JsonDigest.h"
#include "next/intake/ExamSummaryExport.h"
#include "next/intake/ExamSummaryHtml.h"
#include "next/review/store/GraphicalEvidenceReport.h"
#include "next/store/NativeOwnerRead.h"
#include "platform/LeftoverFile.h"
#include "platform/NewFile.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QPainter>
#include <QPdfWriter>
#include <QRegularExpression>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace StoreTest;
using namespace SummaryTest;
using KestrilonNext::exportExamSummaryFolder;
using KestrilonNext::setStagingMadeForTesting;
using KestrilonNext::writeStagedExportFile;

namespace {

// The tests compare the whole exception text with these, so a reworded message in the export has
// to be changed here too. Which message appears tells how far the export got: parent check, write,
// readback or publishing.
const QString parentMessage = QStringLiteral("Choose an existing export parent directory");
const QString writeFailed = QStringLiteral("Draft export write failed; no completed export published");
const QString readbackFailed = QStringLiteral("Draft export independent readback failed; no completed export published");
const QString publishFailed = QStringLiteral("Cannot publish staged summary export");
const QString unsupported = QStringLiteral("Unsupported development summary");

// A UTC time to the second, then a UUID in lower-case hex without braces. The pattern is anchored
// at both ends, so a staging name, which starts with a dot, cannot match.
const QRegularExpression publishedName(
    QStringLiteral("^kestrilon-development-summary-\\d{8}T\\d{6}Z-[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));

// Turns a call into its error text. A call that throws nothing yields a marker that equals none of
// the expected messages, so a missing refusal fails the comparison instead of passing unnoticed.
QString messageOfAny(const std::function<void()> &call)
{
    try {
        call();
    } catch (const std::exception &error) {
        return QString::fromUtf8(error.what());
    }
    return QStringLiteral("<no error>");
}

// An unreadable file gives a marker rather than empty bytes, so it cannot be mistaken for an
// existing file without content.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// The one staging folder in the parent, or empty.
QString stagingIn(const QString &parent)
{
    // QDir leaves out dot names unless QDir::Hidden is given. With two or more matches the answer
    // is empty as well, because the caller could not tell which folder belongs to its own export.
    const QStringList found = QDir(parent).entryList({".kestrilon-summary-*"}, QDir::Dirs | QDir::Hidden);
    return found.size() == 1 ? QDir(parent).filePath(found.first()) : QString();
}

// Removes the fault seam however the test ends.
struct FaultScope
{
    // The fault function returns 0 to let a step go on, or an errno value to make it fail. The
    // lambdas given here hold references to locals of the test, and a failing QVERIFY or QCOMPARE
    // returns early, so the destructor has to take the function out before those locals are gone.
    // Declare the scope after everything its lambda captures.
    explicit FaultScope(NewFile::FaultFunction fault) { NewFile::setFaultForTesting(std::move(fault)); }
    ~FaultScope() { NewFile::setFaultForTesting(nullptr); }
};

}

// Qt Test runs the private slots in the order of their declaration, initTestCase first and
// cleanupTestCase last. A slot whose name ends in _data supplies the rows for the slot of the same
// name, which then runs once per row.
class tst_ExamSummaryExport : public QObject
{
    Q_OBJECT

private:
    // Declared ahead of the store because the database file lies inside these folders and members
    // are destroyed in reverse order.
    std::unique_ptr<Folders> m_folders;
    std::unique_ptr<Store> m_store;
    Exam m_exam;
    // Input shared by the tests. A test that needs a different summary changes a copy, since a
    // change here would leak into the tests after it.
    QJsonObject m_summary;
    QJsonObject m_analysis;
    // Kept apart from the store so that the database can be dumped from outside with sqlite.
    QString m_database;

    // Creates the folder or returns the existing one with its content, because mkpath also
    // succeeds on a folder that is already there. Data rows that pass the same name therefore
    // share one folder; rows that leave something behind need a name of their own.
    QString freshParent(const QString &name)
    {
        const QString path = m_folders->path(name);
        QDir().mkpath(path);
        return path;
    }

private slots:
    void initTestCase()
    {
        m_folders = std::make_unique<Folders>();
        m_database = m_folders->path("case.ksnext");
        m_store = openStore(m_database);
        m_exam = frozenExam(*m_store, m_folders->path("recording.json"));
        // What the page holds: the summary and the analysis payload of one owner read.
        const KestrilonNext::ReadOnlySummaryView view =
            KestrilonNext::NativeOwnerRead::readSummaryView(*m_store, m_exam.scene.examId, m_exam.analysisId);
        m_summary = view.summary;
        m_analysis = view.analysis;
        // The view read for the page has to agree with the store's own summary, otherwise the
        // tests below would export something the store does not vouch for.
        QCOMPARE(m_summary, m_store->examReviewSummary(m_exam.scene.examId, m_exam.analysisId));
        QCOMPARE(m_summary.value("selected_analysis").toObject().value("id").toString(), m_exam.analysisId);
    }

    void cleanupTestCase()
    {
        // The store has to let go of its database before the folders around it are given up.
        m_store.reset();
        m_folders.reset();
    }

    // Standard test vectors, for the empty input and for "abc". They pin the function to
    // lower-case hex SHA-256, which matters because killedExportsLeaveNoPartialFolder checks file
    // hashes with this same function.
    void sha256HexOfKnownBytes()
    {
        QCOMPARE(KestrilonNext::sha256Hex(QByteArray()),
                 QStringLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
        QCOMPARE(KestrilonNext::sha256Hex("abc"),
                 QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
    }

    void exportsOneBoundFolder()
    {
        // The whole database as SQL text, compared again at the end of the test to show that an
        // export leaves the store as it was.
        const QString dumpBefore = sqlite(m_database, ".dump");
        const QString parent = freshParent("plain");
        const QString folder = exportExamSummaryFolder(m_summary, parent, m_analysis);

        // One new folder under its published name, nothing else.
        const QStringList names = entries(parent);
        QCOMPARE(names.size(), 1);
        QVERIFY2(publishedName.match(names.first()).hasMatch(), qPrintable(names.first()));
        // The returned path has its links resolved, so the expected one is built from the
        // canonical parent; the temporary folder may itself be reached through a link.
        QCOMPARE(folder, QFileInfo(parent).canonicalFilePath() + '/' + names.first());
        QCOMPARE(entries(folder), (QStringList{"development-summary.html", "development-summary.json",
                                               "graphical-evidence-review.pdf", "manifest.json"}));

        // Modes as a user sees them.
        const QString modes = QString::fromUtf8(run("stat", {"-c", "%a %n", folder, folder + "/development-summary.html",
                                                             folder + "/development-summary.json",
                                                             folder + "/graphical-evidence-review.pdf",
                                                             folder + "/manifest.json"}));
        // stat prints one line per argument, the folder first and then its four files, which makes
        // five. Without trimmed() the final newline would add a sixth, empty entry.
        const QStringList lines = modes.trimmed().split('\n');
        QCOMPARE(lines.size(), 5);
        QVERIFY2(lines.at(0).startsWith("700 "), qPrintable(modes));
        for (int i = 1; i < 5; ++i)
            QVERIFY2(lines.at(i).startsWith("600 "), qPrintable(modes));

        // The manifest: nine members, plain booleans, hashes that sha256sum confirms.
        QVERIFY(run("python3", {"-m", "json.tool", folder + "/manifest.json"}).startsWith("{"));
        const QJsonObject manifest = QJsonDocument::fromJson(readAll(folder + "/manifest.json")).object();
        // QJsonObject returns its keys sorted, so the expected list is alphabetical whatever the
        // order in the file. Comparing the full list also catches a member that was added.
        QCOMPARE(manifest.keys(), (QStringList{"authenticated_signature", "contract", "created_at", "encrypted", "files",
                                               "professional_ready", "report_contract", "summary_digest",
                                               "waveforms_in_pdf"}));
        QCOMPARE(manifest.value("contract").toString(), QStringLiteral("exam-review-export-1"));
        QCOMPARE(manifest.value("report_contract").toString(), QStringLiteral("graphical-evidence-report-1"));
        for (const char *key : {"encrypted", "authenticated_signature", "professional_ready"})
            QCOMPARE(manifest.value(key), QJsonValue(false));
        // The report renderer's own flag, recorded unchanged.
        bool waveforms = !manifest.value("waveforms_in_pdf").toBool();
        // The variable starts as the opposite of what the manifest says. With true in the manifest
        // it starts as false, and the comparison holds only if the renderer really wrote true into
        // it; a renderer that left the flag alone would fail here.
        KestrilonNext::renderGraphicalEvidencePdf(m_summary, m_analysis, &waveforms);
        QCOMPARE(manifest.value("waveforms_in_pdf"), QJsonValue(waveforms));
        // UTC with exactly three digits of milliseconds and a closing Z, finer than the time in
        // the folder name.
        QVERIFY(QRegularExpression("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z$")
                    .match(manifest.value("created_at").toString())
                    .hasMatch());
        const QJsonObject files = manifest.value("files").toObject();
        // Three, not four: the manifest cannot hold the hash of its own bytes.
        QCOMPARE(files.size(), 3);
        const QString sums = QString::fromUtf8(run("sha256sum", {folder + "/development-summary.html",
                                                                 folder + "/development-summary.json",
                                                                 folder + "/graphical-evidence-review.pdf"}));
        for (const QString &line : sums.trimmed().split('\n')) {
            // sha256sum prints the hash, two spaces and the path. Section 1 runs to the end of the
            // line, so a path that itself holds two spaces stays whole before fileName() cuts it
            // down to the key used in the manifest.
            const QString name = QFileInfo(line.section("  ", 1)).fileName();
            QCOMPARE(files.value(name).toString(), line.section("  ", 0, 0));
        }

        // The digest of the summary object, not of the indented file.
        const QByteArray json = readAll(folder + "/development-summary.json");
        QCOMPARE(json, QJsonDocument(m_summary).toJson(QJsonDocument::Indented));
        QVERIFY(json.endsWith("}\n"));
        // The digest is worked out from the object parsed back out of the file, so anyone who
        // holds just the exported folder can repeat this check.
        QCOMPARE(manifest.value("summary_digest").toString(), jsonDigest(QJsonDocument::fromJson(json).object()));
        // One value covers the JSON object, the other the bytes of the indented file. If they were
        // equal, one would have been stored in place of the other.
        QVERIFY(manifest.value("summary_digest").toString() != files.value("development-summary.json").toString());

        // The HTML is the page of the summary: escaped, self-contained.
        const QByteArray html = readAll(folder + "/development-summary.html");
        QCOMPARE(html, KestrilonNext::renderExamSummaryHtml(m_summary).toUtf8());
        // grep -c prints 0 when no line matches, so the printed count is compared and not the exit
        // status, which is 1 in that case.
        QCOMPARE(QString::fromUtf8(run("grep", {"-c", "<script", folder + "/development-summary.html"})).trimmed(),
                 QStringLiteral("0"));
        // The exam's own data holds this script text. Finding it in escaped form shows that it
        // reached the page as text, which the count of 0 above could not show if the text had
        // merely been dropped.
        QVERIFY(html.contains("&lt;script&gt;alert(1)&lt;/script&gt;"));
        // The policy forbids the page to load anything and allows just its inline styles.
        QVERIFY(html.contains("<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src 'unsafe-inline'\">"));

        // The PDF reads, and no private text reached any file.
        QVERIFY(run("pdfinfo", {folder + "/graphical-evidence-review.pdf"}).contains("Pages:"));
        QVERIFY(readAll(folder + "/graphical-evidence-review.pdf").startsWith("%PDF-"));
        for (const char *name : {"development-summary.html", "development-summary.json", "manifest.json",
                                 "graphical-evidence-review.pdf"})
            QCOMPARE(privateTextCount(folder + '/' + name), QStringLiteral("0"));
        // The check itself finds a private text where there is one.
        QFile probe(m_folders->path("probe.txt"));
        QVERIFY(probe.open(QIODevice::WriteOnly));
        probe.write("seen in Haifa\n");
        probe.close();
        QCOMPARE(privateTextCount(probe.fileName()), QStringLiteral("1"));
        // ... and in a PDF where pdftotext breaks it over two lines.
        const QString probePdf = m_folders->path("probe.pdf");
        {
            // The inner scope destroys the painter and then the writer, which completes the PDF
            // before pdftotext opens it.
            QPdfWriter writer(probePdf);
            QPainter painter(&writer);
            painter.drawText(QPointF(600, 800), QStringLiteral("Van"));
            // Drawn 800 units below the first word, so that the extracted text has a line break in
            // the middle of the private text.
            painter.drawText(QPointF(600, 1600), QStringLiteral("seen at 21:40"));
        }
        // Confirms that the break is really there. If pdftotext joined both parts on one line, the
        // count below would pass without testing the broken case. The extracted text is printed on
        // failure.
        QVERIFY2(run("pdftotext", {probePdf, "-"}).contains("Van\n"), run("pdftotext", {probePdf, "-"}).constData());
        QCOMPARE(privateTextCount(probePdf), QStringLiteral("1"));

        QCOMPARE(sqlite(m_database, ".dump"), dumpBefore);
    }

    // The time in the name is exact to the second, so two exports made right after each other may
    // share it and differ by the UUID alone. The hash of the PDF is left out of the comparison, so
    // this test makes no promise about equal PDF bytes.
    void twoExportsDifferOnlyInTheirNames()
    {
        const QString parent = freshParent("twice");
        const QString first = exportExamSummaryFolder(m_summary, parent, m_analysis);
        const QString second = exportExamSummaryFolder(m_summary, parent, m_analysis);
        QVERIFY(first != second);
        QCOMPARE(entries(parent).size(), 2);
        const QJsonObject a = QJsonDocument::fromJson(readAll(first + "/manifest.json")).object();
        const QJsonObject b = QJsonDocument::fromJson(readAll(second + "/manifest.json")).object();
        QCOMPARE(a.value("summary_digest"), b.value("summary_digest"));
        for (const char *name : {"development-summary.html", "development-summary.json"})
            QCOMPARE(a.value("files").toObject().value(name), b.value("files").toObject().value(name));
    }

    void parentReachedThroughALink()
    {
        const QString real = freshParent("real-parent");
        const QString link = m_folders->path("linked-parent");
        QVERIFY(QFile::link(real, link));
        // A link as the parent is accepted, but the export resolves it and answers with the path
        // in the real folder. A link in place of the staging folder is refused, as
        // stagedFileWrittenNewAndVerified shows.
        const QString folder = exportExamSummaryFolder(m_summary, link, m_analysis);
        QVERIFY2(folder.startsWith(QFileInfo(real).canonicalFilePath() + '/'), qPrintable(folder));
        QCOMPARE(entries(real).size(), 1);
    }

    void badParents_data()
    {
        QTest::addColumn<QString>("parent");
        QTest::addColumn<QString>("message");
        QTest::newRow("empty path") << QString() << parentMessage;
        QTest::newRow("missing folder") << "missing/child" << parentMessage;
        QTest::newRow("a file") << "a-file" << parentMessage;
        QTest::newRow("a file below a folder") << "a-file/below" << parentMessage;
        // /proc exists and is a directory, so it gets past the parent check, but no folder can be
        // made in it. That is why this row expects the message of the staging step.
        QTest::newRow("a folder nothing can be made in") << "/proc" << QStringLiteral("Cannot stage summary export");
    }

    void badParents()
    {
        QFETCH(QString, parent);
        QFETCH(QString, message);
        const QString root = freshParent("bad");
        QFile file(root + "/a-file");
        // The rows share the folder "bad", so the file is there already from the second row on.
        if (!file.exists()) {
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.close();
        }
        const QStringList before = entries(root);
        // "a-file/below" becomes a path under root, while "/proc" and the empty path are passed as
        // they are. An empty path joined to root would name root itself, a valid parent, and the
        // row would test nothing.
        const QString path = parent.isEmpty() || parent.startsWith('/') ? parent : root + '/' + parent;
        QCOMPARE(messageOfAny([&] { exportExamSummaryFolder(m_summary, path, m_analysis); }), message);
        // A refused parent gains no entry and loses none.
        QCOMPARE(entries(root), before);
    }

    // Each row spoils a single key of an otherwise good summary. The text "false" and the number 0
    // are refused like a missing key, so the export has to ask for the boolean false and not for
    // something that converts to it. Undefined stands for taking the key out.
    void refusedSummaries_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QJsonValue>("value");
        QTest::newRow("professional_ready the text false") << "professional_ready" << QJsonValue("false");
        QTest::newRow("professional_ready 0") << "professional_ready" << QJsonValue(0);
        QTest::newRow("professional_ready absent") << "professional_ready" << QJsonValue(QJsonValue::Undefined);
        QTest::newRow("another contract") << "contract" << QJsonValue("exam-review-summary-2");
        QTest::newRow("another opinion status") << "opinion_status" << QJsonValue("assessable");
    }

    void refusedSummaries()
    {
        QFETCH(QString, key);
        QFETCH(QJsonValue, value);
        QJsonObject summary = m_summary;
        if (value.isUndefined())
            summary.remove(key);
        else
            summary.insert(key, value);
        const QString parent = freshParent("refused");
        QCOMPARE(messageOfAny([&] { exportExamSummaryFolder(summary, parent, m_analysis); }), unsupported);
        // entries() lists dot names too, so this also rules out a staging folder left by the
        // refusal.
        QCOMPARE(entries(parent), QStringList());
    }

    // Faults through the new-file layer: one row for each seam of the write, and changes made to
    // a staged file between its write and its readback.
    void faults_data()
    {
        QTest::addColumn<int>("operation");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("message");
        // Operations travel through the table as int, a type that addColumn already knows.
        const int create = int(NewFile::Operation::Create);
        const int write = int(NewFile::Operation::Write);
        const int sync = int(NewFile::Operation::SyncFile);
        // The rows reach the first file, the third and the manifest, which is written last, so
        // that cleanup is tried with no finished file, with some and with almost all of them.
        QTest::newRow("create fails at the first file") << create << "development-summary.html" << "EIO" << writeFailed;
        QTest::newRow("create fails at the third file") << create << "graphical-evidence-review.pdf" << "EIO" << writeFailed;
        QTest::newRow("name already taken at the manifest") << create << "manifest.json" << "EEXIST" << writeFailed;
        QTest::newRow("disk full writing the third file") << write << "graphical-evidence-review.pdf" << "ENOSPC" << writeFailed;
        QTest::newRow("write fails at the manifest") << write << "manifest.json" << "EIO" << writeFailed;
        QTest::newRow("sync fails at the third file") << sync << "graphical-evidence-review.pdf" << "EIO" << writeFailed;
        // The rows from here on use the sync step because the bytes are written by then and the
        // readback is still to come. The fault function changes the disk and returns 0, so the
        // export carries on and has to notice by itself.
        QTest::newRow("staged file altered before its readback") << sync << "development-summary.json" << "alter"
                                                                 << readbackFailed;
        QTest::newRow("staged file replaced before its readback") << sync << "graphical-evidence-review.pdf" << "replace"
                                                                  << readbackFailed;
        QTest::newRow("staged file removed before its readback") << sync << "manifest.json" << "remove" << readbackFailed;
        QTest::newRow("staged file turned into a link") << sync << "development-summary.html" << "link" << readbackFailed;
    }

    void faults()
    {
        QFETCH(int, operation);
        QFETCH(QString, file);
        QFETCH(QString, action);
        QFETCH(QString, message);
        // The row's name goes into the folder name, so what one row leaves behind cannot disturb
        // the next.
        const QString parent = freshParent(QStringLiteral("fault-%1").arg(QTest::currentDataTag()).replace(' ', '-'));
        int hits = 0;
        FaultScope scope([&](NewFile::Operation op, const QByteArray &name) -> int {
            // Steps of other files, and other steps of this file, go on undisturbed.
            if (int(op) != operation || name != file.toUtf8())
                return 0;
            ++hits;
            if (action == "EIO")
                return EIO;
            if (action == "ENOSPC")
                return ENOSPC;
            if (action == "EEXIST")
                return EEXIST;
            // The test does not know the staging name beforehand, so it is looked up here, while
            // the export is under way.
            const QString path = stagingIn(parent) + '/' + file;
            if (action == "alter") {
                // Same size, one byte different.
                QFile staged(path);
                // ReadWrite opens without truncating, so the write below replaces the byte at
                // offset 10 and the size stays as it was. A readback that compared sizes would
                // miss it.
                if (staged.open(QIODevice::ReadWrite)) {
                    staged.seek(10);
                    staged.write("#");
                }
            } else if (action == "replace") {
                // A new file with the same bytes is renamed over the staged one. Comparing the
                // content would find no difference, so the readback has to notice that this is
                // another file.
                QFile other(path + ".other");
                if (other.open(QIODevice::WriteOnly))
                    other.write(readAll(path));
                other.close();
                ::rename(QFile::encodeName(path + ".other").constData(), QFile::encodeName(path).constData());
            } else if (action == "remove") {
                QFile::remove(path);
            } else if (action == "link") {
                // The link leads to the original file, so following it would deliver the right
                // bytes. The export has to refuse the link itself.
                QFile::rename(path, path + ".moved");
                QFile::link(path + ".moved", path);
            }
            return 0;
        });
        QCOMPARE(messageOfAny([&] { exportExamSummaryFolder(m_summary, parent, m_analysis); }), message);
        // Shows that the fault was really reached, and that the export did not try the step a
        // second time.
        QCOMPARE(hits, 1);
        // Nothing of the export is left: no staging folder, no published folder.
        const QStringList left = entries(parent);
        if (action == "replace" || action == "link") {
            // What the test itself put there is not the export's to remove: the staging folder
            // stays with exactly that.
            QCOMPARE(left.size(), 1);
            QVERIFY(left.first().startsWith(".kestrilon-summary-"));
            const QStringList inside = entries(parent + '/' + left.first());
            QVERIFY2(!inside.isEmpty(), qPrintable(inside.join(',')));
            QVERIFY(!inside.contains("development-summary.json") || file != "development-summary.json");
        } else {
            QCOMPARE(left, QStringList());
        }
    }

    void foreignFileKeepsTheStagingFolder()
    {
        const QString parent = freshParent("stranger");
        // When the PDF is about to be created, the HTML and JSON files are already staged. The
        // test adds a file of its own and fails the step, so the cleanup meets two files of the
        // export and one stranger.
        FaultScope scope([&](NewFile::Operation op, const QByteArray &name) -> int {
            if (op == NewFile::Operation::Create && name == "graphical-evidence-review.pdf") {
                QFile stranger(stagingIn(parent) + "/stranger.txt");
                if (stranger.open(QIODevice::WriteOnly))
                    stranger.write("not the export's");
                return EIO;
            }
            return 0;
        });
        QCOMPARE(messageOfAny([&] { exportExamSummaryFolder(m_summary, parent, m_analysis); }), writeFailed);
        const QStringList left = entries(parent);
        QCOMPARE(left.size(), 1);
        // The export's two files are gone and the folder stays because of the stranger. The
        // cleanup must therefore remove what it made itself, not the folder with all its content.
        QCOMPARE(entries(parent + '/' + left.first()), QStringList{"stranger.txt"});
        QCOMPARE(readAll(parent + '/' + left.first() + "/stranger.txt"), QByteArray("not the export's"));
    }

    void publishFailures_data()
    {
        QTest::addColumn<QString>("action");
        QTest::newRow("published name taken") << "take";
        QTest::newRow("rename refused") << "EIO";
        // The folder already carries its published name at this point. The export still reports a
        // failure and has to take the folder back, so the parent is expected to be empty
        // afterwards.
        QTest::newRow("folder sync fails after the rename") << "sync";
        // Another process exchanges the staging name with its own folder right before the rename.
        QTest::newRow("staging folder exchanged") << "exchange";
    }

    void publishFailures()
    {
        QFETCH(QString, action);
        const QString parent = freshParent(QStringLiteral("publish-%1").arg(action));
        // The published name contains a time and a UUID, so the test learns it from the fault
        // function.
        QString taken;
        FaultScope scope([&](NewFile::Operation op, const QByteArray &name) -> int {
            // The staged files have names with another beginning, so just the steps on the
            // published folder get past this line.
            if (!name.startsWith("kestrilon-development-summary-"))
                return 0;
            if (op == NewFile::Operation::Rename && action == "take") {
                // Another export got the same name first: a real collision for the rename.
                taken = QString::fromUtf8(name);
                // The new folder is empty on purpose: a plain rename() may replace an empty
                // directory. The row passes only if the rename refuses a target that exists.
                QDir(parent).mkdir(taken);
                return 0;
            }
            if (op == NewFile::Operation::Rename && action == "EIO")
                return EIO;
            if (op == NewFile::Operation::SyncFolder && action == "sync")
                return EIO;
            if (op == NewFile::Operation::Rename && action == "exchange") {
                const QString staging = stagingIn(parent);
                // Both folders change names in one step. The staging name then leads to a folder
                // with one forged file, and "foreign" holds the four exported files. The function
                // returns 0, so the export goes on to its rename with the wrong folder under the
                // right name.
                QDir(parent).mkdir("foreign");
                QFile planted(parent + "/foreign/development-summary.html");
                if (planted.open(QIODevice::WriteOnly))
                    planted.write("forged");
                planted.close();
                ::renameat2(AT_FDCWD, QFile::encodeName(staging).constData(), AT_FDCWD,
                            QFile::encodeName(parent + "/foreign").constData(), RENAME_EXCHANGE);
            }
            return 0;
        });
        QCOMPARE(messageOfAny([&] { exportExamSummaryFolder(m_summary, parent, m_analysis); }), publishFailed);
        if (action == "take") {
            QCOMPARE(entries(parent), QStringList{taken});
            QCOMPARE(entries(parent + '/' + taken), QStringList());
        } else if (action == "exchange") {
            // Nothing published; their folder keeps the staging name, ours the name they used.
            const QStringList left = entries(parent);
            QCOMPARE(left.size(), 2);
            QVERIFY2(left.filter(QRegularExpression("^kestrilon-development-summary-")).isEmpty(),
                     qPrintable(left.join(',')));
            // The forged file is untouched: the export neither published it nor removed it, though
            // it lay under the export's own staging name.
            QCOMPARE(readAll(stagingIn(parent) + "/development-summary.html"), QByteArray("forged"));
            // All four files are still there, since the export does not go looking for its folder
            // under another name.
            QCOMPARE(entries(parent + "/foreign").size(), 4);
        } else {
            QCOMPARE(entries(parent), QStringList());
        }
    }

    // Two processes export into one parent at once and are killed at random moments, as by a power
    // cut: every folder under a published name is complete and matches its manifest; anything a
    // killed export left behind carries the dot-named staging name.
    void killedExportsLeaveNoPartialFolder()
    {
        const QString work = freshParent("killed");
        // The exports go one level below the input files, so that listing the parent shows nothing
        // but what the exports made.
        const QString parent = work + "/parent";
        QVERIFY(QDir().mkpath(parent));
        QFile summary(work + "/summary.json");
        QVERIFY(summary.open(QIODevice::WriteOnly));
        summary.write(QJsonDocument(m_summary).toJson());
        summary.close();
        QFile analysis(work + "/analysis.json");
        QVERIFY(analysis.open(QIODevice::WriteOnly));
        analysis.write(QJsonDocument(m_analysis).toJson());
        analysis.close();

        // The number of complete folders after the previous round. A round waits until there are
        // more than this.
        int published = 0;
        for (int round = 0; round < 3; ++round) {
            // Both children work in the same parent, so their exports and their sweeps of
            // leftovers overlap. If a check returns early, the destructor of QProcess kills a
            // child that is still running.
            QProcess children[2];
            for (QProcess &child : children) {
                child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
                child.start(QCoreApplication::applicationFilePath(), {"--export-loop", work});
                QVERIFY(child.waitForStarted(-1));
            }
            // Let one more export get published, then cut both off somewhere inside their next one.
            const auto publishedNow = [&] {
                return entries(parent).filter(QRegularExpression("^kestrilon-development-summary-")).size();
            };
            QElapsedTimer waited;
            waited.start();
            // Looks every 10 milliseconds and gives up after 60 seconds. Giving up does not fail
            // the test here; the final count does if nothing was ever published.
            while (publishedNow() <= published && waited.elapsed() < 60000)
                QTest::qWait(10);
            // Waits of 37, 74 and 111 milliseconds, so the rounds cut the exports off at different
            // moments.
            QTest::qWait(37 * (round + 1));
            for (QProcess &child : children) {
                child.kill();
                QVERIFY(child.waitForFinished(-1));
                // A child ended by kill() counts as crashed. NormalExit would mean that it had
                // left its endless loop by itself.
                QCOMPARE(child.exitStatus(), QProcess::CrashExit);
            }
            // Counted anew, because the parent still holds the folders of the earlier rounds and
            // they are checked again.
            published = 0;
            for (const QString &name : entries(parent)) {
                const QString path = parent + '/' + name;
                // A staging folder may remain after a kill and may be incomplete. Whatever else
                // lies in the parent has to be a finished export.
                if (name.startsWith(".kestrilon-summary-"))
                    continue;
                QVERIFY2(publishedName.match(name).hasMatch(), qPrintable(name));
                ++published;
                QCOMPARE(entries(path), (QStringList{"development-summary.html", "development-summary.json",
                                                     "graphical-evidence-review.pdf", "manifest.json"}));
                const QJsonObject manifest = QJsonDocument::fromJson(readAll(path + "/manifest.json")).object();
                const QJsonObject files = manifest.value("files").toObject();
                QCOMPARE(files.size(), 3);
                for (const QString &file : files.keys())
                    QCOMPARE(KestrilonNext::sha256Hex(readAll(path + '/' + file)), files.value(file).toString());
                QCOMPARE(manifest.value("summary_digest").toString(), jsonDigest(m_summary));
            }
        }
        // Without a single published folder the checks in the loop would have looked at nothing.
        QVERIFY(published >= 1);
        // The next export finds what the killed ones left.
        exportExamSummaryFolder(m_summary, parent, m_analysis);
        // One ordinary export clears the staging folders of all the killed ones, however many
        // there are.
        QCOMPARE(entries(parent).filter(QRegularExpression("^\\.kestrilon-summary-")), QStringList());
    }

    void killedExportIsSettledByTheNext_data()
    {
        QTest::addColumn<int>("operation");
        QTest::addColumn<QString>("file"); // empty: any name
        QTest::addColumn<bool>("published");
        const int create = int(NewFile::Operation::Create);
        // The staging folder is made before the first file, so stopping at that file's creation
        // leaves it empty.
        QTest::newRow("killed with the staging folder empty") << create << "development-summary.html" << false;
        QTest::newRow("killed writing the report") << int(NewFile::Operation::Write) << "graphical-evidence-review.pdf"
                                                   << false;
        QTest::newRow("killed syncing the manifest") << int(NewFile::Operation::SyncFile) << "manifest.json" << false;
        // The rename and the sync of the parent are reported under the published name, which
        // cannot be known in advance, so these rows accept any name.
        QTest::newRow("killed before the folder is published") << int(NewFile::Operation::Rename) << "" << false;
        // The one row with a published folder: the rename is done, so the export is complete under
        // its final name although the process did not live to finish.
        QTest::newRow("killed after publishing, before the parent sync") << int(NewFile::Operation::SyncFolder) << ""
                                                                         << true;
    }

    // An export killed at each step leaves either nothing or its hidden staging folder, which holds
    // the examinee's summary in plain text; the next export into the same parent removes it.
    void killedExportIsSettledByTheNext()
    {
        QFETCH(int, operation);
        QFETCH(QString, file);
        QFETCH(bool, published);
        const QString work = freshParent(QStringLiteral("killed-step-%1").arg(QTest::currentDataTag()).replace(' ', '-'));
        const QString parent = work + "/parent";
        QVERIFY(QDir().mkpath(parent));
        QFile summary(work + "/summary.json");
        QVERIFY(summary.open(QIODevice::WriteOnly));
        summary.write(QJsonDocument(m_summary).toJson());
        summary.close();
        QFile analysis(work + "/analysis.json");
        QVERIFY(analysis.open(QIODevice::WriteOnly));
        analysis.write(QJsonDocument(m_analysis).toJson());
        analysis.close();

        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // The operation crosses as a decimal number. Parent and child are the same program, so the
        // number means the same on both sides.
        child.start(QCoreApplication::applicationFilePath(),
                    {"--export-stop", work, QString::number(operation), file.isEmpty() ? QStringLiteral("*") : file});
        QVERIFY(child.waitForStarted(-1));
        // The child writes "ready" once it stands at the chosen step, so the kill hits a known
        // point instead of a random one. If the step is never reached, the child exits and this
        // wait fails rather than hanging. Just the error channel is forwarded, so standard output
        // can still be read here.
        QVERIFY(child.waitForReadyRead(-1));
        QCOMPARE(child.readAllStandardOutput(), QByteArray("ready\n"));
        child.kill();
        QVERIFY(child.waitForFinished(-1));
        const QStringList killed = entries(parent);
        // Stopped before the rename, there is one staging folder and no published one; stopped
        // after it, the other way round.
        QCOMPARE(killed.filter(QRegularExpression("^\\.kestrilon-summary-")).size(), published ? 0 : 1);
        QCOMPARE(killed.filter(publishedName).size(), published ? 1 : 0);

        const QString next = exportExamSummaryFolder(m_summary, parent, m_analysis);
        const QStringList after = entries(parent);
        // The next export adds one folder of its own, which makes 2 after a published export and 1
        // otherwise. The equal total below shows that the staging folder is gone and that a
        // published folder is not swept away with it.
        QCOMPARE(after.filter(publishedName).size(), published ? 2 : 1);
        QCOMPARE(after.size(), published ? 2 : 1);
        QVERIFY(after.contains(QFileInfo(next).fileName()));
    }

    // Another export's sweep of killed stagings meets this export's new staging folder before it
    // is locked and removes it, empty: the export makes another and is published; nothing stays.
    void sweptStagingIsMadeAgain()
    {
        const QString parent = freshParent("swept");
        int swept = 0;
        setStagingMadeForTesting([&](const QString &staging) {
            // The sweep runs for the first staging folder alone. If it ran for each new one, the
            // export would lose every folder it makes.
            if (swept++ == 0) {
                // \z matches at the very end, whereas $ would also accept a name that ends in a
                // newline.
                static const QRegularExpression killedStaging(QStringLiteral("^\\.kestrilon-summary-[A-Za-z0-9]{6}\\z"));
                // A failing check in here leaves the lambda and not the test, but Qt Test still
                // records the failure.
                QCOMPARE(LeftoverFile::settleCopyFoldersIn(parent, killedStaging), 1);
                QVERIFY(!QFileInfo::exists(staging));
            }
        });
        QString published;
        const QString message = messageOfAny([&] { published = exportExamSummaryFolder(m_summary, parent, m_analysis); });
        // Cleared before the first check that could return early, because the lambda refers to
        // locals of this test. messageOfAny catches the export's exceptions, so this line is
        // reached after a failed export too.
        setStagingMadeForTesting({});
        QCOMPARE(message, QStringLiteral("<no error>"));
        // Two calls: the folder that was swept and the one made in its place.
        QCOMPARE(swept, 2);
        QCOMPARE(entries(parent), QStringList{QFileInfo(published).fileName()});
        QCOMPARE(entries(published), (QStringList{"development-summary.html", "development-summary.json",
                                                  "graphical-evidence-review.pdf", "manifest.json"}));
    }

    void stagedFileWrittenNewAndVerified()
    {
        const QString folder = freshParent("staged");
        // The length is given because the data starts with a zero byte, at which a plain string
        // would end. Two bytes and the seven letters make 9.
        writeStagedExportFile(folder, "one.bin", QByteArray("\x00\x01payload", 9));
        QCOMPARE(readAll(folder + "/one.bin"), QByteArray("\x00\x01payload", 9));
        struct stat info;
        QCOMPARE(::stat(QFile::encodeName(folder + "/one.bin").constData(), &info), 0);
        // The mask keeps the set-user, set-group and sticky bits as well, so none of them may be
        // set either.
        QCOMPARE(int(info.st_mode & 07777), 0600);
        // Never over an existing name, and never through a link to a folder.
        QCOMPARE(messageOfAny([&] { writeStagedExportFile(folder, "one.bin", "other"); }), writeFailed);
        QCOMPARE(readAll(folder + "/one.bin"), QByteArray("\x00\x01payload", 9));
        const QString elsewhere = freshParent("elsewhere");
        QVERIFY(QFile::link(elsewhere, folder + "/via-link"));
        QCOMPARE(messageOfAny([&] { writeStagedExportFile(folder + "/via-link", "two.bin", "x"); }), writeFailed);
        QCOMPARE(entries(elsewhere), QStringList());
        // No content is a valid input: the file is made with size 0 and passes its readback.
        writeStagedExportFile(folder, "empty.bin", QByteArray());
        QCOMPARE(QFileInfo(folder + "/empty.bin").size(), 0);
    }
};

// Written by hand in place of QTEST_MAIN because the program also serves as the child of the kill
// tests. The child modes are recognised by the number of arguments and the first one; anything
// else goes on to Qt Test.
int main(int argc, char **argv)
{
    // The child of killedExportsLeaveNoPartialFolder: exports the stored summary again and again
    // until it is killed.
    if (argc == 3 && QByteArray(argv[1]) == "--export-loop") {
        // Set before the application object is made, which reads it to choose its platform plugin.
        // The child then needs no display.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        QGuiApplication app(argc, argv);
        const QString work = QString::fromLocal8Bit(argv[2]);
        const QJsonObject summary = QJsonDocument::fromJson(readAll(work + "/summary.json")).object();
        const QJsonObject analysis = QJsonDocument::fromJson(readAll(work + "/analysis.json")).object();
        // There is no way out but the kill or an exception from the export, which nothing catches
        // here.
        for (;;)
            exportExamSummaryFolder(summary, work + "/parent", analysis);
    }
    // The child of killedExportIsSettledByTheNext: one export, stopped at the given step (a NewFile
    // operation on the given file name, or on any with "*") until it is killed.
    if (argc == 5 && QByteArray(argv[1]) == "--export-stop") {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        QGuiApplication app(argc, argv);
        const QString work = QString::fromLocal8Bit(argv[2]);
        const int operation = QByteArray(argv[3]).toInt();
        const QByteArray file(argv[4]);
        // Installed before the export starts, so that even its first file can be the stopping
        // point.
        NewFile::setFaultForTesting([operation, file](NewFile::Operation op, const QByteArray &name) {
            if (int(op) == operation && (file == "*" || name == file)) {
                std::fputs("ready\n", stdout);
                // Standard output is a pipe here and therefore buffered. Without the flush the
                // line would stay in the child while the test waits for it.
                std::fflush(stdout);
                // pause() returns after a handled signal, hence the loop. The export stands still
                // with its files as they are at this step.
                for (;;)
                    ::pause();
            }
            return 0;
        });
        const QJsonObject summary = QJsonDocument::fromJson(readAll(work + "/summary.json")).object();
        const QJsonObject analysis = QJsonDocument::fromJson(readAll(work + "/analysis.json")).object();
        exportExamSummaryFolder(summary, work + "/parent", analysis);
        // Reached only if the chosen step never came up. No "ready" was written then, so the
        // waiting test fails.
        return 3;
    }
    QGuiApplication app(argc, argv);
    // Fixes the resolution at 96 dpi, as QTEST_MAIN does, so that font sizes do not depend on the
    // screen.
    app.setAttribute(Qt::AA_Use96Dpi, true);
    tst_ExamSummaryExport test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_ExamSummaryExport.moc"
