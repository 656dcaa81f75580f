#include "workflow/service/WorkflowService.h"
#include "app/SqliteSingleAttempt.h"

#include "workflow/repositories/RepositoryStatement.h"
#include "workflow/repositories/RowState.h"
#include "workflow/service/GovernanceRules.h"

#include <QHash>
#include <QSet>
#include <QThread>
#include <QVector>

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>
#include <sqlite3.h>

namespace {

constexpr int kWorkflowServiceOfficeSnapshotsEveryRow = std::numeric_limits<int>::max() - 1;

const QString kWorkflowServiceOfficeSnapshotsConsistencyCheck = QStringLiteral("consistency_check");

// The per-incident (or per-set) lists of the repositories for a whole range at once: `columns`
// of the rows of `from` (a table or join with its WHERE, ?1 the first incident id) by `key`, each
// group in `order` and cut where the repository's list would be. The key is the last column of
// every row. Columns name the alias `alias` where `from` joins tables.
struct GroupedRead
{
    QString columns;
    QString from;
    QString key;
    QString order;
    QString alias;
    // The whole read orders the rows by their key alone, and the caller puts each group in
    // `order` once read: a group's rows then need no sorting by the engine, whose sort of a wide
    // row cost more than the read. A cut read still comes in `order`.
    bool orderedAfter = false;
};

// A cell's text as the connection's row reader gives it; the texts of one read share the text of
// each small number, and those of a vocabulary column (a status, a kind, a severity) each word's.
class CellTexts
{
public:
    QString text(sqlite3_stmt *statement, int column, bool vocabulary = false)
    {
        // One turn of the connection's lock for the cell, not one for each of its type, text and
        // length: the value is read as the engine holds it while the lock is held.
        sqlite3_mutex *const lock = sqlite3_db_mutex(sqlite3_db_handle(statement));
        sqlite3_mutex_enter(lock);
        QString cell = held(statement, column, vocabulary);
        sqlite3_mutex_leave(lock);
        return cell;
    }

