/*
 * Looks up one fixed text in a table of four rows by six languages. The row number is used as it
 * comes, while the language string is resolved first and its position in
 * supportedInterfaceLanguages() becomes the column. The table, RecordedWorkCloseRow and that list
 * must therefore keep the same order: a swap in one of them would show the wrong text without any
 * error.
 */
#include "next/workspace/RecordedWorkClose.h"

#include "evidence/InterfaceLanguage.h"

#include <QVector>

namespace KestrilonNext {

namespace {

// Columns in the order of supportedInterfaceLanguages(): en, he, ar, ru, fr, es. Kept out of the
// translation catalogue on purpose: the notice follows the language its work was begun in.
const char *const closeTexts[4][6] = {
    // title
    {
        u8"Recorded-source work",
        u8"עבודה על מקור מוקלט",
        u8"عمل على مصدر مسجل",
        u8"Работа с записанным источником",
        u8"Travail sur une source enregistrée",
        u8"Trabajo con una fuente grabada",
    },
    // own work
    {
        u8"Recorded-source work for this window is still running or returning its result. Wait for it to finish, or cancel it in its originating view, then close again. Nothing was marked complete.",
        u8"עבודה על מקור מוקלט השייכת לחלון זה עדיין רצה או מחזירה תוצאה. יש להמתין לסיומה, או לבטלה בתצוגה שבה התחילה, ואז לסגור שוב. שום עבודה לא סומנה כהושלמה.",
        u8"لا يزال العمل على مصدر مسجل لهذا الإطار يعمل أو يعيد نتيجته. انتظر انتهاءه أو ألغِه في العرض الذي بدأ فيه ثم أغلق مجدداً. لم يُوسم أي عمل بأنه مكتمل.",
        u8"Работа с записью для этого окна ещё выполняется или возвращает результат. Дождитесь завершения или отмените её в исходном представлении, затем закройте снова. Ничто не отмечено завершённым.",
        u8"Un travail sur une source enregistrée de cette fenêtre est encore en cours ou renvoie son résultat. Attendez sa fin ou annulez-le dans sa vue d'origine, puis fermez à nouveau. Aucun travail n'a été déclaré terminé.",
        u8"El trabajo con una fuente grabada de esta ventana sigue ejecutándose o devolviendo su resultado. Espere a que termine o cancélelo en su vista de origen y cierre de nuevo. Nada se marcó como completado.",
    },
    // other work
    {
        u8"Other recorded-source work is still running. This standalone application cannot close yet. Wait for the originating view to finish or cancel its work, then close again. No other view was cancelled or marked complete.",
        u8"עבודה אחרת על מקור מוקלט עדיין רצה. עדיין לא ניתן לסגור את היישום העצמאי. יש להמתין לסיום העבודה או לבטלה בתצוגה שבה התחילה, ואז לסגור שוב. שום תצוגה אחרת לא בוטלה ולא סומנה כהושלמה.",
        u8"لا يزال عمل آخر على مصدر مسجل جارياً. لا يمكن إغلاق التطبيق المستقل بعد. انتظر انتهاء العرض الأصلي أو ألغِ عمله ثم أغلق مجدداً. لم يُلغَ أي عرض آخر ولم يُوسم كمكتمل.",
        u8"Другая работа с записью ещё выполняется. Отдельное приложение пока нельзя закрыть. Дождитесь завершения или отмените работу в исходном представлении, затем закройте снова. Другие представления не отменены и не отмечены завершёнными.",
        u8"Un autre travail sur une source enregistrée est encore en cours. L'application autonome ne peut pas encore se fermer. Attendez sa fin ou annulez-le dans sa vue d'origine, puis fermez à nouveau. Aucune autre vue n'a été annulée ni déclarée terminée.",
        u8"Otro trabajo con una fuente grabada sigue ejecutándose. La aplicación independiente aún no puede cerrarse. Espere a que termine o cancélelo en su vista de origen y cierre de nuevo. No se canceló ni se marcó como completada ninguna otra vista.",
    },
    // OK button
    {
        u8"OK",
        u8"אישור",
        u8"موافق",
        u8"ОК",
        u8"OK",
        u8"Aceptar",
    },
};

}

// A failed lookup returns before the table is read, so isEmpty() is the caller's test for it. Row
// 3 with a language that stands sixth in the list gives "Aceptar".
QString recordedWorkCloseText(const QString &language, int row)
{
    // The row is a plain int that indexes the table directly, so it is bounded here. A new last
    // row needs this upper bound changed along with the enum and the table.
    if (row < RecordedWorkCloseTitle || row > RecordedWorkCloseOkButton)
        return QString();
    InterfaceLanguage resolved;
    // The variable has no initial value and may be read only after this call has succeeded.
    if (!resolveInterfaceLanguage(language, &resolved))
        return QString();
    const QVector<InterfaceLanguage> languages = supportedInterfaceLanguages();
    // The column is the position in the list, not the numeric value of the enum.
    const int column = languages.indexOf(resolved);
    // indexOf gives -1 for a language that is not in the list. The upper bound keeps a longer list
    // from reading past the row: a seventh language gets the empty text until the table has a
    // column for it and this limit is raised.
    if (column < 0 || column >= 6)
        return QString();
    // The table holds u8 literals, so the bytes have to be decoded as UTF-8.
    return QString::fromUtf8(closeTexts[row][column]);
}

}
