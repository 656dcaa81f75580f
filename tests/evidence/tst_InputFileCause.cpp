#include "evidence/InputFileCause.h"

#include "platform/UserSeal.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

// The command-line readers refuse with a format's catch-all message ("Unsupported/oversized …");
// the cause they add names what the file turned out to be, and the tools print it.
class tst_InputFileCause : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void namesWhatWasFound_data();
    void namesWhatWasFound();
    void keyOfAnotherDataFolder();
    void toolsNameTheCause_data();
    void toolsNameTheCause();

private:
    QTemporaryDir m_root;
};

namespace {

const QByteArray causeMagic("HEADER-1\n");

bool writeInputFileCause(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

QByteArray runInputFileCauseTool(const QString &program, const QString &argument, int *code)
{
    QProcess tool;
    tool.start(program, {argument});
    if (!tool.waitForFinished(-1) || tool.exitStatus() != QProcess::NormalExit) {
        *code = -1;
        return QByteArray();
    }
    *code = tool.exitCode();
    return tool.readAllStandardError();
}

} // namespace

void tst_InputFileCause::initTestCase()
{
    QVERIFY(m_root.isValid());
    qputenv("KESTRILON_DATA_DIR", QFile::encodeName(m_root.filePath(QStringLiteral("data"))));
    qputenv("KESTRILON_KEY_DIR", QFile::encodeName(m_root.filePath(QStringLiteral("keys"))));
    QVERIFY(QDir().mkpath(m_root.filePath(QStringLiteral("data"))));
    QVERIFY(writeInputFileCause(m_root.filePath(QStringLiteral("good")), causeMagic + "rest"));
    QVERIFY(writeInputFileCause(m_root.filePath(QStringLiteral("junk")), "junk that is long enough"));
    QVERIFY(writeInputFileCause(m_root.filePath(QStringLiteral("short")), "HEAD"));
    QVERIFY(writeInputFileCause(m_root.filePath(QStringLiteral("large")), causeMagic + QByteArray(100, 'x')));
    QVERIFY(QFile::link(m_root.filePath(QStringLiteral("good")), m_root.filePath(QStringLiteral("link"))));
    QVERIFY(QDir().mkpath(m_root.filePath(QStringLiteral("folder"))));
}

void tst_InputFileCause::namesWhatWasFound_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("cause");
    QTest::newRow("a file of its kind") << "good" << "";
    QTest::newRow("missing") << "none" << "%1: no such file";
    QTest::newRow("junk") << "junk" << "%1 is not sealed JSON: it does not begin with the header of one";
    QTest::newRow("shorter than the header") << "short" << "%1 is not sealed JSON: it does not begin with the header of one";
    QTest::newRow("oversized") << "large" << "%1 holds 109 bytes, more than the 64 that sealed JSON may hold";
    QTest::newRow("a link") << "link" << "%1 is a symbolic link; name the file itself";
    QTest::newRow("a folder") << "folder" << "%1 is not a regular file";
}

void tst_InputFileCause::namesWhatWasFound()
{
    QFETCH(QString, name);
    QFETCH(QString, cause);
    const QString path = m_root.filePath(name);
    const qint64 limit = name == QLatin1String("large") ? 64 : 4096;
    QCOMPARE(InputFileCause::describe(path, limit, causeMagic, QStringLiteral("sealed JSON")),
             cause.isEmpty() ? QString() : cause.arg(path));
}

void tst_InputFileCause::keyOfAnotherDataFolder()
{
    const QString key = m_root.filePath(QStringLiteral("keys/user-seal.key"));
    QCOMPARE(InputFileCause::userKeyCause(),
             QStringLiteral("there is no user key at %1: the file was sealed with another data folder's key").arg(key));
    QVERIFY(UserSeal::seal("makes the key").has_value());
    QCOMPARE(InputFileCause::userKeyCause(),
             QStringLiteral("the user key at %1 does not open it: it was sealed with another data folder's key, or damaged")
                 .arg(key));
}

void tst_InputFileCause::toolsNameTheCause_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("stderrText");
    const QString sidecar = QStringLiteral(KESTRILON_BINARY_DIR "/bin/kestrilon-sidecar-json");
    const QString recovery = QStringLiteral(KESTRILON_BINARY_DIR "/bin/kestrilon-recovery-json");
    QTest::newRow("side file missing") << sidecar << "none.json" << "%1: no such file";
    QTest::newRow("side file of junk") << sidecar << "junk"
                                       << "Unsupported/oversized device diagnostic archive: %1 is not sealed JSON: it "
                                          "does not begin with the header of one";
    QTest::newRow("side file sealed elsewhere") << sidecar << "foreign"
                                                << "the user key at %2 does not open it: it was sealed with another data "
                                                   "folder's key, or damaged";
    QTest::newRow("bundle missing") << recovery << "none.ksnbundle" << "%1: no such file";
    QTest::newRow("bundle of junk") << recovery << "junk.ksnbundle"
                                    << "Invalid/oversized protected bundle: %1 is not a protected session bundle: it "
                                       "does not begin with the header of one";
}

void tst_InputFileCause::toolsNameTheCause()
{
    QFETCH(QString, program);
    QFETCH(QString, name);
    QFETCH(QString, stderrText);
    const QString path = m_root.filePath(name);
    QVERIFY(UserSeal::seal("makes the key").has_value());
    if (name.startsWith(QLatin1String("junk.")))
        QVERIFY(writeInputFileCause(path, QByteArray(64, 'j')));
    if (name == QLatin1String("foreign")) {
        // Sealed under another data folder's key.
        const QByteArray here = qgetenv("KESTRILON_KEY_DIR");
        qputenv("KESTRILON_KEY_DIR", QFile::encodeName(m_root.filePath(QStringLiteral("other-keys"))));
        const auto sealed = UserSeal::seal("{}");
        qputenv("KESTRILON_KEY_DIR", here);
        QVERIFY(sealed.has_value());
        QVERIFY(writeInputFileCause(path, QByteArrayLiteral("KSNEXT-DEVICE-1\n") + *sealed));
    }
    int code = 0;
    const QString shown = QString::fromLocal8Bit(runInputFileCauseTool(program, path, &code));
    QCOMPARE(code, 1);
    QString expected = stderrText;
    expected.replace(QStringLiteral("%1"), path).replace(QStringLiteral("%2"), m_root.filePath(QStringLiteral("keys/user-seal.key")));
    QVERIFY2(shown.contains(expected), qPrintable(shown));
}

QTEST_GUILESS_MAIN(tst_InputFileCause)
#include "tst_InputFileCause.moc"
