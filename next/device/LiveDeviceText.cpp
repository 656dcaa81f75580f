/*
 * Holds the wording of the live device capture screen in six languages and turns a text index, a
 * language and a list of arguments into one finished string. The table has one row per text and
 * one column per language, and a row's position is the index callers pass. A lookup checks the
 * index, resolves the language, finds its column by its place in the supported language list,
 * decodes the cell from UTF-8 and hands it to the placeholder filler. The table is constant and no
 * call changes it, so calls may come in any order.
 */
#include "next/device/LiveDeviceText.h"

#include "evidence/InterfaceLanguage.h"

#include <QRegularExpression>

namespace KestrilonNext {
namespace {

// Columns: en, he, ar, ru, fr, es (the order of the interface language list).
const char *const table[liveDeviceTextCount][6] = {
    {"Interface language", "שפת ממשק", "لغة الواجهة", "Язык интерфейса", "Langue de l’interface",
     "Idioma de la interfaz"},
    {"Hardware Lab / USB-COM only — not an examination or clinical recording. Close Orbenne and other acquisition "
     "applications first. No patient identity or questions. Sensor presence, calibration and sample-clock alignment "
     "are unverified. Zero is a received value, not proof of a connected sensor. No BLE, device commands, "
     "interpolation or automatic analysis.",
     "מעבדת חומרה / USB-COM בלבד — אין זו בדיקה ואין זו הקלטה קלינית. סגרו קודם את Orbenne ויישומי רכישה אחרים. "
     "ללא זהות נבדק וללא שאלות. נוכחות חיישנים, כיול ותיאום שעון הדגימה אינם מאומתים. אפס הוא ערך שהתקבל, לא "
     "הוכחה לחיישן מחובר. ללא BLE, פקודות להתקן, אינטרפולציה או ניתוח אוטומטי.",
     "مختبر الأجهزة / USB-COM فقط — ليس فحصًا ولا تسجيلًا سريريًا. أغلق Orbenne وتطبيقات الالتقاط الأخرى أولًا. "
     "لا هوية لمفحوص ولا أسئلة. وجود المستشعرات والمعايرة ومحاذاة ساعة العينات غير موثقة. الصفر قيمة مستلمة وليس "
     "دليلًا على مستشعر متصل. لا BLE ولا أوامر للجهاز ولا استيفاء ولا تحليل تلقائي.",
     "Только аппаратная лаборатория / USB-COM — это не обследование и не клиническая запись. Сначала закройте Orbenne "
     "и другие программы сбора данных. Без личности обследуемого и без вопросов. Наличие датчиков, калибровка и "
     "согласование часов выборки не проверены. Ноль — полученное значение, а не доказательство подключённого "
     "датчика. Без BLE, команд устройству, интерполяции и автоматического анализа.",
     "Laboratoire matériel / USB-COM uniquement — ni un examen ni un enregistrement clinique. Fermez d’abord Orbenne "
     "et les autres applications d’acquisition. Aucune identité de personne examinée ni question. Présence des "
     "capteurs, étalonnage et alignement de l’horloge d’échantillonnage non vérifiés. Zéro est une valeur reçue, "
     "pas la preuve d’un capteur branché. Ni BLE, ni commande à l’appareil, ni interpolation, ni analyse automatique.",
     "Solo laboratorio de hardware / USB-COM — no es un examen ni una grabación clínica. Cierre primero Orbenne y las "
     "demás aplicaciones de adquisición. Sin identidad de examinado ni preguntas. Presencia de sensores, calibración "
     "y alineación del reloj de muestreo sin verificar. Cero es un valor recibido, no prueba de un sensor conectado. "
     "Sin BLE, órdenes al dispositivo, interpolación ni análisis automático."},
    {"Recorded bench USB transport — frozen synthetic questions only, not a customer examination. Close other "
     "acquisition applications first. Raw values do not verify sensor presence or calibration. Operator marks are "
     "separate from speech; device sample clock remains unverified. No BLE, device commands or interpolation.",
     "תעבורת USB מוקלטת של ספסל בדיקה — שאלות סינתטיות מוקפאות בלבד, אין זו בדיקת לקוח. סגרו קודם יישומי רכישה "
     "אחרים. ערכים גולמיים אינם מאמתים נוכחות חיישנים או כיול. סימוני המפעיל נפרדים מהדיבור; שעון הדגימה של ההתקן "
     "נשאר לא מאומת. ללא BLE, פקודות להתקן או אינטרפולציה.",
     "نقل USB مسجل على منصة الاختبار — أسئلة اصطناعية مجمدة فقط، وليس فحصًا لعميل. أغلق تطبيقات الالتقاط الأخرى "
     "أولًا. القيم الخام لا تثبت وجود المستشعرات ولا معايرتها. علامات المشغل منفصلة عن الكلام؛ وساعة عينات الجهاز "
     "تبقى غير موثقة. لا BLE ولا أوامر للجهاز ولا استيفاء.",
     "Записанный стендовый USB-транспорт — только замороженные синтетические вопросы, не обследование клиента. "
     "Сначала закройте другие программы сбора данных. Сырые значения не подтверждают наличие датчиков или "
     "калибровку. Отметки оператора отделены от речи; часы выборки устройства остаются непроверенными. Без BLE, "
     "команд устройству и интерполяции.",
     "Transport USB de banc enregistré — questions synthétiques figées uniquement, pas l’examen d’un client. Fermez "
     "d’abord les autres applications d’acquisition. Les valeurs brutes ne vérifient ni la présence ni l’étalonnage "
     "des capteurs. Les marques de l’opérateur sont distinctes de la parole ; l’horloge d’échantillonnage de "
     "l’appareil reste non vérifiée. Ni BLE, ni commande à l’appareil, ni interpolation.",
     "Transporte USB de banco grabado — solo preguntas sintéticas congeladas, no es el examen de un cliente. Cierre "
     "primero las demás aplicaciones de adquisición. Los valores brutos no verifican la presencia ni la calibración "
     "de los sensores. Las marcas del operador son independientes del habla; el reloj de muestreo del dispositivo "
     "sigue sin verificar. Sin BLE, órdenes al dispositivo ni interpolación."},
    {"I closed other acquisition apps. This is a hardware bench test only, not a customer examination.",
     "סגרתי יישומי רכישה אחרים. זוהי בדיקת חומרה על ספסל בלבד, לא בדיקת לקוח.",
     "أغلقت تطبيقات الالتقاط الأخرى. هذا اختبار أجهزة على منصة فقط، وليس فحصًا لعميل.",
     "Я закрыл другие программы сбора данных. Это только стендовая проверка оборудования, не обследование клиента.",
     "J’ai fermé les autres applications d’acquisition. Ceci est un essai matériel sur banc, pas l’examen d’un client.",
     "He cerrado las demás aplicaciones de adquisición. Es solo una prueba de hardware en banco, no el examen de un "
     "cliente."},
    {"Refresh COM ports", "רענון יציאות COM", "تحديث منافذ COM", "Обновить COM-порты", "Actualiser les ports COM",
     "Actualizar puertos COM"},
    {"Start bounded %1-second capture", "התחלת לכידה מוגבלת של %1 שניות", "بدء التقاط محدود لمدة %1 ثانية",
     "Начать ограниченную запись на %1 с", "Démarrer une capture limitée à %1 secondes",
     "Iniciar captura limitada de %1 segundos"},
    {"Stop / close port", "עצירה / סגירת היציאה", "إيقاف / إغلاق المنفذ", "Остановить / закрыть порт",
     "Arrêter / fermer le port", "Detener / cerrar el puerto"},
    {"Save new encrypted diagnostic (user key of this user account required)",
     "שמירת אבחון מוצפן חדש (נדרש מפתח המשתמש של חשבון משתמש זה)",
     "حفظ تشخيص مشفر جديد (يلزم مفتاح المستخدم لحساب المستخدم هذا)",
     "Сохранить новую зашифрованную диагностику (нужен ключ пользователя этой учётной записи)",
     "Enregistrer un nouveau diagnostic chiffré (clé utilisateur de ce compte requise)",
     "Guardar un nuevo diagnóstico cifrado (se requiere la clave de usuario de esta cuenta)"},
    {"Secure parent for new encrypted hardware diagnostic", "תיקיית אב מאובטחת לאבחון חומרה מוצפן חדש",
     "مجلد أصل آمن لتشخيص أجهزة مشفر جديد", "Защищённая папка для новой зашифрованной диагностики оборудования",
     "Dossier parent sûr pour le nouveau diagnostic matériel chiffré",
     "Carpeta principal segura para el nuevo diagnóstico de hardware cifrado"},
    {"Raw field", "שדה גולמי", "حقل خام", "Исходное поле", "Champ brut", "Campo bruto"},
    {"Last received value", "הערך האחרון שהתקבל", "آخر قيمة مستلمة", "Последнее полученное значение",
     "Dernière valeur reçue", "Último valor recibido"},
    {"Evidence", "ראיה", "الدليل", "Доказательство", "Preuve", "Evidencia"},
    {"Last 300 original received packets | X = received packet index, not seconds | raw units / sensor presence "
     "unverified",
     "300 המנות המקוריות האחרונות שהתקבלו | X = מספר המנה שהתקבלה, לא שניות | יחידות גולמיות / נוכחות חיישן לא "
     "מאומתת",
     "آخر 300 حزمة أصلية مستلمة | X = رقم الحزمة المستلمة، وليس ثواني | وحدات خام / وجود المستشعر غير موثق",
     "Последние 300 исходных полученных пакетов | X = номер полученного пакета, не секунды | сырые единицы / "
     "наличие датчика не проверено",
     "300 derniers paquets d’origine reçus | X = indice du paquet reçu, pas des secondes | unités brutes / présence "
     "du capteur non vérifiée",
     "Últimos 300 paquetes originales recibidos | X = índice del paquete recibido, no segundos | unidades brutas / "
     "presencia del sensor sin verificar"},
    {"Disconnected. No port opened automatically.", "מנותק. אף יציאה לא נפתחה אוטומטית.",
     "غير متصل. لم يُفتح أي منفذ تلقائيًا.", "Отключено. Ни один порт не открыт автоматически.",
     "Déconnecté. Aucun port ouvert automatiquement.", "Desconectado. No se abrió ningún puerto automáticamente."},
    {"Read-only saved session | %1 original frames | No connection started",
     "הפעלה שמורה לקריאה בלבד | %1 מסגרות מקוריות | לא נפתח חיבור",
     "جلسة محفوظة للقراءة فقط | %1 إطارًا أصليًا | لم يبدأ أي اتصال",
     "Сохранённый сеанс только для чтения | исходных кадров: %1 | соединение не открывалось",
     "Session enregistrée en lecture seule | %1 trames d’origine | Aucune connexion ouverte",
     "Sesión guardada de solo lectura | %1 tramas originales | No se inició ninguna conexión"},
    {"Probe open — waiting for complete supported hardware frames. No sensor presence inferred.",
     "הבדיקה פתוחה — ממתין למסגרות חומרה שלמות ונתמכות. לא הוסקה נוכחות חיישן.",
     "الفحص مفتوح — بانتظار إطارات أجهزة كاملة ومدعومة. لم يُستنتج وجود أي مستشعر.",
     "Проба открыта — ожидание полных поддерживаемых кадров оборудования. Наличие датчиков не выводится.",
     "Sonde ouverte — en attente de trames matérielles complètes et prises en charge. Aucune présence de capteur "
     "déduite.",
     "Sonda abierta — esperando tramas de hardware completas y admitidas. No se infiere la presencia de sensores."},
    {"%1 original frames | counter: %2 | %3 discontinuities after observed increment (not a loss estimate)\n%4 "
     "discarded framing bytes | %5 incomplete bytes | Host receipt times only. No question alignment or "
     "interpolation.",
     "%1 מסגרות מקוריות | מונה: %2 | %3 אי-רציפויות לאחר עלייה שנצפתה (לא הערכת אובדן)\n%4 בתים שנזרקו בסנכרון | "
     "%5 בתים לא שלמים | זמני קבלה במחשב בלבד. ללא תיאום לשאלות וללא אינטרפולציה.",
     "%1 إطارًا أصليًا | العداد: %2 | %3 انقطاعات بعد زيادة ملحوظة (ليست تقديرًا للفقد)\n%4 بايت مهمل أثناء "
     "التزامن | %5 بايت غير مكتمل | أوقات الاستلام في الحاسوب فقط. لا مواءمة مع الأسئلة ولا استيفاء.",
     "исходных кадров: %1 | счётчик: %2 | разрывов после замеченного приращения: %3 (не оценка потерь)\n"
     "отброшено байтов кадрирования: %4 | неполных байтов: %5 | Только время приёма на компьютере. Без привязки к "
     "вопросам и интерполяции.",
     "%1 trames d’origine | compteur : %2 | %3 discontinuités après incrément observé (pas une estimation de "
     "perte)\n%4 octets de tramage écartés | %5 octets incomplets | Heures de réception de l’hôte uniquement. Ni "
     "alignement sur les questions ni interpolation.",
     "%1 tramas originales | contador: %2 | %3 discontinuidades tras incremento observado (no es una estimación de "
     "pérdida)\n%4 bytes de entramado descartados | %5 bytes incompletos | Solo horas de recepción del equipo. Sin "
     "alineación con preguntas ni interpolación."},
    {"Stopped: %1 [%2]. Port closed. No examination completeness claim.",
     "נעצר: %1 [%2]. היציאה נסגרה. אין טענה לשלמות בדיקה.", "توقف: %1 [%2]. أُغلق المنفذ. لا ادعاء باكتمال الفحص.",
     "Остановлено: %1 [%2]. Порт закрыт. Полнота обследования не утверждается.",
     "Arrêté : %1 [%2]. Port fermé. Aucune affirmation de complétude d’examen.",
     "Detenido: %1 [%2]. Puerto cerrado. No se afirma que el examen esté completo."},
    {"Probe failed — %1. No samples fabricated; partial diagnostic retained.",
     "הבדיקה נכשלה — %1. לא נוצרו דגימות; האבחון החלקי נשמר.", "فشل الفحص — %1. لم تُختلق أي عينات؛ احتُفظ بالتشخيص الجزئي.",
     "Сбой пробы — %1. Выборки не создавались; частичная диагностика сохранена.",
     "Échec de la sonde — %1. Aucun échantillon fabriqué ; diagnostic partiel conservé.",
     "La sonda falló — %1. No se fabricaron muestras; se conserva el diagnóstico parcial."},
    {"Not Started — %1", "לא הופעל — %1", "لم يبدأ — %1", "Не запущено — %1", "Non démarré — %1", "No iniciado — %1"},
    {"Encrypted lab diagnostic saved: %1\nNot a clinical recording; not included in database-only backup.",
     "אבחון המעבדה המוצפן נשמר: %1\nאין זו הקלטה קלינית; אינו כלול בגיבוי של מסד הנתונים בלבד.",
     "حُفظ تشخيص المختبر المشفر: %1\nليس تسجيلًا سريريًا؛ غير مشمول في نسخة قاعدة البيانات الاحتياطية وحدها.",
     "Зашифрованная лабораторная диагностика сохранена: %1\nНе клиническая запись; не входит в резервную копию "
     "только базы данных.",
     "Diagnostic de laboratoire chiffré enregistré : %1\nPas un enregistrement clinique ; non inclus dans la "
     "sauvegarde de la seule base de données.",
     "Diagnóstico de laboratorio cifrado guardado: %1\nNo es una grabación clínica; no se incluye en la copia de "
     "seguridad solo de la base de datos."},
    {"Raw recorded units; sensor/calibration unverified", "יחידות גולמיות מוקלטות; חיישן/כיול לא מאומתים",
     "وحدات خام مسجلة؛ المستشعر/المعايرة غير موثقين", "Сырые записанные единицы; датчик/калибровка не проверены",
     "Unités brutes enregistrées ; capteur/étalonnage non vérifiés",
     "Unidades brutas registradas; sensor/calibración sin verificar"},
    {"Read-only saved raw units; sensor/calibration unverified",
     "יחידות גולמיות שמורות לקריאה בלבד; חיישן/כיול לא מאומתים",
     "وحدات خام محفوظة للقراءة فقط؛ المستشعر/المعايرة غير موثقين",
     "Сохранённые сырые единицы только для чтения; датчик/калибровка не проверены",
     "Unités brutes enregistrées en lecture seule ; capteur/étalonnage non vérifiés",
     "Unidades brutas guardadas de solo lectura; sensor/calibración sin verificar"},
    {"Unavailable / invalid value; sensor/calibration unverified", "ערך לא זמין / לא תקין; חיישן/כיול לא מאומתים",
     "قيمة غير متاحة / غير صالحة؛ المستشعر/المعايرة غير موثقين",
     "Значение недоступно / недопустимо; датчик/калибровка не проверены",
     "Valeur indisponible / invalide ; capteur/étalonnage non vérifiés",
     "Valor no disponible / no válido; sensor/calibración sin verificar"},
    {"Unavailable", "לא זמין", "غير متاح", "Недоступно", "Indisponible", "No disponible"},
    {"not_observed", "לא נצפה", "لم يُلاحظ", "не наблюдался", "non observé", "no observado"},
    {"observed_incrementing", "נצפתה עלייה", "لوحظت زيادة", "наблюдается приращение", "incrément observé",
     "incremento observado"},
    {"unverified", "לא מאומת", "غير موثق", "не проверен", "non vérifié", "sin verificar"},
    {"Probe already active", "הבדיקה כבר פעילה", "الفحص نشط بالفعل", "Проба уже активна", "Sonde déjà active",
     "La sonda ya está activa"},
    {"Confirm bench-test scope and close other acquisition apps first",
     "אשרו תחילה את היקף בדיקת הספסל וסגרו יישומי רכישה אחרים",
     "أكّد أولًا نطاق اختبار المنصة وأغلق تطبيقات الالتقاط الأخرى",
     "Сначала подтвердите рамки стендовой проверки и закройте другие программы сбора данных",
     "Confirmez d’abord le cadre de l’essai sur banc et fermez les autres applications d’acquisition",
     "Confirme primero el alcance de la prueba en banco y cierre las demás aplicaciones de adquisición"},
    {"Close other Kestrilon / Harrowfield / Pennaquay acquisition processes first",
     "סגרו תחילה תהליכי רכישה אחרים של Kestrilon / Harrowfield / Pennaquay",
     "أغلق أولًا عمليات الالتقاط الأخرى لـ Kestrilon / Harrowfield / Pennaquay",
     "Сначала закройте другие процессы сбора данных Kestrilon / Harrowfield / Pennaquay",
     "Fermez d’abord les autres processus d’acquisition Kestrilon / Harrowfield / Pennaquay",
     "Cierre primero los demás procesos de adquisición de Kestrilon / Harrowfield / Pennaquay"},
    {"Select an available COM port", "בחרו יציאת COM זמינה", "اختر منفذ COM متاحًا", "Выберите доступный COM-порт",
     "Sélectionnez un port COM disponible", "Seleccione un puerto COM disponible"},
    {"Cannot configure reviewed 115200 8N1 transport", "לא ניתן להגדיר את תעבורת 115200 8N1 שנבדקה",
     "تعذّر ضبط النقل المعتمد 115200 8N1", "Не удаётся настроить проверенный транспорт 115200 8N1",
     "Impossible de configurer le transport vérifié 115200 8N1",
     "No se puede configurar el transporte revisado 115200 8N1"},
    {"Cannot open COM port exclusively/read-only; close other acquisition apps",
     "לא ניתן לפתוח את יציאת COM באופן בלעדי/לקריאה בלבד; סגרו יישומי רכישה אחרים",
     "تعذّر فتح منفذ COM حصريًا/للقراءة فقط؛ أغلق تطبيقات الالتقاط الأخرى",
     "Не удаётся открыть COM-порт монопольно/только для чтения; закройте другие программы сбора данных",
     "Impossible d’ouvrir le port COM en exclusivité/lecture seule ; fermez les autres applications d’acquisition",
     "No se puede abrir el puerto COM en exclusiva/solo lectura; cierre las demás aplicaciones de adquisición"},
    {"Encrypted diagnostic save was not accepted. Keep the current diagnostic and check destination access and "
     "the user key. No examination result was produced.",
     "שמירת האבחון המוצפן לא התקבלה. שמרו את האבחון הנוכחי ובדקו את הגישה ליעד ואת מפתח המשתמש. לא הופקה תוצאת "
     "בדיקה.",
     "لم يُقبل حفظ التشخيص المشفر. احتفظ بالتشخيص الحالي وتحقق من صلاحية الوصول إلى الوجهة ومن مفتاح المستخدم. لم "
     "تُنتج أي نتيجة فحص.",
     "Сохранение зашифрованной диагностики не принято. Сохраните текущую диагностику и проверьте доступ к месту "
     "назначения и ключ пользователя. Результат обследования не создан.",
     "L’enregistrement du diagnostic chiffré n’a pas été accepté. Conservez le diagnostic actuel et vérifiez l’accès "
     "à la destination et la clé utilisateur. Aucun résultat d’examen n’a été produit.",
     "No se aceptó el guardado del diagnóstico cifrado. Conserve el diagnóstico actual y compruebe el acceso al "
     "destino y la clave de usuario. No se produjo ningún resultado de examen."},
    {"Device data, capture limits or resources could not be verified. Investigate before starting a new diagnostic",
     "לא ניתן היה לאמת את נתוני ההתקן, מגבלות הלכידה או המשאבים. יש לבדוק לפני התחלת אבחון חדש",
     "تعذّر التحقق من بيانات الجهاز أو حدود الالتقاط أو الموارد. تحقق قبل بدء تشخيص جديد",
     "Не удалось проверить данные устройства, пределы записи или ресурсы. Разберитесь, прежде чем начинать новую "
     "диагностику",
     "Les données de l’appareil, les limites de capture ou les ressources n’ont pas pu être vérifiées. Examinez "
     "avant de lancer un nouveau diagnostic",
     "No se pudieron verificar los datos del dispositivo, los límites de captura o los recursos. Investigue antes de "
     "iniciar un nuevo diagnóstico"},
    {"Capture duration limit reached", "הגעה למגבלת משך הלכידה", "بلوغ حد مدة الالتقاط",
     "Достигнут предел длительности записи", "Durée maximale de capture atteinte",
     "Se alcanzó el límite de duración de la captura"},
    {"No data received within the timeout", "לא התקבלו נתונים בתוך זמן ההמתנה", "لم تُستلم بيانات خلال مهلة الانتظار",
     "Данные не получены за время ожидания", "Aucune donnée reçue dans le délai imparti",
     "No se recibieron datos dentro del tiempo de espera"},
    {"Serial transport error", "שגיאת תעבורה טורית", "خطأ في النقل التسلسلي", "Ошибка последовательного транспорта",
     "Erreur de transport série", "Error de transporte serie"},
    {"Stopped by operator", "נעצר על ידי המפעיל", "أوقفه المشغل", "Остановлено оператором", "Arrêté par l’opérateur",
     "Detenido por el operador"},
    {"Capture failed", "הלכידה נכשלה", "فشل الالتقاط", "Сбой записи", "Échec de la capture", "La captura falló"},
    {"Other stop reason", "סיבת עצירה אחרת", "سبب إيقاف آخر", "Другая причина остановки", "Autre motif d’arrêt",
     "Otro motivo de detención"},
    {"Save encrypted diagnostic", "שמירת אבחון מוצפן", "حفظ التشخيص المشفر", "Сохранить зашифрованную диагностику",
     "Enregistrer le diagnostic chiffré", "Guardar diagnóstico cifrado"},
};

}

// Walks the text once from left to right, copying the stretch before each placeholder and then the
// argument it names. Because the output is never scanned again, an argument that itself contains
// "%2", such as a file path, is inserted as it stands; chained QString::arg calls would treat it
// as another placeholder. Arguments are picked by number, not by position, so a translation may
// reorder or repeat them. Surplus arguments are ignored, and an empty text gives an empty result.
QString fillPlaceholders(const QString &text, const QStringList &arguments)
{
    // The number takes all the digits that follow, so "%12" means argument 12 and not argument 1
    // followed by a "2". It cannot start with zero, which leaves "%0" as plain text and guarantees
    // that a converted number is at least 1. A percent sign without such a number also stays as it
    // is. There is no escape form: a text that must show a literal "%1" cannot do so while a first
    // argument is passed. The expression is built on the first call and then reused.
    static const QRegularExpression placeholder(QStringLiteral("%([1-9][0-9]*)"));
    QString out;
    // Position in the source text, not in the output, of the first character not yet copied.
    // Everything before it has already gone into the output, either as plain text or as a replaced
    // placeholder.
    int last = 0;
    // Matches come in ascending order and do not overlap, so each one starts at or after the end
    // of the previous one. The length computed for the copied stretch therefore cannot be
    // negative.
    auto it = placeholder.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        // Copies the plain text between the previous placeholder and this one. In "Stopped: %1
        // [%2]." the first match starts at 9, so nine characters are copied; the second starts at
        // 13 while the previous one ended at 11, so the two characters " [" are copied. For
        // adjacent placeholders the length is zero and nothing is added.
        out += text.midRef(last, match.capturedStart() - last);
        bool ok = false;
        // The pattern sets no limit on the number of digits, so a long run can exceed the range of
        // int. The conversion then returns 0 and clears the flag, which must be tested before the
        // number is used as an index.
        const int n = match.captured(1).toInt(&ok);
        // The condition groups as (ok && n <= size), and only then is one of the two strings
        // chosen. Placeholders count from 1 and the list from 0, hence n - 1. When the number is
        // too large to convert or has no matching argument, the placeholder itself is written
        // back: with one argument, "Stopped: %1 [%2]." keeps a visible "%2" instead of reading
        // past the end of the list. Callers that pass no arguments thus get the text with its
        // placeholders intact.
        out += ok && n <= arguments.size() ? arguments.at(n - 1) : match.captured(0);
        // Skips the whole placeholder in the source, whatever the length of its replacement.
        // Without this step the next copied stretch would begin too early and repeat the
        // placeholder in the output.
        last = match.capturedEnd();
    }
    // Adds what follows the last placeholder. With no match at all the position is still 0, so the
    // whole text is copied unchanged; if the text ends in a placeholder, this adds nothing.
    out += text.midRef(last);
    return out;
}

