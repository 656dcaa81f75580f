/*
 * Holds the texts of the room-audio review in six languages and formats its playback times. The
 * first call of audioReviewText() builds the whole table through buildTable(); later calls only
 * read it, so a lookup is one hash search and one list access. A text is identified by its
 * position alone, which is why the lists must keep the same length and the same order. A lookup
 * outside the table throws and does not fall back to English. formatAudioReviewTime() is
 * independent of the table and gives the same digits for each language.
 */
#include "classic/window/AudioReviewText.h"

#include <QHash>
#include <QStringList>

#include <stdexcept>

namespace {

// The length each list must have, compared with the real length on each lookup. Adding a text
// means adding it at the same position in all six lists and raising this number to match; a
// language left behind makes its lookups throw, even for indexes it does contain.
constexpr int textCount = 28;

// One list per language, in index order.
QHash<QString, QStringList> buildTable()
{
    // Keys are the exact language codes that callers pass. Nothing but the position ties a
    // translation to its meaning: index 2 is "Play" here and "Воспроизвести" in Russian. The
    // length check notices a lost or extra entry but not two swapped ones, so compare the order by
    // hand after an edit.
    QHash<QString, QStringList> t;
    // English sets the order for the other lists. Indexes 0 and 1 are the title and the notice, 2
    // to 9 short control labels, 10 to 15 the playback messages, 16 the position label, 17 to 22
    // the export confirmation and file choice, and 23 to 27 the progress and results of
    // verification and export. The texts promise behaviour, such as no playback before Play is
    // pressed or no overwritten file, so a change of that behaviour needs a change here in all six
    // languages.
    t.insert(QStringLiteral("en"), QStringList{
        QStringLiteral("Room audio review"),
        QStringLiteral("Verified original WAV. Listening is separate from graph/video replay. File time is not verified question, speech or sensor time. No speaker identification or truthfulness analysis is performed."),
        QStringLiteral("Play"),
        QStringLiteral("Pause"),
        QStringLiteral("Stop"),
        QStringLiteral("Export WAV"),
        QStringLiteral("Close"),
        QStringLiteral("Volume"),
        QStringLiteral("Mute"),
        QStringLiteral("Language"),
        QStringLiteral("Loading audio. Playback starts only when you press Play."),
        QStringLiteral("Ready. Press Play to listen; no microphone will open."),
        QStringLiteral("Playing the original audio file only."),
        QStringLiteral("Paused. Graphs and video are not synchronized."),
        QStringLiteral("End of audio. Press Play to listen again."),
        QStringLiteral("Audio playback is unavailable. Original evidence is retained; audibility and complete coverage are not established."),
        QStringLiteral("Audio file position"),
        QStringLiteral("Cancel"),
        QStringLiteral("Confirm export"),
        QStringLiteral("Export room audio"),
        QStringLiteral("Export an unencrypted room recording? Confirm the recipient and required authorization. The file can contain voices and private conversation."),
        QStringLiteral("Export NEW room audio WAV"),
        QStringLiteral("WAV audio (*.wav)"),
        QStringLiteral("Verifying room audio in the background. No playback starts until verification completes."),
        QStringLiteral("Audio verification was cancelled or failed. Original files were retained."),
        QStringLiteral("Exporting a new room audio file in the background. Cancellation keeps any partial new file."),
        QStringLiteral("Audio export cancelled or failed. Retain any partial NEW file; no existing file was overwritten."),
        QStringLiteral("NEW WAV exported and independently byte-hash checked. Original evidence was not changed."),
    });
    // Hebrew is written right to left, but the characters are stored in reading order, so an
    // editor may show quotes, commas and "WAV" in surprising places. Edit one entry at a time and
    // check the order afterwards. The non-English lists go through fromUtf8, which needs the
    // literals to reach it as UTF-8 bytes; another source or execution encoding would garble them.
    t.insert(QStringLiteral("he"), QStringList{
        QString::fromUtf8("סקירת שמע החדר"),
        QString::fromUtf8("קובץ WAV מקורי מאומת. ההאזנה נפרדת מהפעלת הגרפים והווידאו. זמן הקובץ אינו זמן מאומת של שאלה, דיבור או חיישן. לא מתבצע זיהוי דוברים ולא ניתוח אמינות."),
        QString::fromUtf8("הפעלה"),
        QString::fromUtf8("השהיה"),
        QString::fromUtf8("עצירה"),
        QString::fromUtf8("ייצוא WAV"),
        QString::fromUtf8("סגירה"),
        QString::fromUtf8("עוצמת קול"),
        QString::fromUtf8("השתקה"),
        QString::fromUtf8("שפה"),
        QString::fromUtf8("טוען שמע. ההשמעה מתחילה רק כשלוחצים על הפעלה."),
        QString::fromUtf8("מוכן. לחצו על הפעלה כדי להאזין; שום מיקרופון לא ייפתח."),
        QString::fromUtf8("מושמע קובץ השמע המקורי בלבד."),
        QString::fromUtf8("מושהה. הגרפים והווידאו אינם מסונכרנים."),
        QString::fromUtf8("סוף השמע. לחצו על הפעלה כדי להאזין שוב."),
        QString::fromUtf8("השמעת השמע אינה זמינה. הראיות המקוריות נשמרות; השמיעות והכיסוי המלא לא הוכחו."),
        QString::fromUtf8("מיקום בקובץ השמע"),
        QString::fromUtf8("ביטול"),
        QString::fromUtf8("אישור ייצוא"),
        QString::fromUtf8("ייצוא שמע החדר"),
        QString::fromUtf8("לייצא הקלטת חדר לא מוצפנת? אשרו את הנמען ואת ההרשאה הנדרשת. הקובץ עלול להכיל קולות ושיחה פרטית."),
        QString::fromUtf8("ייצוא קובץ WAV חדש של שמע החדר"),
        QString::fromUtf8("שמע WAV (*.wav)"),
        QString::fromUtf8("מאמת את שמע החדר ברקע. ההשמעה לא תתחיל עד שהאימות יושלם."),
        QString::fromUtf8("אימות השמע בוטל או נכשל. הקבצים המקוריים נשמרו."),
        QString::fromUtf8("מייצא קובץ שמע חדר חדש ברקע. ביטול משאיר כל קובץ חדש חלקי."),
        QString::fromUtf8("ייצוא השמע בוטל או נכשל. שמרו כל קובץ חדש חלקי; שום קובץ קיים לא נדרס."),
        QString::fromUtf8("קובץ WAV חדש יוצא ותמצית הבתים שלו נבדקה באופן עצמאי. הראיות המקוריות לא שונו."),
    });
    // Arabic is also right to left, with the same care needed when editing. The "(*.wav)" part of
    // index 22 stays as it is in each language: it has the form of a Qt file dialog name filter,
    // where the pattern in parentheses selects the files and only the words before it are for the
    // reader.
    t.insert(QStringLiteral("ar"), QStringList{
        QString::fromUtf8("مراجعة صوت الغرفة"),
        QString::fromUtf8("ملف WAV أصلي تم التحقق منه. الاستماع منفصل عن إعادة تشغيل الرسوم والفيديو. وقت الملف ليس وقتًا متحققًا منه للسؤال أو الكلام أو المستشعر. لا يُجرى تعرّف على المتحدثين ولا تحليل للصدق."),
        QString::fromUtf8("تشغيل"),
        QString::fromUtf8("إيقاف مؤقت"),
        QString::fromUtf8("إيقاف"),
        QString::fromUtf8("تصدير WAV"),
        QString::fromUtf8("إغلاق"),
        QString::fromUtf8("مستوى الصوت"),
        QString::fromUtf8("كتم"),
        QString::fromUtf8("اللغة"),
        QString::fromUtf8("جارٍ تحميل الصوت. لا يبدأ التشغيل إلا عند الضغط على تشغيل."),
        QString::fromUtf8("جاهز. اضغط تشغيل للاستماع؛ لن يُفتح أي ميكروفون."),
        QString::fromUtf8("يتم تشغيل ملف الصوت الأصلي فقط."),
        QString::fromUtf8("متوقف مؤقتًا. الرسوم والفيديو غير متزامنة."),
        QString::fromUtf8("نهاية الصوت. اضغط تشغيل للاستماع مرة أخرى."),
        QString::fromUtf8("تشغيل الصوت غير متاح. الأدلة الأصلية محفوظة؛ لم تثبت قابلية السماع ولا التغطية الكاملة."),
        QString::fromUtf8("الموضع في ملف الصوت"),
        QString::fromUtf8("إلغاء"),
        QString::fromUtf8("تأكيد التصدير"),
        QString::fromUtf8("تصدير صوت الغرفة"),
        QString::fromUtf8("هل تريد تصدير تسجيل غرفة غير مشفّر؟ أكّد المستلم والتفويض المطلوب. قد يحتوي الملف على أصوات ومحادثة خاصة."),
        QString::fromUtf8("تصدير ملف WAV جديد لصوت الغرفة"),
        QString::fromUtf8("صوت WAV (*.wav)"),
        QString::fromUtf8("جارٍ التحقق من صوت الغرفة في الخلفية. لا يبدأ التشغيل حتى يكتمل التحقق."),
        QString::fromUtf8("أُلغي التحقق من الصوت أو فشل. تم الاحتفاظ بالملفات الأصلية."),
        QString::fromUtf8("جارٍ تصدير ملف صوت غرفة جديد في الخلفية. الإلغاء يُبقي أي ملف جديد جزئي."),
        QString::fromUtf8("أُلغي تصدير الصوت أو فشل. احتفظ بأي ملف جديد جزئي؛ لم يُستبدل أي ملف موجود."),
        QString::fromUtf8("تم تصدير ملف WAV جديد وفُحصت بصمة بايتاته بشكل مستقل. لم تتغير الأدلة الأصلية."),
    });
    // The messages at 10, 11 and 14 quote the Play label from index 2, here inside « ». Renaming
    // the button therefore means changing four entries in a language, or the messages will name a
    // button the user cannot find. The capitals of "NEW" at 21, 26 and 27 are kept in Russian,
    // French and Spanish; Hebrew and Arabic have no capital letters and use the plain word.
    t.insert(QStringLiteral("ru"), QStringList{
        QString::fromUtf8("Просмотр звука комнаты"),
        QString::fromUtf8("Проверенный исходный WAV. Прослушивание не связано с воспроизведением графиков и видео. Время файла не является проверенным временем вопроса, речи или датчика. Идентификация говорящих и анализ правдивости не выполняются."),
        QString::fromUtf8("Воспроизвести"),
        QString::fromUtf8("Пауза"),
        QString::fromUtf8("Стоп"),
        QString::fromUtf8("Экспорт WAV"),
        QString::fromUtf8("Закрыть"),
        QString::fromUtf8("Громкость"),
        QString::fromUtf8("Без звука"),
        QString::fromUtf8("Язык"),
        QString::fromUtf8("Загрузка звука. Воспроизведение начнётся только после нажатия «Воспроизвести»."),
        QString::fromUtf8("Готово. Нажмите «Воспроизвести», чтобы слушать; микрофон не будет открыт."),
        QString::fromUtf8("Воспроизводится только исходный звуковой файл."),
        QString::fromUtf8("Пауза. Графики и видео не синхронизированы."),
        QString::fromUtf8("Конец звука. Нажмите «Воспроизвести», чтобы прослушать снова."),
        QString::fromUtf8("Воспроизведение звука недоступно. Исходные доказательства сохранены; слышимость и полнота охвата не установлены."),
        QString::fromUtf8("Позиция в звуковом файле"),
        QString::fromUtf8("Отмена"),
        QString::fromUtf8("Подтвердить экспорт"),
        QString::fromUtf8("Экспорт звука комнаты"),
        QString::fromUtf8("Экспортировать незашифрованную запись комнаты? Подтвердите получателя и необходимое разрешение. Файл может содержать голоса и частный разговор."),
        QString::fromUtf8("Экспорт НОВОГО WAV звука комнаты"),
        QString::fromUtf8("Звук WAV (*.wav)"),
        QString::fromUtf8("Звук комнаты проверяется в фоне. Воспроизведение не начнётся до завершения проверки."),
        QString::fromUtf8("Проверка звука отменена или не удалась. Исходные файлы сохранены."),
        QString::fromUtf8("Новый звуковой файл комнаты экспортируется в фоне. При отмене частичный новый файл сохраняется."),
        QString::fromUtf8("Экспорт звука отменён или не удался. Сохраните частичный НОВЫЙ файл; ни один существующий файл не перезаписан."),
        QString::fromUtf8("НОВЫЙ WAV экспортирован, хеш его байтов проверен независимо. Исходные доказательства не изменены."),
    });
    // "Pause" and "Volume" are spelled as in English, so an entry equal to the English one is not
    // a forgotten translation. The space before the semicolon and the question mark follows French
    // typography and should survive edits.
    t.insert(QStringLiteral("fr"), QStringList{
        QString::fromUtf8("Revue de l'audio de la salle"),
        QString::fromUtf8("WAV original vérifié. L'écoute est distincte de la relecture des graphiques et de la vidéo. Le temps du fichier n'est pas un temps vérifié de question, de parole ou de capteur. Aucune identification des locuteurs ni analyse de véracité n'est effectuée."),
        QString::fromUtf8("Lire"),
        QString::fromUtf8("Pause"),
        QString::fromUtf8("Arrêter"),
        QString::fromUtf8("Exporter le WAV"),
        QString::fromUtf8("Fermer"),
        QString::fromUtf8("Volume"),
        QString::fromUtf8("Muet"),
        QString::fromUtf8("Langue"),
        QString::fromUtf8("Chargement de l'audio. La lecture ne commence que lorsque vous appuyez sur Lire."),
        QString::fromUtf8("Prêt. Appuyez sur Lire pour écouter ; aucun microphone ne sera ouvert."),
        QString::fromUtf8("Lecture du fichier audio original uniquement."),
        QString::fromUtf8("En pause. Les graphiques et la vidéo ne sont pas synchronisés."),
        QString::fromUtf8("Fin de l'audio. Appuyez sur Lire pour réécouter."),
        QString::fromUtf8("La lecture audio est indisponible. Les preuves originales sont conservées ; l'audibilité et la couverture complète ne sont pas établies."),
        QString::fromUtf8("Position dans le fichier audio"),
        QString::fromUtf8("Annuler"),
        QString::fromUtf8("Confirmer l'exportation"),
        QString::fromUtf8("Exporter l'audio de la salle"),
        QString::fromUtf8("Exporter un enregistrement de la salle non chiffré ? Confirmez le destinataire et l'autorisation requise. Le fichier peut contenir des voix et une conversation privée."),
        QString::fromUtf8("Exporter un NOUVEAU WAV de l'audio de la salle"),
        QString::fromUtf8("Audio WAV (*.wav)"),
        QString::fromUtf8("Vérification de l'audio de la salle en arrière-plan. Aucune lecture ne commence avant la fin de la vérification."),
        QString::fromUtf8("La vérification audio a été annulée ou a échoué. Les fichiers originaux ont été conservés."),
        QString::fromUtf8("Exportation d'un nouveau fichier audio de la salle en arrière-plan. L'annulation conserve tout nouveau fichier partiel."),
        QString::fromUtf8("Exportation audio annulée ou échouée. Conservez tout NOUVEAU fichier partiel ; aucun fichier existant n'a été écrasé."),
        QString::fromUtf8("NOUVEAU WAV exporté et empreinte de ses octets vérifiée indépendamment. Les preuves originales n'ont pas été modifiées."),
    });
    // Spanish addresses the user formally ("pulse", "confirme"), so new entries should do the
    // same. The question at index 20 needs its opening "¿" as well as the closing mark.
    t.insert(QStringLiteral("es"), QStringList{
        QString::fromUtf8("Revisión del audio de la sala"),
        QString::fromUtf8("WAV original verificado. La escucha es independiente de la reproducción de gráficos y vídeo. El tiempo del archivo no es un tiempo verificado de pregunta, habla o sensor. No se realiza identificación de hablantes ni análisis de veracidad."),
        QString::fromUtf8("Reproducir"),
        QString::fromUtf8("Pausa"),
        QString::fromUtf8("Detener"),
        QString::fromUtf8("Exportar WAV"),
        QString::fromUtf8("Cerrar"),
        QString::fromUtf8("Volumen"),
        QString::fromUtf8("Silenciar"),
        QString::fromUtf8("Idioma"),
        QString::fromUtf8("Cargando audio. La reproducción solo empieza cuando pulse Reproducir."),
        QString::fromUtf8("Listo. Pulse Reproducir para escuchar; no se abrirá ningún micrófono."),
        QString::fromUtf8("Reproduciendo solo el archivo de audio original."),
        QString::fromUtf8("En pausa. Los gráficos y el vídeo no están sincronizados."),
        QString::fromUtf8("Fin del audio. Pulse Reproducir para escuchar de nuevo."),
        QString::fromUtf8("La reproducción de audio no está disponible. Se conservan las pruebas originales; no se ha establecido la audibilidad ni la cobertura completa."),
        QString::fromUtf8("Posición en el archivo de audio"),
        QString::fromUtf8("Cancelar"),
        QString::fromUtf8("Confirmar exportación"),
        QString::fromUtf8("Exportar audio de la sala"),
        QString::fromUtf8("¿Exportar una grabación de la sala sin cifrar? Confirme el destinatario y la autorización requerida. El archivo puede contener voces y conversaciones privadas."),
        QString::fromUtf8("Exportar NUEVO WAV del audio de la sala"),
        QString::fromUtf8("Audio WAV (*.wav)"),
        QString::fromUtf8("Verificando el audio de la sala en segundo plano. No se inicia ninguna reproducción hasta que termine la verificación."),
        QString::fromUtf8("La verificación del audio se canceló o falló. Se conservaron los archivos originales."),
        QString::fromUtf8("Exportando un nuevo archivo de audio de la sala en segundo plano. La cancelación conserva cualquier archivo nuevo parcial."),
        QString::fromUtf8("Exportación de audio cancelada o fallida. Conserve cualquier archivo NUEVO parcial; no se sobrescribió ningún archivo existente."),
        QString::fromUtf8("NUEVO WAV exportado y su huella de bytes comprobada de forma independiente. Las pruebas originales no se modificaron."),
    });
    // The caller stores this result as a const table, so no list changes after it is built.
    return t;
}

}

