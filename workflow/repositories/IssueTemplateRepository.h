#pragma once

#include "workflow/repositories/RepositoryConnection.h"

#include <QString>
#include <QVector>

struct IssueTemplateRecord
{
    int issue_template_id = 0;
    QString template_name;
    QString issue_type;
    QString description;
    QString default_issue_title;
    QString default_issue_statement;
    QString default_action_verb;
    QString default_target_object_label;
    bool requires_time_anchor = false;
    bool requires_location_anchor = false;
    bool active_flag = true;
    QString created_at;
    QString updated_at;
    // The state the row was read in (RowState.h); empty for a record not read from the table.
    QString row_state;
};

// Templates that prefill an issue.
class IssueTemplateRepository
{
public:
    static constexpr int listLimit = 5000;

    explicit IssueTemplateRepository(const QString &databasePath);
    explicit IssueTemplateRepository(SqliteConnection &borrowed);

    bool list(QVector<IssueTemplateRecord> &records, QString &error);
    [[nodiscard]] bool save(IssueTemplateRecord &record, QString &error);

    // Needs 12 columns; updated_at is taken when a thirteenth is present.
    static IssueTemplateRecord readRow(const SqliteRow &row);

private:
    RepositoryConnection m_db;
};
