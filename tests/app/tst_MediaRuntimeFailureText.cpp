/*
 * Checks the fixed label table behind mediaRuntimeFailureText, which takes a language code and a
 * text number. One data-driven test compares the four texts of each of six languages word for
 * word; the other feeds codes and numbers outside the table and expects one and the same
 * exception. A changed wording therefore has to be changed here too.
 */
#include "app/MediaRuntimeFailureText.h"

#include <QTemporaryDir>
#include <QTest>

#include <stdexcept>

class tst_MediaRuntimeFailureText : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

private slots:
    // Both variables are set before any test runs, so a reader of them finds a folder that is
    // removed together with m_dir.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        qputenv("KESTRILON_DATA_DIR", m_dir.path().toUtf8());
        qputenv("KESTRILON_KEY_DIR", m_dir.filePath(QStringLiteral("keys")).toUtf8());
    }

    void textsOfEveryLanguage_data()
    {
        QTest::addColumn<QString>("code");
        // The place in the list is the text number passed to the function: 0 is the heading, 1 the
        // explanation, 2 the word for language and 3 the word for closing. A new row has to keep
        // this order.
        QTest::addColumn<QStringList>("texts");
        QTest::newRow("en") << "en" << QStringList{
            "Media playback unavailable",
            "The VLC media runtime could not initialize. Playback did not start. Original recordings remain unchanged. Repair the reviewed matching media dependencies before retrying. This window does not establish valid video, audibility or synchronization.",
            "Language", "Close"};
        // The literals from here on hold UTF-8 bytes, and fromUtf8 turns them into characters
        // explicitly. The file has to stay saved as UTF-8 for the comparison to hold.
        QTest::newRow("he") << "he" << QStringList{
            QString::fromUtf8("ניגון המדיה אינו זמין"),
            QString::fromUtf8("מנוע המדיה VLC לא הצליח להיפתח. הניגון לא התחיל. ההקלטות המקוריות לא שונו. יש לתקן את תלויות המדיה התואמות שנבדקו לפני ניסיון נוסף. חלון זה אינו מאמת תקינות וידאו, יכולת האזנה או סנכרון."),
            QString::fromUtf8("שפה"), QString::fromUtf8("סגירה")};
        QTest::newRow("ar") << "ar" << QStringList{
            QString::fromUtf8("تشغيل الوسائط غير متاح"),
            QString::fromUtf8("تعذر تهيئة محرك الوسائط VLC. لم يبدأ التشغيل. لم تتغير التسجيلات الأصلية. يجب إصلاح مكونات الوسائط المتوافقة التي تمت مراجعتها قبل المحاولة مجددًا. لا تثبت هذه النافذة صلاحية الفيديو أو إمكانية الاستماع أو التزامن."),
            QString::fromUtf8("اللغة"), QString::fromUtf8("إغلاق")};
        QTest::newRow("ru") << "ru" << QStringList{
            QString::fromUtf8("Воспроизведение недоступно"),
            QString::fromUtf8("Не удалось инициализировать VLC. Воспроизведение не началось. Исходные записи не изменены. Перед повтором восстановите проверенные совместимые компоненты. Это окно не подтверждает корректность видео, слышимость или синхронизацию."),
            QString::fromUtf8("Язык"), QString::fromUtf8("Закрыть")};
        QTest::newRow("fr") << "fr" << QStringList{
            QString::fromUtf8("Lecture multimédia indisponible"),
            QString::fromUtf8("Le moteur VLC n'a pas pu démarrer. La lecture n'a pas commencé. Les enregistrements originaux sont inchangés. Réparez les dépendances compatibles vérifiées avant de réessayer. Cette fenêtre ne confirme ni la validité vidéo, ni l'audibilité, ni la synchronisation."),
            QString::fromUtf8("Langue"), QString::fromUtf8("Fermer")};
        QTest::newRow("es") << "es" << QStringList{
            QString::fromUtf8("Reproducción multimedia no disponible"),
            QString::fromUtf8("No se pudo iniciar VLC. La reproducción no comenzó. Las grabaciones originales no cambiaron. Repare las dependencias compatibles revisadas antes de volver a intentarlo. Esta ventana no confirma vídeo válido, audibilidad ni sincronización."),
            QString::fromUtf8("Idioma"), QString::fromUtf8("Cerrar")};
    }

    void textsOfEveryLanguage()
    {
        QFETCH(QString, code);
        QFETCH(QStringList, texts);
        // Runs over numbers 0 to 3, so each list must have at least four entries; at() does not
        // allow an index past the end. The first mismatch ends the row.
        for (int i = 0; i < 4; ++i)
            QCOMPARE(mediaRuntimeFailureText(code, i), texts.at(i));
    }

    void anythingElseBreaksTheContract_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<int>("number");
        // The code is matched as it stands, without folding case: "he" is in the table above, "HE"
        // is refused.
        QTest::newRow("capitals are no code") << "HE" << 0;
        QTest::newRow("alias is no code") << "hebrew" << 0;
        QTest::newRow("unsupported") << "de" << 0;
        // The number 1 is valid for every language above, so the refusal must come from the empty
        // code. In the next two rows the code is valid, and the numbers lie just past the two ends
        // of the range 0 to 3.
        QTest::newRow("empty") << "" << 1;
        QTest::newRow("number 4") << "en" << 4;
        QTest::newRow("negative number") << "fr" << -1;
    }

    void anythingElseBreaksTheContract()
    {
        QFETCH(QString, code);
        QFETCH(int, number);
        try {
            mediaRuntimeFailureText(code, number);
            // Reached only when the call returned normally. QFAIL records the failure and returns
            // without throwing, so the handler below cannot swallow it.
            QFAIL("no exception");
        } catch (const std::runtime_error& error) {
            // Bad codes and bad numbers share this text, so a caller cannot tell from the
            // exception which argument was wrong.
            QCOMPARE(QByteArray(error.what()), QByteArray("media_failure_label_contract"));
        }
    }
};

QTEST_GUILESS_MAIN(tst_MediaRuntimeFailureText)
#include "tst_MediaRuntimeFailureText.moc"