    // As text, for a caller that holds the connection's lock (sqlite3_db_mutex) already.
    QString held(sqlite3_stmt *statement, int column, bool vocabulary = false)
    {
        sqlite3_value *const value = sqlite3_column_value(statement, column);
        switch (sqlite3_value_type(value)) {
        case SQLITE_NULL:
            return QString();
        case SQLITE_INTEGER: {
            const qint64 number = sqlite3_value_int64(value);
            if (number < 0 || number >= kSmall)
                return QString::number(number);
            if (m_small.isEmpty())
                m_small.resize(kSmall);
            QString &known = m_small[int(number)];
            if (known.isNull())
                known = QString::number(number);
            return known;
        }
        default: {
            // The engine's text in the database's own encoding (UTF-16 for a database this
            // program makes), as the connection's row reader takes it.
            const void *text = sqlite3_value_text16(value);
            if (!text)
                return QString();
            const QStringView cell(static_cast<const QChar *>(text), sqlite3_value_bytes16(value) / 2);
            if (!vocabulary || cell.size() >= kWordLength)
                return cell.toString();
            if (m_words.isEmpty())
                m_words.resize(kWordLength);
            QVector<QString> &known = m_words[int(cell.size())];
            for (const QString &word : qAsConst(known))
                if (QStringView(word) == cell)
                    return word;
            const QString word = cell.toString();
            if (known.size() < kWordsPerLength)
                known.append(word);
            return word;
        }
        }
    }

private:
    static constexpr int kSmall = 65536;
    static constexpr int kWordLength = 48;
    static constexpr int kWordsPerLength = 32;
    QVector<QString> m_small;
    QVector<QVector<QString>> m_words; // by length
};

using RowVisit = std::function<void(const SqliteRow &)>;

// A select list without its empty-text and zero constants, and where each of its columns comes
// from: a column of the statement, or the constant's text as the engine gives it. A constant
// asked of the engine still costs its cell's reads, row after row.
struct ColumnPlan
{
    QString selected;
    QVector<int> source; // the statement's column, or -1 for a constant
    QVector<QString> constants;
    QVector<bool> vocabulary; // a column of codes from a short list, many rows sharing each
    int kept = 0;
};

bool isVocabularyColumn(const QString &column)
{
    static const QSet<QString> codes{
        QStringLiteral("incident_type"),   QStringLiteral("case_status"),     QStringLiteral("person_role"),
        QStringLiteral("suitability_status"), QStringLiteral("exam_priority"), QStringLiteral("exam_status"),
        QStringLiteral("issue_type"),      QStringLiteral("action_verb"),     QStringLiteral("status_code"),
        QStringLiteral("exam_type"),       QStringLiteral("technique_name"),  QStringLiteral("language_code"),
        QStringLiteral("operator_status"), QStringLiteral("qa_status"),       QStringLiteral("question_type"),
        QStringLiteral("review_status"),   QStringLiteral("exam_mode"),       QStringLiteral("f.final_result"),
        QStringLiteral("f.confidence_level"), QStringLiteral("override_type"), QStringLiteral("entity_name"),
        QStringLiteral("rule_name"),       QStringLiteral("rule_type"),       QStringLiteral("severity"),
        QStringLiteral("report_status")};
    return codes.contains(column);
}

ColumnPlan planColumns(const QString &columns)
{
    ColumnPlan plan;
    QStringList kept;
    int depth = 0;
    bool quoted = false;
    int start = 0;
    const auto take = [&](int end) {
        const QString column = columns.mid(start, end - start).trimmed();
        if (column == QLatin1String("''") || column == QLatin1String("0")) {
            plan.source.append(-1);
            plan.constants.append(column == QLatin1String("0") ? QStringLiteral("0") : QString(QLatin1String("")));
            plan.vocabulary.append(false);
        } else {
            plan.source.append(kept.size());
            plan.constants.append(QString());
            plan.vocabulary.append(isVocabularyColumn(column));
            kept.append(column);
        }
        start = end + 1;
    };
    for (int i = 0; i < columns.size(); ++i) {
        const QChar c = columns.at(i);
        if (c == QLatin1Char('\''))
            quoted = !quoted;
        else if (!quoted && c == QLatin1Char('('))
            ++depth;
        else if (!quoted && c == QLatin1Char(')'))
            --depth;
        else if (!quoted && depth == 0 && c == QLatin1Char(','))
            take(i);
    }
    take(columns.size());
    plan.kept = kept.size();
    plan.selected = kept.join(QStringLiteral(", "));
    return plan;
}

// Runs `sql` with the integers bound in order and hands each of at most `limit` rows to `step` as
// the engine holds it. Failures give prepareFailed or readFailed as a repository statement's fetch
// does.
bool stepRows(SqliteConnection &connection, const QString &sql, const QVector<int> &values, int limit,
              const QString &prepareFailed, const QString &readFailed,
              const std::function<void(sqlite3_stmt *)> &step, QString &error)
{
    sqlite3_stmt *statement = connection.prepare(sql);
    if (!statement) {
        error = RepositoryStatement::failureText(connection, prepareFailed);
        return false;
    }
    // A statement names only the values it needs; those past its last parameter stay unbound.
    const int parameters = sqlite3_bind_parameter_count(statement);
    for (int i = 0; i < values.size() && i < parameters; ++i) {
        if (sqlite3_bind_int(statement, i + 1, values.at(i)) != SQLITE_OK) {
            error = RepositoryStatement::failureText(connection, readFailed);
            connection.finish(statement);
            return false;
        }
    }
    int delivered = 0;
    // The connection steps one row past the limit to tell a cut result; that row is not handed on.
    const bool ok = connection.forEachRow(statement, limit, [&](sqlite3_stmt *stepped) {
        if (delivered++ >= limit)
            return;
        step(stepped);
    }, true);
    if (!ok)
        error = RepositoryStatement::failureText(connection, readFailed);
    return ok;
}

// stepRows handing each row to `visit` in one list reused from row to row, so that only the
// texts the records keep are made. The row's first columns follow `plan` where it has any (the
// statement selecting its kept columns first), the statement's other columns come after them.
bool visitRows(SqliteConnection &connection, const QString &sql, const QVector<int> &values, int limit,
               const QString &prepareFailed, const QString &readFailed, CellTexts &texts, const RowVisit &visit,
               QString &error, const ColumnPlan &plan = ColumnPlan())
{
    SqliteRow row;
    return stepRows(connection, sql, values, limit, prepareFailed, readFailed, [&](sqlite3_stmt *stepped) {
        const int columns = sqlite3_column_count(stepped);
        const int planned = plan.source.size();
        const int width = planned + columns - plan.kept;
        if (row.size() != width) {
            row.clear();
            for (int column = 0; column < planned; ++column)
                row.append(plan.constants.at(column));
            for (int column = planned; column < width; ++column)
                row.append(QString());
        }
        for (int column = 0; column < planned; ++column)
            if (plan.source.at(column) >= 0)
                row[column] = texts.text(stepped, plan.source.at(column), plan.vocabulary.at(column));
        for (int column = plan.kept; column < columns; ++column)
            row[planned + column - plan.kept] = texts.text(stepped, column);
        visit(row);
    }, error);
}

int groupKey(const SqliteRow &row)
{
    return row.isEmpty() ? 0 : RepositoryValue::toInt(row.last());
}

// How a grouped read's record is made: from the row of texts, as its repository reads a row, or
// (Direct) straight from the statement's cells, for a read whose columns a reader below names.
template <typename Record, bool Direct>
struct RecordReader
{
    using Type = Record (*)(const SqliteRow &);
};

template <typename Record>
struct RecordReader<Record, true>
{
    using Type = Record (*)(sqlite3_stmt *, CellTexts &);
};

// The rows of a grouped read handed to each group's list. The rows come ordered by their key, so
// a group is looked up once per run.
template <typename Record, bool Direct = false>
class Grouped
{
public:
    static constexpr bool kDirect = Direct;
    explicit Grouped(typename RecordReader<Record, Direct>::Type readRow) : m_readRow(readRow) {}
    template <typename... Cells>
    void add(int key, Cells &&...cells)
    {
        if (!m_current || key != m_key) {
            m_current = &m_groups[key];
            m_key = key;
        }
        m_current->append(m_readRow(std::forward<Cells>(cells)...));
    }
    QHash<int, QVector<Record>> take() { m_current = nullptr; return std::move(m_groups); }
    void clear()
    {
        m_groups.clear();
        m_current = nullptr;
    }

private:
    typename RecordReader<Record, Direct>::Type m_readRow;
    QHash<int, QVector<Record>> m_groups;
    QVector<Record> *m_current = nullptr;
    int m_key = 0;
};

// The rows of a grouped read appended straight to the list the row's key names (none: the row is
// dropped); no map of lists is made only to be copied out of.
template <typename Record, bool Direct = false>
class Into
{
public:
    static constexpr bool kDirect = Direct;
    using ListOf = std::function<QVector<Record> *(int key)>;
    Into(typename RecordReader<Record, Direct>::Type readRow, ListOf listOf)
        : m_readRow(readRow), m_listOf(std::move(listOf))
    {
    }
    template <typename... Cells>
    void add(int key, Cells &&...cells)
    {
        if (!m_started || key != m_key) {
            m_started = true;
            m_key = key;
            m_current = m_listOf(key);
            if (m_current)
                m_filled.append(m_current);
        }
        if (m_current)
            m_current->append(m_readRow(std::forward<Cells>(cells)...));
    }
    // Empties the lists filled so far, for a second read of the same rows.
    void clear()
    {
        for (QVector<Record> *list : qAsConst(m_filled))
            list->clear();
        m_filled.clear();
        m_started = false;
        m_current = nullptr;
    }

private:
    typename RecordReader<Record, Direct>::Type m_readRow;
    ListOf m_listOf;
    QVector<QVector<Record> *> m_filled;
    QVector<Record> *m_current = nullptr;
    bool m_started = false;
    int m_key = 0;
};

// The failure texts of one grouped read, each a whole sentence.
struct GroupReadTexts
{
    const char *prepareFailed;
    const char *readFailed;
};

const GroupReadTexts kCasePersonListRead{"Failed to prepare case person list", "Failed to read case person list"};
const GroupReadTexts kIncidentIssueListRead{"Failed to prepare incident issue list", "Failed to read incident issue list"};
const GroupReadTexts kQuestionSetListRead{"Failed to prepare question set list", "Failed to read question set list"};
const GroupReadTexts kQuestionListRead{"Failed to prepare question list", "Failed to read question list"};
const GroupReadTexts kQuestionPretestReviewsRead{"Failed to prepare question pretest reviews", "Failed to read question pretest reviews"};
const GroupReadTexts kPretestReviewRead{"Failed to prepare pretest review", "Failed to read pretest review"};
const GroupReadTexts kExamListRead{"Failed to prepare exam list", "Failed to read exam list"};
const GroupReadTexts kFindingsListRead{"Failed to prepare findings list", "Failed to read findings list"};
const GroupReadTexts kWorkflowOverridesRead{"Failed to prepare workflow overrides", "Failed to read workflow overrides"};
const GroupReadTexts kWorkflowRuleHitsRead{"Failed to prepare workflow rule hits", "Failed to read workflow rule hits"};
const GroupReadTexts kReportSnapshotsRead{"Failed to prepare report snapshots", "Failed to read report snapshots"};

// Hands each row of the grouped read to `grouped`, each group cut where its list would be. Most
// groups are shorter than their list's limit: the rows are read whole and counted, and only when
// a group turns out longer are they read again numbered, which costs a sort of the whole range.
template <typename Sink>
bool fetchGrouped(SqliteConnection &connection, const GroupedRead &read, int fromIncidentId, int limit,
                  const GroupReadTexts &failed, CellTexts &texts, Sink &grouped, QString &error, int top = 0)
{
    // A window's reads name its newest incident as ?3 (the limit, ?2, then bound unused).
    const QVector<int> plainValues = top > 0 ? QVector<int>{fromIncidentId, limit, top} : QVector<int>{fromIncidentId};
    const QVector<int> numberedValues =
        top > 0 ? QVector<int>{fromIncidentId, limit, top} : QVector<int>{fromIncidentId, limit};
    const QString prepareFailed = QString::fromLatin1(failed.prepareFailed);
    const QString readFailed = QString::fromLatin1(failed.readFailed);
    bool cut = false;
    bool first = true;
    int key = 0;
    int count = 0;
    const ColumnPlan plan = planColumns(read.columns);
    // One pass over `sql`'s rows: each row's key (its last column) and the row, as the sink reads it.
    const auto pass = [&](const QString &sql, const QVector<int> &values, const std::function<bool(int)> &admit) {
        if constexpr (Sink::kDirect) {
            return stepRows(connection, sql, values, kWorkflowServiceOfficeSnapshotsEveryRow, prepareFailed,
                            readFailed, [&](sqlite3_stmt *stepped) {
                                const int k = sqlite3_column_int(stepped, sqlite3_column_count(stepped) - 1);
                                if (admit(k))
                                    grouped.add(k, stepped, texts);
                            }, error);
        } else {
            return visitRows(connection, sql, values, kWorkflowServiceOfficeSnapshotsEveryRow, prepareFailed,
                             readFailed, texts, [&](const SqliteRow &row) {
                                 const int k = groupKey(row);
                                 if (admit(k))
                                     grouped.add(k, row);
                             }, error, plan);
        }
    };
    const QString whole = QStringLiteral("SELECT ") + plan.selected + QStringLiteral(", ") + read.key
        + QStringLiteral(" FROM ") + read.from + QStringLiteral(" ORDER BY ") + read.key
        + (read.orderedAfter ? QString() : QStringLiteral(", ") + read.order) + QStringLiteral(";");
    if (!pass(whole, plainValues, [&](int k) {
            if (cut)
                return false;
            if (first || k != key) {
                first = false;
                key = k;
                count = 0;
            }
            if (++count > limit) {
                cut = true;
                return false;
            }
            return true;
        }))
        return false;
    if (!cut)
        return true;
    grouped.clear();
    const QString alias = read.alias.isEmpty() ? QString() : QStringLiteral(" AS ") + read.alias;
    const QString numbered = QStringLiteral("SELECT ") + plan.selected + QStringLiteral(", group_key FROM (SELECT ")
        + (read.alias.isEmpty() ? QStringLiteral("*") : read.alias + QStringLiteral(".*")) + QStringLiteral(", ")
        + read.key + QStringLiteral(" AS group_key, row_number() OVER (PARTITION BY ") + read.key
        + QStringLiteral(" ORDER BY ") + read.order + QStringLiteral(") AS position FROM ") + read.from
        + QStringLiteral(")") + alias + QStringLiteral(" WHERE position <= ?2 ORDER BY group_key, position;");
    return pass(numbered, numberedValues, [](int) { return true; });
}

// A listed question set: its columns without the group key after them, which the repository
// would take for the row state it hashes.
// Makes (once) the connection's temporary table `table` of the integer key `column` and fills it
// with `ids` alone: a read names a changing list of ids through it by one text (and one compiled
// statement).
bool fillTemporaryIds(SqliteConnection &connection, const QString &table, const QString &column,
                      const QVector<int> &ids, const QString &prepareFailed, const QString &runFailed, QString &error)
{
    {
        RepositoryStatement make(connection, QStringLiteral("CREATE TEMP TABLE IF NOT EXISTS ") + table
                                                 + QStringLiteral(" (") + column
                                                 + QStringLiteral(" INTEGER PRIMARY KEY);"));
        if (!make.execute(prepareFailed, runFailed, error))
            return false;
    }
    RepositoryStatement clear(connection, QStringLiteral("DELETE FROM temp.") + table + QLatin1Char(';'));
    if (!clear.execute(prepareFailed, runFailed, error))
        return false;
    if (ids.isEmpty())
        return true;
    QString list;
    for (const int id : ids)
        list += (list.isEmpty() ? QStringLiteral("[") : QStringLiteral(",")) + QString::number(id);
    list += QLatin1Char(']');
    RepositoryStatement fill(connection, QStringLiteral("INSERT INTO temp.") + table + QStringLiteral(" (") + column
                                             + QStringLiteral(") SELECT value FROM json_each(?1);"));
    fill.text(list);
    return fill.execute(prepareFailed, runFailed, error);
}

// An integer cell as the repositories read it (defined with the analytics reads below).
int officeAnalyticsInt(sqlite3_stmt *statement, int column, CellTexts &texts);

// The queue pages' records straight from the statement: the columns each read below names, in
// order, as the repository's reader would give them with every other column left empty (or 0).
// Making the row of texts first cost more than the rest of the queues' read.
const char *const kQueueIncidentColumns = "incident_id, case_number, incident_title";
const char *const kDashboardIncidentColumns = "incident_id, case_number, incident_title, case_status";

IncidentRecord readQueueIncident(sqlite3_stmt *statement, CellTexts &texts)
{
    IncidentRecord r;
    r.incident_id = officeAnalyticsInt(statement, 0, texts);
    r.case_number = texts.text(statement, 1);
    r.incident_title = texts.text(statement, 2);
    if (sqlite3_column_count(statement) > 3)
        r.case_status = texts.text(statement, 3, true);
    return r;
}

const char *const kQueuePersonColumns = "case_person_id, incident_id, first_name, last_name";

CasePersonRecord readQueuePerson(sqlite3_stmt *statement, CellTexts &texts)
{
    CasePersonRecord r;
    r.case_person_id = officeAnalyticsInt(statement, 0, texts);
    r.incident_id = officeAnalyticsInt(statement, 1, texts);
    r.first_name = texts.text(statement, 2);
    r.last_name = texts.text(statement, 3);
    return r;
}

const char *const kQueueIssueColumns = "issue_id, incident_id, issue_title, issue_type, issue_statement, action_verb, "
                                       "target_object, time_anchor_text, status_code";

IncidentIssueRecord readQueueIssue(sqlite3_stmt *statement, CellTexts &texts)
{
    IncidentIssueRecord r;
    r.issue_id = officeAnalyticsInt(statement, 0, texts);
    r.incident_id = officeAnalyticsInt(statement, 1, texts);
    r.issue_title = texts.text(statement, 2);
    r.issue_type = texts.text(statement, 3, true);
    r.issue_statement = texts.text(statement, 4);
    r.action_verb = texts.text(statement, 5, true);
    r.target_object = texts.text(statement, 6);
    r.time_anchor_text = texts.text(statement, 7);
    r.status_code = texts.text(statement, 8, true);
    return r;
}

const char *const kQueueSetColumns = "question_set_id, incident_id, case_person_id, issue_id, version_no";
const char *const kDashboardSetColumns =
    "question_set_id, incident_id, case_person_id, issue_id, version_no, operator_status";

QuestionSetRecord readQueueSet(sqlite3_stmt *statement, CellTexts &texts)
{
    QuestionSetRecord r;
    r.question_set_id = officeAnalyticsInt(statement, 0, texts);
    r.incident_id = officeAnalyticsInt(statement, 1, texts);
    r.case_person_id = officeAnalyticsInt(statement, 2, texts);
    r.issue_id = officeAnalyticsInt(statement, 3, texts);
    r.version_no = officeAnalyticsInt(statement, 4, texts);
    return r;
}

QuestionSetRecord readDashboardSet(sqlite3_stmt *statement, CellTexts &texts)
{
    QuestionSetRecord r = readQueueSet(statement, texts);
    r.operator_status = texts.text(statement, 5, true);
    return r;
}

const char *const kQueueExamColumns = "exam_id, incident_id, case_person_id, issue_id, question_set_id, "
                                      "legacy_session_id, exam_datetime, exam_status, updated_at";

ExamRecord readQueueExam(sqlite3_stmt *statement, CellTexts &texts)
{
    ExamRecord r;
    r.exam_id = officeAnalyticsInt(statement, 0, texts);
    r.incident_id = officeAnalyticsInt(statement, 1, texts);
    r.case_person_id = officeAnalyticsInt(statement, 2, texts);
    r.issue_id = officeAnalyticsInt(statement, 3, texts);
    r.question_set_id = officeAnalyticsInt(statement, 4, texts);
    r.legacy_session_id = officeAnalyticsInt(statement, 5, texts);
    r.exam_datetime = texts.text(statement, 6);
    r.exam_status = texts.text(statement, 7, true);
    r.updated_at = texts.text(statement, 8);
    return r;
}

const char *const kQueueFindingColumns = "f.finding_id, f.exam_id, f.final_result, f.limitation_summary, "
                                         "f.recommendation_summary, f.finalized_at, f.created_at, f.updated_at";

FindingRecord readQueueFinding(sqlite3_stmt *statement, CellTexts &texts)
{
    FindingRecord r;
    r.finding_id = officeAnalyticsInt(statement, 0, texts);
    r.exam_id = officeAnalyticsInt(statement, 1, texts);
    r.final_result = texts.text(statement, 2, true);
    r.limitation_summary = texts.text(statement, 3);
    r.recommendation_summary = texts.text(statement, 4);
    r.finalized_at = texts.text(statement, 5);
    r.created_at = texts.text(statement, 6);
    r.updated_at = texts.text(statement, 7);
    return r;
}

const char *const kQueueOverrideColumns = "workflow_override_id, incident_id, COALESCE(exam_id, 0), override_type";

WorkflowOverrideRecord readQueueOverride(sqlite3_stmt *statement, CellTexts &texts)
{
    WorkflowOverrideRecord r;
    r.workflow_override_id = officeAnalyticsInt(statement, 0, texts);
    r.incident_id = officeAnalyticsInt(statement, 1, texts);
    r.exam_id = officeAnalyticsInt(statement, 2, texts);
    r.override_type = texts.text(statement, 3, true);
    return r;
}

const char *const kQueueRuleHitColumns = "workflow_rule_hit_id, incident_id, rule_type, severity, is_active";

WorkflowRuleHitRecord readQueueRuleHit(sqlite3_stmt *statement, CellTexts &texts)
{
    WorkflowRuleHitRecord r;
    r.workflow_rule_hit_id = officeAnalyticsInt(statement, 0, texts);
    r.incident_id = officeAnalyticsInt(statement, 1, texts);
    r.rule_type = texts.text(statement, 2, true);
    r.severity = texts.text(statement, 3, true);
    r.is_active = RepositoryValue::toBool(texts.text(statement, 4));
    return r;
}

QuestionSetRecord readListedQuestionSet(const SqliteRow &row)
{
    return QuestionSetRepository::readRow(row.mid(0, 14));
}

}

