// The administration exports' CSV writer: field quoting read back by Python's csv module, and a
// file that is either the old one or the complete new one, created 0600.
#include "workflow/admin/CsvExport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <thread>

namespace {

// A file that cannot be opened gives "<missing>", so a comparison tells it apart from an empty
// file.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// The fields of each line as Python's csv reader returns them, one JSON list per line.
QString pythonCsvCsvExport(const QString &path)
{
    QProcess p;
    // newline='' hands the csv module the line ends as they stand in the file; otherwise Python
    // would turn a carriage return inside a quoted field into a line feed before the parser saw
    // it.
    p.start(QStringLiteral("python3"),
            {QStringLiteral("-c"), QStringLiteral("import csv,sys,json;print(json.dumps(list(csv.reader(open(sys.argv[1], "
                                                  "newline='', encoding='utf-8')))))"),
             path});
    // waitForFinished(-1) has no time limit and returns false when the program could not start, so
    // a missing python3 ends in the marker text and a failed comparison.
    if (!p.waitForFinished(-1) || p.exitCode() != 0)
        return QStringLiteral("<python failed>");
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

QString statMode(const QString &path)
{
    QProcess p;
    // %a prints the permission bits in octal, so a file that its owner alone can read and write
    // gives 600.
    p.start(QStringLiteral("stat"), {QStringLiteral("-c"), QStringLiteral("%a"), path});
    p.waitForFinished(-1);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

}

class tst_CsvExport : public QObject
{
    Q_OBJECT

private slots:
    // Runs after each test row, even a failed one. The hook set by failedWriteKeepsTheOldFile
    // holds a reference to a local of that test, so it must be gone before another write.
    void cleanup() { setCsvWriteFaultForTesting(nullptr); }

    // Each row gives one text and its two written forms: csvQuotedField puts quotes round any
    // text, csvBareField just where a comma, a quote, a line feed or a carriage return needs them.
    // Inner quotes are doubled in both.
    void fields_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("quoted");
        QTest::addColumn<QString>("bare");
        QTest::newRow("plain") << "Findings" << "\"Findings\"" << "Findings";
        QTest::newRow("empty") << "" << "\"\"" << "";
        QTest::newRow("comma") << "Smith, Anna" << "\"Smith, Anna\"" << "\"Smith, Anna\"";
        QTest::newRow("quotes") << "Theft, \"night\" shift" << "\"Theft, \"\"night\"\" shift\""
                                << "\"Theft, \"\"night\"\" shift\"";
        QTest::newRow("lone quote") << "6\" cable" << "\"6\"\" cable\"" << "\"6\"\" cable\"";
        QTest::newRow("line feed") << "a\nb" << "\"a\nb\"" << "\"a\nb\"";
        QTest::newRow("carriage return") << "a\rb" << "\"a\rb\"" << "\"a\rb\"";
        QTest::newRow("spaces and semicolon stay bare") << " a; b " << "\" a; b \"" << " a; b ";
        QTest::newRow("Hebrew") << "בודק" << "\"בודק\"" << "בודק";
    }

    void fields()
    {
        QFETCH(QString, text);
        QFETCH(QString, quoted);
        QFETCH(QString, bare);
        QCOMPARE(csvQuotedField(text), quoted);
        QCOMPARE(csvBareField(text), bare);
    }

    // What a reader gets back is exactly the text, whichever form wrote it.
    void pythonReadsTheFieldsBack()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("fields.csv"));
        const QStringList values{QStringLiteral("Theft, \"night\" shift"), QStringLiteral("line\nfeed"),
                                 QStringLiteral("cr\rhere"), QStringLiteral("\""), QStringLiteral("plain")};
        QStringList quoted;
        QStringList bare;
        for (const QString &value : values) {
            quoted << csvQuotedField(value);
            bare << csvBareField(value);
        }
        // Line one holds the quoted forms and line two the bare ones, so the reader must return
        // the same list twice.
        QVERIFY(writeCsvFile(path, (quoted.join(',') + '\n' + bare.join(',') + '\n').toUtf8()));
        const QString expectedLine =
            QStringLiteral("[\"Theft, \\\"night\\\" shift\", \"line\\nfeed\", \"cr\\rhere\", \"\\\"\", \"plain\"]");
        QCOMPARE(pythonCsvCsvExport(path), QStringLiteral("[") + expectedLine + QStringLiteral(", ") + expectedLine
                                      + QStringLiteral("]"));
    }

    void newFileIsPrivateAndComplete()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("out.csv"));
        // 11 + 200000 + 1 = 200012 bytes, more than three of the 65536-byte chunks that the
        // failure rows below count in.
        const QByteArray content = QByteArray("Case,Title\n") + QByteArray(200000, 'x') + '\n';
        QVERIFY(writeCsvFile(path, content));
        QCOMPARE(readAll(path), content);
        QCOMPARE(statMode(path), QStringLiteral("600"));
        // Hidden files are listed too, so a left-over temporary file with a leading dot would
        // show.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("out.csv")});
    }

    // An existing export readable by others is replaced by a private one.
    void replacingAnOpenFileMakesItPrivate()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("old.csv"));
        {
            // The inner scope closes the file, which flushes it, before writeCsvFile replaces it.
            QFile old(path);
            QVERIFY(old.open(QIODevice::WriteOnly));
            // Longer than the new text, so writing over it without cutting the rest would leave a
            // tail.
            old.write("old,content,that,is,longer,than,the,new,one\n");
            old.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);
        }
        QVERIFY(writeCsvFile(path, "new\n"));
        QCOMPARE(readAll(path), QByteArray("new\n"));
        QCOMPARE(statMode(path), QStringLiteral("600"));
    }

    // A write that fails part-way (a full disk) leaves the old file whole and no temporary file.
    void failedWriteKeepsTheOldFile_data()
    {
        QTest::addColumn<qint64>("failAt");
        QTest::newRow("before the first byte") << qint64(0);
        QTest::newRow("after the first chunk") << qint64(65536);
        QTest::newRow("after two chunks") << qint64(131072);
    }

    void failedWriteKeepsTheOldFile()
    {
        QFETCH(qint64, failAt);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("queue.csv"));
        const QByteArray old("Case,Title\n\"C-1\",\"Old\"\n");
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(old);
        }
        // -1 tells a hook that was not called from one called with 0 bytes written.
        qint64 seen = -1;
        // Returning false makes the write fail. With failAt 65536 a call at 0 passes and the call
        // at 65536 is refused; seen must then equal failAt, so the write stopped at that chunk's
        // edge and asked no further.
        setCsvWriteFaultForTesting([failAt, &seen](qint64 written) {
            seen = written;
            return written < failAt;
        });
        QVERIFY(!writeCsvFile(path, QByteArray(300000, 'y')));
        QCOMPARE(seen, failAt);
        QCOMPARE(readAll(path), old);
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("queue.csv")});
    }

    // Two exports racing on one name: the file is always one of them whole, never a mixture.
    void racingExportsLeaveOneWholeFile()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("race.csv"));
        // 240000 and 360000 bytes with no line in common, so a mixed file would match neither.
        const QByteArray first = QByteArray("first\n").repeated(40000);
        const QByteArray second = QByteArray("second-line\n").repeated(30000);
        for (int round = 0; round < 20; ++round) {
            bool okFirst = false;
            bool okSecond = false;
            // Each thread writes its own flag, and both are joined before the flags are read, so
            // the flags need no lock.
            std::thread a([&] { okFirst = writeCsvFile(path, first); });
            std::thread b([&] { okSecond = writeCsvFile(path, second); });
            a.join();
            b.join();
            QVERIFY(okFirst);
            QVERIFY(okSecond);
            const QByteArray now = readAll(path);
            QVERIFY(now == first || now == second);
        }
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("race.csv")});
    }

    void unwritablePlaces_data()
    {
        QTest::addColumn<QString>("relative");
        QTest::newRow("missing folder") << "no/such/folder/out.csv";
        QTest::newRow("a folder as the target") << "folder";
        QTest::newRow("empty") << "";
    }

    void unwritablePlaces()
    {
        QFETCH(QString, relative);
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("folder")));
        // The empty row must reach writeCsvFile as an empty path; dir.filePath would put the
        // temporary folder in front of it.
        const QString path = relative.isEmpty() ? QString() : dir.filePath(relative);
        QVERIFY(!writeCsvFile(path, "a,b\n"));
        QVERIFY(QFileInfo(dir.filePath(QStringLiteral("folder"))).isDir());
        // Lists files alone, so the folder made above does not count and the expected list is
        // empty.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
    }
};

QTEST_GUILESS_MAIN(tst_CsvExport)
#include "tst_CsvExport.moc"
