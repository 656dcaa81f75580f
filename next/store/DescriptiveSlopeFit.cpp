/*
 * Fits a least-squares slope to time-ordered pairs, answering numeric trouble with a status
 * instead of a doubtful number, and runs or replays recording analyses under a named engine. The
 * fit makes four passes: check the input, find the scale, average the normalised points, then sum
 * their products; the units are put back only at the end. Replay reads engine and slope method
 * from the saved document, runs the same engine again on the preserved recording and compares the
 * two results. The fit reports problems as statuses, while the analysis functions throw.
 */
#include "next/store/DescriptiveSlopeFit.h"

#include "evidence/AudioObservationJournal.h"
#include "evidence/JsonDigest.h"
#include "evidence/KestrilonNextError.h"
#include "evidence/Sha256Hex.h"
#include "next/store/RecordingAnalysis.h"

#include <cfenv>
#include <cfloat>
#include <cmath>

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

namespace KestrilonNext {

// Replay matches a saved document's engine and slope method against these strings exactly, so
// changing one makes documents saved under the old text unreadable here.
const QString descriptiveEngineV1 = QStringLiteral("descriptive-signals-1");
const QString descriptiveEngineV2 = QStringLiteral("descriptive-signals-2");
const QString centeredScaledSlopeMethod = QStringLiteral("synthetic-centered-scaled-slope-prototype-1");

namespace {

// Being noreturn lets analyzeWithEngine end in a call to this without a return value after it.
[[noreturn]] void refuseDescriptiveSlopeFit(const char *message)
{
    throw Error(QString::fromLatin1(message));
}

// Neumaier summation: the low bits that each addition rounds away collect in m_compensation and
// come back in total(). Adding 1, 1e100, 1, -1e100 leaves m_sum at 0 and m_compensation at 2, so
// total() is 2 where a plain sum gives 0. It depends on the operations running exactly as written;
// compiler options that reorder floating-point arithmetic would cancel the correction.
class CompensatedSum
{
public:
    // After false the sum must be abandoned: a non-finite compensation is noticed only once both
    // members have changed.
    bool add(double x)
    {
        if (!std::isfinite(x))
            return false;
        const double s = m_sum + x;
        if (!std::isfinite(s))
            return false;
        // The rounding error can be recovered exactly only by subtracting the larger operand
        // first, hence the two branches.
        if (std::fabs(m_sum) >= std::fabs(x))
            m_compensation += (m_sum - s) + x;
        else
            m_compensation += (x - s) + m_sum;
        m_sum = s;
        return std::isfinite(m_compensation);
    }
    double total() const { return m_sum + m_compensation; }

private:
    double m_sum = 0;
    double m_compensation = 0;
};

// The value counts only with FitAvailable; failures carry 0, which is also a valid result, so
// status must be tested first.
struct Scaled
{
    int status = FitAvailable;
    double value = 0;
};

// Divides by 2^k and proves that no bits were lost by scaling back. Only tiny values can fail: 3 *
// 2^-1074 with k = 1 rounds to 2 * 2^-1074, returns as 4 * 2^-1074 and is refused as precision
// loss. With k = 0 the value passes unchanged.
Scaled scaleExactly(double x, int k)
{
    const double y = std::scalbn(x, -k);
    if (!std::isfinite(y))
        return {FitNonfiniteOrInvalidComputation, 0};
    if (x != 0 && y == 0)
        return {FitNumericUnderflow, 0};
    if (std::scalbn(y, k) != x)
        return {FitScalingPrecisionLoss, 0};
    return {FitAvailable, y};
}

struct Normalized
{
    int status = FitAvailable;
    double u = 0;
    double w = 0;
};

// Maps time to u in [0, 1] and value to w in [-1, 1]. With t0 = 10, span = 20, k = 0, centre = 3
// and scale = 8, the pair (15, 7) becomes u = 0.25, w = 0.5. Both summing passes must call it with
// the same arguments, or the means would not belong to the points they are subtracted from.
Normalized normalizeFitObservation(double t, double v, double t0, double span, int k, double centre, double scale)
{
    const double dt = t - t0;
    const double u = dt / span;
    if (!std::isfinite(dt) || !std::isfinite(u) || u < 0 || u > 1)
        return {FitNonfiniteOrInvalidComputation, 0, 0};
    // A time that differs from the start must not collapse onto it; the same rule holds for w
    // below.
    if (dt != 0 && u == 0)
        return {FitNumericUnderflow, 0, 0};
    const Scaled y = scaleExactly(v, k);
    if (y.status != FitAvailable)
        return {y.status, 0, 0};
    const double dy = y.value - centre;
    const double w = dy / scale;
    if (!std::isfinite(dy) || !std::isfinite(w) || std::fabs(w) > 1)
        return {FitNonfiniteOrInvalidComputation, 0, 0};
    if (dy != 0 && w == 0)
        return {FitNumericUnderflow, 0, 0};
    return {FitAvailable, u, w};
}

DescriptiveFitResult failed(int status, qint64 n)
{
    DescriptiveFitResult result;
    result.available = false;
    result.status = status;
    result.observations = n;
    return result;
}

// The comparison turns -0.0 into +0.0, so a flat fit has one representation.
DescriptiveFitResult availableSlope(double slope, qint64 n)
{
    DescriptiveFitResult result;
    result.slope = slope == 0 ? 0.0 : slope;
    result.available = true;
    result.status = FitAvailable;
    result.observations = n;
    return result;
}

DescriptiveFitResult centeredScaledSlope(const QVector<QPair<double, double>> &observations)
{
    const qint64 n = observations.size();
    // This also guarantees that first() and last() below have an element to return.
    if (n < 3)
        return failed(FitInsufficientSamples, n);
    if (n > maximumFitObservations)
        return failed(FitObservationLimitExceeded, n);
    if (std::fegetround() != FE_TONEAREST)
        return failed(FitUnsupportedRoundingMode, n);

    // Starts below each permitted time, so the first observation passes the order check. Equal
    // neighbouring times are accepted; only a step back is refused.
    double previous = -1;
    double largest = 0;
    const double first = observations.first().second;
    bool allEqual = true;
    for (const auto &o : observations) {
        if (!std::isfinite(o.first) || !std::isfinite(o.second))
            return failed(FitNonfiniteInput, n);
        if (o.first < 0 || o.first < previous)
            return failed(FitNegativeOrReversedTime, n);
        previous = o.first;
        largest = std::fmax(largest, std::fabs(o.second));
        if (o.second != first)
            allEqual = false;
    }

    const double t0 = observations.first().first;
    const double span = observations.last().first - t0;
    if (!std::isfinite(span))
        return failed(FitNonfiniteOrInvalidComputation, n);
    if (span <= 0)
        return failed(FitZeroTimeVariance, n);
    // Tested after the time span, so constant values without any spread in time still report zero
    // time variance. It also keeps an all-zero series, whose scale would be 0, out of the steps
    // below.
    if (allEqual)
        return availableSlope(0.0, n);

    // frexp gives largest = m * 2^exponent with m in [0.5, 1), so dividing by 2^k brings the
    // values below 2^500 and their differences cannot overflow. A largest value of 2^600 has
    // exponent 601, which gives k = 101 and a scaled value of 2^499. Smaller data keeps k = 0.
    int exponent = 0;
    std::frexp(largest, &exponent);
    const int k = exponent - 500 > 0 ? exponent - 500 : 0;
    // The first value can serve as centre because a constant offset does not change a slope; the
    // means are removed later anyway.
    const Scaled centre = scaleExactly(first, k);
    if (centre.status != FitAvailable)
        return failed(centre.status, n);

    // The largest distance from the centre becomes the divisor, which is what keeps |w| at or
    // below 1.
    double scale = 0;
    for (const auto &o : observations) {
        const Scaled y = scaleExactly(o.second, k);
        if (y.status != FitAvailable)
            return failed(y.status, n);
        const double dev = y.value - centre.value;
        if (!std::isfinite(dev))
            return failed(FitNonfiniteOrInvalidComputation, n);
        if (o.second != first && dev == 0)
            return failed(FitScalingPrecisionLoss, n);
        scale = std::fmax(scale, std::fabs(dev));
    }
    if (!(scale > 0) || !std::isfinite(scale))
        return failed(FitNonfiniteOrInvalidComputation, n);

    CompensatedSum sumU;
    CompensatedSum sumW;
    for (const auto &o : observations) {
        const Normalized p = normalizeFitObservation(o.first, o.second, t0, span, k, centre.value, scale);
        if (p.status != FitAvailable)
            return failed(p.status, n);
        if (!sumU.add(p.u) || !sumW.add(p.w))
            return failed(FitNonfiniteOrInvalidComputation, n);
    }
    const double meanU = sumU.total() / double(n);
    const double meanW = sumW.total() / double(n);
    if (!std::isfinite(meanU) || !std::isfinite(meanW))
        return failed(FitNonfiniteOrInvalidComputation, n);

    // The points are normalised again instead of being stored, which costs time but needs no
    // second array for up to maximumFitObservations entries.
    CompensatedSum suu;
    CompensatedSum suw;
    for (const auto &o : observations) {
        const Normalized p = normalizeFitObservation(o.first, o.second, t0, span, k, centre.value, scale);
        if (p.status != FitAvailable)
            return failed(p.status, n);
        const double du = p.u - meanU;
        const double dw = p.w - meanW;
        const double duu = du * du;
        const double dwu = dw * du;
        // A product of non-zero factors that becomes 0 would silently drop a point: a distance of
        // 1e-170 squares to 1e-340, below the smallest double.
        if ((du != 0 && duu == 0) || (du != 0 && dw != 0 && dwu == 0))
            return failed(FitNumericUnderflow, n);
        if (!suu.add(duu) || !suw.add(dwu))
            return failed(FitNonfiniteOrInvalidComputation, n);
    }
    const double totalUU = suu.total();
    const double totalUW = suw.total();
    if (!std::isfinite(totalUU) || !std::isfinite(totalUW))
        return failed(FitNonfiniteOrInvalidComputation, n);
    if (totalUU <= 0)
        return failed(FitZeroTimeVariance, n);
    const double b = totalUW / totalUU;
    if (!std::isfinite(b))
        return failed(FitNonfiniteOrInvalidComputation, n);
    // A zero numerator is a genuine flat slope; a zero quotient from a non-zero numerator is
    // underflow, reported next.
    if (totalUW == 0 && b == 0)
        return availableSlope(0.0, n);
    if (b == 0)
        return failed(FitNumericUnderflow, n);

    // Computes b * scale * 2^k / span with mantissas and exponents apart, so no intermediate
    // product overflows when the result itself fits. For (0,0), (1,2), (2,4): b = 1, scale = 4,
    // span = 2, the mantissas are all 0.5 and give 0.5, the exponent is 3 + 1 + 0 - 2 = 2, and the
    // slope is 0.5 * 4 = 2.
    int eb = 0;
    int ed = 0;
    int es = 0;
    const double mb = std::frexp(b, &eb);
    const double md = std::frexp(scale, &ed);
    const double ms = std::frexp(span, &es);
    const double slope = std::scalbn(md * mb / ms, ed + eb + k - es);
    if (!std::isfinite(slope))
        return failed(FitNumericOverflow, n);
    // A subnormal slope has lost significant bits, so it counts as underflow and not as a small
    // answer.
    if (slope == 0 || std::fpclassify(slope) == FP_SUBNORMAL)
        return failed(FitNumericUnderflow, n);
    return availableSlope(slope, n);
}

}

// The x86 part reads both the x87 control word and MXCSR because the two units keep separate
// rounding and exception settings; on other processors the test ends after the general checks.
bool hasDefaultFloatingPointEnvironment()
{
    std::fenv_t environment;
    if (std::fegetenv(&environment) != 0)
        return false;
    if (std::fegetround() != FE_TONEAREST)
        return false;
#if FLT_EVAL_METHOD != 0
    // Doubles must be evaluated as doubles (SSE2), never in a wider x87 format.
    return false;
#endif
#if defined(__x86_64__) || defined(__i386__)
#if defined(__GLIBC__)
    if (fegetexcept() != 0)
        return false;
#endif
    unsigned short x87 = 0;
    __asm__ __volatile__("fnstcw %0" : "=m"(x87));
    // All six exception masks set; rounding control (bits 10-11) to nearest.
    if ((x87 & 0x3F) != 0x3F || (x87 & 0x0C00) != 0)
        return false;
    // Masks, rounding, flush-to-zero and denormals-are-zero; the sticky flags are not looked at.
    if ((_mm_getcsr() & 0xFFC0u) != 0x1F80u)
        return false;
#endif
    return true;
}

// The environment is tested on each call because it belongs to the thread and other code can
// change it between calls.
DescriptiveFitResult fitDescriptiveSlope(const QVector<QPair<double, double>> &observations)
{
    if (!hasDefaultFloatingPointEnvironment())
        return failed(FitUnsupportedRoundingMode, observations.size());
    return centeredScaledSlope(observations);
}

// The status is a plain int, so a number outside the enum gets the fallback name.
QString descriptiveFitStatusName(int status)
{
    switch (status) {
    case FitAvailable:
        return QStringLiteral("available_synthetic_numeric_fit");
    case FitInsufficientSamples:
        return QStringLiteral("insufficient_samples");
    case FitObservationLimitExceeded:
        return QStringLiteral("observation_limit_exceeded");
    case FitNonfiniteInput:
        return QStringLiteral("nonfinite_input");
    case FitNegativeOrReversedTime:
        return QStringLiteral("negative_or_reversed_time");
    case FitZeroTimeVariance:
        return QStringLiteral("zero_time_variance");
    case FitUnsupportedRoundingMode:
        return QStringLiteral("unsupported_rounding_mode");
    case FitNumericOverflow:
        return QStringLiteral("numeric_overflow");
    case FitNumericUnderflow:
        return QStringLiteral("numeric_underflow");
    case FitScalingPrecisionLoss:
        return QStringLiteral("scaling_precision_loss");
    case FitNonfiniteOrInvalidComputation:
        return QStringLiteral("nonfinite_or_invalid_computation");
    default:
        return QStringLiteral("unknown_failure");
    }
}

// The method must fit the engine: v1 takes an empty one, v2 exactly the centred one, and other
// combinations throw. Only v2 demands the default floating-point environment.
QJsonObject analyzeWithEngine(const QJsonObject &recording, const QStringList &questionIds, const QString &engine,
                              const QString &slopeMethod)
{
    if (engine == descriptiveEngineV1) {
        if (!slopeMethod.isEmpty())
            refuseDescriptiveSlopeFit("v1 must not declare a slope method");
        return analyzeDescriptiveSignals(recording, questionIds, false);
    }
    if (engine == descriptiveEngineV2 && slopeMethod == centeredScaledSlopeMethod) {
        if (!hasDefaultFloatingPointEnvironment())
            refuseDescriptiveSlopeFit("Experimental slope floating-point environment unsupported");
        QJsonObject result = analyzeDescriptiveSignals(recording, questionIds, true);
        // Overwrites whatever engine name the shared analysis wrote, so the document names the
        // engine that replay must choose.
        result.insert(QStringLiteral("engine"), descriptiveEngineV2);
        result.insert(QStringLiteral("slope_method"), slopeMethod);
        return result;
    }
    refuseDescriptiveSlopeFit("Unknown experimental analysis engine or slope method");
}

// The shape of the saved document is checked before anything is recomputed, then the chosen
// members are compared one by one. A mismatch throws; nothing is repaired.
QJsonObject reproduceSavedAnalysis(const QJsonObject &saved, const QStringList &questionIds)
{
    const QJsonValue engineValue = saved.value(QStringLiteral("engine"));
    if (!engineValue.isString())
        refuseDescriptiveSlopeFit("Saved engine is missing or invalid");
    const QString engine = engineValue.toString();
    QString slopeMethod;
    if (engine == descriptiveEngineV1) {
        // The key's mere presence is refused, even with a null or empty value.
        if (saved.contains(QStringLiteral("slope_method")))
            refuseDescriptiveSlopeFit("Historical v1 must not declare a slope method");
    } else if (engine == descriptiveEngineV2) {
        const QJsonValue method = saved.value(QStringLiteral("slope_method"));
        if (!method.isString())
            refuseDescriptiveSlopeFit("Unknown saved analysis engine or missing slope method");
        if (method.toString() != centeredScaledSlopeMethod)
            refuseDescriptiveSlopeFit("Unknown saved experimental slope method");
        slopeMethod = method.toString();
    } else {
        refuseDescriptiveSlopeFit("Unknown saved analysis engine or missing slope method");
    }
    const QJsonValue recording = saved.value(QStringLiteral("source_recording"));
    if (!recording.isObject() || recording.toObject().isEmpty())
        refuseDescriptiveSlopeFit("Saved analysis has no preserved recording");
    if (!isSha256HexValue(saved.value(QStringLiteral("source_digest"))))
        refuseDescriptiveSlopeFit("Saved source digest is missing or malformed");

    const QJsonObject recomputed = analyzeWithEngine(recording.toObject(), questionIds, engine, slopeMethod);
    // Numbers compare by value: a whole number beyond 2^53 that Qt wrote as digits reads back as an
    // integer, which Qt's own comparison tells apart from the double it was.
    for (const char *key : {"engine", "recording_id", "source_kind", "opinion_status", "clinical_scoring_enabled",
                            "provenance_verification", "limitations", "coverage", "presentations"}) {
        if (!AudioObservationJournal::jsonEquals(saved.value(QLatin1String(key)), recomputed.value(QLatin1String(key))))
            refuseDescriptiveSlopeFit("Saved versioned analysis is not reproducible from its preserved recording");
    }
    // These two members are compared only for v2, the engine that declares a slope method.
    if (engine == descriptiveEngineV2
        && (saved.value(QStringLiteral("slope_method")) != recomputed.value(QStringLiteral("slope_method"))
            || saved.value(QStringLiteral("source_digest")) != recomputed.value(QStringLiteral("source_digest"))))
        refuseDescriptiveSlopeFit("Experimental analysis method or canonical source digest differs");
    // The caller continues with the fresh document, so members that were not compared come from
    // the recomputation.
    return recomputed;
}

}
