#pragma once

#include "workflow/repositories/RepositoryConnection.h"

#include <QString>
#include <QVector>

struct JurisdictionRuleRecord
{
    int rule_id = 0;
    QString jurisdiction_code;
    QString use_case_type;
    QString restriction_level;
    QString rule_summary;
    bool requires_legal_review = false;
    bool active_flag = true;
    QString created_at;
    QString updated_at;
    // The state the row was read in (RowState.h); empty for a record not read from the table.
    QString row_state;
};

class JurisdictionRuleRepository
{
public:
    static constexpr int listLimit = 5000;

    explicit JurisdictionRuleRepository(const QString &databasePath);
    explicit JurisdictionRuleRepository(SqliteConnection &borrowed);

    bool listActive(QVector<JurisdictionRuleRecord> &records, QString &error);
    bool listAll(QVector<JurisdictionRuleRecord> &records, QString &error);
    // Update when the id is above 0, else insert (the new id is written back).
    [[nodiscard]] bool save(JurisdictionRuleRecord &record, QString &error);

    static JurisdictionRuleRecord readRow(const SqliteRow &row);

private:
    RepositoryConnection m_db;
    bool list(const QString &sql, QVector<JurisdictionRuleRecord> &records, QString &error);
};