WorkflowResult WorkflowService::loadOfficeSnapshots(QVector<IncidentWorkspaceSnapshot> &snapshots, bool reportedOnly)
{
    return loadOffice(snapshots, reportedOnly, OfficeColumns::Whole);
}

WorkflowResult WorkflowService::loadOfficeQueueSnapshots(QVector<IncidentWorkspaceSnapshot> &snapshots)
{
    return loadOffice(snapshots, false, OfficeColumns::Queues);
}

WorkflowResult WorkflowService::loadOfficeDashboardSnapshots(QVector<IncidentWorkspaceSnapshot> &snapshots)
{
    return loadOffice(snapshots, false, OfficeColumns::Dashboard);
}

WorkflowResult WorkflowService::loadOfficeSnapshotsUpTo(int atMostIncidentId,
                                                        QVector<IncidentWorkspaceSnapshot> &snapshots)
{
    return loadOffice(snapshots, false, OfficeColumns::Whole, atMostIncidentId);
}

WorkflowResult WorkflowService::loadOfficeQueueSnapshotsOf(const QVector<int> &incidentIds,
                                                           QVector<IncidentWorkspaceSnapshot> &snapshots)
{
    snapshots.clear();
    if (incidentIds.isEmpty())
        return WorkflowResult::success();
    return loadOffice(snapshots, false, OfficeColumns::Queues, std::numeric_limits<int>::max(), incidentIds);
}

