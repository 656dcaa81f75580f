#pragma once

#include <functional>

#include "workflow/repositories/RepositoryConnection.h"

#include <QString>
#include <QVector>

struct ExamQuestionEventRecord
{
    int event_id = 0;
    int exam_id = 0;
    int legacy_session_id = 0;
    int chart_id = 0;
    int question_id = 0;
    int legacy_question_id = 0;
    int sequence_no = 0;
    int issue_id = 0;
    QString question_type;
    QString actual_wording_used;
    QString answer_text;
    QString asked_at;
    QString answered_at;
    QString operator_marker_time;
    int asked_package_no = 0;
    int answered_package_no = 0;
    int marker_package_no = 0;
    QString capture_state;
    QString capture_note;
    QString created_at;
    QString updated_at;
};

// The asked questions of an examination (exam_question_events), one row per ask. Built over
// a lent connection, every statement runs inside the lender's transaction.
class ExamQuestionEventRepository
{
public:
    static constexpr int listLimit = 10000;

    explicit ExamQuestionEventRepository(const QString &databasePath);
    explicit ExamQuestionEventRepository(SqliteConnection &borrowed);

    // Optional ids and packet numbers below 1 are stored as NULL.
    [[nodiscard]] bool insert(ExamQuestionEventRecord &record, QString &error);
    // Lands on the newest unanswered event of that exam, question and sequence number;
    // succeeds also when none matches.
    [[nodiscard]] bool recordAnswer(int examId, int questionId, int sequenceNo, const QString &answerText,
                      int answerPackageNo, const QString &answeredAt, QString &error);
    // The same; matched tells whether an open ask event took the answer.
    [[nodiscard]] bool recordAnswer(int examId, int questionId, int sequenceNo, const QString &answerText,
                      int answerPackageNo, const QString &answeredAt, bool &matched,
                      QString &error);
    bool listByExam(int examId, QVector<ExamQuestionEventRecord> &records, QString &error);
    // The same list, each record holding only its event, question and issue ids (the rest
    // left empty): what a comparison of analytics reads of it.
    bool listIdsByExam(int examId, QVector<ExamQuestionEventRecord> &records, QString &error);
    [[nodiscard]] bool removeByExam(int examId, QString &error);

private:
    RepositoryConnection m_db;

    static ExamQuestionEventRecord readRow(const SqliteRow &row);
    // The events of an exam in their order, read with `columns` by `read`.
    bool listEvents(const QString &columns, int examId,
                    const std::function<ExamQuestionEventRecord(const SqliteRow &)> &read,
                    QVector<ExamQuestionEventRecord> &records, QString &error);
};
