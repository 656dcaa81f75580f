/*
 * Supplies the fixed wording shown when VLC cannot start, in six languages. Each language has its
 * own function holding a four-entry list, and mediaRuntimeFailureText picks the list by language
 * code and the entry by number. The lists share one order, so a number means the same thing in
 * every language. An unknown code or number ends in an exception rather than a fallback text.
 */
#include "app/MediaRuntimeFailureText.h"

#include <QStringList>

#include <stdexcept>

namespace {

// The parameter order fixes the numbers callers use: title is 0, explanation 1, label 2, close 3.
// The literals are decoded as UTF-8, so the Hebrew, Arabic and Russian texts survive only while
// the compiler keeps them in that encoding.
QStringList texts(const char* title, const char* explanation, const char* label, const char* close)
{
    return {QString::fromUtf8(title), QString::fromUtf8(explanation), QString::fromUtf8(label),
            QString::fromUtf8(close)};
}

const QStringList& english()
{
    // Built on the first call and kept until the program exits, so the returned reference stays
    // valid for callers. The other five languages work the same way.
    static const QStringList list = texts(
        "Media playback unavailable",
        "The VLC media runtime could not initialize. Playback did not start. Original recordings "
        "remain unchanged. Repair the reviewed matching media dependencies before retrying. This "
        "window does not establish valid video, audibility or synchronization.",
        "Language", "Close");
    return list;
}

const QStringList& hebrew()
{
    static const QStringList list = texts(
        "ניגון המדיה אינו זמין",
        "מנוע המדיה VLC לא הצליח להיפתח. הניגון לא התחיל. ההקלטות המקוריות לא שונו. יש לתקן את "
        "תלויות המדיה התואמות שנבדקו לפני ניסיון נוסף. חלון זה אינו מאמת תקינות וידאו, יכולת "
        "האזנה או סנכרון.",
        "שפה", "סגירה");
    return list;
}

const QStringList& arabic()
{
    static const QStringList list = texts(
        "تشغيل الوسائط غير متاح",
        "تعذر تهيئة محرك الوسائط VLC. لم يبدأ التشغيل. لم تتغير التسجيلات الأصلية. يجب إصلاح "
        "مكونات الوسائط المتوافقة التي تمت مراجعتها قبل المحاولة مجددًا. لا تثبت هذه النافذة "
        "صلاحية الفيديو أو إمكانية الاستماع أو التزامن.",
        "اللغة", "إغلاق");
    return list;
}

const QStringList& russian()
{
    static const QStringList list = texts(
        "Воспроизведение недоступно",
        "Не удалось инициализировать VLC. Воспроизведение не началось. Исходные записи не "
        "изменены. Перед повтором восстановите проверенные совместимые компоненты. Это окно не "
        "подтверждает корректность видео, слышимость или синхронизацию.",
        "Язык", "Закрыть");
    return list;
}

const QStringList& french()
{
    static const QStringList list = texts(
        "Lecture multimédia indisponible",
        "Le moteur VLC n'a pas pu démarrer. La lecture n'a pas commencé. Les enregistrements "
        "originaux sont inchangés. Réparez les dépendances compatibles vérifiées avant de "
        "réessayer. Cette fenêtre ne confirme ni la validité vidéo, ni l'audibilité, ni la "
        "synchronisation.",
        "Langue", "Fermer");
    return list;
}

const QStringList& spanish()
{
    static const QStringList list = texts(
        "Reproducción multimedia no disponible",
        "No se pudo iniciar VLC. La reproducción no comenzó. Las grabaciones originales no "
        "cambiaron. Repare las dependencias compatibles revisadas antes de volver a intentarlo. "
        "Esta ventana no confirma vídeo válido, audibilidad ni sincronización.",
        "Idioma", "Cerrar");
    return list;
}

}

QString mediaRuntimeFailureText(const QString& code, int number)
{
    const QStringList* list = nullptr;
    // The comparison is exact and case-sensitive: "EN" or "en-US" matches no branch, leaves list
    // null and ends in the exception below.
    if (code == QLatin1String("en"))
        list = &english();
    else if (code == QLatin1String("he"))
        list = &hebrew();
    else if (code == QLatin1String("ar"))
        list = &arabic();
    else if (code == QLatin1String("ru"))
        list = &russian();
    else if (code == QLatin1String("fr"))
        list = &french();
    else if (code == QLatin1String("es"))
        list = &spanish();
    // The null test must come first because size() is called on the pointer. The size test catches
    // a list edited to more or fewer than four texts; number 3 passes, 4 and -1 throw.
    if (!list || list->size() != 4 || number < 0 || number > 3)
        throw std::runtime_error("media_failure_label_contract");
    return list->at(number);
}
