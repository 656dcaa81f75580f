#pragma once

#include "next/store/AnalysisSaveTransaction.h"
#include "workflow/repositories/RepositoryStatement.h"

#include <QString>

// The save of one analyst review row, keyed by its subject (event or repeat group) and its
// exam: update or insert, read back by both keys and commit, all in one transaction (a
// savepoint inside the caller's). A review of the subject stored under another exam is never
// moved: the update misses it and the unique subject refuses the insert.
struct ReviewRowSaveTexts
{
    QString beginFailed;
    QString saveFailed;
    QString readbackPrepareFailed;
    QString readbackFailed;
    QString identityUnavailable;
    QString commitFailed;
};

namespace ReviewRowSave {

// An empty text binds as NULL, so that the statement can put the database time in its place.
inline RepositoryStatement &textOrNull(RepositoryStatement &s, const QString &value)
{
    return value.isEmpty() ? s.null() : s.text(value);
}

// binder(statement, record) binds the update and the insert alike from ?1; the read-back
// binds ?1 the subject id and ?2 the exam id.
template <typename Record, typename Binder, typename Reader, typename IdOf>
[[nodiscard]] bool save(SqliteConnection &connection, const QString &updateSql, const QString &insertSql,
          const QString &readbackSql, int subjectId, int examId, const ReviewRowSaveTexts &texts,
          Binder bindRecord, Reader readRow, IdOf idOf, Record &record, QString &error)
{
    error.clear();
    AnalysisSaveTransaction transaction(connection);
    if (!transaction.begin()) {
        error = RepositoryStatement::failureText(connection, texts.beginFailed);
        return false;
    }
    {
        RepositoryStatement update(connection, updateSql);
        bindRecord(update, record);
        if (!update.execute(texts.saveFailed, texts.saveFailed, error))
            return false;
        int changed = update.changes();
        if (changed == 0) {
            RepositoryStatement insert(connection, insertSql);
            bindRecord(insert, record);
            if (!insert.execute(texts.saveFailed, texts.saveFailed, error))
                return false;
            changed = insert.changes();
        }
        if (changed != 1) {
            error = RepositoryStatement::failureText(connection, texts.saveFailed);
            return false;
        }
    }
    RepositoryStatement readback(connection, readbackSql);
    readback.integer(subjectId).integer(examId);
    SqliteRowSet rows;
    if (!readback.fetch(texts.readbackPrepareFailed, texts.readbackFailed, 1, rows, error))
        return false;
    if (rows.size() != 1 || readback.wasCut()) {
        error = RepositoryStatement::failureText(connection, texts.readbackFailed);
        return false;
    }
    const Record stored = readRow(rows.first());
    if (idOf(stored) < 1) {
        error = texts.identityUnavailable;
        return false;
    }
    if (!transaction.commit()) {
        error = RepositoryStatement::failureText(connection, texts.commitFailed);
        return false;
    }
    record = stored;
    return true;
}

}
