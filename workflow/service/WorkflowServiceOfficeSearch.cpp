#include "workflow/service/WorkflowService.h"

#include "workflow/repositories/RowState.h"
#include "workflow/repositories/RepositoryStatement.h"

#include <QStringList>

#include <limits>
#include <sqlite3.h>

namespace {

constexpr int kOfficeSearchEveryRow = std::numeric_limits<int>::max() - 1;

// The incident columns the office lists show, in the repository's row order; the long texts no
// list shows stay empty.
const char *const kOfficeSearchIncidentColumns =
    "incident_id, case_number, incident_title, incident_type, '', '', incident_datetime_from, "
    "incident_datetime_to, reported_datetime, location_name, '', city, country, '', '', '', "
    "primary_action_verb, target_object, target_person, '', '', case_status, created_at, updated_at";

QString officeSearchValueText(sqlite3_value *value)
{
    const void *text = sqlite3_value_text16(value);
    if (!text)
        return QString();
    return QString(static_cast<const QChar *>(text), sqlite3_value_bytes16(value) / 2);
}

QString officeSearchColumnText(sqlite3_stmt *statement, int column)
{
    const void *text = sqlite3_column_text16(statement, column);
    if (!text)
        return QString();
    return QString(static_cast<const QChar *>(text), sqlite3_column_bytes16(statement, column) / 2);
}

// folded_contains(haystack, needle): the haystack lower-cased as the pages lower-case a text
// holds the needle (given lower-cased). The engine's own lower() folds ASCII letters only.
void officeSearchFoldedContains(sqlite3_context *context, int, sqlite3_value **arguments)
{
    sqlite3_result_int(context, officeSearchValueText(arguments[0]).toLower().contains(officeSearchValueText(arguments[1])) ? 1 : 0);
}

// exam_queue_match(needle, status word, case number, title, first name, last name, issue title,
// exam status, findings state, legacy session): 0 when the exam cannot pass, 2 when it passes
// whatever its governance text, 1 when that text decides. The queue searches the fields joined
// by single spaces with the governance text between the findings state and the session.
void officeSearchExamQueueMatch(sqlite3_context *context, int, sqlite3_value **arguments)
{
    const QString needle = officeSearchValueText(arguments[0]);
    const QString statusWord = officeSearchValueText(arguments[1]);
    const QString status = officeSearchValueText(arguments[7]);
    if (!statusWord.isEmpty() && !status.toLower().contains(statusWord)) {
        sqlite3_result_int(context, 0);
        return;
    }
    if (needle.isEmpty()) {
        sqlite3_result_int(context, 2);
        return;
    }
    const QString examinee =
        (officeSearchValueText(arguments[4]) + QLatin1Char(' ') + officeSearchValueText(arguments[5])).trimmed();
    const QString before = QStringList{officeSearchValueText(arguments[2]), officeSearchValueText(arguments[3]), examinee,
                                       officeSearchValueText(arguments[6]), status, officeSearchValueText(arguments[8])}
                               .join(QLatin1Char(' '))
                               .toLower();
    const qint64 sessionId = sqlite3_value_int64(arguments[9]);
    const QString session = sessionId > 0 ? QString::number(sessionId) : QString();
    if (before.contains(needle) || session.contains(needle)) {
        sqlite3_result_int(context, 2);
        return;
    }
    static const QStringList governanceTexts{
        QStringLiteral("ready"), QStringLiteral("warning"), QStringLiteral("blocked"),
        QStringLiteral("ready + legal review"), QStringLiteral("warning + legal review"),
        QStringLiteral("blocked + legal review"), QStringLiteral("unavailable")};
    // Found in neither part alone, the needle can only take in some of the governance text: only
    // as much of the parts around it as the needle is long can take part.
    const int reach = needle.size();
    const QString head = before.right(reach) + QLatin1Char(' ');
    const QString tail = QLatin1Char(' ') + session.left(reach);
    int hits = 0;
    for (const QString &governance : governanceTexts)
        if ((head + governance + tail).contains(needle))
            ++hits;
    sqlite3_result_int(context, hits == governanceTexts.size() ? 2 : hits > 0 ? 1 : 0);
}


// The needle of exam_queue_may_match, kept by the engine for the whole statement.
struct OfficeSearchNeedle
{
    QString folded;
    QByteArray ascii; // empty when the needle is not plain ASCII
};

void officeSearchDeleteNeedle(void *needle)
{
    delete static_cast<OfficeSearchNeedle *>(needle);
}

// Whether the text, lower-cased as the pages lower-case it, holds the needle. Plain ASCII texts
// are compared byte by byte (their lower case is ASCII's); others go through QString.
bool officeSearchFieldHolds(sqlite3_value *value, const OfficeSearchNeedle &needle)
{
    const unsigned char *text = sqlite3_value_text(value);
    if (!text)
        return false;
    const int size = sqlite3_value_bytes(value);
    if (!needle.ascii.isEmpty()) {
        bool ascii = true;
        for (int at = 0; at < size; ++at)
            if (text[at] >= 0x80) {
                ascii = false;
                break;
            }
        if (ascii) {
            const int length = needle.ascii.size();
            const char *wanted = needle.ascii.constData();
            for (int at = 0; at + length <= size; ++at) {
                int matched = 0;
                while (matched < length) {
                    unsigned char c = text[at + matched];
                    if (c >= 'A' && c <= 'Z')
                        c = static_cast<unsigned char>(c - 'A' + 'a');
                    if (c != static_cast<unsigned char>(wanted[matched]))
                        break;
                    ++matched;
                }
                if (matched == length)
                    return true;
            }
            return false;
        }
    }
    return QString::fromUtf8(reinterpret_cast<const char *>(text), size).toLower().contains(needle.folded);
}

// exam_queue_may_match(needle, case number, title, first name, last name, issue title, exam
// status, legacy session): 0 when no single field holds the needle. For a needle without a space
// that no findings or governance text holds, only such an exam can match, so the full test (and
// the exam's findings read) is left for these few.
void officeSearchExamQueueMayMatch(sqlite3_context *context, int, sqlite3_value **arguments)
{
    auto *needle = static_cast<OfficeSearchNeedle *>(sqlite3_get_auxdata(context, 0));
    if (!needle) {
        needle = new OfficeSearchNeedle;
        needle->folded = officeSearchValueText(arguments[0]);
        const QByteArray bytes = needle->folded.toUtf8();
        bool ascii = true;
        for (const char c : bytes)
            if (static_cast<unsigned char>(c) >= 0x80 || (c >= 'A' && c <= 'Z'))
                ascii = false;
        if (ascii)
            needle->ascii = bytes;
        sqlite3_set_auxdata(context, 0, needle, officeSearchDeleteNeedle);
        needle = static_cast<OfficeSearchNeedle *>(sqlite3_get_auxdata(context, 0));
        if (!needle) {
            sqlite3_result_error_nomem(context);
            return;
        }
    }
    for (int field = 1; field <= 6; ++field)
        if (officeSearchFieldHolds(arguments[field], *needle)) {
            sqlite3_result_int(context, 1);
            return;
        }
    const qint64 sessionId = sqlite3_value_int64(arguments[7]);
    sqlite3_result_int(context, sessionId > 0 && QString::number(sessionId).contains(needle->folded) ? 1 : 0);
}

// Whether only an exam with a field holding the needle can match: the needle holds no space, so
// it cannot reach across the joined fields, and no text that every exam may show holds it.
bool officeSearchNeedsAFieldMatch(const QString &needle)
{
    if (needle.isEmpty() || needle.contains(QLatin1Char(' ')))
        return false;
    static const QStringList everyExamTexts{
        QStringLiteral("no findings yet"), QStringLiteral("pending"), QStringLiteral("drafted"),
        QStringLiteral("finalized"), QStringLiteral("ready + legal review"), QStringLiteral("warning + legal review"),
        QStringLiteral("blocked + legal review"), QStringLiteral("unavailable")};
    for (const QString &text : everyExamTexts)
        if (text.contains(needle))
            return false;
    return true;
}
}

