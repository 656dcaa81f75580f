#include "evidence/InterfaceLanguage.h"

#include <QCoreApplication>
#include <QDate>
#include <QLocale>
#include <QTest>
#include <QThread>


namespace {

const char localeProperty[] = "kestrilonUiLocale";

InterfaceLanguage hebrewRow()
{
    return {QStringLiteral("he"), QStringLiteral("Hebrew"), QStringLiteral("Hebrew.qm"),
            Qt::RightToLeft};
}

}

class tst_InterfaceLanguage : public QObject
{
    Q_OBJECT
private slots:
    void cleanup()
    {
        QCoreApplication::instance()->setProperty(localeProperty, QVariant());
        QLocale::setDefault(QLocale::c());
    }

    void defaultRecordIsEmptyAndLeftToRight()
    {
        const InterfaceLanguage language;
        QVERIFY(language.code.isEmpty());
        QVERIFY(language.englishName.isEmpty());
        QVERIFY(language.catalogueFile.isEmpty());
        QCOMPARE(language.layoutDirection, Qt::LeftToRight);
    }

    void supportedLanguagesInMenuOrder_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("englishName");
        QTest::addColumn<QString>("catalogueFile");
        QTest::addColumn<Qt::LayoutDirection>("direction");
        QTest::newRow("en") << 0 << "en" << "English" << QString() << Qt::LeftToRight;
        QTest::newRow("he") << 1 << "he" << "Hebrew" << "Hebrew.qm" << Qt::RightToLeft;
        QTest::newRow("ar") << 2 << "ar" << "Arabic" << "Arabic.qm" << Qt::RightToLeft;
        QTest::newRow("ru") << 3 << "ru" << "Russian" << "Russian.qm" << Qt::LeftToRight;
        QTest::newRow("fr") << 4 << "fr" << "French" << "French.qm" << Qt::LeftToRight;
        QTest::newRow("es") << 5 << "es" << "Spanish" << "Spanish.qm" << Qt::LeftToRight;
    }

    void supportedLanguagesInMenuOrder()
    {
        QFETCH(int, index);
        QFETCH(QString, code);
        QFETCH(QString, englishName);
        QFETCH(QString, catalogueFile);
        QFETCH(Qt::LayoutDirection, direction);
        const QVector<InterfaceLanguage> languages = supportedInterfaceLanguages();
        QCOMPARE(languages.size(), 6);
        const InterfaceLanguage& row = languages.at(index);
        QCOMPARE(row.code, code);
        QCOMPARE(row.englishName, englishName);
        QCOMPARE(row.catalogueFile, catalogueFile);
        QCOMPARE(row.layoutDirection, direction);
    }

    void supportedLanguagesAreAFreshListEachCall()
    {
        QVector<InterfaceLanguage> first = supportedInterfaceLanguages();
        first[1].code = QStringLiteral("xx");
        first.clear();
        QCOMPARE(supportedInterfaceLanguages().size(), 6);
        QCOMPARE(supportedInterfaceLanguages().at(1), hebrewRow());
    }

    void resolve_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("code");

        QTest::newRow("HE") << "HE" << true << "he";
        QTest::newRow("' english '") << " english " << true << "en";
        QTest::newRow("Arabic.qm") << "Arabic.qm" << true << "ar";
        QTest::newRow("en_US") << "en_US" << true << "en";
        QTest::newRow("es-419") << "es-419" << true << "es";
        QTest::newRow("iw-IL") << "iw-IL" << true << "he";
        QTest::newRow("empty") << "" << true << "en";
        QTest::newRow("null") << QString() << true << "en";
        QTest::newRow("blank") << " \t\n " << true << "en";
        QTest::newRow("iw") << "iw" << true << "he";
        QTest::newRow("IW") << "IW" << true << "he";
        QTest::newRow("iw_il") << "iw_il" << true << "he";
        QTest::newRow("hebrew.qm") << "hebrew.qm" << true << "he";
        QTest::newRow("HEBREW.QM") << "HEBREW.QM" << true << "he";
        QTest::newRow("English.qm") << "English.qm" << true << "en";
        QTest::newRow("franch") << "franch" << true << "fr";
        QTest::newRow("fre") << "fre" << true << "fr";
        QTest::newRow("fra") << "fra" << true << "fr";
        QTest::newRow("French") << "French" << true << "fr";
        QTest::newRow("eng") << "eng" << true << "en";
        QTest::newRow("heb") << "heb" << true << "he";
        QTest::newRow("ara") << "ara" << true << "ar";
        QTest::newRow("rus") << "rus" << true << "ru";
        QTest::newRow("Russian") << "Russian" << true << "ru";
        QTest::newRow("spa") << "spa" << true << "es";
        QTest::newRow("spanish") << "spanish" << true << "es";
        QTest::newRow("ru-RU") << "ru-RU" << true << "ru";
        QTest::newRow("fr_ca") << "fr_ca" << true << "fr";
        QTest::newRow("ar-001") << "ar-001" << true << "ar";
        QTest::newRow("he.qm") << "he.qm" << true << "he";
        QTest::newRow("' es '") << "  es  " << true << "es";

        QTest::newRow("de") << "de" << false << "";
        QTest::newRow("eng-us") << "eng-us" << false << "";
        QTest::newRow("english_us") << "english_us" << false << "";
        QTest::newRow("en.US") << "en.US" << false << "";
        QTest::newRow("../he") << "../he" << false << "";
        QTest::newRow("he/..") << "he/.." << false << "";
        QTest::newRow("dir/he.qm") << "dir/he.qm" << false << "";
        QTest::newRow("backslash") << "x\\he" << false << "";
        QTest::newRow("en-1234") << "en-1234" << false << "";
        QTest::newRow("e") << "e" << false << "";
        QTest::newRow("en-") << "en-" << false << "";
        QTest::newRow("enn") << "enn" << false << "";
        QTest::newRow("zh") << "zh" << false << "";
        QTest::newRow("zh-tw") << "zh-tw" << false << "";
        QTest::newRow("only .qm") << ".qm" << false << "";
        QTest::newRow("he.qm.qm") << "he.qm.qm" << false << "";
        QTest::newRow("en-us-x") << "en-us-x" << false << "";
        QTest::newRow("en-u1") << "en-u1" << false << "";
        QTest::newRow("inner space") << "e n" << false << "";
        QTest::newRow("trailing newline inside") << "en\nx" << false << "";
        QTest::newRow("non-ASCII letters") << QString::fromUtf8("éé") << false << "";
        QTest::newRow("fullwidth digits") << QString::fromUtf8("es-４１９") << false << "";
        QTest::newRow("Hebrew script name") << QString::fromUtf8("עברית") << false << "";
        QTest::newRow("iwx") << "iwx" << false << "";
        QTest::newRow("line feed before .qm") << "en-us\n.qm" << false << "";
        QTest::newRow("bare line feed before .qm") << "he\n.qm" << false << "";
    }

    void resolve()
    {
        QFETCH(QString, input);
        QFETCH(bool, accepted);
        QFETCH(QString, code);
        InterfaceLanguage out = hebrewRow();
        out.englishName = QStringLiteral("stale");
        QCOMPARE(resolveInterfaceLanguage(input, &out), accepted);
        if (!accepted) {
            // A refused text never leaves the previous contents behind.
            QCOMPARE(out, InterfaceLanguage());
            return;
        }
        QCOMPARE(out.code, code);
        bool found = false;
        for (const InterfaceLanguage& row : supportedInterfaceLanguages()) {
            if (row.code == code) {
                QCOMPARE(out, row);
                found = true;
            }
        }
        QVERIFY(found);
    }

    void resolveWithoutOutputRecordRefuses()
    {
        QVERIFY(!resolveInterfaceLanguage(QStringLiteral("en"), nullptr));
        QVERIFY(!resolveInterfaceLanguage(QString(), nullptr));
    }

    void resolvedEnglishHasNoCatalogue()
    {
        InterfaceLanguage out = hebrewRow();
        QVERIFY(resolveInterfaceLanguage(QStringLiteral("english"), &out));
        QCOMPARE(out.catalogueFile, QString());
        QCOMPARE(out.layoutDirection, Qt::LeftToRight);
    }

    void currentLanguageFromProperty_data()
    {
        QTest::addColumn<QVariant>("property");
        QTest::addColumn<QString>("code");
        QTest::addColumn<Qt::LayoutDirection>("direction");
        QTest::newRow("unset") << QVariant() << "en" << Qt::LeftToRight;
        QTest::newRow("empty") << QVariant(QString()) << "en" << Qt::LeftToRight;
        QTest::newRow("he") << QVariant(QStringLiteral("he")) << "he" << Qt::RightToLeft;
        QTest::newRow("ar") << QVariant(QStringLiteral("ar")) << "ar" << Qt::RightToLeft;
        QTest::newRow("iw_IL") << QVariant(QStringLiteral("iw_IL")) << "he" << Qt::RightToLeft;
        QTest::newRow("Arabic.qm") << QVariant(QStringLiteral("Arabic.qm")) << "ar" << Qt::RightToLeft;
        QTest::newRow("ru") << QVariant(QStringLiteral("ru")) << "ru" << Qt::LeftToRight;
        QTest::newRow("FR") << QVariant(QStringLiteral("FR")) << "fr" << Qt::LeftToRight;
        QTest::newRow("es-419") << QVariant(QStringLiteral("es-419")) << "es" << Qt::LeftToRight;
        QTest::newRow("unknown") << QVariant(QStringLiteral("de")) << "en" << Qt::LeftToRight;
        QTest::newRow("path") << QVariant(QStringLiteral("../ar")) << "en" << Qt::LeftToRight;
        QTest::newRow("number") << QVariant(42) << "en" << Qt::LeftToRight;
        QTest::newRow("byte array") << QVariant(QByteArray("ar")) << "ar" << Qt::RightToLeft;
    }

    void currentLanguageFromProperty()
    {
        QFETCH(QVariant, property);
        QFETCH(QString, code);
        QFETCH(Qt::LayoutDirection, direction);
        QCoreApplication::instance()->setProperty(localeProperty, property);
        QCOMPARE(uiLanguageCode(), code);
        QCOMPARE(uiLayoutDirection(), direction);
    }

    // The run's language reaches both the windows' property and Qt's default locale; a text
    // that names no supported language gives English for both.
    void runLanguageSetsPropertyAndDefaultLocale_data()
    {
        QTest::addColumn<QString>("given");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QLocale::Language>("language");
        QTest::newRow("he") << "he" << "he" << QLocale::Hebrew;
        QTest::newRow("ar") << "ar" << "ar" << QLocale::Arabic;
        QTest::newRow("ru") << "ru" << "ru" << QLocale::Russian;
        QTest::newRow("fr") << "fr" << "fr" << QLocale::French;
        QTest::newRow("es") << "es" << "es" << QLocale::Spanish;
        QTest::newRow("English name") << "Hebrew" << "he" << QLocale::Hebrew;
        QTest::newRow("en") << "en" << "en" << QLocale::English;
        QTest::newRow("unsupported") << "de" << "en" << QLocale::English;
        QTest::newRow("empty") << "" << "en" << QLocale::English;
    }

    void runLanguageSetsPropertyAndDefaultLocale()
    {
        QFETCH(QString, given);
        QFETCH(QString, code);
        QFETCH(QLocale::Language, language);
        QLocale::setDefault(QLocale(QLocale::German));
        setRunInterfaceLanguage(given);
        QCOMPARE(QCoreApplication::instance()->property(localeProperty).toString(), code);
        QCOMPARE(uiLanguageCode(), code);
        QCOMPARE(QLocale().language(), language);
        // Qt's own texts follow: a month's name in a date written the locale's way.
        QCOMPARE(QLocale().toString(QDate(2026, 12, 16), QStringLiteral("MMMM")),
                 QLocale(code).monthName(12));
    }

    void currentLanguageIsReadFromAnyThread()
    {
        QCoreApplication::instance()->setProperty(localeProperty, QStringLiteral("ar"));
        QString code;
        Qt::LayoutDirection direction = Qt::LeftToRight;
        QThread* thread = QThread::create([&] {
            code = uiLanguageCode();
            direction = uiLayoutDirection();
        });
        thread->start();
        QVERIFY(thread->wait(10000));
        delete thread;
        QCOMPARE(code, QStringLiteral("ar"));
        QCOMPARE(direction, Qt::RightToLeft);
    }
};

QTEST_GUILESS_MAIN(tst_InterfaceLanguage)
#include "tst_InterfaceLanguage.moc"