WorkflowResult WorkflowService::loadOffice(QVector<IncidentWorkspaceSnapshot> &snapshots, bool reportedOnly,
                                           OfficeColumns kind, int atMost, const QVector<int> &only)
{
    snapshots.clear();
    // Office lists show rows and never save them; a state per row costs a copy of every row read.
    const RowStatesLeftOut noStates;
    // A window's reads keep to the ids from its oldest to its newest incident (bound as ?1 and
    // ?3); a list of incidents spread thin over that range is also named through a table of the
    // connection's own temporary schema, so that every read keeps one text (and its compiled
    // statement) whatever the incidents are.
    const bool windowed = atMost != std::numeric_limits<int>::max() || !only.isEmpty();
    bool sparse = false;
    if (!only.isEmpty()) {
        const int newest = *std::max_element(only.cbegin(), only.cend());
        const int oldest = *std::min_element(only.cbegin(), only.cend());
        RepositoryStatement s(m_connection, QStringLiteral("SELECT count(*) FROM incidents WHERE incident_id BETWEEN ?1 "
                                                           "AND ?2;"));
        s.integer(oldest).integer(newest);
        SqliteRowSet rows;
        QString error;
        if (!s.fetch(QStringLiteral("Failed to prepare incident list"), QStringLiteral("Failed to list incidents"), 1,
                     rows, error))
            return WorkflowResult::failure(error);
        // Reading the other incidents' rows of the range costs less than naming each listed one,
        // as long as they are not many more.
        sparse = !rows.isEmpty() && RepositoryValue::toInt(rows.first().value(0)) > 2 * only.size();
        if (!fillTemporaryIds(m_connection, QStringLiteral("office_listed"), QStringLiteral("incident_id"), only,
                              QStringLiteral("Failed to prepare incident list"),
                              QStringLiteral("Failed to list incidents"), error))
            return WorkflowResult::failure(error);
    }
    const auto inWindow = [windowed, sparse](const QString &column) {
        return !windowed ? QString()
                         : QStringLiteral(" AND ") + column + QStringLiteral(" <= ?3")
                               + (sparse ? QStringLiteral(" AND ") + column + QStringLiteral(" IN temp.office_listed")
                                         : QString());
    };
    // The dashboard reads the queues' columns with the incident's status and the sets' operator
    // status, and no person.
    const bool queuesOnly = kind != OfficeColumns::Whole;
    const bool dashboard = kind == OfficeColumns::Dashboard;
    // Each list's columns, or for the queues only those they read: an empty constant makes no
    // text, and the queues' refresh is mostly the making of texts.
    const auto columns = [queuesOnly](const char *whole, const char *queues) {
        return QString::fromLatin1(queuesOnly ? queues : whole);
    };
    // The incidents as listIncidents lists them, without the long texts no list shows.
    QVector<IncidentRecord> incidents;
    incidents.reserve(IncidentRepository::listLimit);
    CellTexts texts;
    {
        const ColumnPlan plan =
            planColumns(columns("incident_id, case_number, incident_title, incident_type, '', '', incident_datetime_from, "
                                "incident_datetime_to, reported_datetime, location_name, '', city, country, '', '', '', "
                                "primary_action_verb, target_object, target_person, '', '', case_status, created_at, "
                                "updated_at",
                                dashboard ? kDashboardIncidentColumns : kQueueIncidentColumns));
        const QString sql(QStringLiteral("SELECT ") + plan.selected
                          + QStringLiteral(" FROM incidents WHERE incident_id <= ?1")
                          + (only.isEmpty() ? QString() : QStringLiteral(" AND incident_id IN temp.office_listed"))
                          + QStringLiteral(" ORDER BY incident_id DESC;"));
        QString error;
        const bool ok = queuesOnly
            ? stepRows(m_connection, sql, {atMost}, IncidentRepository::listLimit,
                       QStringLiteral("Failed to prepare incident list"), QStringLiteral("Failed to list incidents"),
                       [&](sqlite3_stmt *row) { incidents.append(readQueueIncident(row, texts)); }, error)
            : visitRows(m_connection, sql, {atMost}, IncidentRepository::listLimit,
                        QStringLiteral("Failed to prepare incident list"), QStringLiteral("Failed to list incidents"),
                        texts, [&incidents](const SqliteRow &row) { incidents.append(IncidentRepository::readRow(row)); },
                        error, plan);
        if (!ok)
            return WorkflowResult::failure(error);
    }
    const WorkflowResult listed = WorkflowResult::success();
    if (incidents.isEmpty())
        return listed;
    // The list holds the newest incidents by id, so its last one bounds every other read.
    const int from = incidents.last().incident_id;
    const int top = windowed ? incidents.first().incident_id : 0;
    QString error;
    SqliteRowSet rows;
    // The rows of the listed incidents, or of those among them that hold a report snapshot.
    const QString reported = QStringLiteral(" IN (SELECT incident_id FROM report_snapshots WHERE incident_id >= ?1)");
    const auto scoped = [&](const QString &column) {
        return column + QStringLiteral(" >= ?1") + inWindow(column) + (reportedOnly ? QStringLiteral(" AND ") + column + reported
                                                                  : QString());
    };
    if (reportedOnly) {
        RepositoryStatement s(m_connection, QStringLiteral("SELECT DISTINCT incident_id FROM report_snapshots WHERE "
                                                           "incident_id >= ?1;"));
        s.integer(from);
        if (!s.fetch(QStringLiteral("Failed to prepare report snapshots"),
                     QStringLiteral("Failed to read report snapshots"), kWorkflowServiceOfficeSnapshotsEveryRow, rows, error))
            return WorkflowResult::failure(error);
        QSet<int> holding;
        for (const SqliteRow &row : qAsConst(rows))
            holding.insert(RepositoryValue::toInt(row.value(0)));
        QVector<IncidentRecord> kept;
        kept.reserve(incidents.size());
        for (IncidentRecord &incident : incidents)
            if (holding.contains(incident.incident_id))
                kept.append(std::move(incident));
        incidents = std::move(kept);
        if (incidents.isEmpty())
            return listed;
    }
    // Each listed incident's snapshot, filled list by list as the grouped reads come.
    snapshots.resize(incidents.size());
    QVector<int> ids;
    ids.reserve(incidents.size());
    for (int i = 0; i < incidents.size(); ++i) {
        ids.append(incidents.at(i).incident_id);
        snapshots[i].incident = std::move(incidents[i]);
    }
    incidents = QVector<IncidentRecord>();
    // The snapshot of an incident id, or null: the list runs from the newest id down.
    const auto snapshotOf = [&snapshots, &ids](int id) -> IncidentWorkspaceSnapshot * {
        const auto found = std::lower_bound(ids.cbegin(), ids.cend(), id, std::greater<int>());
        return found != ids.cend() && *found == id ? &snapshots[int(found - ids.cbegin())] : nullptr;
    };
    const auto failed = [&snapshots, &error]() {
        snapshots.clear();
        return WorkflowResult::failure(error);
    };
    const QString incidentScope = scoped(QStringLiteral("incident_id"));
    // The listed incidents' newest sets, named once the sets are read.
    const QString setScope = QStringLiteral("question_set_id IN temp.office_sets");
    const auto read = [&](const GroupedRead &columns, int limit, const GroupReadTexts &failed, auto &grouped) {
        return fetchGrouped(m_connection, columns, from, limit, failed, texts, grouped, error, top);
    };
    // Reads each listed incident's list `list` of `read`'s rows: the whole columns (`read`'s) through
    // the repository's reader, or for the queues `queueColumns` straight from the statement.
    const auto readLists = [&](auto rowReader, auto statementReader, const char *queueColumns, GroupedRead grouped,
                               int limit, const GroupReadTexts &failedTexts, auto list) {
        using Record = decltype(rowReader(SqliteRow()));
        const auto listOf = [&snapshotOf, list](int id) -> QVector<Record> * {
            IncidentWorkspaceSnapshot *snapshot = snapshotOf(id);
            return snapshot ? &(snapshot->*list) : nullptr;
        };
        if (queuesOnly) {
            grouped.columns = QString::fromLatin1(queueColumns);
            Into<Record, true> rows(statementReader, listOf);
            return read(grouped, limit, failedTexts, rows);
        }
        Into<Record> rows(rowReader, listOf);
        return read(grouped, limit, failedTexts, rows);
    };
    // The lists show a person by name; the notes, contact details and dates stay empty. The
    // queues look up only the persons their exams examine; a workspace's list of persons is cut
    // where it is long, so they read every person where an incident has that many.
    QString personScope = incidentScope;
    if (queuesOnly && !dashboard) {
        RepositoryStatement s(m_connection, QStringLiteral("SELECT 1 FROM case_persons WHERE ") + incidentScope
                                                + QStringLiteral(" GROUP BY incident_id HAVING count(*) > ?2 LIMIT 1;"));
        s.integer(from).integer(CasePersonRepository::listLimit);
        if (top > 0)
            s.integer(top);
        SqliteRowSet longLists;
        if (!s.fetch(QStringLiteral("Failed to prepare case person list"),
                     QStringLiteral("Failed to read case person list"), 1, longLists, error))
            return failed();
        if (longLists.isEmpty())
            personScope += QStringLiteral(" AND case_person_id IN (SELECT case_person_id FROM kestrilon_exams WHERE ")
                + incidentScope + QLatin1Char(')');
    }
    if (!dashboard
        && !readLists(CasePersonRepository::readRow, readQueuePerson, kQueuePersonColumns,
                      {QStringLiteral("case_person_id, incident_id, first_name, last_name, '', '', '', '', person_role, "
                                      "'', '', '', '', '', '', is_examinee_candidate, suitability_status, "
                                      "exam_priority, exam_status, '', ''"),
                       QStringLiteral("case_persons WHERE ") + personScope, QStringLiteral("incident_id"),
                       QStringLiteral("case_person_id ASC"), QString()},
                      CasePersonRepository::listLimit, kCasePersonListRead, &IncidentWorkspaceSnapshot::casePersons))
        return failed();

    if (!readLists(IncidentIssueRepository::readRow, readQueueIssue, kQueueIssueColumns,
                   {QStringLiteral("issue_id, incident_id, issue_code, issue_title, issue_type, issue_statement, "
                                   "action_verb, target_object, time_anchor_text, location_anchor_text, status_code"),
                    QStringLiteral("incident_issues WHERE ") + incidentScope, QStringLiteral("incident_id"),
                    QStringLiteral("issue_id ASC"), QString(), true},
                   IncidentIssueRepository::listLimit, kIncidentIssueListRead, &IncidentWorkspaceSnapshot::issues))
        return failed();
    for (IncidentWorkspaceSnapshot &snapshot : snapshots)
        std::sort(snapshot.issues.begin(), snapshot.issues.end(),
                  [](const IncidentIssueRecord &a, const IncidentIssueRecord &b) { return a.issue_id < b.issue_id; });

    // Read without the row state: only an edit compares a set's row state, and hashing one for
    // every listed set cost more than reading the set.
    if (!readLists(readListedQuestionSet, dashboard ? readDashboardSet : readQueueSet,
                   dashboard ? kDashboardSetColumns : kQueueSetColumns,
                   {QStringLiteral("question_set_id, incident_id, case_person_id, issue_id, set_name, exam_type, "
                                   "technique_name, language_code, version_no, scope_statement, pretest_summary, "
                                   "operator_status, qa_status, created_at"),
                    QStringLiteral("question_sets_v2 WHERE ") + incidentScope, QStringLiteral("incident_id"),
                    QStringLiteral("created_at DESC, question_set_id DESC"), QString()},
                   QuestionSetRepository::listLimit, kQuestionSetListRead, &IncidentWorkspaceSnapshot::questionSets))
        return failed();

    // The questions and reviews are those of each incident's newest set, the first of its list
    // as read; the sets are named through a table of the connection's own temporary schema, so
    // that the reads neither look the newest set up again per incident nor change their text.
    QVector<int> newestSets;
    newestSets.reserve(snapshots.size());
    for (const IncidentWorkspaceSnapshot &snapshot : qAsConst(snapshots))
        if (!snapshot.questionSets.isEmpty())
            newestSets.append(snapshot.questionSets.first().question_set_id);
    const bool anySet = !newestSets.isEmpty();
    if (!fillTemporaryIds(m_connection, QStringLiteral("office_sets"), QStringLiteral("question_set_id"), newestSets,
                          QStringLiteral("Failed to prepare question set list"),
                          QStringLiteral("Failed to list question sets"), error))
        return failed();

    Grouped<QuestionRecord> questionsRows(QuestionRepository::readRow);
    if (anySet && !read({columns("question_id, question_set_id, sequence_no, question_type, question_text, short_label, "
                       "operational_definition, time_anchor_text, location_anchor_text, target_issue_code, is_scored, "
                       "is_active, created_at",
                       "question_id, question_set_id, sequence_no, '', question_text, '', '', time_anchor_text, "
                       "location_anchor_text, '', is_scored, is_active, ''"),
               QStringLiteral("questions_v2 WHERE ") + setScope,
               QStringLiteral("question_set_id"), QStringLiteral("sequence_no ASC, question_id ASC"), QString()},
              QuestionRepository::listLimit, kQuestionListRead, questionsRows))
        return failed();
    const auto questions = questionsRows.take();

    Grouped<QuestionPretestReviewRecord> reviewsRows(QuestionPretestReviewRepository::readRow);
    if (anySet && !read({columns("question_review_id, question_set_id, question_id, review_status, COALESCE(reviewed_by, ''), "
                       "COALESCE(clarification_notes, ''), COALESCE(clarification_reason, ''), "
                       "COALESCE(paraphrase_notes, ''), COALESCE(operator_notes, ''), "
                       "COALESCE(wording_changed_flag, 0), COALESCE(wording_change_note, ''), "
                       "COALESCE(review_exception_reason, ''), COALESCE(original_question_text, ''), "
                       "COALESCE(reviewed_at, ''), COALESCE(created_at, '')",
                       "question_review_id, question_set_id, question_id, review_status, '', '', '', "
                       "COALESCE(paraphrase_notes, ''), '', COALESCE(wording_changed_flag, 0), "
                       "COALESCE(wording_change_note, ''), '', '', '', ''"),
               QStringLiteral("question_pretest_reviews_v2 WHERE ") + setScope,
               QStringLiteral("question_set_id"), QStringLiteral("question_review_id ASC"), QString()},
              QuestionPretestReviewRepository::listLimit, kQuestionPretestReviewsRead, reviewsRows))
        return failed();
    const auto reviews = reviewsRows.take();

    // One row per set (its key is unique); the queues show none.
    Grouped<QuestionSetPretestReviewRecord> setReviewsRows(QuestionSetPretestReviewRepository::readRow);
    if (!queuesOnly && anySet && !read({QStringLiteral("question_set_review_id, question_set_id, review_status, is_locked, "
                              "COALESCE(reviewed_by, ''), COALESCE(reviewed_at, ''), COALESCE(locked_by, ''), "
                              "COALESCE(locked_at, ''), COALESCE(lock_reason, ''), COALESCE(unlocked_by, ''), "
                              "COALESCE(unlocked_at, ''), COALESCE(unlock_reason, ''), "
                              "COALESCE(completion_exception_reason, ''), COALESCE(notes, ''), "
                              "COALESCE(created_at, ''), COALESCE(updated_at, ''), ''"),
               QStringLiteral("question_set_pretest_reviews_v2 WHERE ") + setScope,
               QStringLiteral("question_set_id"), QStringLiteral("question_set_review_id"), QString()},
              1, kPretestReviewRead, setReviewsRows))
        return failed();
    const auto setReviews = setReviewsRows.take();

    if (!readLists(ExamRepository::readRow, readQueueExam, kQueueExamColumns,
                   {QStringLiteral("exam_id, incident_id, case_person_id, issue_id, question_set_id, legacy_session_id, "
                                   "exam_datetime, examiner_name, exam_status, exam_mode, notes, created_at, updated_at"),
                    QStringLiteral("kestrilon_exams WHERE ") + incidentScope, QStringLiteral("incident_id"),
                    QStringLiteral("created_at DESC, exam_id DESC"), QString()},
                   ExamRepository::listLimit, kExamListRead, &IncidentWorkspaceSnapshot::exams))
        return failed();

    if (!readLists(FindingRepository::readRow, readQueueFinding, kQueueFindingColumns,
                   {QStringLiteral("f.finding_id, f.exam_id, f.final_result, f.confidence_level, f.limitation_summary, "
                                   "f.recommendation_summary, f.finalized_by, COALESCE(f.finalized_by_user_id,0), "
                                   "COALESCE(f.finalized_by_role_code,''), f.finalized_at, f.created_at, f.updated_at, "
                                   "f.revision, COALESCE(f.saved_by_user_id,0), f.saved_by_display_name"),
                    QStringLiteral("findings f INNER JOIN kestrilon_exams e ON e.exam_id = f.exam_id WHERE ")
                        + scoped(QStringLiteral("e.incident_id")),
                    QStringLiteral("e.incident_id"), QStringLiteral("f.created_at DESC, f.finding_id DESC"),
                    QStringLiteral("f")},
                   FindingRepository::listLimit, kFindingsListRead, &IncidentWorkspaceSnapshot::findings))
        return failed();

    if (!readLists(WorkflowOverrideRepository::readRow, readQueueOverride, kQueueOverrideColumns,
                   {QStringLiteral("workflow_override_id, incident_id, COALESCE(exam_id, 0), entity_name, entity_id, "
                                   "override_type, override_reason, performed_by, COALESCE(performed_by_user_id, 0), "
                                   "COALESCE(performed_by_role_code, ''), performed_at, COALESCE(notes, '')"),
                    QStringLiteral("workflow_overrides WHERE ") + incidentScope, QStringLiteral("incident_id"),
                    QStringLiteral("performed_at DESC, workflow_override_id DESC"), QString()},
                   WorkflowOverrideRepository::listLimit, kWorkflowOverridesRead, &IncidentWorkspaceSnapshot::overrides))
        return failed();

    if (!readLists(WorkflowRuleHitRepository::readRow, readQueueRuleHit, kQueueRuleHitColumns,
                   {QStringLiteral("workflow_rule_hit_id, incident_id, entity_name, entity_id, rule_name, rule_type, "
                                   "severity, message_text, is_active, triggered_at, COALESCE(resolved_at, ''), "
                                   "COALESCE(resolution_note, '')"),
                    QStringLiteral("workflow_rule_hits WHERE ") + incidentScope, QStringLiteral("incident_id"),
                    QStringLiteral("is_active DESC, triggered_at DESC, workflow_rule_hit_id DESC"), QString()},
                   WorkflowRuleHitRepository::listLimit, kWorkflowRuleHitsRead, &IncidentWorkspaceSnapshot::ruleHits))
        return failed();

    QVector<JurisdictionRuleRecord> jurisdictionRules;
    if (!m_jurisdictionRules.listActive(jurisdictionRules, error))
        return failed();
    QHash<QString, QString> verbForms;
    if (!m_workflowLookupValues.listActionVerbBaseForms(verbForms, error))
        verbForms.clear();

    for (IncidentWorkspaceSnapshot &snapshot : snapshots) {
        if (!snapshot.questionSets.isEmpty()) {
            snapshot.selectedQuestionSetId = snapshot.questionSets.first().question_set_id;
            const QVector<QuestionSetPretestReviewRecord> setReview = setReviews.value(snapshot.selectedQuestionSetId);
            if (!setReview.isEmpty() && setReview.first().question_set_review_id > 0) {
                snapshot.pretestReview = setReview.first();
            } else {
                snapshot.pretestReview.question_set_id = snapshot.selectedQuestionSetId;
                snapshot.pretestReview.review_status = QStringLiteral("pending");
            }
            snapshot.questions = questions.value(snapshot.selectedQuestionSetId);
            snapshot.questionReviews = reviews.value(snapshot.selectedQuestionSetId);
            completeQuestionReviews(snapshot.selectedQuestionSetId, snapshot.questions, snapshot.questionReviews);
        }
        snapshot.jurisdictionRules = jurisdictionRules;
        snapshot.actionVerbBaseForms = verbForms;
        applyCurrentConsistencyHits(snapshot);
    }
    return listed;
}