// Finds the list by language code, then the text by position. Both a wrong code and a wrong index
// end in the same exception, so a caller that takes the language from settings or user input must
// map it to one of the six codes first.
QString audioReviewText(const QString& language, unsigned index)
{
    // Built once, all languages together; a function-local static is safe on concurrent first use.
    static const QHash<QString, QStringList> table = buildTable();
    // constFind neither inserts a missing key nor builds a default list. The match is exact: "en"
    // is found, while "EN" and "en_US" are not.
    const auto it = table.constFind(language);
    // The end test must come first, because the iterator may not be dereferenced when the language
    // is missing. The index is unsigned, so a negative number converted by the caller becomes huge
    // and is refused too: 27 passes, 28 and unsigned(-1) throw.
    if (it == table.constEnd() || it->size() != textCount || index >= unsigned(textCount))
        throw std::runtime_error("audio_review_text_contract");
    // The conversion to int cannot overflow, since the index is below 28 here. The caller gets its
    // own QString, which shares its data with the table until one of them is modified.
    return it->at(int(index));
}

// Splits the time into whole seconds and a millisecond rest, then the seconds into hours, minutes
// and seconds. For 3725042 the whole seconds are 3725, giving 1 hour, 2 minutes and 5 seconds with
// a rest of 42, so the text is "01:02:05.042". The argument is expected to be zero or more.
QString formatAudioReviewTime(qint64 milliseconds)
{
    // Integer division drops the fraction and does not round: 59999 gives 59 seconds and a rest of
    // 999, so the seconds never run ahead of the milliseconds shown.
    const qint64 s = milliseconds / 1000;
    // The fill character for each field; without it arg() would pad with spaces.
    const QChar zero(QLatin1Char('0'));
    // The widths are minimums, so they pad but never cut: 360000000 gives "100:00:00.000". Only
    // minutes and seconds are taken modulo 60, which lets the hours grow past a day. Each arg()
    // fills the lowest marker still left, so the calls must stay in the order hours, minutes,
    // seconds, milliseconds.
    return QStringLiteral("%1:%2:%3.%4")
        .arg(s / 3600, 2, 10, zero)
        .arg((s / 60) % 60, 2, 10, zero)
        .arg(s % 60, 2, 10, zero)
        .arg(milliseconds - 1000 * s, 3, 10, zero);
}
