/*
 * Looks up the review dialog's fixed texts in two tables, one for status messages and prompts and
 * one for labels, and fills numbered placeholders in the status texts. Both lookups take the same
 * path: the key is checked, languageColumn turns the language into a column, and the UTF-8 entry
 * becomes a QString. Status texts then go through one scan that puts in the arguments. A bad key
 * or language gives an empty string, not an English fallback. Keys are row positions, so inserting
 * or moving a row changes the meaning of the keys after it.
 */
#include "next/review/ReviewDialogText.h"

#include "evidence/InterfaceLanguage.h"

#include <QRegularExpression>

namespace KestrilonNext {

namespace {

// Columns: en, he, ar, ru, fr, es (the order of supportedInterfaceLanguages()). Right-to-left
// texts are stored in logical order.
const char *const statusTable[27][6] = {
    {
        u8"Checking the fixed snapshot in background. No examination is started.",
        u8"בודק את תמונת המקור הקבועה ברקע. לא מופעלת בדיקה.",
        u8"جار التحقق من النسخة المثبتة في الخلفية. لا يبدأ أي فحص.",
        u8"Проверка фиксированного снимка в фоне. Проверка обследуемого не запускается.",
        u8"Vérification du cliché figé en arrière-plan. Aucun examen ne démarre.",
        u8"Comprobando la instantánea fijada en segundo plano. No se inicia ningún examen.",
    },
    {
        u8"Another recorded-source operation is still running or cancelling. Wait for it to return, then retry.",
        u8"פעולה אחרת במקור מוקלט עדיין רצה או מתבטלת. יש להמתין לסיומה ולנסות שוב.",
        u8"لا تزال عملية مصدر مسجل أخرى تعمل أو تُلغى. انتظر انتهاءها ثم أعد المحاولة.",
        u8"Другая операция с записью ещё выполняется или отменяется. Дождитесь завершения и повторите.",
        u8"Une autre opération sur une source enregistrée est en cours ou en annulation. Attendez sa fin puis réessayez.",
        u8"Otra operación de fuente grabada sigue ejecutándose o cancelándose. Espere a que termine y reintente.",
    },
    {
        u8"Checking in background. No successful save or import is reported until independent verification finishes.",
        u8"הבדיקה מתבצעת ברקע. לא ידווח על שמירה או ייבוא מוצלחים לפני השלמת אימות עצמאי.",
        u8"جار التحقق في الخلفية. لا يُعلن نجاح الحفظ أو الاستيراد قبل اكتمال التحقق المستقل.",
        u8"Проверка в фоне. Успешное сохранение или импорт подтверждается только после независимой проверки.",
        u8"Vérification en arrière-plan. Aucun enregistrement ou import réussi n'est annoncé avant la vérification indépendante.",
        u8"Comprobando en segundo plano. No se confirma el guardado ni la importación hasta completar la verificación independiente.",
    },
    {
        u8"Operation not accepted: source, frozen context, access, file integrity or review fields could not be verified. Inspect the draft and retry. A file written before interruption may remain; it was not accepted as an examination result.",
        u8"הפעולה לא אושרה: לא ניתן לאמת מקור, הקשר קבוע, הרשאה, תקינות קובץ או שדות סקירה. בדוק את הטיוטה ונסה שוב. ייתכן שנותר קובץ שנכתב לפני ההפרעה; הוא לא אושר כתוצאת בדיקה.",
        u8"لم تُقبل العملية: تعذر التحقق من المصدر أو السياق المثبت أو الوصول أو سلامة الملف أو حقول المراجعة. افحص المسودة وأعد المحاولة. قد يبقى ملف كُتب قبل الانقطاع؛ لم يُقبل كنتيجة فحص.",
        u8"Операция не принята: не удалось проверить источник, фиксированный контекст, доступ, целостность файла или поля просмотра. Проверьте черновик и повторите. Файл, записанный до прерывания, может остаться; он не принят как результат обследования.",
        u8"Opération refusée : source, contexte figé, accès, intégrité du fichier ou champs de revue non vérifiés. Vérifiez le brouillon et réessayez. Un fichier écrit avant l'interruption peut subsister ; ce n'est pas un résultat d'examen accepté.",
        u8"Operación no aceptada: no se verificaron la fuente, el contexto fijado, el acceso, la integridad del archivo o los campos. Revise el borrador y reintente. Puede quedar un archivo escrito antes de la interrupción; no fue aceptado como resultado de examen.",
    },
    {
        u8"Background operation could not start. No successful result is reported.",
        u8"לא ניתן להתחיל את פעולת הרקע. לא מדווחת תוצאה מוצלחת.",
        u8"تعذر بدء عملية الخلفية. لا تُعلن أي نتيجة ناجحة.",
        u8"Не удалось запустить фоновую операцию. Успешный результат не подтверждён.",
        u8"Impossible de démarrer l'opération en arrière-plan. Aucun succès n'est annoncé.",
        u8"No se pudo iniciar la operación en segundo plano. No se confirma ningún resultado exitoso.",
    },
    {
        u8"Exact frozen set: %1 questions | Reviewer: %2 | Source: %3 packets | SHA-256: %4 (prefix) | Original frame-index axis only",
        u8"סט קבוע מדויק: %1 שאלות | סוקר: %2 | מקור: %3 חבילות | תחילית SHA-256: %4 | ציר אינדקס פריים מקורי בלבד",
        u8"المجموعة المثبتة الدقيقة: %1 أسئلة | المراجع: %2 | المصدر: %3 حزم | بادئة SHA-256: %4 | محور فهرس الإطار الأصلي فقط",
        u8"Точный фиксированный набор: %1 вопросов | Рецензент: %2 | Источник: %3 пакетов | Префикс SHA-256: %4 | Только исходный индекс кадра",
        u8"Ensemble figé exact : %1 questions | Réviseur : %2 | Source : %3 paquets | Préfixe SHA-256 : %4 | Axe d'indice d'image original uniquement",
        u8"Conjunto fijado exacto: %1 preguntas | Revisor: %2 | Fuente: %3 paquetes | Prefijo SHA-256: %4 | Solo eje de índice de fotograma original",
    },
    {
        u8"Fixed source and frozen questions checked. All review fields start empty. Inspect frames and enter your selected regions explicitly; no automatic event assignment.",
        u8"המקור והשאלות הקבועים נבדקו. שדות הסקירה מתחילים ריקים. סקור פריימים והזן במפורש את האזורים שבחרת; אין שיוך אירועים אוטומטי.",
        u8"تم التحقق من المصدر والأسئلة المثبتة. تبدأ حقول المراجعة فارغة. افحص الإطارات وأدخل المناطق المختارة صراحة؛ لا يوجد تعيين آلي للأحداث.",
        u8"Фиксированные источник и вопросы проверены. Поля просмотра изначально пусты. Изучите кадры и явно задайте выбранные области; автоматической привязки событий нет.",
        u8"Source et questions figées vérifiées. Les champs de revue sont initialement vides. Examinez les images et saisissez explicitement vos régions ; aucune attribution automatique d'événements.",
        u8"Fuente y preguntas fijadas verificadas. Los campos de revisión empiezan vacíos. Examine los fotogramas e introduzca explícitamente sus regiones; no hay asignación automática de eventos.",
    },
    {
        u8"The current frozen examination/reviewer binding is unavailable or changed. Close this review and select the exact frozen context again.",
        u8"הקישור הקבוע הנוכחי בין הבדיקה לסוקר אינו זמין או השתנה. סגור סקירה זו ובחר שוב את ההקשר הקבוע המדויק.",
        u8"ربط الفحص والمراجع المثبت الحالي غير متاح أو تغير. أغلق هذه المراجعة وحدد السياق المثبت الدقيق مجدداً.",
        u8"Текущая фиксированная привязка обследования и рецензента недоступна или изменена. Закройте просмотр и заново выберите точный фиксированный контекст.",
        u8"Le lien figé actuel examen/réviseur est indisponible ou a changé. Fermez cette revue et sélectionnez à nouveau le contexte figé exact.",
        u8"La vinculación fijada de examen y revisor no está disponible o cambió. Cierre esta revisión y seleccione de nuevo el contexto fijado exacto.",
    },
    {
        u8"New encrypted frame-index review saved and independently reopened. No examination state, source data, live recording or analysis result was changed.",
        u8"סקירת אינדקס פריימים מוצפנת חדשה נשמרה ונפתחה מחדש לאימות עצמאי. מצב הבדיקה, נתוני המקור, ההקלטה החיה ותוצאת הניתוח לא שונו.",
        u8"حُفظت مراجعة مشفرة جديدة لفهرس الإطار وأعيد فتحها للتحقق المستقل. لم تتغير حالة الفحص أو بيانات المصدر أو التسجيل الحي أو نتيجة التحليل.",
        u8"Новый зашифрованный просмотр по индексам кадров сохранён и независимо открыт повторно. Состояние обследования, исходные данные, живая запись и результат анализа не изменены.",
        u8"Nouvelle revue chiffrée par indice d'image enregistrée et rouverte indépendamment. Aucun état d'examen, donnée source, enregistrement en direct ni résultat d'analyse n'a changé.",
        u8"Nueva revisión cifrada por índice de fotograma guardada y reabierta independientemente. No cambió el estado del examen, los datos originales, la grabación en vivo ni el resultado del análisis.",
    },
    {
        u8"Not saved. Confirm the review-only acknowledgement, current frozen context, a meaningful reason and complete integer bounds/notes for each selected row. Empty rows remain unreviewed.",
        u8"לא נשמר. אשר את הצהרת הסקירה בלבד, ההקשר הקבוע הנוכחי, נימוק משמעותי וגבולות שלמים והערות לכל שורה שנבחרה. שורות ריקות נותרות ללא סקירה.",
        u8"لم يُحفظ. أكد إقرار المراجعة فقط والسياق المثبت الحالي وسبباً ذا معنى وحدوداً صحيحة وملاحظات كاملة لكل صف مختار. تبقى الصفوف الفارغة دون مراجعة.",
        u8"Не сохранено. Подтвердите назначение только для просмотра, текущий фиксированный контекст, содержательную причину и полные целочисленные границы с примечаниями для каждой выбранной строки. Пустые строки остаются непросмотренными.",
        u8"Non enregistré. Confirmez l'usage de revue uniquement, le contexte figé actuel, un motif pertinent et des bornes entières/notes complètes par ligne sélectionnée. Les lignes vides restent non examinées.",
        u8"No guardado. Confirme el reconocimiento de revisión únicamente, el contexto fijado, un motivo significativo y límites enteros/notas completos para cada fila seleccionada. Las filas vacías siguen sin revisar.",
    },
    {
        u8"Matching review loaded. Original attribution is preserved in that file; a future save creates a NEW version attributed to the current reviewer. No recording or analysis was imported.",
        u8"נטענה סקירה תואמת. שיוך המחבר המקורי נשמר בקובץ; שמירה עתידית תיצור גרסה חדשה על שם הסוקר הנוכחי. לא יובאו הקלטה או ניתוח.",
        u8"حُمّلت المراجعة المطابقة. تُحفظ نسبة التأليف الأصلية في الملف؛ ينشئ الحفظ اللاحق نسخة جديدة منسوبة للمراجع الحالي. لم يُستورد تسجيل أو تحليل.",
        u8"Соответствующий просмотр загружен. Исходное авторство сохранено в файле; последующее сохранение создаст НОВУЮ версию текущего рецензента. Запись или анализ не импортированы.",
        u8"Revue correspondante chargée. L'attribution d'origine est conservée ; un futur enregistrement crée une NOUVELLE version attribuée au réviseur actuel. Aucun enregistrement ni analyse importé.",
        u8"Revisión coincidente cargada. Se conserva la autoría original en ese archivo; un futuro guardado crea una versión NUEVA del revisor actual. No se importó grabación ni análisis.",
    },
    {
        u8"Review not loaded. The current frozen context or source could not be verified; current draft retained.",
        u8"הסקירה לא נטענה. לא ניתן לאמת את ההקשר הקבוע הנוכחי או המקור; הטיוטה הנוכחית נשמרה.",
        u8"لم تُحمّل المراجعة. تعذر التحقق من السياق المثبت الحالي أو المصدر؛ احتُفظ بالمسودة الحالية.",
        u8"Просмотр не загружен. Текущий фиксированный контекст или источник не проверен; черновик сохранён.",
        u8"Revue non chargée. Contexte figé actuel ou source non vérifié ; brouillon actuel conservé.",
        u8"Revisión no cargada. No se verificó el contexto fijado actual o la fuente; se conserva el borrador.",
    },
    {
        u8"Loaded review author: %1 | New saves use current reviewer: %2 | Fixed source SHA-256 prefix: %3",
        u8"מחבר הסקירה שנטענה: %1 | שמירות חדשות על שם הסוקר הנוכחי: %2 | תחילית SHA-256 של המקור הקבוע: %3",
        u8"مؤلف المراجعة المحملة: %1 | الحفظ الجديد باسم المراجع الحالي: %2 | بادئة SHA-256 للمصدر المثبت: %3",
        u8"Автор загруженного просмотра: %1 | Новые версии: текущий рецензент %2 | Префикс SHA-256 фиксированного источника: %3",
        u8"Auteur de la revue chargée : %1 | Nouveaux enregistrements : réviseur actuel %2 | Préfixe SHA-256 de la source figée : %3",
        u8"Autor de la revisión cargada: %1 | Nuevos guardados del revisor actual: %2 | Prefijo SHA-256 de fuente fijada: %3",
    },
    {
        u8"Preview contains only %1 original frames starting at index %2. It never fills review boundaries, invents missing values or changes the playback cursor.",
        u8"התצוגה מכילה רק %1 פריימים מקוריים החל מאינדקס %2. היא אינה ממלאת גבולות סקירה, ממציאה ערכים חסרים או משנה את סמן הניגון.",
        u8"تحتوي المعاينة على %1 إطار أصلي فقط بدءاً من الفهرس %2. لا تملأ حدود المراجعة ولا تختلق قيماً مفقودة ولا تغير مؤشر التشغيل.",
        u8"Просмотр содержит только %1 исходных кадров с индекса %2. Границы не заполняются, отсутствующие значения не выдумываются, курсор воспроизведения не меняется.",
        u8"L'aperçu contient seulement %1 images originales à partir de l'indice %2. Il ne remplit pas les bornes, n'invente pas de valeurs et ne modifie pas le curseur de lecture.",
        u8"La vista previa contiene solo %1 fotogramas originales desde el índice %2. No rellena límites de revisión, inventa valores ausentes ni cambia el cursor de reproducción.",
    },
    {
        u8"Preview not accepted; current source/context could not be checked.",
        u8"התצוגה לא אושרה; לא ניתן לבדוק את המקור או ההקשר הנוכחי.",
        u8"لم تُقبل المعاينة؛ تعذر التحقق من المصدر أو السياق الحالي.",
        u8"Просмотр не принят: текущий источник или контекст не проверен.",
        u8"Aperçu refusé ; source ou contexte actuel non vérifié.",
        u8"Vista previa no aceptada; no se verificó la fuente o el contexto actual.",
    },
    {
        u8"Report refused: save an unchanged review first, select one to five channels and acknowledge private plaintext export when exporting. No report is an examination result.",
        u8"הדוח סורב: יש לשמור סקירה שלא שונתה, לבחור אחד עד חמישה ערוצים ולאשר ייצוא מידע פרטי לא מוצפן בעת הייצוא. הדוח אינו תוצאת בדיקה.",
        u8"رُفض التقرير: احفظ مراجعة لم تتغير أولاً واختر من قناة إلى خمس وأقر بتصدير النص الخاص غير المشفر عند التصدير. لا يمثل التقرير نتيجة فحص.",
        u8"Отчёт отклонён: сначала сохраните неизменённый просмотр, выберите от одного до пяти каналов и подтвердите экспорт личных данных без шифрования. Отчёт не является результатом обследования.",
        u8"Rapport refusé : enregistrez d'abord une revue inchangée, sélectionnez un à cinq canaux et confirmez l'export privé non chiffré. Aucun rapport ne constitue un résultat d'examen.",
        u8"Informe rechazado: guarde una revisión sin cambios, seleccione de uno a cinco canales y acepte la exportación privada sin cifrar al exportar. Ningún informe es un resultado de examen.",
    },
    {
        u8"NEW encrypted index-review document",
        u8"מסמך סקירת אינדקס מוצפן חדש",
        u8"وثيقة مراجعة فهرس مشفرة جديدة",
        u8"НОВЫЙ зашифрованный документ просмотра индексов",
        u8"NOUVEAU document de revue d'indices chiffré",
        u8"NUEVO documento cifrado de revisión de índices",
    },
    {
        u8"Encrypted review (*.ksnreview)",
        u8"סקירה מוצפנת (*.ksnreview)",
        u8"مراجعة مشفرة (*.ksnreview)",
        u8"Зашифрованный просмотр (*.ksnreview)",
        u8"Revue chiffrée (*.ksnreview)",
        u8"Revisión cifrada (*.ksnreview)",
    },
    {
        u8"Matching encrypted index-review document",
        u8"מסמך סקירת אינדקס מוצפן תואם",
        u8"وثيقة مراجعة فهرس مشفرة مطابقة",
        u8"Соответствующий зашифрованный документ просмотра индексов",
        u8"Document de revue d'indices chiffré correspondant",
        u8"Documento cifrado de revisión de índices coincidente",
    },
    {
        u8"Replace unsaved review?",
        u8"להחליף סקירה שלא נשמרה?",
        u8"استبدال المراجعة غير المحفوظة؟",
        u8"Заменить несохранённый просмотр?",
        u8"Remplacer la revue non enregistrée ?",
        u8"¿Reemplazar la revisión sin guardar?",
    },
    {
        u8"Replace the current draft only if a matching document is successfully loaded?",
        u8"להחליף את הטיוטה הנוכחית רק אם מסמך תואם נטען בהצלחה?",
        u8"استبدال المسودة الحالية فقط عند نجاح تحميل وثيقة مطابقة؟",
        u8"Заменить текущий черновик только после успешной загрузки соответствующего документа?",
        u8"Remplacer le brouillon uniquement si un document correspondant est chargé avec succès ?",
        u8"¿Reemplazar el borrador solo si se carga correctamente un documento coincidente?",
    },
    {
        u8"Discard unsaved review?",
        u8"לוותר על סקירה שלא נשמרה?",
        u8"تجاهل المراجعة غير المحفوظة؟",
        u8"Отбросить несохранённый просмотр?",
        u8"Abandonner la revue non enregistrée ?",
        u8"¿Descartar la revisión sin guardar?",
    },
    {
        u8"Close without saving this review draft? A background operation may still return and an encrypted file may remain. No examination result is produced.",
        u8"לסגור בלי לשמור את טיוטת הסקירה? פעולת רקע עשויה עדיין להסתיים וייתכן שיישאר קובץ מוצפן. לא נוצרת תוצאת בדיקה.",
        u8"الإغلاق دون حفظ مسودة المراجعة؟ قد تنتهي عملية خلفية لاحقاً وقد يبقى ملف مشفر. لا تنتج أي نتيجة فحص.",
        u8"Закрыть без сохранения черновика? Фоновая операция может завершиться позже, и зашифрованный файл может остаться. Результат обследования не создаётся.",
        u8"Fermer sans enregistrer ce brouillon ? Une opération en arrière-plan peut encore se terminer et un fichier chiffré subsister. Aucun résultat d'examen n'est produit.",
        u8"¿Cerrar sin guardar el borrador? Una operación en segundo plano aún puede terminar y quedar un archivo cifrado. No se produce ningún resultado de examen.",
    },
    {
        u8"Yes",
        u8"כן",
        u8"نعم",
        u8"Да",
        u8"Oui",
        u8"Sí",
    },
    {
        u8"Cancel",
        u8"ביטול",
        u8"إلغاء",
        u8"Отмена",
        u8"Annuler",
        u8"Cancelar",
    },
    {
        u8"Discard",
        u8"ויתור על השינויים",
        u8"تجاهل",
        u8"Отбросить",
        u8"Abandonner",
        u8"Descartar",
    },
    {
        u8"Export requires an unchanged saved review, explicit privacy acknowledgement and a new destination. Reports do not change examination state.",
        u8"ייצוא דורש סקירה שמורה שלא שונתה, אישור פרטיות מפורש ויעד חדש. דוחות אינם משנים את מצב הבדיקה.",
        u8"يتطلب التصدير مراجعة محفوظة دون تغيير وإقرار خصوصية صريحاً ووجهة جديدة. لا تغير التقارير حالة الفحص.",
        u8"Экспорт требует неизменённого сохранённого просмотра, явного согласия на раскрытие данных и нового пути. Отчёты не меняют состояние обследования.",
        u8"L'export nécessite une revue enregistrée inchangée, un accord explicite de confidentialité et une nouvelle destination. Les rapports ne changent pas l'état de l'examen.",
        u8"La exportación requiere una revisión guardada sin cambios, aceptación explícita de privacidad y un destino nuevo. Los informes no cambian el estado del examen.",
    },
};

// Same column order as statusTable, with keys 0 to 20. A row with fewer than six texts still
// compiles: the remaining pointers are null and the last languages come out empty. A forgotten
// comma also compiles, since C++ joins neighbouring literals, and it shifts the later languages
// one column to the left. Rows 5 to 10 name the six frame bounds in the order the report reads
// them. Some texts begin or end with a space so that they can be joined to others; trimming them
// would run the words together.
const char *const labelTable[21][6] = {
    {
        u8"Recorded source - frozen-question index review",
        u8"מקור מוקלט — סקירה לפי שאלות קבועות ואינדקסים",
        u8"مصدر مسجل — مراجعة فهارس الأسئلة المثبتة",
        u8"Записанный источник — просмотр по индексам и фиксированным вопросам",
        u8"Source enregistrée — revue par indices et questions figées",
        u8"Fuente grabada — revisión por índices y preguntas fijadas",
    },
    {
        u8"Review interface language (independent of report language)",
        u8"שפת ממשק הסקירה (נפרדת משפת הדוח)",
        u8"لغة واجهة المراجعة (مستقلة عن لغة التقرير)",
        u8"Язык интерфейса просмотра (независимо от языка отчёта)",
        u8"Langue de la revue (indépendante de celle du rapport)",
        u8"Idioma de la revisión (independiente del informe)",
    },
    {
        u8"Review document only. Selected frame regions are NOT verified original speech events. No actual question/answer timing, measured 60 Hz, calibration, validated method, examination completion or truth/deception result is inferred. The encrypted document does not change source data or examination state.",
        u8"מסמך סקירה בלבד. אזורי הפריימים שנבחרו אינם אירועי דיבור מקוריים מאומתים. אין להסיק זמני שאלה ותשובה בפועל, תדר מדוד של 60 הרץ, כיול, שיטה מאומתת, השלמת בדיקה או קביעה של אמת או שקר. המסמך המוצפן אינו משנה את נתוני המקור או את מצב הבדיקה.",
        u8"وثيقة مراجعة فقط. مناطق الإطارات المختارة ليست أحداث كلام أصلية موثقة. لا تُستنتج أوقات فعلية للأسئلة والأجوبة، أو تردد مقاس قدره 60 هرتز، أو معايرة، أو منهج معتمد، أو اكتمال الفحص، أو نتيجة صدق أو كذب. الوثيقة المشفرة لا تغير بيانات المصدر أو حالة الفحص.",
        u8"Только документ просмотра. Выбранные области кадров НЕ являются подтверждёнными исходными событиями речи. Не определяются фактическое время вопросов и ответов, измеренные 60 Гц, калибровка, валидированная методика, завершение проверки или вывод о правде и лжи. Зашифрованный документ не меняет источник или состояние проверки.",
        u8"Document de revue uniquement. Les zones sélectionnées ne sont PAS des événements de parole originaux vérifiés. Aucun temps réel de question/réponse, fréquence mesurée de 60 Hz, étalonnage, méthode validée, fin d'examen ou résultat de vérité/tromperie n'est déduit. Le document chiffré ne modifie ni la source ni l'état de l'examen.",
        u8"Solo documento de revisión. Las regiones seleccionadas NO son eventos de habla originales verificados. No se deducen tiempos reales de preguntas/respuestas, 60 Hz medidos, calibración, método validado, finalización del examen ni veracidad o engaño. El documento cifrado no modifica la fuente ni el estado del examen.",
    },
    {
        u8"Check source and frozen context",
        u8"בדיקת המקור וההקשר הקבוע",
        u8"تحقق من المصدر والسياق المثبت",
        u8"Проверить источник и фиксированный контекст",
        u8"Vérifier la source et le contexte figé",
        u8"Comprobar fuente y contexto fijado",
    },
    {
        u8"Frozen question",
        u8"שאלה קבועה",
        u8"السؤال المثبت",
        u8"Фиксированный вопрос",
        u8"Question figée",
        u8"Pregunta fijada",
    },
    {
        u8"Baseline\nstart frame",
        u8"פריים תחילת\nקו הבסיס",
        u8"إطار بداية\nخط الأساس",
        u8"Начальный кадр\nбазовой линии",
        u8"Image de début\nde référence",
        u8"Fotograma inicial\nde referencia",
    },
    {
        u8"Question\nstart frame",
        u8"פריים תחילת\nהשאלה",
        u8"إطار بداية\nالسؤال",
        u8"Начальный кадр\nвопроса",
        u8"Image de début\nde question",
        u8"Fotograma inicial\nde pregunta",
    },
    {
        u8"Question\nend frame",
        u8"פריים סיום\nהשאלה",
        u8"إطار نهاية\nالسؤال",
        u8"Конечный кадр\nвопроса",
        u8"Image de fin\nde question",
        u8"Fotograma final\nde pregunta",
    },
    {
        u8"Answer\nstart frame",
        u8"פריים תחילת\nהתשובה",
        u8"إطار بداية\nالإجابة",
        u8"Начальный кадр\nответа",
        u8"Image de début\nde réponse",
        u8"Fotograma inicial\nde respuesta",
    },
    {
        u8"Answer\nend frame",
        u8"פריים סיום\nהתשובה",
        u8"إطار نهاية\nالإجابة",
        u8"Конечный кадр\nответа",
        u8"Image de fin\nde réponse",
        u8"Fotograma final\nde respuesta",
    },
    {
        u8"Recovery\nend frame",
        u8"פריים סיום\nההתאוששות",
        u8"إطار نهاية\nالتعافي",
        u8"Конечный кадр\nвосстановления",
        u8"Image de fin\nde récupération",
        u8"Fotograma final\nde recuperación",
    },
    {
        u8"Selection basis / limitations",
        u8"בסיס הבחירה / מגבלות",
        u8"أساس الاختيار / القيود",
        u8"Основание выбора / ограничения",
        u8"Base de sélection / limites",
        u8"Base de selección / limitaciones",
    },
    {
        u8"Preview frame ",
        u8"פריים לתצוגה ",
        u8"إطار المعاينة ",
        u8"Кадр просмотра ",
        u8"Image d'aperçu ",
        u8"Fotograma de vista previa ",
    },
    {
        u8"Inspect up to 300 original frames",
        u8"סקירת עד 300 פריימים מקוריים",
        u8"افحص حتى 300 إطار أصلي",
        u8"Просмотреть до 300 исходных кадров",
        u8"Examiner jusqu'à 300 images originales",
        u8"Examinar hasta 300 fotogramas originales",
    },
    {
        u8"Overall review purpose, evidence basis and unresolved limitations (required)",
        u8"מטרת הסקירה, הבסיס הראייתי והמגבלות שטרם נפתרו (חובה)",
        u8"غرض المراجعة وأساس الأدلة والقيود غير المحلولة (مطلوب)",
        u8"Цель просмотра, основания и нерешённые ограничения (обязательно)",
        u8"But de la revue, éléments justificatifs et limites non résolues (obligatoire)",
        u8"Propósito de revisión, base probatoria y limitaciones pendientes (obligatorio)",
    },
    {
        u8"These are my review selections, not automatically detected or verified historical speech events. Saving creates an encrypted NEW review document, not an examination result.",
        u8"אלה בחירות הסקירה שלי, לא אירועי דיבור היסטוריים שזוהו אוטומטית או אומתו. השמירה יוצרת מסמך סקירה מוצפן חדש, ולא תוצאת בדיקה.",
        u8"هذه اختياراتي للمراجعة، وليست أحداث كلام تاريخية مكتشفة آلياً أو موثقة. ينشئ الحفظ وثيقة مراجعة مشفرة جديدة، وليس نتيجة فحص.",
        u8"Это выбранные мной области просмотра, а не автоматически обнаруженные или проверенные события речи. Сохранение создаёт НОВЫЙ зашифрованный документ просмотра, а не результат проверки.",
        u8"Ce sont mes sélections de revue, et non des événements de parole historiques détectés automatiquement ou vérifiés. L'enregistrement crée un NOUVEAU document de revue chiffré, pas un résultat d'examen.",
        u8"Estas son mis selecciones de revisión, no eventos de habla históricos detectados automáticamente o verificados. Guardar crea un documento de revisión cifrado NUEVO, no un resultado de examen.",
    },
    {
        u8"Save new encrypted review",
        u8"שמירת סקירה מוצפנת חדשה",
        u8"حفظ مراجعة مشفرة جديدة",
        u8"Сохранить новый зашифрованный просмотр",
        u8"Enregistrer une nouvelle revue chiffrée",
        u8"Guardar nueva revisión cifrada",
    },
    {
        u8"Open matching encrypted review",
        u8"פתיחת סקירה מוצפנת תואמת",
        u8"فتح المراجعة المشفرة المطابقة",
        u8"Открыть соответствующий зашифрованный просмотр",
        u8"Ouvrir la revue chiffrée correspondante",
        u8"Abrir revisión cifrada coincidente",
    },
    {
        u8"Close",
        u8"סגירה",
        u8"إغلاق",
        u8"Закрыть",
        u8"Fermer",
        u8"Cerrar",
    },
    {
        u8" | raw recorded units; frame index, not measured time",
        u8" | יחידות מקור מוקלטות; אינדקס פריים, לא זמן מדוד",
        u8" | وحدات التسجيل الخام؛ فهرس الإطار وليس وقتاً مقاساً",
        u8" | исходные единицы записи; индекс кадра, не измеренное время",
        u8" | unités brutes enregistrées ; indice d'image, pas un temps mesuré",
        u8" | unidades grabadas sin procesar; índice de fotograma, no tiempo medido",
    },
    {
        u8"No values available for this channel/window",
        u8"אין ערכים זמינים לערוץ ולחלון זה",
        u8"لا توجد قيم متاحة لهذه القناة والنافذة",
        u8"Нет доступных значений для этого канала/окна",
        u8"Aucune valeur disponible pour ce canal/cette fenêtre",
        u8"No hay valores disponibles para este canal/ventana",
    },
};

// Maps a language to its column in both tables, or to -1 if there is none. The match goes through
// the position in supportedInterfaceLanguages(), so reordering that list without the tables would
// show texts in the wrong language with no error. Code that indexes a table has to test for -1
// first, as it would otherwise read outside the row.
int languageColumn(const QString &language)
{
    // Filled by the resolver and used after it succeeds; the comparison below reads its code and
    // not the string passed in, so both sides of it come from the language module.
    InterfaceLanguage resolved;
    // An unresolved language ends here with -1 instead of falling back to column 0, so a wrong
    // setting shows as blank text and does not pass for a choice of English.
    if (!resolveInterfaceLanguage(language, &resolved))
        return -1;
    // Fetched on each call and not cached as a column number, so the position always comes from
    // the list as it stands.
    const QVector<InterfaceLanguage> languages = supportedInterfaceLanguages();
    // The second limit is the width of the tables. If the list grew to seven languages, index 6
    // would lie outside a row of six; stopping at 5 turns the seventh language into a failed
    // lookup until both tables have a column for it.
    for (int i = 0; i < languages.size() && i < 6; ++i) {
        // The index in the list is itself the column: a match at position 3 selects the fourth
        // text of a row, which is the Russian one in both tables.
        if (languages.at(i).code == resolved.code)
            return i;
    }
    // Reached when a language resolves but is not among the first six of the list. It gets the
    // same answer as an unknown one, so the callers need a single test for both cases.
    return -1;
}

}

// Returns the status text for a key with %1, %2 and so on replaced by the arguments, counted from
// 1. The text is scanned once and the result is built beside it, so inserted arguments are not
// searched for placeholders. Chained QString::arg calls would do that: a reviewer name containing
// %2 would then take in the next argument. Here, key 12 with a first argument of "A%2" shows "A%2"
// unchanged, and the real %2 further on still gets the second argument.
QString reviewStatusText(const QString &language, int key, const QStringList &arguments)
{
    // Must come before the table access, because C++ does not check array indexes. The limit is
    // declared apart from the table and has to match its 27 rows: key 26 is the last valid one. A
    // larger limit would let a key read past the table, while a smaller one would blank the last
    // texts.
    if (key < 0 || key >= reviewStatusTextCount)
        return QString();
    // Resolved after the key check, so a bad key costs no language lookup.
    const int column = languageColumn(language);
    // An empty result does not tell a bad language from a bad key; both return the same null
    // QString.
    if (column < 0)
        return QString();
    // The conversion comes before the search because the match positions count UTF-16 units of the
    // QString. Byte offsets into the UTF-8 literal would differ as soon as a Hebrew, Arabic or
    // Russian letter, or an accented one, comes before the placeholder.
    const QString base = QString::fromUtf8(statusTable[key][column]);
    // Compiled once and kept for later calls. The first digit may not be 0, so %0 stays plain text
    // and the number is at least 1, which keeps the index n - 1 from going negative. The digits
    // are matched greedily: %12 means argument 12, not argument 1 followed by a 2, so a
    // translation must not put a digit directly after a placeholder. A percent sign without a
    // number is left alone.
    static const QRegularExpression placeholder(QStringLiteral("%([1-9][0-9]*)"));
    // Grows from left to right out of alternating pieces of base and arguments; base itself stays
    // unchanged, so the match positions remain valid through the whole loop.
    QString result;
    // Position in base up to which the text has been dealt with, either copied or replaced by an
    // argument. It starts at 0, so a text without placeholders is copied whole by the final
    // append.
    int copied = 0;
    // Matches arrive in text order and do not overlap, so copied moves forward and the length
    // taken below is not negative. The number, not the order of appearance, picks the argument: a
    // translation may move %4 ahead of %3, or repeat one, without a change to the argument list.
    QRegularExpressionMatchIterator it = placeholder.globalMatch(base);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        // Adds the literal text between the previous placeholder and this one. For "Preview
        // contains only %1 original frames" the first match starts at 22, so characters 0 to 21
        // are copied. midRef gives a view into base, which avoids a temporary string and is fine
        // here because base outlives it. Two adjacent placeholders give an empty piece.
        result += base.midRef(copied, match.capturedStart() - copied);
        // Separates a failed conversion from a number: toInt returns 0 on failure, and 0 would
        // pass the size test below and lead to index -1.
        bool ok = false;
        // Group 1 holds the digits without the percent sign. A run of digits too large for an int
        // leaves ok false, and the placeholder is then treated as having no argument.
        const int n = match.captured(1).toInt(&ok);
        // The numbers start at 1 and the list at 0, so with three arguments %3 takes index 2. A
        // number beyond the list is written back as it stands, which leaves a visible %4 in the
        // message instead of reading past the list. Surplus arguments are ignored without a sign.
        if (ok && n <= arguments.size())
            result += arguments.at(n - 1);
        else
            result += match.captured(0);
        // Moves past the whole placeholder in both branches, including one that was written back;
        // otherwise its characters would be copied a second time with the next piece. A %1 that
        // starts at 22 ends at 24, and copying resumes there.
        copied = match.capturedEnd();
    }
    // Adds what follows the last placeholder. If the text ends in one, as key 12 does with %3 in
    // English, copied equals the length and nothing is added.
    result += base.midRef(copied);
    return result;
}

// Label counterpart of reviewStatusText with its own key range: the same number names different
// texts in the two tables, for example key 3 is a refusal message there and the caption for
// checking the source here. Labels take no arguments, so a percent sign and number in one would be
// shown as written.
QString reviewLabelText(const QString &language, int key)
{
    // The same guard as for the status texts, but with the limit for labels, which has to match
    // the 21 rows of labelTable. Key 20 is the last valid one; keys 21 to 26 exist among the
    // status texts and are refused here.
    if (key < 0 || key >= reviewLabelTextCount)
        return QString();
    const int column = languageColumn(language);
    // Without this test -1 would index the row and read memory before its first text.
    if (column < 0)
        return QString();
    // Converts on each call from the literal and returns an independent QString. The line breaks
    // in the frame headings are part of the text and pass through unchanged.
    return QString::fromUtf8(labelTable[key][column]);
}

}