bool WorkflowService::prepareSearchFunctions(QString &error)
{
    if (m_searchFunctions)
        return true;
    if (!m_connection.isOpen()) {
        error = QStringLiteral("Workflow database is not open.");
        return false;
    }
    const int flags = SQLITE_UTF16 | SQLITE_DETERMINISTIC;
    if (sqlite3_create_function(m_connection.handle(), "folded_contains", 2, flags, nullptr, officeSearchFoldedContains, nullptr,
                                nullptr)
            != SQLITE_OK
        || sqlite3_create_function(m_connection.handle(), "exam_queue_match", 10, flags, nullptr, officeSearchExamQueueMatch,
                                   nullptr, nullptr)
            != SQLITE_OK
        || sqlite3_create_function(m_connection.handle(), "exam_queue_may_match", 8, SQLITE_UTF8 | SQLITE_DETERMINISTIC,
                                   nullptr, officeSearchExamQueueMayMatch, nullptr, nullptr)
            != SQLITE_OK) {
        error = RepositoryStatement::failureText(m_connection, QStringLiteral("Failed to prepare the office search"));
        return false;
    }
    m_searchFunctions = true;
    return true;
}

WorkflowResult WorkflowService::listEveryIncident(QVector<IncidentRecord> &incidents)
{
    incidents.clear();
    // A list to count and show, never to save from.
    const RowStatesLeftOut noStates;
    RepositoryStatement s(m_connection, QStringLiteral("SELECT ") + QString::fromLatin1(kOfficeSearchIncidentColumns)
                                            + QStringLiteral(" FROM incidents ORDER BY incident_id DESC;"));
    SqliteRowSet rows;
    QString error;
    if (!s.fetch(QStringLiteral("Failed to prepare incident list"), QStringLiteral("Failed to list incidents"),
                 kOfficeSearchEveryRow, rows, error))
        return WorkflowResult::failure(error);
    incidents.reserve(rows.size());
    for (const SqliteRow &row : qAsConst(rows))
        incidents.append(IncidentRepository::readRow(row));
    return WorkflowResult::success();
}