void WorkflowService::applyCurrentConsistencyHits(IncidentWorkspaceSnapshot &snapshot)
{
    // What a workspace load stores before it hands the hits out: the other kinds and
    // resolved rows as they are, the active consistency hits as the rules give them now.
    QVector<RuleHit> current;
    evaluateGovernanceRuleHits(snapshot, 0, QStringLiteral("workspace"), current);
    const bool stale = std::any_of(snapshot.ruleHits.cbegin(), snapshot.ruleHits.cend(),
                                   [](const WorkflowRuleHitRecord &row) {
                                       return row.is_active && row.rule_type == kWorkflowServiceOfficeSnapshotsConsistencyCheck;
                                   });
    if (!stale && current.isEmpty())
        return;
    QVector<WorkflowRuleHitRecord> after;
    for (const WorkflowRuleHitRecord &row : qAsConst(snapshot.ruleHits))
        if (!(row.is_active && row.rule_type == kWorkflowServiceOfficeSnapshotsConsistencyCheck))
            after.append(row);
    for (const RuleHit &hit : qAsConst(current))
        if (!hit.entityName.isEmpty())
            after.append(makeRuleHitRecord(snapshot.incident.incident_id, hit.entityName, hit.entityId, hit.code,
                                           kWorkflowServiceOfficeSnapshotsConsistencyCheck, hit.severity, hit.message));
    snapshot.ruleHits = std::move(after);
}

