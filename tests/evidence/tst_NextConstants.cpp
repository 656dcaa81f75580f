/*
 * Holds the KestrilonNext constants against values spelled out here a second time: magic lines,
 * decoder digests, the template token pattern, key and marker lists and table names. Changing a
 * constant therefore means changing its test too. The pattern is checked by its text length and
 * also by what it finds in sample texts. Only the decoder test depends on the machine, as it runs
 * sha256sum on the installed ffmpeg.
 */
#include "evidence/NextConstants.h"

#include "platform/DecoderPins.h"

#include <QProcess>
#include <QSet>
#include <QTest>

class tst_NextConstants : public QObject
{
    Q_OBJECT

private slots:
    void magicLines_data()
    {
        QTest::addColumn<QByteArray>("magic");
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("size");
        // The size counts the line feed: 19 characters of text and 1 line feed make 20.
        QTest::newRow("native recovery") << KestrilonNext::nativeRecoveryMagic << QByteArray("KSNATIVE-RECOVERY-1") << 20;
        QTest::newRow("session journal") << KestrilonNext::sessionJournalMagic << QByteArray("KSNEXT-SESSION-1") << 17;
        QTest::newRow("session bundle") << KestrilonNext::sessionBundleMagic << QByteArray("KSNEXT-SESSION-BUNDLE-1") << 24;
    }

    void magicLines()
    {
        QFETCH(QByteArray, magic);
        QFETCH(QByteArray, text);
        QFETCH(int, size);
        // One line feed ends the line; no terminating zero is part of it.
        QCOMPARE(magic.size(), size);
        QCOMPARE(magic, text + '\n');
    }

    void decoderPinsAreTheInstalledDecoder()
    {
        QProcess sha256sum;
        sha256sum.start(QStringLiteral("sha256sum"), {QStringLiteral("/usr/bin/ffmpeg")});
        // Waits without a time limit, but returns false if the program could not be started, so a
        // missing sha256sum fails here.
        QVERIFY(sha256sum.waitForFinished(-1));
        QCOMPARE(sha256sum.exitCode(), 0);
        // sha256sum prints the digest, then blanks and the file name; the part before the first
        // blank is the digest.
        const QString installed = QString::fromLatin1(sha256sum.readAllStandardOutput()).section(QLatin1Char(' '), 0, 0);
        // 256 bits are 64 hexadecimal digits. This also stops empty or cut output from being
        // compared.
        QCOMPARE(installed.size(), 64);
        // Three constants pin the same program, so after a change of ffmpeg all three have to be
        // updated together.
        QCOMPARE(KestrilonNext::decodeReadbackDecoderSha256, installed);
        QCOMPARE(KestrilonNext::streamCopyReadbackDecoderSha256, installed);
        QCOMPARE(QString::fromLatin1(DecoderPins::ffmpegSha256), installed);
    }

    void templatePattern()
    {
        const QRegularExpression &pattern = KestrilonNext::templateTokenPattern;
        QVERIFY(pattern.isValid());
        QCOMPARE(pattern.pattern().size(), 42);
        QCOMPARE(pattern.patternOptions(), QRegularExpression::NoPatternOption);
        // Every case and context key is a placeholder the pattern finds whole.
        for (const QString &key : KestrilonNext::caseFieldKeys + KestrilonNext::examineeContextFieldKeys) {
            // For the key case.item the text becomes "Q {{case.item}}?". The match then starts at
            // index 2, behind "Q ", and group 1 is the key without its braces.
            const QRegularExpressionMatch match = pattern.match(QStringLiteral("Q {{%1}}?").arg(key));
            QVERIFY2(match.hasMatch(), qPrintable(key));
            QCOMPARE(match.captured(1), key);
            QCOMPARE(match.capturedStart(0), 2);
        }
    }

    // Taken together the rows describe a token: double braces directly around two parts joined by
    // one dot, each part starting with a lower-case ASCII letter and going on with such letters,
    // digits or underscores.
    void templatePatternMatches_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("keys");
        QTest::newRow("two tokens")
            << "Did you take {{case.item}} from {{case.location}}?" << QStringList{"case.item", "case.location"};
        QTest::newRow("digits and underscores") << "{{a1_.b_2}}" << QStringList{"a1_.b_2"};
        QTest::newRow("single letters") << "{{a.b}}" << QStringList{"a.b"};
        QTest::newRow("upper case") << "{{Case.item}} {{case.Item}}" << QStringList();
        QTest::newRow("leading digit") << "{{1case.item}} {{case._item}}" << QStringList();
        QTest::newRow("no group") << "{{item}}" << QStringList();
        QTest::newRow("three parts") << "{{case.item.name}}" << QStringList();
        QTest::newRow("spaces") << "{{ case.item }}" << QStringList();
        QTest::newRow("single braces") << "{case.item}" << QStringList();
        // The search fails at the first brace, succeeds one character further on, and leaves the
        // outer pair unmatched.
        QTest::newRow("extra braces keep the inner token") << "{{{case.item}}}" << QStringList{"case.item"};
        QTest::newRow("non-ASCII letter") << QString::fromUtf8("{{caf\xc3\xa9.item}}") << QStringList();
    }

    void templatePatternMatches()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, keys);
        QStringList found;
        auto it = KestrilonNext::templateTokenPattern.globalMatch(text);
        // Matches come from left to right without overlapping, so the order of the keys is checked
        // too.
        while (it.hasNext())
            found << it.next().captured(1);
        QCOMPARE(found, keys);
    }

    void keyAndMarkerLists()
    {
        QCOMPARE(KestrilonNext::caseFieldKeys.size(), 3);
        QCOMPARE(KestrilonNext::examineeContextFieldKeys.size(), 4);
        QCOMPARE(KestrilonNext::rehearsalMarkerKinds.size(), 4);
        // The recorded session's marks are the rehearsal's four, in the same order, then the end.
        QCOMPARE(KestrilonNext::sessionMarkerKinds,
                 KestrilonNext::rehearsalMarkerKinds + QStringList{QStringLiteral("recovery_end")});
        QCOMPARE(KestrilonNext::recoveryManifestName, QStringLiteral("recovery.native-manifest"));
    }

    void editionTables()
    {
        const QStringList &tables = KestrilonNext::editionDatabaseTables;
        QCOMPARE(tables.size(), 18);
        // A set drops duplicates, so a repeated table name would make it smaller than 18.
        QCOMPARE(QSet<QString>(tables.begin(), tables.end()).size(), 18);
        QCOMPARE(tables.first(), QStringLiteral("metadata"));
        QCOMPARE(tables.last(), QStringLiteral("plan_runs"));
        const QRegularExpression identifier(QStringLiteral("^[a-z][a-z_]*$"));
        for (const QString &table : tables)
            QVERIFY2(identifier.match(table).hasMatch(), qPrintable(table));
    }
};

// No widgets are used here, so a QCoreApplication is enough.
QTEST_GUILESS_MAIN(tst_NextConstants)
#include "tst_NextConstants.moc"
