/*
 * Reads and writes the list of question types kept in Types.ini. Reading prefers the key qTypes,
 * falls back on qtypes and drops empty and repeated entries, while writing stores the list as
 * given under both keys. The tests share one path, which follows the variable set in
 * initTestCase(), and init() removes the file before each test and each data row.
 */
#include "classic/QuestionTypes.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

class tst_QuestionTypes : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

    void writeFile(const QByteArray &content)
    {
        // The file is closed, and its buffer written out, when this object goes out of scope,
        // before the caller reads the list.
        QFile file(questionTypesFilePath());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        qputenv("KESTRILON_DATA_DIR", (m_dir.path() + QStringLiteral("/data")).toUtf8());
        qputenv("KESTRILON_KEY_DIR", (m_dir.path() + QStringLiteral("/keys")).toUtf8());
    }
    void init() { QFile::remove(questionTypesFilePath()); }

    void missingFileCreatesFolderAndReadsEmpty()
    {
        QVERIFY(readQuestionTypes().isEmpty());
        // initTestCase() makes only the temporary folder, so data/ exists because of the calls
        // made since.
        QVERIFY(QDir(m_dir.path() + QStringLiteral("/data")).exists());
        QVERIFY(questionTypesFilePath().endsWith(QStringLiteral("/data/Types.ini")));
    }

    void reading_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("keyless") << QByteArray("[General]\nother=A\n") << QStringList();
        // The two keys differ only in case and are not merged: X from the second one must not
        // appear.
        QTest::newRow("primary first") << QByteArray("qTypes=R, I\nqtypes=X\n")
                                       << QStringList{"R", "I"};
        QTest::newRow("fallback") << QByteArray("qtypes=C, N\n") << QStringList{"C", "N"};
        // Without a comma QSettings holds a plain string and not a list, which must still read as
        // one entry.
        QTest::newRow("single value") << QByteArray("qTypes=R\n") << QStringList{"R"};
        QTest::newRow("empties and repeats") << QByteArray("qTypes=R, , I, R, , I, C\n")
                                             << QStringList{"R", "I", "C"};
        QTest::newRow("case kept") << QByteArray("qTypes=r, R\n") << QStringList{"r", "R"};
        // The code points 5e9 and 5d0 are the UTF-8 bytes d7 a9 and d7 90, so this row and the
        // next spell the same word in two ways and must read alike.
        QTest::newRow("escaped by an older writer")
            << QByteArray("qTypes=\\x5e9\\x5d0, R\n")
            << QStringList{QString::fromUtf8("\xd7\xa9\xd7\x90"), "R"};
        QTest::newRow("quoted comma and rtl")
            << QByteArray("qTypes=\"a,b\", \xd7\xa9\xd7\x90\n")
            << QStringList{"a,b", QString::fromUtf8("\xd7\xa9\xd7\x90")};
    }
    void reading()
    {
        QFETCH(QByteArray, content);
        QFETCH(QStringList, expected);
        writeFile(content);
        QCOMPARE(readQuestionTypes(), expected);
    }

    void unreadableFileReadsEmpty()
    {
        // A folder with the file's name stands in its way, so it can be neither read nor written.
        QVERIFY(QDir().mkpath(questionTypesFilePath()));
        QVERIFY(readQuestionTypes().isEmpty());
        QVERIFY(!writeQuestionTypes({"R"}));
        // init() removes files and not folders, so a folder left here would block the tests that
        // follow.
        QVERIFY(QDir().rmdir(questionTypesFilePath()));
    }

    void writeStoresBothKeys()
    {
        const QStringList list{"R", " I", "a,b", ""};
        QVERIFY(writeQuestionTypes(list));
        QSettings check(questionTypesFilePath(), QSettings::IniFormat);
        QCOMPARE(check.value("qTypes").toStringList(), list);
        QCOMPARE(check.value("qtypes").toStringList(), list);
        // the next read drops the empty entry but keeps the blank inside " I"
        QCOMPARE(readQuestionTypes(), (QStringList{"R", " I", "a,b"}));
    }

    void fallbackFileGainsBothKeysOnWrite()
    {
        // Reading drops the second C, so the file written back holds C, N without it.
        writeFile("qtypes=C, N, C\n");
        const QStringList read = readQuestionTypes();
        QVERIFY(writeQuestionTypes(read));
        QSettings check(questionTypesFilePath(), QSettings::IniFormat);
        QCOMPARE(check.value("qTypes").toStringList(), (QStringList{"C", "N"}));
        QCOMPARE(check.value("qtypes").toStringList(), (QStringList{"C", "N"}));
    }

    void splitting_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("plain") << "R,I,C" << QStringList{"R", "I", "C"};
        QTest::newRow("blank after comma") << "R, I" << QStringList{"R", " I"};
        // Splitting cuts at commas and does nothing else; blanks, empty pieces and repeats stay.
        QTest::newRow("double comma and repeat") << "R,,R" << QStringList{"R", "", "R"};
        QTest::newRow("blanks only") << "   " << QStringList{"   "};
    }
    void splitting()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, expected);
        QCOMPARE(splitQuestionTypesText(text), expected);
    }
};

QTEST_GUILESS_MAIN(tst_QuestionTypes)
#include "tst_QuestionTypes.moc"
