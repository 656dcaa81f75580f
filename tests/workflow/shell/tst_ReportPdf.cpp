/*
 * Exercises writePdfFile by exporting small HTML documents into a temporary folder and inspecting
 * what lands on disk. Successful exports are checked for the PDF header, owner-only mode and an
 * uncluttered folder, and one of them is also read back with the external tools pdfinfo and
 * pdftotext, which must be installed. Refused exports are checked by comparing folder listings and
 * file digests taken before and after the call.
 */
#include "workflow/shell/ReportPdf.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QtTest>

#include <sys/stat.h>

namespace {

// Failure comes back as text starting with "<failed:", so a caller's contains() check fails and
// QVERIFY2 prints the tool's own error output.
QString run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(-1) || process.exitCode() != 0)
        return QStringLiteral("<failed: %1>").arg(QString::fromUtf8(process.readAllStandardError()));
    return QString::fromUtf8(process.readAllStandardOutput());
}

// An unreadable file gives an empty array, which cannot equal the 64-digit digest of a file that
// was readable before, so a vanished file shows up as a mismatch.
QByteArray sha256(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex();
}

QStringList entries(const QString &folder)
{
    // Hidden and System bring in dot files and broken links, so a leftover temporary with such a
    // name is still seen. Without NoDotAndDotDot an empty folder would never list as empty.
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
}

// The heading and the question are searched for in the extracted PDF text, so a change of wording
// here must be made there too.
QString reportHtml()
{
    return QStringLiteral("<h1>Report 17 heading</h1><p>Examinee Dana Levi. Issue: cash box removal.</p>"
                          "<table border=1><tr><td>Question</td><td>Answer</td></tr>"
                          "<tr><td>Did you take the cash box?</td><td>No</td></tr></table>");
}

}

class tst_ReportPdf : public QObject
{
    Q_OBJECT

private slots:
    void publishesACompleteA4Pdf()
    {
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("Kestrilon_Report_17_v3.pdf"));
        QTextDocument document;
        document.setHtml(reportHtml());
        QVERIFY(writePdfFile(document, target));

        QFile file(target);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.read(5), QByteArray("%PDF-"));
        QVERIFY(file.size() >= 100);
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(target).constData(), &st), 0);
        // The mask drops the file type bits and keeps the permission and special bits: a regular
        // file's 0100600 becomes 0600.
        QCOMPARE(st.st_mode & 07777, mode_t(0600));
        // Only the published file is left: no temporary outlives the call.
        QCOMPARE(entries(dir.path()), QStringList{QStringLiteral("Kestrilon_Report_17_v3.pdf")});

        const QString info = run(QStringLiteral("pdfinfo"), {target});
        QVERIFY2(info.contains(QLatin1String("(A4)")), qPrintable(info));
        // The "-" argument makes pdftotext write to standard output, where run() collects it.
        const QString text = run(QStringLiteral("pdftotext"), {target, QStringLiteral("-")});
        QVERIFY2(text.contains(QLatin1String("Report 17 heading")), qPrintable(text));
        QVERIFY2(text.contains(QLatin1String("Did you take the cash box?")), qPrintable(text));
    }

    // An existing file, even a readable one, ends up as the new PDF with mode 0600.
    void replacesAnExistingFileOnlyWithTheNewPdf()
    {
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("report.pdf"));
        {
            QFile old(target);
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write("old contents");
            // This gives the old file mode 0604, so an export that wrote into it and kept its mode
            // would fail the 0600 check below. The enclosing block closes the file before the
            // export starts.
            old.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);
        }
        QTextDocument document;
        document.setHtml(reportHtml());
        QVERIFY(writePdfFile(document, target));
        QFile file(target);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.read(5), QByteArray("%PDF-"));
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(target).constData(), &st), 0);
        QCOMPARE(st.st_mode & 07777, mode_t(0600));
        QCOMPARE(entries(dir.path()), QStringList{QStringLiteral("report.pdf")});
    }

    void refusesWithoutWriting_data()
    {
        QTest::addColumn<QString>("html");
        QTest::addColumn<QString>("name");
        QTest::newRow("empty document") << QString() << "report.pdf";
        QTest::newRow("empty target") << reportHtml() << "";
        QTest::newRow("folder that does not exist") << reportHtml() << "missing/report.pdf";
        // The temporary renders fine; publishing onto a folder fails.
        QTest::newRow("target is a folder") << reportHtml() << "existing-folder";
    }

    void refusesWithoutWriting()
    {
        QFETCH(QString, html);
        QFETCH(QString, name);
        QTemporaryDir dir;
        // The folder is made for all rows, not just the one that targets it, so it belongs to the
        // listing taken below.
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("existing-folder")));
        const QString sentinel = dir.filePath(QStringLiteral("sentinel.pdf"));
        {
            QFile file(sentinel);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("previous export");
        }
        const QByteArray before = sha256(sentinel);
        const QStringList listed = entries(dir.path());
        QTextDocument document;
        if (!html.isEmpty())
            document.setHtml(html);
        // An empty name is passed on as an empty path. Joined to the folder it would name the
        // temporary folder itself and test a different case.
        QVERIFY(!writePdfFile(document, name.isEmpty() ? QString() : dir.filePath(name)));
        QCOMPARE(entries(dir.path()), listed);
        // The listing above does not look inside subfolders, so a file dropped into the target
        // folder needs its own check.
        QVERIFY(entries(dir.filePath(QStringLiteral("existing-folder"))).isEmpty());
        QCOMPARE(sha256(sentinel), before);
    }

    // A failed export leaves an existing target exactly as it was and no temporary beside it.
    void failedExportKeepsTheTarget()
    {
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("Kestrilon_Report_17_v3.pdf"));
        {
            QTextDocument document;
            document.setHtml(reportHtml());
            QVERIFY(writePdfFile(document, target));
        }
        const QByteArray before = sha256(target);
        // A document with no content makes the export fail while the target path itself is valid
        // and already holds a good PDF.
        QTextDocument empty;
        QVERIFY(!writePdfFile(empty, target));
        QCOMPARE(sha256(target), before);
        QCOMPARE(entries(dir.path()), QStringList{QStringLiteral("Kestrilon_Report_17_v3.pdf")});
    }

    // The source document is copied, not changed, and may go on being used.
    void sourceDocumentIsLeftAlone()
    {
        QTemporaryDir dir;
        QTextDocument document;
        document.setHtml(reportHtml());
        const QString before = document.toHtml();
        QVERIFY(writePdfFile(document, dir.filePath(QStringLiteral("a.pdf"))));
        QCOMPARE(document.toHtml(), before);
        // A second export from the same object shows that the first left it usable, beyond its
        // HTML being equal.
        QVERIFY(writePdfFile(document, dir.filePath(QStringLiteral("b.pdf"))));
    }
};

// Laying out text needs fonts, and those need a QGuiApplication, so the guiless variant would not
// do.
QTEST_MAIN(tst_ReportPdf)
#include "tst_ReportPdf.moc"
