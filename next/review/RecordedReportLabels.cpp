/*
 * Supplies the report's fixed wording in six languages. A table of UTF-8 literals, one row per
 * language, is decoded on the first call into lists that are only read afterwards; each call then
 * picks a row by language code and a text by number. Callers know a text by its position alone, as
 * the PDF code does when it asks for 0, 1, 6, 19 and 20, so a text must hold the same position in
 * all six rows, and moving one changes what those callers print. A request that matches nothing
 * throws instead of falling back to English.
 */
#include "next/review/RecordedReportLabels.h"

#include "evidence/KestrilonNextError.h"

#include <QVector>

namespace KestrilonNext {

namespace {

// Rows: en, he, ar, ru, fr, es. Right-to-left texts are stored in logical order.
const char *const reportLabelTable[6][29] = {
    {
        u8"Recorded signal review",
        u8"Development review only. Regions were selected by a reviewer, not recorded speech events. No measured clock, sensor calibration, validated method or truth/deception conclusion is established.",
        u8"Report reviewer / review author",
        u8"Original content SHA-256",
        u8"Review document digest",
        u8"Review purpose and limitations",
        u8"Frozen question",
        u8"Selection basis / limitations",
        u8"Before region",
        u8"Question region",
        u8"Answer region",
        u8"After region",
        u8"Channel",
        u8"Available values",
        u8"Minimum",
        u8"Maximum",
        u8"Mean",
        u8"Range",
        u8"Mean difference from before",
        u8"Unavailable",
        u8"Original frame index - raw recorded units; not measured time",
        u8"Questions without selected review regions",
        u8"Private unencrypted export: contains question wording, reviewer notes and recorded signal values.",
        u8"Preview descriptive report",
        u8"Export new HTML report",
        u8"Report language",
        u8"Selected region",
        u8"Close",
        u8"Summary regions are half-open [start,end). The chart includes the final boundary. The gap between question end and answer start is unassigned. Values describe selected frames only, not physiological suitability or causation.",
    },
    {
        u8"סקירת אותות מוקלטים",
        u8"סקירת פיתוח בלבד. הטווחים נבחרו בידי סוקר ואינם אירועי דיבור מוקלטים. אין בכך אימות של שעון מדידה, כיול חיישנים, שיטה תקפה או מסקנת אמת ושקר.",
        u8"מפיק הדוח / מחבר הסקירה",
        u8"SHA-256 של תוכן המקור",
        u8"חתימת תוכן של מסמך הסקירה",
        u8"מטרת הסקירה ומגבלותיה",
        u8"שאלה קפואה",
        u8"בסיס הבחירה / מגבלות",
        u8"טווח לפני",
        u8"טווח השאלה",
        u8"טווח התשובה",
        u8"טווח אחרי",
        u8"ערוץ",
        u8"ערכים זמינים",
        u8"מינימום",
        u8"מקסימום",
        u8"ממוצע",
        u8"טווח ערכים",
        u8"הפרש ממוצעים ביחס ללפני",
        u8"לא זמין",
        u8"אינדקס מסגרת מקורי - יחידות מקור גולמיות; לא זמן שנמדד",
        u8"שאלות ללא טווחי סקירה שנבחרו",
        u8"ייצוא פרטי ולא מוצפן: מכיל נוסח שאלות, הערות סוקר וערכי אותות מוקלטים.",
        u8"תצוגת דוח תיאורי",
        u8"ייצוא דוח HTML חדש",
        u8"שפת הדוח",
        u8"טווח שנבחר",
        u8"סגירה",
        u8"טווחי הסיכום כוללים התחלה ולא כוללים סוף: [start,end). הגרף כולל את הגבול האחרון. הפער בין סוף השאלה לתחילת התשובה אינו משויך. הערכים מתארים רק מסגרות שנבחרו, לא התאמה פיזיולוגית או סיבתיות.",
    },
    {
        u8"مراجعة الإشارات المسجلة",
        u8"مراجعة تطوير فقط. اختار المراجع النطاقات وليست أحداث كلام مسجلة. لا يثبت ذلك ساعة مقاسة أو معايرة المستشعر أو طريقة معتمدة أو استنتاج الصدق والخداع.",
        u8"مُعد التقرير / مؤلف المراجعة",
        u8"SHA-256 للمحتوى الأصلي",
        u8"بصمة محتوى وثيقة المراجعة",
        u8"هدف المراجعة وحدودها",
        u8"السؤال المجمّد",
        u8"أساس الاختيار / الحدود",
        u8"النطاق السابق",
        u8"نطاق السؤال",
        u8"نطاق الإجابة",
        u8"النطاق اللاحق",
        u8"القناة",
        u8"القيم المتاحة",
        u8"الحد الأدنى",
        u8"الحد الأقصى",
        u8"المتوسط",
        u8"مدى القيم",
        u8"فرق المتوسط عن السابق",
        u8"غير متاح",
        u8"فهرس الإطار الأصلي - وحدات مسجلة خام؛ ليس وقتًا مقاسًا",
        u8"أسئلة دون نطاقات مراجعة مختارة",
        u8"تصدير خاص غير مشفر: يتضمن نص الأسئلة وملاحظات المراجع وقيم الإشارات المسجلة.",
        u8"معاينة التقرير الوصفي",
        u8"تصدير تقرير HTML جديد",
        u8"لغة التقرير",
        u8"النطاق المختار",
        u8"إغلاق",
        u8"نطاقات التلخيص نصف مفتوحة [start,end). يتضمن الرسم الحد النهائي. الفاصل بين نهاية السؤال وبداية الإجابة غير مخصص. تصف القيم الإطارات المختارة فقط، وليس الملاءمة الفسيولوجية أو السببية.",
    },
    {
        u8"Обзор записанных сигналов",
        u8"Только обзор для разработки. Области выбраны рецензентом и не являются записанными речевыми событиями. Измеренная шкала времени, калибровка датчиков, валидированный метод и вывод о правде или обмане не установлены.",
        u8"Составитель отчёта / автор обзора",
        u8"SHA-256 исходного содержимого",
        u8"Хеш документа обзора",
        u8"Цель и ограничения обзора",
        u8"Зафиксированный вопрос",
        u8"Основание выбора / ограничения",
        u8"Область до",
        u8"Область вопроса",
        u8"Область ответа",
        u8"Область после",
        u8"Канал",
        u8"Доступные значения",
        u8"Минимум",
        u8"Максимум",
        u8"Среднее",
        u8"Размах",
        u8"Разность средних относительно области до",
        u8"Недоступно",
        u8"Индекс исходного кадра - исходные единицы; не измеренное время",
        u8"Вопросы без выбранных областей обзора",
        u8"Конфиденциальный незашифрованный экспорт: содержит формулировки вопросов, заметки рецензента и записанные значения сигналов.",
        u8"Просмотр описательного отчёта",
        u8"Экспорт нового отчёта HTML",
        u8"Язык отчёта",
        u8"Выбранная область",
        u8"Закрыть",
        u8"Области сводки полуоткрытые [start,end). График включает конечную границу. Промежуток между концом вопроса и началом ответа не назначен. Значения описывают только выбранные кадры, а не физиологическую пригодность или причинность.",
    },
    {
        u8"Revue des signaux enregistrés",
        u8"Revue de développement uniquement. Les zones sont choisies par un réviseur, pas issues d'événements de parole enregistrés. Aucune horloge mesurée, calibration des capteurs, méthode validée ou conclusion de vérité ou de tromperie n'est établie.",
        u8"Rédacteur du rapport / auteur de la revue",
        u8"SHA-256 du contenu original",
        u8"Empreinte du document de revue",
        u8"Objectif et limites de la revue",
        u8"Question figée",
        u8"Justification du choix / limites",
        u8"Zone avant",
        u8"Zone de question",
        u8"Zone de réponse",
        u8"Zone après",
        u8"Canal",
        u8"Valeurs disponibles",
        u8"Minimum",
        u8"Maximum",
        u8"Moyenne",
        u8"Étendue",
        u8"Écart de moyenne par rapport à avant",
        u8"Indisponible",
        u8"Indice de trame original - unités brutes enregistrées ; pas un temps mesuré",
        u8"Questions sans zones de revue sélectionnées",
        u8"Export privé non chiffré : contient les questions, les notes du réviseur et les valeurs des signaux enregistrés.",
        u8"Aperçu du rapport descriptif",
        u8"Exporter un nouveau rapport HTML",
        u8"Langue du rapport",
        u8"Zone sélectionnée",
        u8"Fermer",
        u8"Les zones de synthèse sont semi-ouvertes [start,end). Le graphique inclut la limite finale. L'intervalle entre la fin de la question et le début de la réponse n'est pas affecté. Les valeurs décrivent uniquement les trames choisies, pas l'aptitude physiologique ni la causalité.",
    },
    {
        u8"Revisión de señales grabadas",
        u8"Solo revisión de desarrollo. El revisor seleccionó las regiones; no son eventos de habla grabados. No se establecen un reloj medido, calibración de sensores, método validado ni una conclusión de verdad o engaño.",
        u8"Redactor del informe / autor de la revisión",
        u8"SHA-256 del contenido original",
        u8"Huella del documento de revisión",
        u8"Objetivo y limitaciones de la revisión",
        u8"Pregunta fijada",
        u8"Fundamento de la selección / limitaciones",
        u8"Región anterior",
        u8"Región de pregunta",
        u8"Región de respuesta",
        u8"Región posterior",
        u8"Canal",
        u8"Valores disponibles",
        u8"Mínimo",
        u8"Máximo",
        u8"Media",
        u8"Rango",
        u8"Diferencia de medias respecto a antes",
        u8"No disponible",
        u8"Índice de fotograma original - unidades grabadas sin procesar; no es tiempo medido",
        u8"Preguntas sin regiones de revisión seleccionadas",
        u8"Exportación privada sin cifrar: contiene preguntas, notas del revisor y valores de señales grabadas.",
        u8"Vista previa del informe descriptivo",
        u8"Exportar nuevo informe HTML",
        u8"Idioma del informe",
        u8"Región seleccionada",
        u8"Cerrar",
        u8"Las regiones del resumen son semiabiertas [start,end). El gráfico incluye el límite final. El intervalo entre el final de la pregunta y el inicio de la respuesta no se asigna. Los valores describen solo los fotogramas elegidos, no la idoneidad fisiológica ni la causalidad.",
    },
};

// The position of a code here is the row number in reportLabelTable, so both must keep the same
// order: "he" is at 1 and the Hebrew texts are the second row. A new language needs a code here, a
// row at the same place in the table, and a higher row count both in the table's bound and in the
// loop of recordedReportLabel().
const char *const reportLanguageCodes[] = {"en", "he", "ar", "ru", "fr", "es"};

// Decoded form of the table, so that the UTF-8 conversion of the 6 x 29 texts happens once and not
// on each lookup. The constructor does all the filling; the one instance is const, so concurrent
// readers need no lock.
struct LabelLists
{
    // Outer index is the table row, inner index the label number; nothing is sorted or skipped, so
    // both numbers carry over from the table unchanged.
    QVector<QStringList> lists;
    LabelLists()
    {
        // Goes through the table by its own bounds, so the loops need no change when a row or a
        // column is added.
        for (const auto &row : reportLabelTable) {
            QStringList list;
            // The u8 prefix fixes the literals' bytes as UTF-8 whatever the source or system
            // character set, which is what fromUtf8() expects. When adding a text, add it to all
            // six rows: the language fills a short row with null pointers, and these become empty
            // strings here, not an error.
            for (const char *text : row)
                list.append(QString::fromUtf8(text));
            lists.append(list);
        }
    }
};

}

// Finds the row by comparing codes, then indexes its list. For example "fr" with 19 stops at row 4
// and returns "Indisponible", while "en" with 19 returns "Unavailable" from row 0. The result is a
// QString that shares its data with the stored list, so a lookup does not copy the characters.
QString recordedReportLabel(const QString &language, int index)
{
    // Built once, on first use; a function-local static is safe when two threads ask first.
    static const LabelLists labels;
    // Six is the length of reportLanguageCodes and the number of table rows. The codes differ from
    // one another, so at most one row can match and the search may stop there.
    for (int row = 0; row < 6; ++row) {
        // The comparison is exact and case-sensitive: "FR" or "fr-CA" matches no row and ends in
        // the throw below. That is why the PDF code passes the resolved code and not the caller's
        // string.
        if (language != QLatin1String(reportLanguageCodes[row]))
            continue;
        const QStringList &list = labels.lists.at(row);
        // The list's size is compared with the constant published in the header, because the
        // table's column bound is written separately; if one of the two changes alone, every
        // lookup of a known language is refused. For the index, 0 and 28 are accepted, -1 and 29
        // are not. The break leads to the same throw as an unknown language.
        if (list.size() != recordedReportLabelCount || index < 0 || index >= list.size())
            break;
        return list.at(index);
    }
    // One code covers an unknown language, an index out of range and a label count that disagrees
    // with the header, so a caller cannot tell these apart from the error.
    throw Error(QStringLiteral("recorded_report_label_contract"));
}

}
