/*
 * Fixes how the interface language is listed, looked up, worded and saved. Messages follow the
 * application property kestrilonUiLocale, which a test sets and cleanup removes. Saving resolves a
 * name to its two-letter code and refuses an unknown one before any file is made; reading gives
 * empty text whenever the file holds no supported code. Tests that save or read pass their own
 * path, so only the test of the default path depends on the data folder variable.
 */
#include "app/InterfaceLanguagePreference.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

namespace {

// A marker text stands for a file that cannot be opened, so a comparison shows that case apart
// from an empty file.
QByteArray contentsInterfaceLanguagePreference(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

bool writeFileInterfaceLanguagePreference(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

}

class tst_InterfaceLanguagePreference : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    int m_counter = 0;

    // Each call names a folder that does not exist yet (pref1, then pref2), so a successful save
    // also proves that the missing folder gets created.
    QString freshPath() { return m_dir.filePath(QStringLiteral("pref%1/interface-language.ini").arg(++m_counter)); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        qputenv("KESTRILON_DATA_DIR", m_dir.filePath(QStringLiteral("data")).toUtf8());
        qputenv("KESTRILON_KEY_DIR", m_dir.filePath(QStringLiteral("keys")).toUtf8());
    }

    // Setting an invalid QVariant removes a dynamic property altogether. It runs after every data
    // row, so the row for the unset property really finds none.
    void cleanup() { QCoreApplication::instance()->setProperty("kestrilonUiLocale", QVariant()); }

    // A name's position in this list is its language index, the same one interfaceLanguageIndex
    // returns: "ar" is 2 and "es" is 5. Reordering one side alone would pair names with the wrong
    // codes.
    void nativeNamesInIndexOrder()
    {
        QCOMPARE(interfaceLanguageNativeName(),
                 QStringList({QStringLiteral("English"), QString::fromUtf8("עברית"),
                              QString::fromUtf8("العربية"), QString::fromUtf8("Русский"),
                              QString::fromUtf8("Français"), QString::fromUtf8("Español")}));
    }

    void indexMatchesCodesExactly_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<int>("index");
        QTest::newRow("en") << "en" << 0;
        QTest::newRow("ar") << "ar" << 2;
        QTest::newRow("es") << "es" << 5;
        // Matching is by exact case, unlike saving, which accepts "HEBREW". A code that is not
        // found gives 0, the index of English, so the index alone does not tell a caller that the
        // code was unknown.
        QTest::newRow("capitals") << "HE" << 0;
        QTest::newRow("unknown") << "xx" << 0;
        QTest::newRow("empty") << "" << 0;
    }

    void indexMatchesCodesExactly()
    {
        QFETCH(QString, code);
        QFETCH(int, index);
        QCOMPARE(interfaceLanguageIndex(code), index);
    }

