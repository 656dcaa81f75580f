/*
 * Keeps the chosen interface language in a small INI file and supplies the fixed texts shown
 * around a language change. Both saving and reading pass the code through
 * resolveInterfaceLanguage, so the resolved code is what gets stored and what callers get back.
 * Texts are found by position: interfaceLanguageIndex looks a code up in
 * supportedInterfaceLanguages(), and that index selects the column of the message table.
 */
#include "app/InterfaceLanguagePreference.h"

#include "app/ApplicationDataFolder.h"
#include "evidence/InterfaceLanguage.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

namespace {

// The row is the message number and the column is the language index, in the same order as the
// native names below. Moving a column, or reordering the supported languages alone, would show a
// message in the wrong language.
const char* const messages[3][6] = {
    {
        "Selecting another language restarts Kestrilon. Save your work and stop recording first. Pending work can prevent restart.",
        "בחירת שפה אחרת מפעילה מחדש את Kestrilon. שמור את העבודה ועצור הקלטה תחילה. עבודה שטרם הסתיימה עשויה למנוע את האתחול.",
        "يؤدي اختيار لغة أخرى إلى إعادة تشغيل البرنامج. احفظ عملك وأوقف التسجيل أولاً. قد يمنع العمل المعلّق إعادة التشغيل.",
        "Выбор другого языка перезапускает программу. Сначала сохраните работу и остановите запись. Незавершённая работа может заблокировать перезапуск.",
        "Le choix d’une autre langue redémarre le logiciel. Enregistrez votre travail et arrêtez l’enregistrement. Un travail en cours peut empêcher le redémarrage.",
        "Elegir otro idioma reinicia el programa. Guarde su trabajo y detenga la grabación. El trabajo pendiente puede impedir el reinicio.",
    },
    {
        "Kestrilon could not restart. Open the application again. Saved records were not changed.",
        "לא ניתן להפעיל מחדש את Kestrilon. פתח שוב את התוכנה. הרשומות השמורות לא שונו.",
        "تعذرت إعادة تشغيل البرنامج. افتحه مجدداً. لم تتغير السجلات المحفوظة.",
        "Не удалось перезапустить программу. Откройте её снова. Сохранённые записи не изменены.",
        "Le logiciel n’a pas pu redémarrer. Ouvrez-le à nouveau. Les enregistrements sauvegardés n’ont pas été modifiés.",
        "No se pudo reiniciar el programa. Ábralo de nuevo. Los registros guardados no cambiaron.",
    },
    {
        "The interface language preference could not be saved.",
        "לא ניתן לשמור את העדפת שפת הממשק.",
        "تعذر حفظ لغة الواجهة المفضلة.",
        "Не удалось сохранить язык интерфейса.",
        "Impossible d’enregistrer la langue de l’interface.",
        "No se pudo guardar el idioma de la interfaz.",
    },
};

// QSettings treats the part before the slash as a group, so the value lands in the [Interface]
// section.
const QString languageKey = QStringLiteral("Interface/language");

}

QStringList interfaceLanguageNativeName()
{
    return {
        QStringLiteral("English"),
        QString::fromUtf8("עברית"),
        QString::fromUtf8("العربية"),
        QString::fromUtf8("Русский"),
        QString::fromUtf8("Français"),
        QString::fromUtf8("Español"),
    };
}

int interfaceLanguageIndex(const QString& code)
{
    const QVector<InterfaceLanguage> languages = supportedInterfaceLanguages();
    for (int i = 0; i < languages.size(); ++i) {
        if (languages.at(i).code == code)
            return i;
    }
    // An unknown code falls back to the first entry, so a caller can index a table with the result
    // without testing for -1.
    return 0;
}

QString interfaceLanguageMessage(int number)
{
    // Only the three rows of the table may be reached.
    if (number < 0 || number > 2)
        return QString();
    return QString::fromUtf8(messages[number][interfaceLanguageIndex(uiLanguageCode())]);
}

QString interfaceLanguageIniPath()
{
    return applicationDataFolder() + QStringLiteral("interface-language.ini");
}

QString readSavedInterfaceLanguage(const QString& path)
{
    if (path.isEmpty() || !QFileInfo(path).isFile())
        return QString();
    QSettings settings(path, QSettings::IniFormat);
    settings.setIniCodec("UTF-8");
    const QString text = settings.value(languageKey).toString();
    InterfaceLanguage language;
    // Text that does not resolve, for instance after a manual edit, is treated like a missing
    // choice instead of being passed on.
    if (text.isEmpty() || !resolveInterfaceLanguage(text, &language))
        return QString();
    return language.code;
}

bool saveInterfaceLanguage(const QString& code, const QString& path)
{
    InterfaceLanguage language;
    // The checks come before any disk access, so a refused code creates neither folder nor file.
    if (path.isEmpty() || code.isEmpty() || !resolveInterfaceLanguage(code, &language))
        return false;
    // The data folder may not exist before the first choice is saved.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSettings settings(path, QSettings::IniFormat);
    settings.setIniCodec("UTF-8");
    settings.setValue(languageKey, language.code);
    // setValue only changes the value in memory. The sync forces the write now, so that status()
    // can report a failure of it.
    settings.sync();
    return settings.status() == QSettings::NoError;
}
