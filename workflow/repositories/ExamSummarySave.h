#pragma once

#include "workflow/repositories/ExamAnalyticsRepository.h"

// What differs between the machine and the reviewed exam summary: statements, layer, texts.
struct ExamSummaryTable
{
    QString lookupSql;
    QString updateSql;
    QString insertSql;
    QString layer;
    QString lookupPrepareFailed;
    QString lookupFailed;
    QString beginFailed;
    QString saveFailed;
    QString identityUnavailable;
    QString receiptFailed;
    QString commitFailed;
};

namespace ExamSummarySave {

bool get(SqliteConnection &connection, const ExamSummaryTable &table, int examId,
         ExamAnalyticsRecord &record, QString &error);

// Summary row and receipt in one transaction (a savepoint inside the caller's).
[[nodiscard]] bool save(SqliteConnection &connection, const ExamSummaryTable &table,
          const ExamAnalyticsRecord &record, QString &error);

}
