#pragma once

#include "workflow/repositories/RepositoryConnection.h"

#include <QString>
#include <QHash>
#include <QVector>

struct LookupValue
{
    int lookup_value_id = 0;
    QString category_key;
    QString value_code;
    QString display_label;
    bool active_flag = true;
    int sort_order = 0;
    QString description;
    QString created_at;
    QString updated_at;
    // The state the row was read in (RowState.h); empty for a record not read from the table.
    QString row_state;
};

// The controlled vocabulary: coded values per category that the workflow pages offer.
class WorkflowLookupValueRepository
{
public:
    static constexpr int listAllLimit = 10000;
    static constexpr int categoryLimit = 2000;

    explicit WorkflowLookupValueRepository(const QString &databasePath);
    explicit WorkflowLookupValueRepository(SqliteConnection &borrowed);

    // By category, sort order, label, id.
    bool listAll(QVector<LookupValue> &values, QString &error);
    // One category by sort order, label, id; without activeOnly the retired values follow
    // the active ones.
    bool listCategory(const QString &categoryKey, bool activeOnly, QVector<LookupValue> &values,
                      QString &error);
    // Update when the id is above 0, else insert and write the new id back.
    [[nodiscard]] bool save(LookupValue &value, QString &error);
    // The base form of each action verb code that has one ("took" -> "take").
    bool listActionVerbBaseForms(QHash<QString, QString> &forms, QString &error);

    // Needs 8 columns; updated_at is taken when a ninth is present.
    static LookupValue readRow(const SqliteRow &row);

private:
    RepositoryConnection m_db;
};
