/*
 * Checks the notice shown when a window cannot close because recorded-source work is running. The
 * text comes from recordedWorkCloseText() by language and row: 0 is the title, 1 the message about
 * the window's own work, 2 the one about other work, and 3 the button. Fixed examples cover
 * language names and bad input, a loop covers the supported languages, and a marking translator
 * shows that the notice does not depend on an installed catalogue.
 */
#include "next/workspace/RecordedWorkClose.h"

#include "evidence/InterfaceLanguage.h"

#include <QCoreApplication>
#include <QSet>
#include <QTest>
#include <QTranslator>

using namespace KestrilonNext;

namespace {

// Answers every lookup with a marker, as a catalogue that knew the texts would.
class MarkingTranslator : public QTranslator
{
public:
    // Without a loaded file the base class reports itself as empty, and installTranslator()
    // returns false for an empty translator. The override lets the installation below succeed.
    bool isEmpty() const override { return false; }
    // The prefix makes any text that passed through this translator easy to recognise.
    QString translate(const char *, const char *sourceText, const char *, int) const override
    {
        return QStringLiteral("translated:") + QString::fromUtf8(sourceText);
    }
};

}

class tst_RecordedWorkClose : public QObject
{
    Q_OBJECT

private slots:
    void texts_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<int>("row");
        QTest::addColumn<QString>("expected");
        QTest::newRow("en title") << "en" << 0 << "Recorded-source work";
        QTest::newRow("en own work")
            << "en" << 1
            << "Recorded-source work for this window is still running or returning its result. Wait for it to finish, "
               "or cancel it in its originating view, then close again. Nothing was marked complete.";
        QTest::newRow("en other work")
            << "en" << 2
            << "Other recorded-source work is still running. This standalone application cannot close yet. Wait for "
               "the originating view to finish or cancel its work, then close again. No other view was cancelled or "
               "marked complete.";
        QTest::newRow("en OK") << "en" << 3 << "OK";
        QTest::newRow("he title") << "he" << 0 << QString::fromUtf8(u8"עבודה על מקור מוקלט");
        QTest::newRow("he OK") << "he" << 3 << QString::fromUtf8(u8"אישור");
        // The tag matters: texts() compares only the end of the message when a tag finishes with
        // the word ends. Renaming this row would turn it into a full comparison and make it fail.
        QTest::newRow("he own work ends")
            << "he" << 1 << QString::fromUtf8(u8"ואז לסגור שוב. שום עבודה לא סומנה כהושלמה.");
        QTest::newRow("ar OK") << "ar" << 3 << QString::fromUtf8(u8"موافق");
        // Written as bytes because the two Cyrillic letters look just like Latin O and K. A Latin
        // OK in the Russian row would be a different string and fail here.
        QTest::newRow("ru OK is Cyrillic") << "ru" << 3 << QString::fromUtf8("\xd0\x9e\xd0\x9a");
        QTest::newRow("fr title") << "fr" << 0 << QString::fromUtf8(u8"Travail sur une source enregistrée");
        QTest::newRow("es OK") << "es" << 3 << "Aceptar";
        // The language may arrive as a code, a locale name or an English name, and each of these
        // has to find the same row.
        QTest::newRow("he by locale name") << "he_IL" << 3 << QString::fromUtf8(u8"אישור");
        QTest::newRow("ar by English name") << "Arabic" << 0 << QString::fromUtf8(u8"عمل على مصدر مسجل");
        // A blank language falls back to English, but an unknown one gives an empty string.
        // Callers can therefore tell an unsupported language from a missing setting.
        QTest::newRow("blank means English") << "  " << 3 << "OK";
        QTest::newRow("unknown language") << "de" << 0 << "";
        QTest::newRow("unknown language, text row") << "xx-YY" << 1 << "";
        // The valid rows are 0 to 3. One step outside on either side gives an empty string and no
        // neighbouring text.
        QTest::newRow("row below range") << "en" << -1 << "";
        QTest::newRow("row above range") << "he" << 4 << "";
    }

    void texts()
    {
        QFETCH(QString, language);
        QFETCH(int, row);
        QFETCH(QString, expected);
        const QString actual = recordedWorkCloseText(language, row);
        // A long Hebrew row is checked by its last sentence.
        if (QByteArray(QTest::currentDataTag()).endsWith("ends"))
            QVERIFY2(actual.endsWith(expected) && actual.size() > expected.size(), qPrintable(actual));
        else
            QCOMPARE(actual, expected);
    }

    // Every language has its own four texts; no row is shared by accident between two rows.
    void everyLanguageHasFourDistinctTexts()
    {
        // Takes its languages from the supported list, so a language added there without its four
        // texts fails here. Four different rows must leave four entries in the set; a repeated
        // text would leave three.
        for (const InterfaceLanguage &language : supportedInterfaceLanguages()) {
            QSet<QString> seen;
            for (int row = 0; row < 4; ++row) {
                const QString text = recordedWorkCloseText(language.code, row);
                QVERIFY2(!text.isEmpty(), qPrintable(language.code));
                // The replacement character appears where bytes were not valid UTF-8, so this
                // catches a text damaged by its encoding.
                QVERIFY(!text.contains(QChar::ReplacementCharacter));
                seen.insert(text);
            }
            QCOMPARE(seen.size(), 4);
        }
        QVERIFY(recordedWorkCloseText("he", 1) != recordedWorkCloseText("he", 2));
    }

    // The notice never goes through the translator: an installed catalogue changes nothing.
    void translatorIsNotConsulted()
    {
        const QString before = recordedWorkCloseText("en", 1);
        MarkingTranslator translator;
        QVERIFY(QCoreApplication::installTranslator(&translator));
        // Confirms that the translator is really in force. Without this the comparisons below
        // would also pass if the installation had no effect.
        QCOMPARE(QCoreApplication::translate("KestrilonInterface", "OK"), QStringLiteral("translated:OK"));
        const QString during = recordedWorkCloseText("en", 1);
        const QString ok = recordedWorkCloseText("en", 3);
        QCoreApplication::removeTranslator(&translator);
        QCOMPARE(during, before);
        QCOMPARE(ok, QStringLiteral("OK"));
    }
};

QTEST_GUILESS_MAIN(tst_RecordedWorkClose)
#include "tst_RecordedWorkClose.moc"
