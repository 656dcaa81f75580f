/*
 * Checks how DataLocations derives the data and key folders from environment variables, and that
 * links in those paths are resolved even where the tail doesn't exist yet. A temporary tree with a
 * real folder and a link to it is built once; before each row, the variables and the working
 * folder are pointed into that tree. The table-driven tests then override only the variables they
 * are about and compare with a path below the resolved root.
 */
#include "platform/DataLocations.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

class tst_DataLocations : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_root;
    // Needed because the temporary folder may itself lie behind a link, which would make every
    // expected path differ from the resolved one.
    QString m_real; // m_root's path with every link resolved

    // A null string removes the variable while an empty one sets it to nothing; the "empty counts
    // as unset" rows depend on that difference.
    static void setOrClear(const char *name, const QString &value)
    {
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, QFile::encodeName(value));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_root.isValid());
        m_real = QFileInfo(m_root.path()).canonicalFilePath();
        QVERIFY(!m_real.isEmpty());
        QVERIFY(QDir(m_real).mkpath(QStringLiteral("real/data")));
        QVERIFY(QFile::link(m_real + QStringLiteral("/real"), m_real + QStringLiteral("/link")));
    }

    void init()
    {
        // Whatever a test leaves unset must never lead to the real user folders.
        qputenv("KESTRILON_DATA_DIR", QFile::encodeName(m_real + QStringLiteral("/guard-data")));
        qputenv("KESTRILON_KEY_DIR", QFile::encodeName(m_real + QStringLiteral("/guard-keys")));
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_real + QStringLiteral("/guard-xdg")));
        qputenv("HOME", QFile::encodeName(m_real + QStringLiteral("/guard-home")));
        // Relative values are resolved against this folder: "link/data" becomes link/data below
        // the root, and then /real/data.
        QDir::setCurrent(m_real);
    }

    void dataFolder_data()
    {
        QTest::addColumn<QString>("dataEnv");
        QTest::addColumn<QString>("xdgDataHome");
        QTest::addColumn<QString>("home");
        QTest::addColumn<QString>("expected"); // relative to the resolved root

        QTest::newRow("set") << "@/real/data" << QString() << QString() << "/real/data";
        QTest::newRow("through a link") << "@/link/data" << QString() << QString() << "/real/data";
        // Only link/data exists, so it resolves to real/data and the missing new/deeper is
        // appended unchanged.
        QTest::newRow("missing tail under a link") << "@/link/data/new/deeper" << QString() << QString()
                                                   << "/real/data/new/deeper";
        QTest::newRow("missing tail under a missing folder") << "@/absent/one" << QString() << QString()
                                                             << "/absent/one";
        QTest::newRow("dot components") << "@//link/./data/../data//" << QString() << QString()
                                        << "/real/data";
        QTest::newRow("relative to the working folder") << "link/data" << QString() << QString()
                                                        << "/real/data";
        QTest::newRow("unset: XDG data home") << QString() << "@/link" << QString() << "/real/Kestrilon";
        QTest::newRow("empty counts as unset") << "" << "@/link" << QString() << "/real/Kestrilon";
        // With the data variable and XDG_DATA_HOME both removed, HOME decides: the link resolves
        // to /real, followed by .local/share/Kestrilon.
        QTest::newRow("unset: home") << QString() << QString() << "@/link"
                                     << "/real/.local/share/Kestrilon";
    }

    void dataFolder()
    {
        QFETCH(QString, dataEnv);
        QFETCH(QString, xdgDataHome);
        QFETCH(QString, home);
        QFETCH(QString, expected);
        // '@' stands for the resolved root, which the static tables can't know: "@/link" becomes
        // the root plus "/link". A null string passes through still null, so setOrClear() removes
        // the variable.
        const auto expand = [this](QString v) { return v.startsWith(QLatin1Char('@')) ? m_real + v.mid(1) : v; };
        setOrClear("KESTRILON_DATA_DIR", expand(dataEnv));
        setOrClear("XDG_DATA_HOME", expand(xdgDataHome));
        // Unlike the other two, HOME is never removed: a null column leaves the guard folder from
        // init() in place.
        if (!home.isNull())
            setOrClear("HOME", expand(home));
        QCOMPARE(DataLocations::userDataFolder(), m_real + expected);
        // Only paths are computed: nothing is created.
        QVERIFY(!QFileInfo::exists(m_real + QStringLiteral("/real/data/new")));
        QVERIFY(!QFileInfo::exists(m_real + QStringLiteral("/real/Kestrilon")));
    }

    void keyFolder_data()
    {
        QTest::addColumn<QString>("keyEnv");
        QTest::addColumn<QString>("expected");
        QTest::newRow("set") << "@/real/data" << "/real/data";
        QTest::newRow("through a link") << "@/link/data/keys" << "/real/data/keys";
        QTest::newRow("relative") << "link" << "/real";
        QTest::newRow("unset: below the data folder") << QString() << "/real/data/keys";
        QTest::newRow("empty counts as unset") << "" << "/real/data/keys";
    }

    void keyFolder()
    {
        QFETCH(QString, keyEnv);
        QFETCH(QString, expected);
        // Set through the link on purpose: when the key variable is unset or empty, the expected
        // /real/data/keys shows that the derived path is resolved too.
        qputenv("KESTRILON_DATA_DIR", QFile::encodeName(m_real + QStringLiteral("/link/data")));
        setOrClear("KESTRILON_KEY_DIR", keyEnv.startsWith(QLatin1Char('@')) ? m_real + keyEnv.mid(1) : keyEnv);
        QCOMPARE(DataLocations::userKeyFolder(), m_real + expected);
    }

    void resolvedPathOfRootAndEmpty()
    {
        // The root must keep its only slash, and an empty path must stay empty rather than turn
        // into the working folder.
        QCOMPARE(DataLocations::resolvedPath(QStringLiteral("/")), QStringLiteral("/"));
        QCOMPARE(DataLocations::resolvedPath(QString()), QString());
    }
};

QTEST_GUILESS_MAIN(tst_DataLocations)
#include "tst_DataLocations.moc"
