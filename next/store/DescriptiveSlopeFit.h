#pragma once

#include <QJsonObject>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVector>

namespace KestrilonNext {

enum DescriptiveFitStatus {
    FitAvailable = 0,
    FitInsufficientSamples = 1,
    FitObservationLimitExceeded = 2,
    FitNonfiniteInput = 3,
    FitNegativeOrReversedTime = 4,
    FitZeroTimeVariance = 5,
    FitUnsupportedRoundingMode = 6,
    FitNumericOverflow = 7,
    FitNumericUnderflow = 8,
    FitScalingPrecisionLoss = 9,
    FitNonfiniteOrInvalidComputation = 10,
};

struct DescriptiveFitResult
{
    double slope = 0; // meaningful only when available; zero is +0.0
    bool available = false;
    int status = FitInsufficientSamples;
    qint64 observations = 0;
};

constexpr qint64 maximumFitObservations = 2000000;

// The engine names and the one experimental slope method.
extern const QString descriptiveEngineV1;
extern const QString descriptiveEngineV2;
extern const QString centeredScaledSlopeMethod;

// The centred, scaled, compensated least-squares slope of (time, value) pairs in time order.
// Never throws; every problem is a status. Status 6 unless the floating-point environment is
// the default one.
DescriptiveFitResult fitDescriptiveSlope(const QVector<QPair<double, double>> &observations);
QString descriptiveFitStatusName(int status);

// True only in the default environment: no exception unmasked, round to nearest in both units,
// doubles evaluated as doubles, no flush-to-zero or denormals-are-zero.
bool hasDefaultFloatingPointEnvironment();

// Runs the engine by name; throws KestrilonNext::Error.
QJsonObject analyzeWithEngine(const QJsonObject &recording, const QStringList &questionIds, const QString &engine,
                              const QString &slopeMethod);

// Recomputes a saved analysis from its preserved recording and demands exact equality of what
// it describes; returns the recomputed document. Throws KestrilonNext::Error.
QJsonObject reproduceSavedAnalysis(const QJsonObject &saved, const QStringList &questionIds);

}
