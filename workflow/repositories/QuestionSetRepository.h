#pragma once

#include "workflow/repositories/RepositoryConnection.h"

#include <QString>
#include <QVector>

struct QuestionSetRecord
{
    int question_set_id = 0;
    int incident_id = 0;
    int case_person_id = 0;
    int issue_id = 0;
    QString set_name;
    QString exam_type;
    QString technique_name;
    QString language_code;
    // 0 means "not chosen yet": the caller asks nextVersionNo before inserting.
    int version_no = 0;
    QString scope_statement;
    QString pretest_summary;
    QString operator_status;
    QString qa_status;
    QString created_at;
    // Digest of the stored row this record was read from (empty when none was): a save refuses
    // a record whose row has changed since, so that a stale copy never undoes an approval.
    QString row_state;
    // Provenance filled by the workflow service; never read or written here.
    QString source_type;
    QString source_detail;
};

class QuestionSetRepository
{
public:
    static constexpr int listLimit = 5000;

    explicit QuestionSetRepository(const QString &databasePath);
    explicit QuestionSetRepository(SqliteConnection &borrowed);

    [[nodiscard]] bool insert(QuestionSetRecord &record, QString &error);
    [[nodiscard]] bool update(const QuestionSetRecord &record, QString &error);
    [[nodiscard]] bool remove(int questionSetId, QString &error);
    // 1 for a purpose without sets, else one above its highest stored version; stays 1 on
    // failure.
    bool nextVersionNo(int incidentId, int casePersonId, int issueId, int &versionNo,
                       QString &error);
    bool get(int questionSetId, QuestionSetRecord &record, QString &error);
    bool listByIncident(int incidentId, QVector<QuestionSetRecord> &records, QString &error);

    static QuestionSetRecord readRow(const SqliteRow &row);

private:
    RepositoryConnection m_db;
};
