/*
 * Supplies the texts of the recorded-playback screen in six languages, using the English wording
 * itself as the lookup key. A caller gets a key by row number or writes it out, then passes it
 * with a language and arguments. The language is resolved to a code, and the place of that code in
 * the list of supported languages selects the table column. English goes through the Qt
 * translation system, while the other languages are read from the table; both paths end in the
 * same placeholder filling. A failed lookup gives an empty text, with no fallback to English.
 */
#include "next/device/RecordedPlaybackText.h"

#include "evidence/InterfaceLanguage.h"
#include "next/device/LiveDeviceText.h"

#include <QCoreApplication>

namespace KestrilonNext {
namespace {

// Columns: en (the key), he, ar, ru, fr, es.
const char *const recordedPlaybackTable[recordedPlaybackTextCount][6] = {
    {"Interface language", "שפת הממשק", "لغة الواجهة", "Язык интерфейса", "Langue de l'interface",
     "Idioma de la interfaz"},
    {"Displayed recorded frames — horizontal axis is frame index, not measured time",
     "מסגרות מוקלטות מוצגות — הציר האופקי הוא מספר המסגרת, לא זמן שנמדד",
     "الإطارات المسجلة المعروضة — المحور الأفقي هو رقم الإطار، وليس زمنًا مقيسًا",
     "Показанные записанные кадры — горизонтальная ось — номер кадра, а не измеренное время",
     "Trames enregistrées affichées — l’axe horizontal est l’indice de trame, pas un temps mesuré",
     "Tramas grabadas mostradas — el eje horizontal es el índice de trama, no un tiempo medido"},
    {"No recorded frames loaded", "לא נטענו מסגרות מוקלטות", "لم تُحمَّل أي إطارات مسجلة", "Записанные кадры не загружены",
     "Aucune trame enregistrée chargée", "No hay tramas grabadas cargadas"},
    {"Unavailable in these recorded frames", "לא זמין במסגרות מוקלטות אלה", "غير متاح في هذه الإطارات المسجلة",
     "Недоступно в этих записанных кадрах", "Indisponible dans ces trames enregistrées",
     "No disponible en estas tramas grabadas"},
    {"Recorded file playback — not a live sensor or examination. Nominal 60 frames/s; original sampling times, "
     "calibration and audio/video alignment are unverified. No device commands or recording is started.",
     "הפעלת קובץ מוקלט — לא חיישן חי ולא בדיקה. 60 מסגרות לשנייה נומינלית; זמני הדגימה המקוריים, הכיול והתיאום "
     "לשמע/וידאו אינם מאומתים. לא נשלחות פקודות להתקן ולא מתחילה הקלטה.",
     "تشغيل ملف مسجل — ليس مستشعرًا حيًا ولا فحصًا. 60 إطارًا/ثانية اسميًا؛ أوقات أخذ العينات الأصلية والمعايرة "
     "ومحاذاة الصوت/الفيديو غير موثقة. لا تُرسل أوامر للجهاز ولا يبدأ أي تسجيل.",
     "Воспроизведение записанного файла — не живой датчик и не обследование. Номинально 60 кадров/с; исходное время "
     "выборки, калибровка и согласование с аудио/видео не проверены. Команды устройству не отправляются, запись не "
     "начинается.",
     "Lecture d’un fichier enregistré — ni capteur en direct ni examen. 60 trames/s nominales ; les instants "
     "d’échantillonnage d’origine, l’étalonnage et l’alignement audio/vidéo ne sont pas vérifiés. Aucune commande à "
     "l’appareil ni aucun enregistrement n’est lancé.",
     "Reproducción de un archivo grabado — no es un sensor en vivo ni un examen. 60 tramas/s nominales; los tiempos "
     "de muestreo originales, la calibración y la alineación de audio/vídeo no están verificados. No se envían "
     "órdenes al dispositivo ni se inicia ninguna grabación."},
    {"Open recorded file", "פתיחת קובץ מוקלט", "فتح ملف مسجل", "Открыть записанный файл", "Ouvrir un fichier enregistré",
     "Abrir archivo grabado"},
    {"Play", "הפעלה", "تشغيل", "Воспроизвести", "Lire", "Reproducir"},
    {"Pause", "השהיה", "إيقاف مؤقت", "Пауза", "Pause", "Pausa"},
    {"Stop", "עצירה", "إيقاف", "Стоп", "Arrêter", "Detener"},
    {"0.5x nominal", "0.5x נומינלי", "0.5x اسمي", "0.5x номинально", "0,5x nominal", "0,5x nominal"},
    {"1x nominal", "1x נומינלי", "1x اسمي", "1x номинально", "1x nominal", "1x nominal"},
    {"2x nominal", "2x נומינלי", "2x اسمي", "2x номинально", "2x nominal", "2x nominal"},
    {"Playback speed assumes a 60 Hz source; original timing is not verified.",
     "מהירות ההפעלה מניחה מקור של 60 הרץ; התזמון המקורי אינו מאומת.",
     "تفترض سرعة التشغيل مصدرًا بتردد 60 هرتز؛ التوقيت الأصلي غير موثق.",
     "Скорость воспроизведения предполагает источник 60 Гц; исходная синхронизация не проверена.",
     "La vitesse de lecture suppose une source à 60 Hz ; la chronologie d’origine n’est pas vérifiée.",
     "La velocidad de reproducción supone una fuente de 60 Hz; la temporización original no está verificada."},
    {"Check file", "בדיקת קובץ", "فحص الملف", "Проверить файл", "Vérifier le fichier", "Comprobar archivo"},
    {"Frame ", "מסגרת ", "الإطار ", "Кадр ", "Trame ", "Trama "},
    {"Inspect 300 frames", "בחינת 300 מסגרות", "فحص 300 إطار", "Просмотреть 300 кадров", "Inspecter 300 trames",
     "Inspeccionar 300 tramas"},
    {"Previous 300", "300 הקודמות", "الـ 300 السابقة", "Предыдущие 300", "300 précédentes", "300 anteriores"},
    {"Next 300", "300 הבאות", "الـ 300 التالية", "Следующие 300", "300 suivantes", "300 siguientes"},
    {"Review with frozen questions", "סקירה עם שאלות מוקפאות", "مراجعة مع الأسئلة المجمدة",
     "Просмотр с замороженными вопросами", "Revoir avec les questions figées", "Revisar con las preguntas congeladas"},
    {"Open recorded binary file", "פתיחת קובץ בינארי מוקלט", "فتح ملف ثنائي مسجل", "Открыть записанный двоичный файл",
     "Ouvrir un fichier binaire enregistré", "Abrir archivo binario grabado"},
    {"Binary files (*.bin);;All files (*)", "קבצים בינאריים (*.bin);;כל הקבצים (*)",
     "ملفات ثنائية (*.bin);;كل الملفات (*)", "Двоичные файлы (*.bin);;Все файлы (*)",
     "Fichiers binaires (*.bin);;Tous les fichiers (*)", "Archivos binarios (*.bin);;Todos los archivos (*)"},
    {"Inspect the preceding window relative to the displayed indexed window.",
     "בחינת החלון הקודם ביחס לחלון הממוספר המוצג.", "فحص النافذة السابقة بالنسبة إلى النافذة المفهرسة المعروضة.",
     "Просмотреть предыдущее окно относительно показанного индексированного окна.",
     "Inspecter la fenêtre précédente par rapport à la fenêtre indexée affichée.",
     "Inspeccionar la ventana anterior respecto a la ventana indexada mostrada."},
    {"Inspect the next window relative to the displayed indexed window.",
     "בחינת החלון הבא ביחס לחלון הממוספר המוצג.", "فحص النافذة التالية بالنسبة إلى النافذة المفهرسة المعروضة.",
     "Просмотреть следующее окно относительно показанного индексированного окна.",
     "Inspecter la fenêtre suivante par rapport à la fenêtre indexée affichée.",
     "Inspeccionar la ventana siguiente respecto a la ventana indexada mostrada."},
    {"Choose a recorded file. No COM port is opened.", "בחרו קובץ מוקלט. אף יציאת COM לא נפתחת.",
     "اختر ملفًا مسجلًا. لا يُفتح أي منفذ COM.", "Выберите записанный файл. COM-порт не открывается.",
     "Choisissez un fichier enregistré. Aucun port COM n’est ouvert.",
     "Elija un archivo grabado. No se abre ningún puerto COM."},
    {"No recorded file was selected.", "לא נבחר קובץ מוקלט.", "لم يُختر أي ملف مسجل.", "Записанный файл не выбран.",
     "Aucun fichier enregistré n’a été sélectionné.", "No se seleccionó ningún archivo grabado."},
    {"Recorded file selected, not opened. Check the file in background before playback or indexed inspection; "
     "capture timing is unverified.",
     "הקובץ המוקלט נבחר ולא נפתח. בדקו את הקובץ ברקע לפני הפעלה או בחינה ממוספרת; תזמון הלכידה אינו מאומת.",
     "اختير الملف المسجل ولم يُفتح. افحص الملف في الخلفية قبل التشغيل أو الفحص المفهرس؛ توقيت الالتقاط غير موثق.",
     "Записанный файл выбран, но не открыт. Проверьте файл в фоне перед воспроизведением или индексированным "
     "просмотром; время записи не проверено.",
     "Fichier enregistré sélectionné, non ouvert. Vérifiez le fichier en arrière-plan avant la lecture ou "
     "l’inspection indexée ; la chronologie de capture n’est pas vérifiée.",
     "Archivo grabado seleccionado, sin abrir. Compruebe el archivo en segundo plano antes de reproducirlo o "
     "inspeccionarlo por índice; la temporización de captura no está verificada."},
    {" | Playback frames consumed: %1; chart holds up to 300", " | מסגרות שהופעלו: %1; התרשים מחזיק עד 300",
     " | الإطارات المستهلكة في التشغيل: %1؛ يحتفظ المخطط بما يصل إلى 300",
     " | Воспроизведено кадров: %1; график хранит до 300",
     " | Trames lues : %1 ; le graphique en garde jusqu’à 300",
     " | Tramas reproducidas: %1; el gráfico conserva hasta 300"},
    {"Cancel check", "ביטול הבדיקה", "إلغاء الفحص", "Отменить проверку", "Annuler la vérification",
     "Cancelar comprobación"},
    {"Index review was not opened. Select an exact frozen examination and enter the current reviewer; the source "
     "and access must still match. No question or examination was created automatically.",
     "סקירת האינדקס לא נפתחה. בחרו בדיקה מוקפאת מדויקת והזינו את הסוקר הנוכחי; המקור וההרשאה חייבים עדיין להתאים. "
     "לא נוצרו שאלה או בדיקה אוטומטית.",
     "لم تُفتح مراجعة الفهرس. اختر فحصًا مجمدًا محددًا وأدخل المراجع الحالي؛ يجب أن يظل المصدر والوصول متطابقين. "
     "لم يُنشأ أي سؤال أو فحص تلقائيًا.",
     "Индексный просмотр не открыт. Выберите точное замороженное обследование и укажите текущего рецензента; "
     "источник и доступ должны по-прежнему совпадать. Вопросы и обследования автоматически не создавались.",
     "La revue indexée n’a pas été ouverte. Choisissez un examen figé précis et indiquez le réviseur actuel ; la "
     "source et l’accès doivent toujours correspondre. Aucune question ni aucun examen n’a été créé automatiquement.",
     "No se abrió la revisión por índice. Seleccione un examen congelado exacto e indique el revisor actual; la "
     "fuente y el acceso deben seguir coincidiendo. No se creó automáticamente ninguna pregunta ni examen."},
    {"Cancelling file check; waiting for the current read to return.",
     "מבטל את בדיקת הקובץ; ממתין לסיום הקריאה הנוכחית.", "جارٍ إلغاء فحص الملف؛ بانتظار انتهاء القراءة الحالية.",
     "Отмена проверки файла; ожидание завершения текущего чтения.",
     "Annulation de la vérification ; attente de la fin de la lecture en cours.",
     "Cancelando la comprobación; esperando a que termine la lectura actual."},
    {"Another recorded-file operation is still running or cancelling. Wait for it to finish, then retry.",
     "פעולה אחרת על קובץ מוקלט עדיין רצה או מתבטלת. המתינו לסיומה ונסו שוב.",
     "لا تزال عملية أخرى على ملف مسجل قيد التشغيل أو الإلغاء. انتظر انتهاءها ثم أعد المحاولة.",
     "Другая операция с записанным файлом ещё выполняется или отменяется. Дождитесь её завершения и повторите.",
     "Une autre opération sur un fichier enregistré est en cours ou en annulation. Attendez sa fin, puis réessayez.",
     "Otra operación con un archivo grabado sigue en curso o cancelándose. Espere a que termine y vuelva a intentarlo."},
    {"File check cancelled; no result was accepted.", "בדיקת הקובץ בוטלה; לא התקבלה תוצאה.",
     "أُلغي فحص الملف؛ لم تُقبل أي نتيجة.", "Проверка файла отменена; результат не принят.",
     "Vérification annulée ; aucun résultat n’a été accepté.", "Comprobación cancelada; no se aceptó ningún resultado."},
    {"The checked memory snapshot could not be admitted. Reopen the file and investigate available resources.",
     "לא ניתן היה לקבל את תמונת הזיכרון שנבדקה. פתחו את הקובץ מחדש ובדקו את המשאבים הזמינים.",
     "تعذّر قبول لقطة الذاكرة المفحوصة. أعد فتح الملف وتحقق من الموارد المتاحة.",
     "Проверенный снимок памяти не удалось принять. Откройте файл заново и проверьте доступные ресурсы.",
     "L’instantané mémoire vérifié n’a pas pu être admis. Rouvrez le fichier et examinez les ressources disponibles.",
     "No se pudo admitir la instantánea de memoria comprobada. Vuelva a abrir el archivo e investigue los recursos "
     "disponibles."},
    {"File check: %1 packets at the selected path matched across two reads. Playback uses that fixed memory snapshot, "
     "not later path changes. Timing, sensor identity and calibration remain unverified; this is not examination "
     "approval.",
     "בדיקת הקובץ: %1 מנות בנתיב שנבחר תאמו בשתי קריאות. ההפעלה משתמשת בתמונת הזיכרון הקבועה, לא בשינויים מאוחרים "
     "בנתיב. תזמון, זהות החיישן והכיול נשארים לא מאומתים; אין זה אישור בדיקה.",
     "فحص الملف: تطابقت %1 حزمة في المسار المختار عبر قراءتين. يستخدم التشغيل لقطة الذاكرة الثابتة تلك، لا "
     "تغييرات المسار اللاحقة. التوقيت وهوية المستشعر والمعايرة تبقى غير موثقة؛ هذا ليس اعتمادًا للفحص.",
     "Проверка файла: %1 пакетов по выбранному пути совпали при двух чтениях. Воспроизведение использует этот "
     "фиксированный снимок памяти, а не последующие изменения пути. Время, идентичность датчика и калибровка не "
     "проверены; это не одобрение обследования.",
     "Vérification : %1 paquets au chemin choisi concordent sur deux lectures. La lecture utilise cet instantané "
     "mémoire figé, pas les changements ultérieurs du chemin. Chronologie, identité du capteur et étalonnage restent "
     "non vérifiés ; ce n’est pas une approbation d’examen.",
     "Comprobación: %1 paquetes en la ruta elegida coincidieron en dos lecturas. La reproducción usa esa instantánea "
     "de memoria fija, no cambios posteriores de la ruta. Temporización, identidad del sensor y calibración siguen "
     "sin verificar; esto no es una aprobación del examen."},
    {"File check could not read the selected path; no result was accepted. Check file access, then reopen it.",
     "בדיקת הקובץ לא הצליחה לקרוא את הנתיב שנבחר; לא התקבלה תוצאה. בדקו את הגישה לקובץ ופתחו אותו מחדש.",
     "تعذّر على فحص الملف قراءة المسار المختار؛ لم تُقبل أي نتيجة. تحقق من صلاحية الوصول إلى الملف ثم أعد فتحه.",
     "Проверке не удалось прочитать выбранный путь; результат не принят. Проверьте доступ к файлу и откройте его "
     "заново.",
     "La vérification n’a pas pu lire le chemin choisi ; aucun résultat n’a été accepté. Vérifiez l’accès au "
     "fichier, puis rouvrez-le.",
     "La comprobación no pudo leer la ruta elegida; no se aceptó ningún resultado. Revise el acceso al archivo y "
     "vuelva a abrirlo."},
    {"File check encountered incomplete, unsupported or changed data; no result was accepted. Verify the original "
     "recording before reopening.",
     "בדיקת הקובץ נתקלה בנתונים חלקיים, לא נתמכים או שהשתנו; לא התקבלה תוצאה. אמתו את ההקלטה המקורית לפני פתיחה "
     "מחדש.",
     "صادف فحص الملف بيانات ناقصة أو غير مدعومة أو متغيرة؛ لم تُقبل أي نتيجة. تحقق من التسجيل الأصلي قبل إعادة الفتح.",
     "Проверка обнаружила неполные, неподдерживаемые или изменённые данные; результат не принят. Проверьте исходную "
     "запись перед повторным открытием.",
     "La vérification a rencontré des données incomplètes, non prises en charge ou modifiées ; aucun résultat n’a "
     "été accepté. Vérifiez l’enregistrement d’origine avant de rouvrir.",
     "La comprobación encontró datos incompletos, no admitidos o modificados; no se aceptó ningún resultado. "
     "Verifique la grabación original antes de volver a abrirla."},
    {"File check exceeded the one-million-frame development limit; no result was accepted. Contact support before "
     "using this recording.",
     "בדיקת הקובץ חרגה ממגבלת הפיתוח של מיליון מסגרות; לא התקבלה תוצאה. פנו לתמיכה לפני שימוש בהקלטה זו.",
     "تجاوز فحص الملف حد التطوير البالغ مليون إطار؛ لم تُقبل أي نتيجة. اتصل بالدعم قبل استخدام هذا التسجيل.",
     "Проверка превысила предел разработки в миллион кадров; результат не принят. Обратитесь в поддержку, прежде "
     "чем использовать эту запись.",
     "La vérification a dépassé la limite de développement d’un million de trames ; aucun résultat n’a été accepté. "
     "Contactez le support avant d’utiliser cet enregistrement.",
     "La comprobación superó el límite de desarrollo de un millón de tramas; no se aceptó ningún resultado. Contacte "
     "con soporte antes de usar esta grabación."},
    {"The checked playback snapshot could not fit the shared 40 MB payload budget or available memory. Close another "
     "recorded-file view and reopen; no result was accepted.",
     "תמונת ההפעלה שנבדקה לא נכנסה בתקציב המשותף של 40 MB או בזיכרון הזמין. סגרו תצוגת קובץ מוקלט אחרת ופתחו מחדש; "
     "לא התקבלה תוצאה.",
     "لم تتسع لقطة التشغيل المفحوصة في ميزانية الحمولة المشتركة البالغة 40 MB أو في الذاكرة المتاحة. أغلق عرضًا "
     "آخر لملف مسجل وأعد الفتح؛ لم تُقبل أي نتيجة.",
     "Проверенный снимок воспроизведения не уместился в общий бюджет 40 MB или в доступную память. Закройте другой "
     "просмотр записанного файла и откройте заново; результат не принят.",
     "L’instantané de lecture vérifié ne tient pas dans le budget partagé de 40 MB ou dans la mémoire disponible. "
     "Fermez une autre vue de fichier enregistré et rouvrez ; aucun résultat n’a été accepté.",
     "La instantánea de reproducción comprobada no cabe en el presupuesto compartido de 40 MB ni en la memoria "
     "disponible. Cierre otra vista de archivo grabado y vuelva a abrir; no se aceptó ningún resultado."},
    {"File check found inconsistent reads; no result was accepted. Verify the original recording before reopening.",
     "בדיקת הקובץ מצאה קריאות לא עקביות; לא התקבלה תוצאה. אמתו את ההקלטה המקורית לפני פתיחה מחדש.",
     "وجد فحص الملف قراءات غير متسقة؛ لم تُقبل أي نتيجة. تحقق من التسجيل الأصلي قبل إعادة الفتح.",
     "Проверка обнаружила несогласованные чтения; результат не принят. Проверьте исходную запись перед повторным "
     "открытием.",
     "La vérification a trouvé des lectures incohérentes ; aucun résultat n’a été accepté. Vérifiez l’enregistrement "
     "d’origine avant de rouvrir.",
     "La comprobación encontró lecturas incoherentes; no se aceptó ningún resultado. Verifique la grabación original "
     "antes de volver a abrirla."},
    {"Checking recorded file in background; no examination or source authentication is performed.",
     "בודק את הקובץ המוקלט ברקע; לא מתבצעת בדיקה ולא אימות מקור.",
     "جارٍ فحص الملف المسجل في الخلفية؛ لا يُجرى أي فحص طبي ولا توثيق للمصدر.",
     "Проверка записанного файла в фоне; обследование и подтверждение подлинности источника не выполняются.",
     "Vérification du fichier enregistré en arrière-plan ; aucun examen ni authentification de la source n’est "
     "effectué.",
     "Comprobando el archivo grabado en segundo plano; no se realiza ningún examen ni autenticación de la fuente."},
    {"File check could not start; no result was accepted. Retry after investigating available resources.",
     "בדיקת הקובץ לא הצליחה להתחיל; לא התקבלה תוצאה. נסו שוב לאחר בדיקת המשאבים הזמינים.",
     "تعذّر بدء فحص الملف؛ لم تُقبل أي نتيجة. أعد المحاولة بعد التحقق من الموارد المتاحة.",
     "Проверку файла не удалось запустить; результат не принят. Повторите после проверки доступных ресурсов.",
     "La vérification n’a pas pu démarrer ; aucun résultat n’a été accepté. Réessayez après avoir examiné les "
     "ressources disponibles.",
     "No se pudo iniciar la comprobación; no se aceptó ningún resultado. Reintente tras investigar los recursos "
     "disponibles."},
    {"Frame inspection cancelled; no result was accepted.", "בחינת המסגרות בוטלה; לא התקבלה תוצאה.",
     "أُلغي فحص الإطارات؛ لم تُقبل أي نتيجة.", "Просмотр кадров отменён; результат не принят.",
     "Inspection des trames annulée ; aucun résultat n’a été accepté.",
     "Inspección de tramas cancelada; no se aceptó ningún resultado."},
    {"Frame inspection could not verify the selected source; no result was accepted. Reopen only after investigating.",
     "בחינת המסגרות לא הצליחה לאמת את המקור שנבחר; לא התקבלה תוצאה. פתחו מחדש רק לאחר בירור.",
     "تعذّر على فحص الإطارات التحقق من المصدر المختار؛ لم تُقبل أي نتيجة. لا تُعد الفتح إلا بعد التحقق.",
     "Просмотру кадров не удалось проверить выбранный источник; результат не принят. Открывайте заново только после "
     "выяснения причин.",
     "L’inspection des trames n’a pas pu vérifier la source choisie ; aucun résultat n’a été accepté. Ne rouvrez "
     "qu’après enquête.",
     "La inspección de tramas no pudo verificar la fuente elegida; no se aceptó ningún resultado. Vuelva a abrir "
     "solo tras investigar."},
    {"Showing recorded frame indices %1 to %2 from the fixed checked memory snapshot, not the current path. No "
     "question timing, sensor identity or examination approval is inferred. Playback cursor is unchanged.",
     "מוצגות מסגרות מוקלטות %1 עד %2 מתמונת הזיכרון הקבועה שנבדקה, לא מהנתיב הנוכחי. לא מוסקים תזמון שאלות, זהות "
     "חיישן או אישור בדיקה. סמן ההפעלה לא השתנה.",
     "عرض مؤشرات الإطارات المسجلة من %1 إلى %2 من لقطة الذاكرة المفحوصة الثابتة، لا من المسار الحالي. لا يُستنتج "
     "توقيت للأسئلة ولا هوية للمستشعر ولا اعتماد للفحص. مؤشر التشغيل لم يتغير.",
     "Показаны записанные кадры с %1 по %2 из фиксированного проверенного снимка памяти, а не из текущего пути. "
     "Время вопросов, идентичность датчика и одобрение обследования не выводятся. Позиция воспроизведения не "
     "изменена.",
     "Affichage des trames enregistrées %1 à %2 depuis l’instantané mémoire vérifié et figé, pas le chemin actuel. "
     "Aucune chronologie de question, identité de capteur ou approbation d’examen n’est déduite. Le curseur de "
     "lecture est inchangé.",
     "Mostrando las tramas grabadas %1 a %2 de la instantánea de memoria comprobada y fija, no de la ruta actual. No "
     "se infiere temporización de preguntas, identidad del sensor ni aprobación del examen. El cursor de "
     "reproducción no cambia."},
    {"Checking and loading selected frame indices in background; capture timing remains unverified.",
     "בודק וטוען את המסגרות שנבחרו ברקע; תזמון הלכידה נשאר לא מאומת.",
     "جارٍ فحص مؤشرات الإطارات المختارة وتحميلها في الخلفية؛ يبقى توقيت الالتقاط غير موثق.",
     "Проверка и загрузка выбранных кадров в фоне; время записи остаётся непроверенным.",
     "Vérification et chargement des trames choisies en arrière-plan ; la chronologie de capture reste non vérifiée.",
     "Comprobando y cargando las tramas elegidas en segundo plano; la temporización de captura sigue sin verificar."},
    {"Frame inspection could not start; no result was accepted. Retry after investigating available resources.",
     "בחינת המסגרות לא הצליחה להתחיל; לא התקבלה תוצאה. נסו שוב לאחר בדיקת המשאבים הזמינים.",
     "تعذّر بدء فحص الإطارات؛ لم تُقبل أي نتيجة. أعد المحاولة بعد التحقق من الموارد المتاحة.",
     "Просмотр кадров не удалось запустить; результат не принят. Повторите после проверки доступных ресурсов.",
     "L’inspection des trames n’a pas pu démarrer ; aucun résultat n’a été accepté. Réessayez après avoir examiné "
     "les ressources disponibles.",
     "No se pudo iniciar la inspección de tramas; no se aceptó ningún resultado. Reintente tras investigar los "
     "recursos disponibles."},
    {"Playing the fixed checked memory snapshot; no playback storage I/O or live-device input. Source time remains "
     "unverified.",
     "מפעיל את תמונת הזיכרון הקבועה שנבדקה; ללא קריאה מהאחסון וללא קלט מהתקן חי. זמן המקור נשאר לא מאומת.",
     "تشغيل لقطة الذاكرة المفحوصة الثابتة؛ لا قراءة من التخزين ولا إدخال من جهاز حي. يبقى زمن المصدر غير موثق.",
     "Воспроизводится фиксированный проверенный снимок памяти; без обращения к хранилищу и ввода с живого "
     "устройства. Время источника остаётся непроверенным.",
     "Lecture de l’instantané mémoire vérifié et figé ; aucune E/S de stockage ni entrée d’appareil en direct. Le "
     "temps de la source reste non vérifié.",
     "Reproduciendo la instantánea de memoria comprobada y fija; sin E/S de almacenamiento ni entrada de un "
     "dispositivo en vivo. El tiempo de la fuente sigue sin verificar."},
    {"Paused. Playback time is nominal, not a device timestamp.", "מושהה. זמן ההפעלה נומינלי, לא חותמת זמן של ההתקן.",
     "متوقف مؤقتًا. زمن التشغيل اسمي وليس طابعًا زمنيًا للجهاز.",
     "Пауза. Время воспроизведения номинальное, а не метка времени устройства.",
     "En pause. Le temps de lecture est nominal, pas un horodatage de l’appareil.",
     "En pausa. El tiempo de reproducción es nominal, no una marca de tiempo del dispositivo."},
    {"Stopped. Reopen the file to restart. This viewer did not write to the source; other changes are not ruled out.",
     "נעצר. פתחו את הקובץ מחדש כדי להתחיל שוב. מציג זה לא כתב למקור; שינויים אחרים אינם נשללים.",
     "توقف. أعد فتح الملف لإعادة البدء. لم يكتب هذا العارض إلى المصدر؛ ولا تُستبعد تغييرات أخرى.",
     "Остановлено. Откройте файл заново, чтобы начать снова. Этот просмотрщик не записывал в источник; другие "
     "изменения не исключены.",
     "Arrêté. Rouvrez le fichier pour recommencer. Ce lecteur n’a pas écrit dans la source ; d’autres modifications "
     "ne sont pas exclues.",
     "Detenido. Vuelva a abrir el archivo para empezar de nuevo. Este visor no escribió en la fuente; no se "
     "descartan otros cambios."},
    {"Playback stopped and the chart was cleared: %1", "ההפעלה נעצרה והתרשים נוקה: %1", "توقف التشغيل ومُسح المخطط: %1",
     "Воспроизведение остановлено, график очищен: %1", "Lecture arrêtée et graphique effacé : %1",
     "Reproducción detenida y gráfico borrado: %1"},
    {"End of recorded file. Playback bytes matched the earlier file check. A fixed memory snapshot was played, not the "
     "current path; identity, timing and examination validity remain unverified. No automatic repeat.",
     "סוף הקובץ המוקלט. בתי ההפעלה תאמו לבדיקת הקובץ הקודמת. הופעלה תמונת זיכרון קבועה, לא הנתיב הנוכחי; זהות, "
     "תזמון ותקפות הבדיקה נשארים לא מאומתים. אין חזרה אוטומטית.",
     "نهاية الملف المسجل. تطابقت بايتات التشغيل مع فحص الملف السابق. شُغّلت لقطة ذاكرة ثابتة، لا المسار الحالي؛ "
     "الهوية والتوقيت وصلاحية الفحص تبقى غير موثقة. لا تكرار تلقائي.",
     "Конец записанного файла. Байты воспроизведения совпали с предыдущей проверкой файла. Воспроизведён "
     "фиксированный снимок памяти, а не текущий путь; идентичность, время и действительность обследования не "
     "проверены. Автоматического повтора нет.",
     "Fin du fichier enregistré. Les octets lus concordent avec la vérification précédente. Un instantané mémoire "
     "figé a été lu, pas le chemin actuel ; identité, chronologie et validité d’examen restent non vérifiées. Pas de "
     "répétition automatique.",
     "Fin del archivo grabado. Los bytes reproducidos coincidieron con la comprobación anterior. Se reprodujo una "
     "instantánea de memoria fija, no la ruta actual; identidad, temporización y validez del examen siguen sin "
     "verificar. Sin repetición automática."},
    {"Playback stopped and the chart was cleared: the completed stream differed from the earlier file check.",
     "ההפעלה נעצרה והתרשים נוקה: הזרם שהושלם שונה מבדיקת הקובץ הקודמת.",
     "توقف التشغيل ومُسح المخطط: اختلف التدفق المكتمل عن فحص الملف السابق.",
     "Воспроизведение остановлено, график очищен: завершённый поток отличается от предыдущей проверки файла.",
     "Lecture arrêtée et graphique effacé : le flux complet diffère de la vérification précédente.",
     "Reproducción detenida y gráfico borrado: el flujo completo difiere de la comprobación anterior."},
    {"Playing the checked memory snapshot, not current path changes; 60 Hz is assumed, not measured.",
     "מפעיל את תמונת הזיכרון שנבדקה, לא שינויים נוכחיים בנתיב; 60 הרץ מונח, לא נמדד.",
     "تشغيل لقطة الذاكرة المفحوصة، لا تغييرات المسار الحالية؛ 60 هرتز مفترضة وليست مقيسة.",
     "Воспроизводится проверенный снимок памяти, а не текущие изменения пути; 60 Гц предполагается, а не измеряется.",
     "Lecture de l’instantané mémoire vérifié, pas des changements actuels du chemin ; 60 Hz est supposé, pas mesuré.",
     "Reproduciendo la instantánea de memoria comprobada, no los cambios actuales de la ruta; 60 Hz se supone, no se "
     "mide."},
};

}

// Lets a caller name a text by row instead of repeating a long English sentence. Row numbers are
// positions in the table, so a row inserted in the middle moves all later ones: row 6 is "Play"
// and row 7 is "Pause", and a new row before them would make 6 mean something else. The returned
// key is the raw English cell with its placeholders still in it, not a text ready for display.
QString recordedPlaybackKey(int row)
{
    // Both ends are tested before the table is indexed, so -1 or recordedPlaybackTextCount gives
    // an empty string instead of a read outside the array. The conversion must be UTF-8 because
    // keys are not plain ASCII; row 1, for instance, contains a long dash. The lookup below
    // converts its cells in the same way, so a key taken from here compares equal to its own row.
    return row >= 0 && row < recordedPlaybackTextCount ? QString::fromUtf8(recordedPlaybackTable[row][0]) : QString();
}

// The key has to be passed in its template form, with "%1" and "%2" still in place, and the values
// separately in arguments. A sentence that is already filled in matches no row, so the five table
// languages would give an empty text for it. Nothing is cached between calls: each call resolves
// the language again, so a change of interface language takes effect on the next call, but texts
// already shown have to be requested again by their owner.
QString recordedPlaybackText(const QString &language, const QString &key, const QStringList &arguments)
{
    InterfaceLanguage resolved;
    // From here on only the resolved code is used, not the caller's string, so the comparisons
    // below do not depend on how the language was written. A language that does not resolve ends
    // the call before the table is touched.
    if (!resolveInterfaceLanguage(language, &resolved))
        return QString();
    // The order of this list is tied to the table: index 0 must be English, then Hebrew, Arabic,
    // Russian, French and Spanish. The codes are not stored beside the columns, so if the list
    // were reordered without the table, users would get texts in the wrong language and no error
    // would show it.
    const QVector<InterfaceLanguage> languages = supportedInterfaceLanguages();
    // -1 marks a code that was not found. Zero could not serve as the mark, because it is the
    // valid column of the English keys.
    int column = -1;
    // The limit of 6 is the number of columns in the table. If the list of languages grows to
    // seven, the seventh is not reached here and gives an empty text, instead of indexing past the
    // end of a row. A shorter list is covered by the first condition.
    for (int i = 0; i < languages.size() && i < 6; ++i) {
        // For "fr" at index 4 the column becomes 4, so the key "Play" later gives "Lire". The loop
        // does not stop at a match; if a code were listed twice, the later position would count.
        if (languages.at(i).code == resolved.code)
            column = i;
    }
    // Reached when a language resolves but has no place among the first six. The test stands
    // before the English branch, so English too must be in the list to give a text, although that
    // branch does not use the column number.
    if (column < 0)
        return QString();
    // Stays empty unless one of the two branches finds a text, and that emptiness is the sign of a
    // failed lookup tested further down.
    QString candidate;
    // The two branches treat unknown keys differently. English hands the key to Qt, which returns
    // the source text when it has no translation, so a mistyped key is displayed as it was typed.
    // In the other languages the same key finds no row and gives an empty text. A wrong key can
    // therefore look right in English and show up only after switching language.
    if (resolved.code == QLatin1String("en")) {
        // The context name is the one that RecordedPacketReader uses for its error texts, so one
        // translation catalogue context serves both. An installed translator that has the key in
        // this context can change the English wording without a change to the table. The key
        // itself must stay as it is, since it also finds the other languages. The temporary UTF-8
        // array lives until the end of the full expression, long enough for the call.
        candidate = QCoreApplication::translate("RecordedFilePlayback", key.toUtf8().constData());
    } else {
        // A plain search over all rows, converting each key on the way. The cost grows with the
        // table and is paid on each call, which matters if a text is requested for every played
        // frame rather than on a change of state.
        for (int row = 0; row < recordedPlaybackTextCount; ++row) {
            // The match is exact, including case, punctuation and spaces. "Frame " has a trailing
            // space and the text about consumed playback frames starts with " | ", so a trimmed
            // key would not be found. The search goes on after a match, so if two rows had the
            // same key, the last one would win. Rewording an English cell changes the key: callers
            // that write the sentence out, and the translation catalogue, must change with it, or
            // the other five languages lose that text.
            if (key == QString::fromUtf8(recordedPlaybackTable[row][0]))
                candidate = QString::fromUtf8(recordedPlaybackTable[row][column]);
        }
    }
    // Covers an unknown key as well as an empty cell or one left out of a row, which the compiler
    // fills with a null pointer and fromUtf8() turns into an empty string. An untranslated cell
    // therefore shows nothing instead of the English sentence. The caller cannot tell these cases
    // from an unresolved language, since all of them return the same empty string.
    if (candidate.isEmpty())
        return QString();
    // Filling comes last, so the arguments play no part in the lookup and are not translated here.
    // For the row about frame indices, the arguments "0" and "299" replace %1 and %2 in whatever
    // order the sentence of that language puts them. The one-pass rule matters for "Playback
    // stopped and the chart was cleared: %1": a percent sign inside the inserted text is not taken
    // for another placeholder. Numbers must arrive as finished strings, formatted by the caller.
    return fillPlaceholders(candidate, arguments);
}

}