WorkflowResult WorkflowService::countIncidentsBelow(int belowIncidentId, int &incidents, int &exams)
{
    incidents = 0;
    exams = 0;
    // The incidents below are every incident but those from the id up: a count of the whole
    // table reads its smallest index, while a range of ids would walk the table's own pages.
    RepositoryStatement s(m_connection, QStringLiteral("SELECT (SELECT count(*) FROM incidents) - (SELECT count(*) FROM "
                                                       "incidents WHERE incident_id >= ?1), "
                                                       "(SELECT count(*) FROM kestrilon_exams WHERE incident_id < ?1);"));
    s.integer(belowIncidentId);
    SqliteRowSet rows;
    QString error;
    if (!s.fetch(QStringLiteral("Failed to prepare incident list"), QStringLiteral("Failed to list incidents"), 1, rows,
                 error))
        return WorkflowResult::failure(error);
    if (!rows.isEmpty()) {
        incidents = RepositoryValue::toInt(rows.first().value(0));
        exams = RepositoryValue::toInt(rows.first().value(1));
    }
    return WorkflowResult::success();
}

WorkflowResult WorkflowService::searchIncidents(const QString &needle, QVector<IncidentRecord> &incidents, int &total)
{
    incidents.clear();
    // A list to show, never to save from: an incident opened from it is loaded afresh.
    const RowStatesLeftOut noStates;
    total = 0;
    QString error;
    if (!needle.isEmpty() && !prepareSearchFunctions(error))
        return WorkflowResult::failure(error);
    const QString sql = QStringLiteral("SELECT ") + QString::fromLatin1(kOfficeSearchIncidentColumns)
        + QStringLiteral(" FROM incidents")
        + (needle.isEmpty() ? QString()
                            : QStringLiteral(" WHERE folded_contains(COALESCE(case_number, '') || ' ' || "
                                             "COALESCE(incident_title, '') || ' ' || COALESCE(incident_type, '') || ' ' || "
                                             "COALESCE(case_status, '') || ' ' || COALESCE(city, ''), ?1)"))
        + QStringLiteral(" ORDER BY incident_id DESC;");
    sqlite3_stmt *statement = m_connection.prepare(sql);
    if (!statement)
        return WorkflowResult::failure(
            RepositoryStatement::failureText(m_connection, QStringLiteral("Failed to prepare incident search")));
    if (!needle.isEmpty() && SqliteConnection::bindText(statement, 1, needle) != SQLITE_OK) {
        m_connection.finish(statement);
        return WorkflowResult::failure(
            RepositoryStatement::failureText(m_connection, QStringLiteral("Failed to search incidents")));
    }
    // Every match is counted; only those the list holds are read.
    SqliteRow row;
    const bool ok = m_connection.forEachRow(statement, kOfficeSearchEveryRow, [&](sqlite3_stmt *stepped) {
        ++total;
        if (incidents.size() >= IncidentRepository::listLimit)
            return;
        const int columns = sqlite3_column_count(stepped);
        row.clear();
        for (int column = 0; column < columns; ++column)
            row.append(officeSearchColumnText(stepped, column));
        incidents.append(IncidentRepository::readRow(row));
    });
    if (!ok) {
        incidents.clear();
        total = 0;
        return WorkflowResult::failure(
            RepositoryStatement::failureText(m_connection, QStringLiteral("Failed to search incidents")));
    }
    return WorkflowResult::success();
}