    // Message 0 is the tooltip, 1 the failed restart and 2 the failed save. The rows cover all
    // three in all six languages, so a changed wording has to be changed here too.
    void messagesFollowTheCurrentLanguage_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<int>("number");
        QTest::addColumn<QString>("expected");
        QTest::newRow("tooltip en") << "en" << 0
            << "Selecting another language restarts Kestrilon. Save your work and stop recording first. Pending work can prevent restart.";
        QTest::newRow("restart failed he") << "he" << 1
            << QString::fromUtf8("לא ניתן להפעיל מחדש את Kestrilon. פתח שוב את התוכנה. הרשומות השמורות לא שונו.");
        QTest::newRow("not saved ar") << "ar" << 2 << QString::fromUtf8("تعذر حفظ لغة الواجهة المفضلة.");
        QTest::newRow("tooltip ru") << "ru" << 0
            << QString::fromUtf8("Выбор другого языка перезапускает программу. Сначала сохраните работу и остановите запись. Незавершённая работа может заблокировать перезапуск.");
        QTest::newRow("restart failed fr") << "fr" << 1
            << QString::fromUtf8("Le logiciel n’a pas pu redémarrer. Ouvrez-le à nouveau. Les enregistrements sauvegardés n’ont pas été modifiés.");
        QTest::newRow("not saved es") << "es" << 2 << QString::fromUtf8("No se pudo guardar el idioma de la interfaz.");
        QTest::newRow("tooltip he") << "he" << 0
            << QString::fromUtf8("בחירת שפה אחרת מפעילה מחדש את Kestrilon. שמור את העבודה ועצור הקלטה תחילה. עבודה שטרם הסתיימה עשויה למנוע את האתחול.");
        QTest::newRow("tooltip ar") << "ar" << 0
            << QString::fromUtf8("يؤدي اختيار لغة أخرى إلى إعادة تشغيل البرنامج. احفظ عملك وأوقف التسجيل أولاً. قد يمنع العمل المعلّق إعادة التشغيل.");
        QTest::newRow("tooltip fr") << "fr" << 0
            << QString::fromUtf8("Le choix d’une autre langue redémarre le logiciel. Enregistrez votre travail et arrêtez l’enregistrement. Un travail en cours peut empêcher le redémarrage.");
        QTest::newRow("tooltip es") << "es" << 0
            << QString::fromUtf8("Elegir otro idioma reinicia el programa. Guarde su trabajo y detenga la grabación. El trabajo pendiente puede impedir el reinicio.");
        QTest::newRow("restart failed en") << "en" << 1
            << "Kestrilon could not restart. Open the application again. Saved records were not changed.";
        QTest::newRow("restart failed ar") << "ar" << 1
            << QString::fromUtf8("تعذرت إعادة تشغيل البرنامج. افتحه مجدداً. لم تتغير السجلات المحفوظة.");
        QTest::newRow("restart failed ru") << "ru" << 1
            << QString::fromUtf8("Не удалось перезапустить программу. Откройте её снова. Сохранённые записи не изменены.");
        QTest::newRow("restart failed es") << "es" << 1
            << QString::fromUtf8("No se pudo reiniciar el programa. Ábralo de nuevo. Los registros guardados no cambiaron.");
        QTest::newRow("not saved en") << "en" << 2 << "The interface language preference could not be saved.";
        QTest::newRow("not saved he") << "he" << 2 << QString::fromUtf8("לא ניתן לשמור את העדפת שפת הממשק.");
        QTest::newRow("not saved ru") << "ru" << 2 << QString::fromUtf8("Не удалось сохранить язык интерфейса.");
        QTest::newRow("not saved fr") << "fr" << 2 << QString::fromUtf8("Impossible d’enregistrer la langue de l’interface.");
        QTest::newRow("unset property is English") << "" << 2 << "The interface language preference could not be saved.";
    }

    void messagesFollowTheCurrentLanguage()
    {
        QFETCH(QString, locale);
        QFETCH(int, number);
        QFETCH(QString, expected);
        // An empty locale leaves the property unset instead of setting it to empty text, so that
        // row tests the state before any language has been chosen.
        if (!locale.isEmpty())
            QCoreApplication::instance()->setProperty("kestrilonUiLocale", locale);
        QCOMPARE(interfaceLanguageMessage(number), expected);
    }

    // Null, not merely empty, is required just outside the range 0 to 2 on both sides.
    void otherMessageNumbersAreNull()
    {
        QVERIFY(interfaceLanguageMessage(3).isNull());
        QVERIFY(interfaceLanguageMessage(-1).isNull());
    }

    void settingsFileLivesInTheDataFolder()
    {
        // canonicalPath gives empty text for a folder that does not exist, so the temporary root
        // is resolved, which does exist, and the rest is appended. Resolving matters where the
        // temporary folder is reached through a link.
        QCOMPARE(interfaceLanguageIniPath(),
                 QDir(m_dir.path()).canonicalPath() + QStringLiteral("/data/interface-language.ini"));
    }

    void savedChoiceReadsBack()
    {
        const QString path = freshPath();
        // A file that was never written reads as no choice, not as an error.
        QCOMPARE(readSavedInterfaceLanguage(path), QString());
        // The full name is stored as its code, so the file holds "he" and the reader needs no
        // names.
        QVERIFY(saveInterfaceLanguage(QStringLiteral("HEBREW"), path));
        QCOMPARE(contentsInterfaceLanguagePreference(path), QByteArray("[Interface]\nlanguage=he\n"));
        QCOMPARE(readSavedInterfaceLanguage(path), QStringLiteral("he"));
        // A second save replaces the first choice in the same file.
        QVERIFY(saveInterfaceLanguage(QStringLiteral("fr"), path));
        QCOMPARE(readSavedInterfaceLanguage(path), QStringLiteral("fr"));
    }

    void refusedCodesLeaveTheFileAlone_data()
    {
        QTest::addColumn<QString>("code");
        QTest::newRow("empty") << "";
        QTest::newRow("unknown") << "xx";
        // Ends in a valid code, but only the whole text counts.
        QTest::newRow("path-like") << "../he";
    }

    void refusedCodesLeaveTheFileAlone()
    {
        QFETCH(QString, code);
        const QString path = freshPath();
        QVERIFY(!saveInterfaceLanguage(code, path));
        // Refusal has to come before the file is opened, or an empty one would be left behind.
        QVERIFY(!QFile::exists(path));
    }

    void unsupportedOrUnreadableFileReadsEmpty_data()
    {
        QTest::addColumn<QByteArray>("text");
        // Well formed, but "de" is not one of the six languages, so it counts as no choice.
        QTest::newRow("unsupported code") << QByteArray("[Interface]\nlanguage=de\n");
        QTest::newRow("empty value") << QByteArray("[Interface]\nlanguage=\n");
        QTest::newRow("other key") << QByteArray("[Interface]\nlang=he\n");
        QTest::newRow("garbage") << QByteArray("\x01\x02 not an ini \xff");
    }

    void unsupportedOrUnreadableFileReadsEmpty()
    {
        QFETCH(QByteArray, text);
        const QString path = freshPath();
        // Opening a QFile for writing does not create its parent folder, so the test has to.
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        QVERIFY(writeFileInterfaceLanguagePreference(path, text));
        QCOMPARE(readSavedInterfaceLanguage(path), QString());
    }

    void unwritablePreferenceIsReported()
    {
        // A folder in the file's place cannot be written, not even by root.
        const QString path = freshPath();
        QVERIFY(QDir().mkpath(path));
        QVERIFY(!saveInterfaceLanguage(QStringLiteral("he"), path));
        // Reading the folder as a file gives no choice as well, without any failure for the caller
        // to handle.
        QCOMPARE(readSavedInterfaceLanguage(path), QString());
    }
};

QTEST_GUILESS_MAIN(tst_InterfaceLanguagePreference)
#include "tst_InterfaceLanguagePreference.moc"
