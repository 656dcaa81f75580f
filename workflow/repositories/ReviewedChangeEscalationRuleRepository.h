#pragma once

#include "workflow/repositories/RepositoryConnection.h"

#include <QString>
#include <QVector>

struct ReviewedChangeEscalationRuleRecord
{
    int reviewed_change_escalation_rule_id = 0;
    QString rule_code;
    QString rule_name;
    QString metric_key;
    int threshold_count = 1;
    int window_days = 30;
    QString issue_type_filter;
    bool legal_review_only = false;
    QString quality_category_filter;
    QString enforcement_level;
    bool active_flag = true;
    QString created_at;
    QString updated_at;
    // The state the row was read in (RowState.h); empty for a record not read from the table.
    QString row_state;
};

// Escalation rules over reviewed analytics changes: a metric, a threshold within a window.
class ReviewedChangeEscalationRuleRepository
{
public:
    static constexpr int listLimit = 500;

    explicit ReviewedChangeEscalationRuleRepository(const QString &databasePath);
    explicit ReviewedChangeEscalationRuleRepository(SqliteConnection &borrowed);

    // Active rules first, then by name, then id.
    bool list(QVector<ReviewedChangeEscalationRuleRecord> &records, QString &error);
    // Update when the id is above 0, else insert and write the new id back.
    [[nodiscard]] bool save(ReviewedChangeEscalationRuleRecord &record, QString &error);

    // Needs 11 columns; created_at and updated_at are taken when present.
    static ReviewedChangeEscalationRuleRecord readRow(const SqliteRow &row);

private:
    RepositoryConnection m_db;
};