WorkflowResult WorkflowService::searchExamQueue(const QString &needle, const QString &statusWord, bool byGovernance,
                                                QVector<int> &incidentIds, int &candidates, bool &decided)
{
    incidentIds.clear();
    candidates = 0;
    decided = !byGovernance;
    QString error;
    if (!prepareSearchFunctions(error))
        return WorkflowResult::failure(error);
    // Without a search text every exam passes whatever its texts: they are not read, and the
    // exams are counted and their newest incidents listed by the engine, not row by row here.
    if (needle.isEmpty()) {
        const QString passing = QStringLiteral("FROM kestrilon_exams e INNER JOIN incidents i ON i.incident_id = "
                                               "e.incident_id")
            + (statusWord.isEmpty() ? QString() : QStringLiteral(" WHERE folded_contains(e.exam_status, ?2)"));
        RepositoryStatement count(m_connection, QStringLiteral("SELECT count(*) ") + passing + QLatin1Char(';'));
        RepositoryStatement newest(m_connection, QStringLiteral("SELECT DISTINCT e.incident_id ") + passing
                                                     + QStringLiteral(" ORDER BY e.incident_id DESC LIMIT ?1;"));
        newest.integer(IncidentRepository::listLimit + 1);
        if (!statusWord.isEmpty()) {
            count.integer(0).text(statusWord);
            newest.text(statusWord);
        }
        SqliteRowSet counted;
        SqliteRowSet listed;
        if (!count.fetch(QStringLiteral("Failed to prepare exam search"), QStringLiteral("Failed to search exams"), 1,
                         counted, error)
            || !newest.fetch(QStringLiteral("Failed to prepare exam search"), QStringLiteral("Failed to search exams"),
                             IncidentRepository::listLimit + 1, listed, error))
            return WorkflowResult::failure(error);
        candidates = counted.isEmpty() ? 0 : RepositoryValue::toInt(counted.first().value(0));
        incidentIds.reserve(listed.size());
        for (const SqliteRow &row : qAsConst(listed))
            incidentIds.append(RepositoryValue::toInt(row.value(0)));
        return WorkflowResult::success();
    }
    // The findings state comes from the exam's newest finding, as the queue orders findings.
    const QString verdict = QStringLiteral(
        "exam_queue_match(?1, ?2, i.case_number, i.incident_title, p.first_name, p.last_name, "
        "s.issue_title, e.exam_status, COALESCE((SELECT CASE WHEN COALESCE(CAST(f.finalized_at AS TEXT), '') <> '' "
        "THEN 'Finalized' WHEN COALESCE(CAST(f.final_result AS TEXT), '') <> '' THEN 'Drafted' ELSE 'Pending' END "
        "FROM findings f WHERE f.exam_id = e.exam_id ORDER BY f.created_at DESC, f.finding_id DESC LIMIT 1), "
        "'No findings yet'), e.legacy_session_id)");
    // Most searches name one field's text (a case number, a name): a cheap look at the fields
    // spares the findings read and the full test for every exam no field of which holds it.
    const QString verdictOfCandidates = officeSearchNeedsAFieldMatch(needle)
        ? QStringLiteral("CASE WHEN exam_queue_may_match(?1, i.case_number, i.incident_title, p.first_name, "
                         "p.last_name, s.issue_title, e.exam_status, e.legacy_session_id) THEN ")
              + verdict + QStringLiteral(" ELSE 0 END")
        : verdict;
    sqlite3_stmt *statement = m_connection.prepare(
        // Read in stored order and the few passing rows sorted, rather than every exam looked up
        // through the incident index.
        QStringLiteral("SELECT e.incident_id, ") + verdictOfCandidates + QStringLiteral(" AS verdict "
        "FROM kestrilon_exams e NOT INDEXED INNER JOIN incidents i ON i.incident_id = e.incident_id "
        "LEFT JOIN case_persons p ON p.case_person_id = e.case_person_id AND p.incident_id = e.incident_id "
        "LEFT JOIN incident_issues s ON s.issue_id = e.issue_id AND s.incident_id = e.incident_id "
        "WHERE verdict > 0 ORDER BY e.incident_id DESC;"));
    if (!statement)
        return WorkflowResult::failure(
            RepositoryStatement::failureText(m_connection, QStringLiteral("Failed to prepare exam search")));
    if (SqliteConnection::bindText(statement, 1, needle) != SQLITE_OK
        || SqliteConnection::bindText(statement, 2, statusWord) != SQLITE_OK) {
        m_connection.finish(statement);
        return WorkflowResult::failure(
            RepositoryStatement::failureText(m_connection, QStringLiteral("Failed to search exams")));
    }
    int last = 0;
    const bool ok = m_connection.forEachRow(statement, kOfficeSearchEveryRow, [&](sqlite3_stmt *stepped) {
        ++candidates;
        if (sqlite3_column_int(stepped, 1) != 2)
            decided = false;
        const int incidentId = sqlite3_column_int(stepped, 0);
        // Rows come by incident; the list keeps one id each, cut as the incident list is.
        if (incidentId != last && incidentIds.size() <= IncidentRepository::listLimit)
            incidentIds.append(incidentId);
        last = incidentId;
    });
    if (!ok) {
        incidentIds.clear();
        candidates = 0;
        return WorkflowResult::failure(
            RepositoryStatement::failureText(m_connection, QStringLiteral("Failed to search exams")));
    }
    return WorkflowResult::success();
}