WorkflowResult WorkflowService::listOfficeReportSnapshots(int fromIncidentId,
                                                          QHash<int, QVector<ReportSnapshotRecord>> &byIncident,
                                                          int toIncidentId)
{
    byIncident.clear();
    QString error;
    CellTexts texts;
    Grouped<ReportSnapshotRecord> reportRows(ReportSnapshotRepository::readRow);
    if (!fetchGrouped(m_connection,
                      {QStringLiteral("report_snapshot_id, incident_id, COALESCE(exam_id, 0), COALESCE(finding_id, 0), "
                                      "report_version, report_status, '', COALESCE(governance_summary_snapshot, ''), "
                                      "COALESCE(finalized_by, ''), COALESCE(finalized_by_user_id, 0), "
                                      "COALESCE(finalized_by_role_code, ''), COALESCE(finalized_at, ''), created_at, "
                                      "updated_at, finding_revision, '', ''"),
                       QStringLiteral("report_snapshots WHERE incident_id >= ?1")
                           + (toIncidentId == std::numeric_limits<int>::max()
                                  ? QString()
                                  : QStringLiteral(" AND incident_id <= ") + QString::number(toIncidentId)),
                       QStringLiteral("incident_id"),
                       QStringLiteral("report_version DESC, report_snapshot_id DESC"), QString()},
                      fromIncidentId, ReportSnapshotRepository::listLimit, kReportSnapshotsRead, texts,
                      reportRows, error))
        return WorkflowResult::failure(error);
    byIncident = reportRows.take();
    return WorkflowResult::success();
}

WorkflowResult WorkflowService::listExamsWithAnalytics(int fromIncidentId, QSet<int> &examIds, int toIncidentId)
{
    examIds.clear();
    // Each analytics table is sought only over the exam ids of the range's exams: a window of the
    // office pass would otherwise read every table whole, once per window.
    static const QString sql = [] {
        const char *const tables[] = {"exam_question_events",         "exam_alignment_segments",
                                      "question_analytics",           "issue_analytics",
                                      "exam_analytics",               "analytics_window_corrections",
                                      "analytics_segment_exclusions", "reviewed_question_analytics",
                                      "reviewed_issue_analytics",     "reviewed_exam_analytics"};
        QString text = QStringLiteral(
            "WITH bounds(low, high) AS MATERIALIZED (SELECT min(exam_id), max(exam_id) FROM kestrilon_exams WHERE "
            "incident_id >= ?1 AND incident_id <= ?2) SELECT exam_id FROM kestrilon_exams WHERE incident_id >= ?1 "
            "AND incident_id <= ?2 AND exam_id IN (");
        bool first = true;
        for (const char *table : tables) {
            text += QLatin1String(first ? "" : " UNION ") + QStringLiteral("SELECT exam_id FROM ")
                    + QLatin1String(table) + QStringLiteral(", bounds WHERE exam_id BETWEEN bounds.low AND bounds.high");
            first = false;
        }
        return text + QStringLiteral(");");
    }();
    RepositoryStatement s(m_connection, sql);
    s.integer(fromIncidentId).integer(toIncidentId);
    SqliteRowSet rows;
    QString error;
    if (!s.fetch(QStringLiteral("Failed to prepare exam analytics lookup"),
                 QStringLiteral("Failed to read exam analytics"), kWorkflowServiceOfficeSnapshotsEveryRow, rows, error))
        return WorkflowResult::failure(error);
    for (const SqliteRow &row : qAsConst(rows))
        examIds.insert(RepositoryValue::toInt(row.value(0)));
    return WorkflowResult::success();
}

namespace {

// An integer cell as the repositories read it: the engine's integer, or the cell's text read as
// one (clamped to int). The caller holds the connection's lock.
int officeAnalyticsInt(sqlite3_stmt *statement, int column, CellTexts &texts)
{
    sqlite3_value *const cell = sqlite3_column_value(statement, column);
    if (sqlite3_value_type(cell) == SQLITE_INTEGER) {
        const qint64 value = sqlite3_value_int64(cell);
        return int(std::max<qint64>(std::numeric_limits<int>::min(),
                                    std::min<qint64>(std::numeric_limits<int>::max(), value)));
    }
    return RepositoryValue::toInt(texts.held(statement, column));
}

bool officeAnalyticsBool(sqlite3_stmt *statement, int column, CellTexts &texts)
{
    return RepositoryValue::toBool(texts.held(statement, column));
}

const GroupReadTexts kOfficeAnalyticsIncidentsRead{"Failed to prepare incident list", "Failed to list incidents"};

// One read of an analytics window, stepped alongside the window's other reads: each orders its
// rows by incident (the first column), newest first, so that an incident's rows are taken as the
// pass reaches the incident and nothing of the window is held.
class OfficeAnalyticsCursor
{
public:
    OfficeAnalyticsCursor(SqliteConnection &connection, const GroupReadTexts &texts)
        : m_connection(connection), m_texts(texts)
    {
    }
    ~OfficeAnalyticsCursor() { m_connection.finish(m_statement); }
    OfficeAnalyticsCursor(const OfficeAnalyticsCursor &) = delete;
    OfficeAnalyticsCursor &operator=(const OfficeAnalyticsCursor &) = delete;

    // Runs `sql` over the incidents from ?1 to ?2, up to its first row.
    bool open(const QString &sql, int from, int top, QString &error)
    {
        m_statement = m_connection.prepare(sql);
        if (!m_statement) {
            error = RepositoryStatement::failureText(m_connection, QString::fromLatin1(m_texts.prepareFailed));
            return false;
        }
        if (sqlite3_bind_int(m_statement, 1, from) != SQLITE_OK || sqlite3_bind_int(m_statement, 2, top) != SQLITE_OK)
            return took(SQLITE_ERROR, error);
        // Only the window's first step takes the file's read lock, which a writer may hold a
        // moment; the connection keeps it while any read of the window is open.
        int code = sqlite3_step(m_statement);
        const int attempts = SqliteSingleAttempt::attemptsOnThisThread(SqliteConnection::statementAttempts);
        for (int attempt = 1; (code == SQLITE_BUSY || code == SQLITE_LOCKED) && attempt < attempts; ++attempt) {
            SqliteSingleAttempt::countRetryPause();
            QThread::msleep(SqliteConnection::retryPauseMs);
            sqlite3_reset(m_statement);
            code = sqlite3_step(m_statement);
        }
        return took(code, error);
    }

    bool hasRow() const { return m_row; }
    int key() const { return m_key; }
    sqlite3_stmt *statement() const { return m_statement; }
    bool next(QString &error) { return took(sqlite3_step(m_statement), error); }

    // Passes over rows of newer incidents (of none the window lists), then hands each row of
    // `incident` to `take`.
    template <typename Take>
    bool rowsOf(int incident, Take &&take, QString &error)
    {
        while (m_row && m_key > incident)
            if (!next(error))
                return false;
        while (m_row && m_key == incident) {
            take(m_statement);
            if (!next(error))
                return false;
        }
        return true;
    }

private:
    bool took(int code, QString &error)
    {
        m_row = code == SQLITE_ROW;
        m_key = m_row ? sqlite3_column_int(m_statement, 0) : 0;
        if (code == SQLITE_ROW || code == SQLITE_DONE)
            return true;
        error = RepositoryStatement::failureText(m_connection, QString::fromLatin1(m_texts.readFailed));
        return false;
    }

    SqliteConnection &m_connection;
    const GroupReadTexts &m_texts;
    sqlite3_stmt *m_statement = nullptr;
    bool m_row = false;
    int m_key = 0;
};

// The connection's engine lock, held over one incident's reads so that each cell's read only
// counts in and out of it instead of locking anew. Nothing while it is held prepares or hands
// back a statement (that takes the statement cache's lock) or waits on another thread.
class OfficeAnalyticsEngineLock
{
public:
    explicit OfficeAnalyticsEngineLock(sqlite3 *handle) : m_mutex(handle ? sqlite3_db_mutex(handle) : nullptr)
    {
        sqlite3_mutex_enter(m_mutex);
    }
    ~OfficeAnalyticsEngineLock() { release(); }
    OfficeAnalyticsEngineLock(const OfficeAnalyticsEngineLock &) = delete;
    OfficeAnalyticsEngineLock &operator=(const OfficeAnalyticsEngineLock &) = delete;
    void release()
    {
        sqlite3_mutex_leave(m_mutex);
        m_mutex = nullptr;
    }

private:
    sqlite3_mutex *m_mutex;
};

// One incident's rows of a list put in the list's order here rather than by the engine: a read
// ordered by incident alone comes straight from the incident index, where sorting each
// incident's few rows cost the engine more than reading them. A row's value is compared as the
// engine orders a column under its BINARY collation (nulls, then numbers, then texts and blobs by
// their stored bytes), ties by the row's id.
class OfficeAnalyticsRowOrder
{
public:
    void clear()
    {
        m_keys.clear();
        m_bytes.clear();
    }
    // Notes the value in `column` of the row just stepped to, before any of its cells is read as
    // text (that may change the bytes the engine hands out), and the row's id. The caller holds
    // the connection's lock.
    void note(sqlite3_stmt *row, int column, int id)
    {
        Key key;
        key.id = id;
        key.position = int(m_keys.size());
        sqlite3_value *const value = sqlite3_column_value(row, column);
        const int type = sqlite3_value_type(value);
        switch (type) {
        case SQLITE_NULL:
            key.kind = 0;
            break;
        case SQLITE_INTEGER:
        case SQLITE_FLOAT:
            key.kind = 1;
            key.number = sqlite3_value_double(value);
            break;
        default: {
            key.kind = type == SQLITE_TEXT ? 2 : 3;
            const auto *bytes = static_cast<const unsigned char *>(sqlite3_value_blob(value));
            key.length = sqlite3_value_bytes(value);
            key.offset = int(m_bytes.size());
            if (bytes && key.length > 0)
                m_bytes.insert(m_bytes.end(), bytes, bytes + key.length);
            else
                key.length = 0;
        }
        }
        m_keys.push_back(key);
    }
    // Puts `records` (one per row noted, in the order noted) in order, by value and then id,
    // each descending or not, and keeps the first `limit`.
    template <typename Record>
    void apply(QVector<Record> &records, bool valueDescending, bool idDescending, int limit)
    {
        if (records.size() > 1 && records.size() == int(m_keys.size())) {
            std::sort(m_keys.begin(), m_keys.end(), [&](const Key &a, const Key &b) {
                const int byValue = compare(a, b);
                if (byValue != 0)
                    return valueDescending ? byValue > 0 : byValue < 0;
                return idDescending ? a.id > b.id : a.id < b.id;
            });
            QVector<Record> ordered;
            ordered.reserve(std::min(records.size(), limit));
            for (const Key &key : m_keys) {
                if (ordered.size() >= limit)
                    break;
                ordered.append(std::move(records[key.position]));
            }
            records.swap(ordered);
        }
        if (records.size() > limit)
            records.resize(limit);
    }

private:
    struct Key
    {
        int kind = 0;
        double number = 0.0;
        int offset = 0;
        int length = 0;
        int id = 0;
        int position = 0;
    };

