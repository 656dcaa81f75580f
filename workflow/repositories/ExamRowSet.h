#pragma once

#include "workflow/repositories/RepositoryStatement.h"

#include <QString>
#include <QVector>

// The analytics tables whose rows belong to one exam as a whole: listed by exam and replaced
// all at once. A replacement opens no transaction of its own; inside the caller's transaction
// a failing row leaves the delete and the earlier inserts for the caller to roll back.
struct ExamRowSetTexts
{
    QString listPrepareFailed;
    QString listFailed;
    QString deletePrepareFailed;
    QString deleteFailed;
    QString insertPrepareFailed;
    QString insertFailed;
};

namespace ExamRowSet {

template <typename Record, typename Reader>
bool list(SqliteConnection &connection, const QString &selectSql, int examId, int limit,
          const ExamRowSetTexts &texts, Reader readRow, QVector<Record> &records,
          QString &error)
{
    records.clear();
    RepositoryStatement s(connection, selectSql);
    s.integer(examId);
    SqliteRowSet rows;
    if (!s.fetch(texts.listPrepareFailed, texts.listFailed, limit, rows, error))
        return false;
    records.reserve(rows.size());
    for (const SqliteRow &row : rows)
        records.append(readRow(row));
    return true;
}

// binder(statement, record) binds ?2 onwards; ?1 is always the exam id given here.
template <typename Record, typename Binder>
[[nodiscard]] bool replace(SqliteConnection &connection, const QString &deleteSql, const QString &insertSql,
             int examId, const QVector<Record> &records, const ExamRowSetTexts &texts,
             Binder bindRecord, QString &error)
{
    {
        RepositoryStatement remove(connection, deleteSql);
        remove.integer(examId);
        if (!remove.execute(texts.deletePrepareFailed, texts.deleteFailed, error))
            return false;
    }
    for (const Record &record : records) {
        RepositoryStatement insert(connection, insertSql);
        insert.integer(examId);
        bindRecord(insert, record);
        if (!insert.execute(texts.insertPrepareFailed, texts.insertFailed, error))
            return false;
        if (insert.changes() != 1) {
            error = RepositoryStatement::failureText(connection, texts.insertFailed);
            return false;
        }
    }
    return true;
}

}
