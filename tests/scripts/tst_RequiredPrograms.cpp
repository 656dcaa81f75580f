/*
 * Checks scripts/packages.list from two sides: the programs it names must be present on this
 * machine, and the program names found in the sources under tests and bench must be in the list.
 * The second check starts nothing: it searches the source text with one regular expression, so a
 * name put together at run time is not seen. The list is parsed in initTestCase, for the source
 * search, and again in the data function, for one row per program.
 */
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QtTest>

// The suite starts programs of its own (sqlite3, sha256sum, curl, ffprobe…). A fresh machine has
// only what scripts/deps installs, so a program missing from its list shows here as one clear
// failure instead of a dozen confusing ones.
class tst_RequiredPrograms : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void listedProgramIsInstalled_data();
    void listedProgramIsInstalled();
    void everyStartedProgramIsListed();

private:
    QMap<QString, QString> m_programs; // program -> package
};

namespace {

const QString listPath = QStringLiteral(KESTRILON_SOURCE_DIR "/scripts/packages.list");

// The first field of a line is the package, the others are its programs: "pkg a b # note" gives a
// -> pkg and b -> pkg. A line with a package alone adds nothing, and a program named twice keeps
// the later package. *error is written only when the file cannot be opened, so pass an empty
// string.
QMap<QString, QString> readPackageList(const QString &path, QString *error)
{
    QMap<QString, QString> programs;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        *error = QStringLiteral("cannot read %1").arg(path);
        return programs;
    }
    const QRegularExpression blanks(QStringLiteral("\\s+"));
    while (!file.atEnd()) {
        QString line = QString::fromUtf8(file.readLine());
        // Without a '#', indexOf() gives -1 and the whole line is kept.
        line = line.left(line.indexOf(QLatin1Char('#')) < 0 ? line.size() : line.indexOf(QLatin1Char('#')));
        const QStringList fields = line.split(blanks, Qt::SkipEmptyParts);
        for (int i = 1; i < fields.size(); ++i)
            programs.insert(fields.at(i), fields.first());
    }
    return programs;
}

// An interpreter that cannot be started makes waitForFinished() return false, so it counts as a
// failed import. The absolute path keeps another python3 on PATH from answering.
bool pythonImports(const QString &module)
{
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QStringLiteral("import ") + module});
    return python.waitForFinished(-1) && python.exitStatus() == QProcess::NormalExit && python.exitCode() == 0;
}

// Where the sources start a program by name: a process start, a lookup on PATH, the tests'
// run helpers, or an absolute path under /bin or /usr/bin.
const QRegularExpression &startPattern()
{
    // Group 1 is a bare name as the first argument of one of the calls:
    // start(QStringLiteral("curl"), ...) captures curl. Group 2 is a literal that consists of an
    // absolute path, such as "/bin/sh", wherever it stands. The lookbehinds reject a quote that
    // follows a letter, digit, underscore or closing parenthesis, directly or after one space.
    static const QRegularExpression pattern(QStringLiteral(
        "\\b(?:start|setProgram|findExecutable|startDetached|execute|run)\\(\\s*(?:QStringLiteral\\(|QString\\(|QLatin1String\\()?"
        "\"([a-z0-9][a-z0-9._+-]*)\"\\)?\\s*[,)]"
        "|(?<![A-Za-z0-9_)] )(?<![A-Za-z0-9_)])\"((?:/usr)?/bin/[A-Za-z0-9._+-]+)\""));
    return pattern;
}

} // namespace

void tst_RequiredPrograms::initTestCase()
{
    QString error;
    m_programs = readPackageList(listPath, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QVERIFY2(!m_programs.isEmpty(), "scripts/packages.list names no program");
}

void tst_RequiredPrograms::listedProgramIsInstalled_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("package");
    QString error;
    const auto programs = readPackageList(listPath, &error);
    for (auto it = programs.cbegin(); it != programs.cend(); ++it)
        QTest::newRow(qPrintable(it.key())) << it.key() << it.value();
}

void tst_RequiredPrograms::listedProgramIsInstalled()
{
    QFETCH(QString, program);
    QFETCH(QString, package);
    bool found = false;
    // "python3:" has 8 characters, so "python3:json" tests the module json. An entry with a
    // leading slash must be executable at exactly that path; other names are looked up on PATH.
    if (program.startsWith(QLatin1String("python3:")))
        found = pythonImports(program.mid(8));
    else if (program.startsWith(QLatin1Char('/')))
        found = QFileInfo(program).isExecutable();
    else
        found = !QStandardPaths::findExecutable(program).isEmpty();
    QVERIFY2(found, qPrintable(QStringLiteral("%1 is missing: scripts/deps installs it with the package %2")
                                   .arg(program, package)));
}

void tst_RequiredPrograms::everyStartedProgramIsListed()
{
    QStringList unlisted;
    int filesRead = 0;
    for (const QString &folder : {QStringLiteral("tests"), QStringLiteral("bench")}) {
        QDirIterator it(QStringLiteral(KESTRILON_SOURCE_DIR "/") + folder, {QStringLiteral("*.cpp"), QStringLiteral("*.h")},
                        QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            // This source holds the pattern itself and a python3 path of its own, which the search
            // would pick up.
            if (path.endsWith(QLatin1String("/tst_RequiredPrograms.cpp")))
                continue;
            QFile file(path);
            QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(path));
            ++filesRead;
            const QString text = QString::fromUtf8(file.readAll());
            auto matches = startPattern().globalMatch(text);
            while (matches.hasNext()) {
                const auto match = matches.next();
                const QString program = match.captured(1).isEmpty() ? match.captured(2) : match.captured(1);
                // The lookup is by exact text: "sh" and "/bin/sh" are separate entries in the
                // list.
                if (!m_programs.contains(program)) {
                    const QString where = QStringLiteral("%1 (started in %2)")
                                              .arg(program, QDir(QStringLiteral(KESTRILON_SOURCE_DIR)).relativeFilePath(path));
                    // Repeated starts in one file are reported once, but each file is named. The
                    // misses are gathered so that a single run shows them all.
                    if (!unlisted.contains(where))
                        unlisted << where;
                }
            }
        }
    }
    // A wrong source folder gives the iterator nothing to read, and the check below would then
    // pass without having looked at anything.
    QVERIFY2(filesRead > 0, "no test source was read");
    QVERIFY2(unlisted.isEmpty(), qPrintable(QStringLiteral("not named in scripts/packages.list: ") + unlisted.join(QStringLiteral(", "))));
}

QTEST_GUILESS_MAIN(tst_RequiredPrograms)
#include "tst_RequiredPrograms.moc"