    int compare(const Key &a, const Key &b) const
    {
        if (a.kind != b.kind)
            return a.kind < b.kind ? -1 : 1;
        if (a.kind == 1)
            return a.number < b.number ? -1 : (a.number > b.number ? 1 : 0);
        if (a.kind >= 2) {
            const int shared = std::min(a.length, b.length);
            const int bytes = shared > 0 ? std::memcmp(m_bytes.data() + a.offset, m_bytes.data() + b.offset, size_t(shared)) : 0;
            if (bytes != 0)
                return bytes;
            return a.length < b.length ? -1 : (a.length > b.length ? 1 : 0);
        }
        return 0;
    }

    std::vector<Key> m_keys;
    std::vector<unsigned char> m_bytes;
};

}

WorkflowResult WorkflowService::visitOfficeAnalyticsWindow(int atMostIncidentId,
                                                           const std::function<void(const OfficeAnalyticsIncident &)> &visit,
                                                           int &windowSize, int &bottom, int &visited,
                                                           int &lastVisited)
{
    windowSize = 0;
    bottom = 0;
    visited = 0;
    lastVisited = 0;
    QString error;
    // The window's incidents are read first, up to the window's size, and held: that read alone
    // finds the window's lowest id, which bounds the other reads. Its statement stays open while
    // they run, so that all of them read the same state of the file.
    OfficeAnalyticsCursor incidents(m_connection, kOfficeAnalyticsIncidentsRead);
    if (!incidents.open(QStringLiteral("SELECT incident_id, case_number, incident_title, created_at FROM incidents "
                                       "WHERE incident_id BETWEEN ?1 AND ?2 ORDER BY incident_id DESC;"),
                        std::numeric_limits<int>::min(), atMostIncidentId, error))
        return WorkflowResult::failure(error);
    struct WindowIncident
    {
        int id = 0;
        QString caseNumber;
        QString title;
        QString createdAt;
    };
    CellTexts texts;
    std::vector<WindowIncident> window;
    window.reserve(size_t(std::min(m_officeAnalyticsWindow, 16384)));
    while (incidents.hasRow() && int(window.size()) < m_officeAnalyticsWindow) {
        sqlite3_stmt *const row = incidents.statement();
        window.push_back({incidents.key(), texts.text(row, 1), texts.text(row, 2), texts.text(row, 3)});
        if (int(window.size()) < m_officeAnalyticsWindow && !incidents.next(error))
            return WorkflowResult::failure(error);
    }
    if (window.empty())
        return WorkflowResult::success();
    windowSize = int(window.size());
    bottom = window.back().id;
    const int top = window.front().id;
    OfficeAnalyticsIncident current;
    IncidentWorkspaceSnapshot &snapshot = current.snapshot;
    if (!m_jurisdictionRules.listActive(snapshot.jurisdictionRules, error))
        return WorkflowResult::failure(error);
    if (!m_workflowLookupValues.listActionVerbBaseForms(snapshot.actionVerbBaseForms, error))
        snapshot.actionVerbBaseForms.clear();
    current.analysedRead = listExamsWithAnalytics(bottom, current.analysedExams, top).ok;

    OfficeAnalyticsRowOrder setOrder;
    OfficeAnalyticsRowOrder examOrder;
    OfficeAnalyticsRowOrder findingOrder;
    OfficeAnalyticsCursor issues(m_connection, kIncidentIssueListRead);
    OfficeAnalyticsCursor setRows(m_connection, kQuestionSetListRead);
    OfficeAnalyticsCursor setReviews(m_connection, kPretestReviewRead);
    OfficeAnalyticsCursor questions(m_connection, kQuestionListRead);
    OfficeAnalyticsCursor questionReviews(m_connection, kQuestionPretestReviewsRead);
    OfficeAnalyticsCursor exams(m_connection, kExamListRead);
    OfficeAnalyticsCursor findings(m_connection, kFindingsListRead);
    OfficeAnalyticsCursor overrides(m_connection, kWorkflowOverridesRead);
    OfficeAnalyticsCursor ruleHits(m_connection, kWorkflowRuleHitsRead);
    OfficeAnalyticsCursor reports(m_connection, kReportSnapshotsRead);
    // Within an incident each read keeps the order of the repository's own list, so that the
    // first rows up to a list's limit are what that list holds. The range is sought through the
    // tables' incident indexes: every row of the office is read once, whatever the number of
    // windows. A set's rows come by the set's incident, and only the newest set's are kept.
    const QString ofSets = QStringLiteral(" INNER JOIN question_sets_v2 s ON s.question_set_id = r.question_set_id "
                                          "WHERE s.incident_id BETWEEN ?1 AND ?2 ORDER BY s.incident_id DESC, "
                                          "r.question_set_id, ");
    const bool opened =
        issues.open(QStringLiteral("SELECT incident_id, issue_id, issue_title, issue_type, issue_statement, "
                                      "action_verb, target_object, time_anchor_text, status_code FROM incident_issues "
                                      "WHERE incident_id BETWEEN ?1 AND ?2 ORDER BY incident_id DESC;"),
                       bottom, top, error)
        && setRows.open(QStringLiteral("SELECT incident_id, question_set_id, issue_id, created_at FROM question_sets_v2 "
                                    "WHERE incident_id BETWEEN ?1 AND ?2 ORDER BY incident_id DESC;"),
                     bottom, top, error)
        && setReviews.open(QStringLiteral("SELECT s.incident_id, r.question_set_id, r.question_set_review_id, "
                                          "r.review_status FROM question_set_pretest_reviews_v2 r")
                               + ofSets + QStringLiteral("r.question_set_review_id;"),
                           bottom, top, error)
        && questions.open(QStringLiteral("SELECT s.incident_id, r.question_set_id, r.question_id, r.question_text, "
                                         "r.time_anchor_text, r.location_anchor_text, r.is_scored, r.is_active FROM "
                                         "questions_v2 r")
                              + ofSets + QStringLiteral("r.sequence_no ASC, r.question_id ASC;"),
                          bottom, top, error)
        && questionReviews.open(QStringLiteral("SELECT s.incident_id, r.question_set_id, r.question_review_id, "
                                               "r.question_id, r.review_status, COALESCE(r.paraphrase_notes, ''), "
                                               "COALESCE(r.wording_changed_flag, 0), COALESCE(r.wording_change_note, "
                                               "'') FROM question_pretest_reviews_v2 r")
                                    + ofSets + QStringLiteral("r.question_review_id ASC;"),
                                bottom, top, error)
        && exams.open(QStringLiteral("SELECT incident_id, exam_id, issue_id, exam_datetime, examiner_name, "
                                     "exam_status, created_at FROM kestrilon_exams WHERE incident_id BETWEEN ?1 AND "
                                     "?2 ORDER BY incident_id DESC;"),
                      bottom, top, error)
        && findings.open(QStringLiteral("SELECT e.incident_id, f.finding_id, f.exam_id, f.final_result, "
                                        "f.limitation_summary, f.recommendation_summary, f.finalized_by, "
                                        "f.finalized_at, f.updated_at, f.created_at FROM findings f INNER JOIN "
                                        "kestrilon_exams e ON e.exam_id = f.exam_id WHERE e.incident_id BETWEEN ?1 AND "
                                        "?2 ORDER BY e.incident_id DESC;"),
                         bottom, top, error)
        && overrides.open(QStringLiteral("SELECT incident_id, workflow_override_id, COALESCE(exam_id, 0), "
                                         "override_type, performed_by, performed_at FROM workflow_overrides WHERE "
                                         "incident_id BETWEEN ?1 AND ?2 ORDER BY incident_id DESC, performed_at DESC, "
                                         "workflow_override_id DESC;"),
                          bottom, top, error)
        && ruleHits.open(QStringLiteral("SELECT incident_id, workflow_rule_hit_id, rule_type, severity, is_active "
                                        "FROM workflow_rule_hits WHERE incident_id BETWEEN ?1 AND ?2 ORDER BY "
                                        "incident_id DESC, is_active DESC, triggered_at DESC, workflow_rule_hit_id "
                                        "DESC;"),
                         bottom, top, error)
        && reports.open(QStringLiteral("SELECT incident_id, report_snapshot_id, COALESCE(exam_id, 0), "
                                       "COALESCE(finding_id, 0), report_version, report_status, COALESCE(finalized_by, "
                                       "''), COALESCE(finalized_at, ''), created_at FROM report_snapshots WHERE "
                                       "incident_id BETWEEN ?1 AND ?2 ORDER BY incident_id DESC, report_version DESC, "
                                       "report_snapshot_id DESC;"),
                        bottom, top, error);
    if (!opened)
        return WorkflowResult::failure(error);

    for (WindowIncident &incident : window) {
        const int id = incident.id;
        snapshot.incident = IncidentRecord();
        snapshot.incident.incident_id = id;
        snapshot.incident.case_number = std::move(incident.caseNumber);
        snapshot.incident.incident_title = std::move(incident.title);
        snapshot.incident.created_at = std::move(incident.createdAt);
        snapshot.issues.clear();
        snapshot.questionSets.clear();
        snapshot.selectedQuestionSetId = 0;
        snapshot.pretestReview = QuestionSetPretestReviewRecord();
        snapshot.questions.clear();
        snapshot.questionReviews.clear();
        snapshot.exams.clear();
        snapshot.findings.clear();
        snapshot.overrides.clear();
        snapshot.ruleHits.clear();
        current.reports.clear();
        current.finalizedReportExams.clear();
        current.reportVersions.clear();

        QVector<QuestionSetRecord> &sets = snapshot.questionSets;
        OfficeAnalyticsEngineLock held(m_connection.handle());
        const bool read =
            issues.rowsOf(id, [&](sqlite3_stmt *row) {
                IncidentIssueRecord issue;
                issue.incident_id = id;
                issue.issue_id = officeAnalyticsInt(row, 1, texts);
                issue.issue_title = texts.held(row, 2);
                issue.issue_type = texts.held(row, 3, true);
                issue.issue_statement = texts.held(row, 4);
                issue.action_verb = texts.held(row, 5, true);
                issue.target_object = texts.held(row, 6);
                issue.time_anchor_text = texts.held(row, 7);
                issue.status_code = texts.held(row, 8, true);
                snapshot.issues.append(issue);
            }, error)
            && setRows.rowsOf(id, [&](sqlite3_stmt *row) {
                   QuestionSetRecord set;
                   set.incident_id = id;
                   set.question_set_id = officeAnalyticsInt(row, 1, texts);
                   set.issue_id = officeAnalyticsInt(row, 2, texts);
                   setOrder.note(row, 3, set.question_set_id);
                   sets.append(set);
               }, error);
        std::sort(snapshot.issues.begin(), snapshot.issues.end(),
                  [](const IncidentIssueRecord &a, const IncidentIssueRecord &b) { return a.issue_id < b.issue_id; });
        if (snapshot.issues.size() > IncidentIssueRepository::listLimit)
            snapshot.issues.resize(IncidentIssueRepository::listLimit);
        // The newest set alone, as a workspace load selects it; without a pretest review it reads
        // as pending.
        setOrder.apply(sets, true, true, 1);
        setOrder.clear();
        if (!sets.isEmpty()) {
            snapshot.selectedQuestionSetId = sets.first().question_set_id;
            snapshot.pretestReview.question_set_id = sets.first().question_set_id;
            snapshot.pretestReview.review_status = QStringLiteral("pending");
        }
        const int newestSet = snapshot.questionSets.isEmpty() ? 0 : snapshot.selectedQuestionSetId;
        const auto ofNewestSet = [&](sqlite3_stmt *row) {
            return newestSet != 0 && sqlite3_column_int(row, 1) == newestSet;
        };
        bool reviewed = false;
        if (!read
            || !setReviews.rowsOf(id, [&](sqlite3_stmt *row) {
                   if (reviewed || !ofNewestSet(row))
                       return;
                   reviewed = true;
                   const int reviewId = officeAnalyticsInt(row, 2, texts);
                   if (reviewId > 0) {
                       snapshot.pretestReview.question_set_review_id = reviewId;
                       snapshot.pretestReview.review_status = texts.held(row, 3, true);
                   }
               }, error)
            || !questions.rowsOf(id, [&](sqlite3_stmt *row) {
                   if (!ofNewestSet(row) || snapshot.questions.size() >= QuestionRepository::listLimit)
                       return;
                   QuestionRecord question;
                   question.question_set_id = newestSet;
                   question.question_id = officeAnalyticsInt(row, 2, texts);
                   question.question_text = texts.held(row, 3);
                   question.time_anchor_text = texts.held(row, 4);
                   question.location_anchor_text = texts.held(row, 5);
                   question.is_scored = officeAnalyticsBool(row, 6, texts);
                   question.is_active = officeAnalyticsBool(row, 7, texts);
                   snapshot.questions.append(question);
               }, error)
            || !questionReviews.rowsOf(id, [&](sqlite3_stmt *row) {
                   if (!ofNewestSet(row)
                       || snapshot.questionReviews.size() >= QuestionPretestReviewRepository::listLimit)
                       return;
                   QuestionPretestReviewRecord review;
                   review.question_set_id = newestSet;
                   review.question_review_id = officeAnalyticsInt(row, 2, texts);
                   review.question_id = officeAnalyticsInt(row, 3, texts);
                   review.review_status = texts.held(row, 4, true);
                   review.paraphrase_notes = texts.held(row, 5);
                   review.wording_changed_flag = officeAnalyticsBool(row, 6, texts);
                   review.wording_change_note = texts.held(row, 7);
                   snapshot.questionReviews.append(review);
               }, error)
            || !exams.rowsOf(id, [&](sqlite3_stmt *row) {
                   ExamRecord exam;
                   exam.incident_id = id;
                   exam.exam_id = officeAnalyticsInt(row, 1, texts);
                   examOrder.note(row, 6, exam.exam_id);
                   exam.issue_id = officeAnalyticsInt(row, 2, texts);
                   exam.exam_datetime = texts.held(row, 3);
                   exam.examiner_name = texts.held(row, 4);
                   exam.exam_status = texts.held(row, 5, true);
                   exam.created_at = texts.held(row, 6);
                   snapshot.exams.append(exam);
               }, error)
            || !findings.rowsOf(id, [&](sqlite3_stmt *row) {
                   FindingRecord finding;
                   finding.finding_id = officeAnalyticsInt(row, 1, texts);
                   findingOrder.note(row, 9, finding.finding_id);
                   finding.exam_id = officeAnalyticsInt(row, 2, texts);
                   finding.final_result = texts.held(row, 3, true);
                   finding.limitation_summary = texts.held(row, 4);
                   finding.recommendation_summary = texts.held(row, 5);
                   finding.finalized_by = texts.held(row, 6);
                   finding.finalized_at = texts.held(row, 7);
                   finding.updated_at = texts.held(row, 8);
                   snapshot.findings.append(finding);
               }, error)
            || !overrides.rowsOf(id, [&](sqlite3_stmt *row) {
                   if (snapshot.overrides.size() >= WorkflowOverrideRepository::listLimit)
                       return;
                   WorkflowOverrideRecord override;
                   override.incident_id = id;
                   override.workflow_override_id = officeAnalyticsInt(row, 1, texts);
                   override.exam_id = officeAnalyticsInt(row, 2, texts);
                   override.override_type = texts.held(row, 3, true);
                   override.performed_by = texts.held(row, 4);
                   override.performed_at = texts.held(row, 5);
                   snapshot.overrides.append(override);
               }, error)
            || !ruleHits.rowsOf(id, [&](sqlite3_stmt *row) {
                   if (snapshot.ruleHits.size() >= WorkflowRuleHitRepository::listLimit)
                       return;
                   WorkflowRuleHitRecord hit;
                   hit.incident_id = id;
                   hit.workflow_rule_hit_id = officeAnalyticsInt(row, 1, texts);
                   hit.rule_type = texts.held(row, 2, true);
                   hit.severity = texts.held(row, 3, true);
                   hit.is_active = officeAnalyticsBool(row, 4, texts);
                   snapshot.ruleHits.append(hit);
               }, error)
            || !reports.rowsOf(id, [&](sqlite3_stmt *row) {
                   // Whether a report is finalized, and the analytics' counts, are told by every
                   // version, not the listed ones.
                   ReportSnapshotRecord report;
                   report.report_status = texts.held(row, 5, true);
                   report.finalized_by = texts.held(row, 6);
                   if (report.report_status == QLatin1String("finalized")) {
                       current.finalizedReportExams.insert(officeAnalyticsInt(row, 2, texts));
                       report.report_snapshot_id = officeAnalyticsInt(row, 1, texts);
                       report.incident_id = id;
                       report.exam_id = officeAnalyticsInt(row, 2, texts);
                       report.finding_id = officeAnalyticsInt(row, 3, texts);
                       report.report_version = officeAnalyticsInt(row, 4, texts);
                       report.finalized_at = texts.held(row, 7);
                       report.created_at = texts.held(row, 8);
                   }
                   current.reportVersions.add(report);
                   if (current.reports.size() >= ReportSnapshotRepository::listLimit)
                       return;
                   report.report_snapshot_id = officeAnalyticsInt(row, 1, texts);
                   report.incident_id = id;
                   report.exam_id = officeAnalyticsInt(row, 2, texts);
                   report.finding_id = officeAnalyticsInt(row, 3, texts);
                   report.report_version = officeAnalyticsInt(row, 4, texts);
                   report.report_status = texts.held(row, 5, true);
                   report.finalized_by = texts.held(row, 6);
                   report.finalized_at = texts.held(row, 7);
                   report.created_at = texts.held(row, 8);
                   current.reports.append(report);
               }, error))
            return WorkflowResult::failure(error);
        held.release();
        examOrder.apply(snapshot.exams, true, true, ExamRepository::listLimit);
        examOrder.clear();
        findingOrder.apply(snapshot.findings, true, true, FindingRepository::listLimit);
        findingOrder.clear();
        if (!snapshot.questionSets.isEmpty())
            completeQuestionReviews(snapshot.selectedQuestionSetId, snapshot.questions, snapshot.questionReviews);
        applyCurrentConsistencyHits(snapshot);
        visit(current);
        ++visited;
        lastVisited = id;
    }
    return WorkflowResult::success();
}