// Returns a null QString when the index is out of range, the language does not resolve, or the
// resolved language has no column; the result does not tell these cases apart and nothing is
// thrown. As an example, index 5 in French selects "Démarrer une capture limitée à %1 secondes",
// and the argument list {"30"} makes it "Démarrer une capture limitée à 30 secondes". Since the
// index is a row position, inserting or moving a row changes the text of the indexes after it
// unless the callers' indexes change with it.
QString liveDeviceText(const QString &language, int index, const QStringList &arguments)
{
    // Must come before the table access, which has no bounds check of its own. Valid indexes run
    // from 0 to liveDeviceTextCount - 1. A row missing from the table would not be caught here:
    // the array has its size from the count, so absent rows hold null pointers and yield an empty
    // text.
    if (index < 0 || index >= liveDeviceTextCount)
        return QString();
    InterfaceLanguage resolved;
    // The resolved entry is read only after this succeeds. From here on its code is compared, not
    // the string the caller passed, so the column search does not depend on how the caller spelled
    // the language.
    if (!resolveInterfaceLanguage(language, &resolved))
        return QString();
    // The position of a language in this list is its column in the table. The two orders have to
    // be kept the same by hand: inserting a language in the middle of the list without moving the
    // columns would show the wrong language, with no error.
    const QVector<InterfaceLanguage> languages = supportedInterfaceLanguages();
    // Starts as "not found", since 0 is a real column (English).
    int column = -1;
    // The second bound is the width of the table. A seventh language in the list is never
    // considered, so it ends in the empty result below and not in a read past the row. If the list
    // is ever extended, this 6, the array's second dimension and each row have to grow together; a
    // row with too few strings still compiles and leaves null cells at its end.
    for (int i = 0; i < languages.size() && i < 6; ++i) {
        if (languages.at(i).code == resolved.code)
            column = i;
    }
    // A language can resolve and still have no column, for instance when it stands beyond the
    // sixth place in the list. Without this test the table would be read at column -1.
    if (column < 0)
        return QString();
    // The cells are plain char strings holding UTF-8, so they have to be decoded as such; reading
    // them as Latin-1 would garble the Hebrew, Arabic and Russian texts and the accented letters.
    // Decoding comes first because the filler works on QString positions, not on bytes. The
    // arguments are inserted exactly as given, so numbers must be formatted and any words
    // translated by the caller beforehand.
    return fillPlaceholders(QString::fromUtf8(table[index][column]), arguments);
}

}
