/*
 * Reads the saved versions of an exam's findings into JSON rows and turns such a row into display
 * text. The load checks access, runs one fixed query and stores each value under its column name.
 * The text functions look up those same names, so the query's columns and aliases are the contract
 * between the two halves. Two small readers turn a missing or null value into "0" or an empty
 * text, which lets the text functions accept an incomplete row.
 */
#include "workflow/exam/FindingHistory.h"

#include "app/SqliteConnection.h"
#include "evidence/InterfaceText.h"
#include "workflow/exam/ExamHistoryAccess.h"
#include "workflow/exam/LeftToRightIsolate.h"
#include "workflow/service/WorkflowService.h"

#include <sqlite3.h>

namespace {

// Both profile revisions come from scalar subqueries, which yield NULL when no profile row
// matches, so the version itself is still listed. The join with the exam ties the result to the
// given incident: an exam id paired with another incident returns no rows. The limit applies after
// sorting, so the lowest finding ids drop out first.
const char kHistorySql[] =
    "SELECT v.*,(SELECT profile_revision FROM finding_examiner_profiles p WHERE p.finding_id=v.finding_id AND "
    "p.finding_revision=v.revision AND p.attribution_role='assigned_examiner') AS assigned_profile_revision,"
    "(SELECT profile_revision FROM finding_examiner_profiles p WHERE p.finding_id=v.finding_id AND "
    "p.finding_revision=v.revision AND p.attribution_role='author') AS author_profile_revision FROM "
    "finding_versions v JOIN kestrilon_exams e ON e.exam_id=v.exam_id WHERE v.exam_id=?1 AND e.incident_id=?2 "
    "ORDER BY v.finding_id DESC,v.revision DESC LIMIT 101;";

QJsonValue columnValue(sqlite3_stmt *statement, int column)
{
    switch (sqlite3_column_type(statement, column)) {
    case SQLITE_NULL:
        return QJsonValue(QJsonValue::Null);
    case SQLITE_INTEGER:
        // JSON numbers are doubles here, so integers are exact up to 2^53.
        return QJsonValue(double(sqlite3_column_int64(statement, column)));
    default: {
        const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(statement, column));
        // The text is fetched before its byte count, because that call may convert the value and
        // the count must describe the converted form. Passing the length keeps text after an
        // embedded zero byte.
        return QJsonValue(text ? QString::fromUtf8(text, sqlite3_column_bytes(statement, column)) : QString());
    }
    }
}

// A missing, null or non-numeric number reads as 0, and so does one no 64-bit id can hold
// (converting it would be undefined).
QString number(const QJsonObject &row, const char *key)
{
    const QJsonValue v = row.value(QLatin1String(key));
    const double value = v.isDouble() ? v.toDouble() : 0.0;
    // The bounds lie just inside the 64-bit range of about 9.22e18. A NaN fails both comparisons
    // and gives 0, and a fraction is cut off: 2.7 reads as 2.
    return QString::number(value >= -9.0e18 && value <= 9.0e18 ? qint64(value) : 0);
}

QString text(const QJsonObject &row, const char *key)
{
    // A null column gives an empty text, which lets callers test for a missing value with
    // isEmpty().
    const QJsonValue v = row.value(QLatin1String(key));
    return v.isString() ? v.toString() : QString();
}

}

bool loadFindingHistory(WorkflowService *service, int incidentId, int examId, QJsonArray &rows)
{
    // Cleared before the first check, so a refused or failed load leaves no rows of an earlier
    // exam behind.
    rows = QJsonArray();
    if (!examHistoryAccessGranted(service, QStringLiteral("finding history")))
        return false;
    if (incidentId <= 0 || examId <= 0)
        return false;
    SqliteConnection connection(service->databasePath());
    sqlite3_stmt *statement = connection.prepare(QString::fromLatin1(kHistorySql));
    if (!statement)
        return false;
    sqlite3_bind_int(statement, 1, examId);
    sqlite3_bind_int(statement, 2, incidentId);
    // Rows gather in a local array and reach the caller after a complete read; an error halfway
    // through does not expose a partial history.
    QJsonArray collected;
    const int columns = sqlite3_column_count(statement);
    int rc = stepHistoryStatement(statement, true);
    while (rc == SQLITE_ROW) {
        QJsonObject row;
        for (int c = 0; c < columns; ++c)
            row.insert(QString::fromUtf8(sqlite3_column_name(statement, c)), columnValue(statement, c));
        collected.append(row);
        rc = stepHistoryStatement(statement, false);
    }
    // The statement must be finalized before its connection closes, since SQLite treats an open
    // statement as still using the connection. The last result code is kept in rc and judged
    // afterwards.
    sqlite3_finalize(statement);
    connection.close();
    if (rc != SQLITE_DONE)
        return false;
    rows = collected;
    return true;
}

QString frozenIdentityText(const QJsonObject &row)
{
    QStringList parts;
    parts << interfaceTextArgs("Finding %1 revision %2", {number(row, "finding_id"), number(row, "revision")});
    // A NULL from either subquery passes through number() as "0", which is what the sentence
    // explains to the reader.
    parts << interfaceTextArgs("Declared profile revisions — assigned examiner: %1; save author: %2. Zero means "
                               "not preserved; credentials are not verified.",
                               {number(row, "assigned_profile_revision"), number(row, "author_profile_revision")});
    // The account id decides whether the save counts as attributed; a display name without it is
    // not shown.
    if (!text(row, "saved_by_account_uuid").isEmpty())
        parts << interfaceTextArgs("Saved by: %1 | Account: %2",
                                   {isolateLeftToRight(text(row, "saved_by_display_name")),
                                    isolateLeftToRight(text(row, "saved_by_account_uuid"))});
    else
        parts << trInterface("Legacy or unattributed save; author not inferred.");
    // Tested separately from the save author, so a version can name one of them and lack the
    // other.
    if (!text(row, "examiner_account_uuid").isEmpty())
        parts << interfaceTextArgs("Frozen examiner: %1\nAccount: %2\nPerson %3 revision %4",
                                   {isolateLeftToRight(text(row, "examiner_display_name")),
                                    isolateLeftToRight(text(row, "examiner_account_uuid")),
                                    isolateLeftToRight(text(row, "person_uuid")), number(row, "person_revision")});
    else
        parts << trInterface("No frozen exam identity was recorded for this version.");
    return parts.join(QLatin1Char('\n'));
}

QString findingHistoryDetailsText(const QJsonObject &row)
{
    // Stored texts are joined by concatenation and not through a pattern, so a "%1" inside a
    // finding stays literal. An empty field leaves its heading in place.
    return frozenIdentityText(row) + QStringLiteral("\n\n") + trInterface("Final result") + QStringLiteral(": ")
        + text(row, "final_result") + QLatin1Char('\n') + trInterface("Confidence") + QStringLiteral(": ")
        + text(row, "confidence_level") + QStringLiteral("\n\n") + trInterface("Limitations") + QLatin1Char('\n')
        + text(row, "limitation_summary") + QStringLiteral("\n\n") + trInterface("Recommendations")
        + QLatin1Char('\n') + text(row, "recommendation_summary");
}

QString findingHistoryListText(const QJsonObject &row)
{
    return interfaceTextArgs("Finding %1 revision %2", {number(row, "finding_id"), number(row, "revision")})
        + QStringLiteral(" | ") + isolateLeftToRight(text(row, "saved_at"));
}
