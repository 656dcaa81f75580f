#pragma once

#include "workflow/repositories/ExamAlignmentSegmentRepository.h"
#include "workflow/repositories/ExamAnalyticsRepository.h"
#include "workflow/repositories/ExamQuestionEventRepository.h"
#include "workflow/repositories/IssueAnalyticsRepository.h"
#include "workflow/repositories/QuestionAnalyticsRepository.h"
#include "workflow/repositories/QuestionRepeatGroupRepository.h"
#include "workflow/repositories/QuestionSignalFeatureRepository.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>

// The in-memory result of one analytics pass, kept until the atomic analysis save. Records
// are new rows (ids 0) of the pass's exam; position i of the per-event lists belongs to
// event i.
struct AnalyticsComputation
{
    bool ok = false;
    QString message;
    // In the order raised, duplicates kept.
    QStringList warnings;
    QVector<ExamQuestionEventRecord> events;
    QVector<ExamAlignmentSegmentRecord> alignmentSegments;
    QVector<QuestionSignalFeatureRecord> signalFeatures;
    QVector<QuestionAnalyticsRecord> questionAnalytics;
    QVector<RepeatGroupAnalyticsRecord> repeatGroups;
    QVector<IssueAnalyticsRecord> issueAnalytics;
    ExamAnalyticsRecord examAnalytics;
    // The decoded-input snapshot the pass consumed.
    QByteArray decodedInputs;
};
