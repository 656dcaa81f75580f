#pragma once

#include "workflow/repositories/ExamQuestionEventRepository.h"
#include "workflow/repositories/QuestionSignalFeatureRepository.h"

#include <QJsonObject>
#include <QString>
#include <QVector>

// The decoded analysis input manifest extended with the run's identity, algorithm,
// parameters and the fingerprints of the events and features it used. Every call draws a new
// run_uuid and capture time. The machine summary text is read only for the layer "reviewed".
QJsonObject buildAnalysisRunManifest(const QJsonObject &decodedAnalysisInput, int examId,
                                     int legacySessionId, const QString &layer,
                                     const QVector<ExamQuestionEventRecord> &events,
                                     const QVector<QuestionSignalFeatureRecord> &features,
                                     const QString &machineSummaryText);

// SHA-256 of the compact JSON array of {"version": feature_version, "json": feature_json}.
QString featureJsonFingerprint(const QVector<QuestionSignalFeatureRecord> &features);
