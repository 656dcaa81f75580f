/*
 * Exercises the straight-line slope fit and the analysis engines built on it, through table-driven
 * Qt tests. The fit is called directly on time and value pairs and judged by a numeric status,
 * while the engines run on a generated recording and are judged by their error message or
 * resulting JSON. Saved analyses are also written out, read back, damaged in one chosen way and
 * handed to the reproduction check. Because the fit refuses to run under altered floating-point
 * settings, tests that change those settings must restore them before anything else computes. The
 * fixed question list and the no-error text at the top are shared by the engine and reproduction
 * tests.
 */
#include "tests/next/RecordingTestSupport.h"
#include "tests/next/StoreTestSupport.h"

#include "evidence/AudioObservationJournal.h"
#include "evidence/JsonDigest.h"
#include "next/store/DescriptiveSlopeFit.h"
#include "next/store/RecordingAnalysis.h"

#include <cfenv>
#include <cmath>
#include <xmmintrin.h>

using namespace RecordingTest;
using StoreTest::messageOf;
using namespace KestrilonNext;

namespace {

// The text expected from messageOf when the call under test raises no error. The reproduction test
// also uses it to decide whether there is a recomputed document to compare, so it must match what
// the helper returns.
const QString noErrorDescriptiveSlopeFit = QStringLiteral("<no error>");
const QStringList admittedDescriptiveSlopeFit = {QStringLiteral("q1"), QStringLiteral("q2"), QStringLiteral("q3")};
using Observations = QVector<QPair<double, double>>;

// Restores the whole floating-point environment, MXCSR included, when it goes out of scope.
class EnvironmentRestore
{
public:
    EnvironmentRestore()
    {
        std::fegetenv(&m_environment);
        m_csr = _mm_getcsr();
    }
    ~EnvironmentRestore()
    {
        // Restoring the saved environment also brings back the earlier exception flags and trap
        // masks. The MXCSR write comes last, so the register ends with exactly the value read in
        // the constructor, whatever fesetenv did to it.
        std::fesetenv(&m_environment);
        _mm_setcsr(m_csr);
    }

private:
    std::fenv_t m_environment;
    unsigned m_csr = 0;
};

// Ways to depart from the default floating-point settings. The fit must refuse under each of them,
// even where the result for simple input would not change.
enum class Change { RoundTowardZero, FlushToZero, DenormalsAreZero, UnmaskedDivideByZero, UnmaskedInexactX87Only };

// Changes the calling thread's floating-point state and does not undo it, so call it only while an
// EnvironmentRestore is in scope.
void apply(Change change)
{
    switch (change) {
    case Change::RoundTowardZero:
        std::fesetround(FE_TOWARDZERO);
        break;
    case Change::FlushToZero:
        // Bit 15 of MXCSR turns subnormal results into zero. Or-ing it in leaves the rounding mode
        // and exception masks as they were.
        _mm_setcsr(_mm_getcsr() | 0x8000u);
        break;
    case Change::DenormalsAreZero:
        // Bit 6 of MXCSR treats subnormal operands as zero, independently of the flush bit, which
        // acts on results.
        _mm_setcsr(_mm_getcsr() | 0x0040u);
        break;
    case Change::UnmaskedDivideByZero:
        // A GNU extension rather than standard C++; it makes a division by zero raise a signal
        // instead of returning infinity.
        feenableexcept(FE_DIVBYZERO);
        break;
    // Alters the x87 control word alone and leaves MXCSR untouched, so a check that looked only at
    // the SSE register would miss it. The control word has no standard accessor, hence the inline
    // assembly.
    case Change::UnmaskedInexactX87Only: {
        unsigned short cw = 0;
        __asm__ __volatile__("fnstcw %0" : "=m"(cw));
        // A set mask bit suppresses the trap, so clearing bit 5, the precision mask, enables it.
        cw = static_cast<unsigned short>(cw & ~0x20u);
        __asm__ __volatile__("fldcw %0" : : "m"(cw));
        break;
    }
    }
}

// Builds the recording shared by the engine and reproduction tests. The mutations rely on its
// shape: it needs at least two presentations, one of them for q2, and a first channel with more
// than four samples.
QJsonObject experimentalDocument()
{
    return regularRecording(admittedDescriptiveSlopeFit, 2, 20, 3, 13);
}

}

// Lets QtTest carry these types in data columns. The macro must stand at global scope, outside the
// unnamed namespace, and the alias is needed because the comma inside the pair type would split
// the macro's arguments.
Q_DECLARE_METATYPE(Observations)
Q_DECLARE_METATYPE(Change)

class tst_DescriptiveSlopeFit : public QObject
{
    Q_OBJECT

private slots:
    // The status column holds the number whose position in the list in statusNames gives its name,
    // for example 5 for zero_time_variance. The slope column is compared only when the status is
    // 0.
    void fit_data()
    {
        QTest::addColumn<Observations>("observations");
        QTest::addColumn<int>("status");
        QTest::addColumn<double>("slope");
        QTest::newRow("three equal values") << Observations{{0, 4}, {1, 4}, {2, 4}} << 0 << 0.0;
        QTest::newRow("two observations") << Observations{{0, 1}, {1, 2}} << 1 << 0.0;
        QTest::newRow("none") << Observations{} << 1 << 0.0;
        QTest::newRow("times all equal") << Observations{{0, 1}, {0, 2}, {0, 3}} << 5 << 0.0;
        QTest::newRow("reversed time") << Observations{{1, 1}, {0.5, 2}, {2, 3}} << 4 << 0.0;
        QTest::newRow("negative time") << Observations{{-1, 1}, {0.5, 2}, {2, 3}} << 4 << 0.0;
        // Repeated times are accepted as long as the times spread overall. Here both means are 1,
        // and the outer points give (1 + 1) / (1 + 1) = 1, with the repeated pair adding nothing.
        QTest::newRow("equal consecutive times") << Observations{{0, 0}, {1, 1}, {1, 1}, {2, 2}} << 0 << 1.0;
        QTest::newRow("line") << Observations{{0, 0}, {1, 1}, {2, 2}} << 0 << 1.0;
        QTest::newRow("falling line") << Observations{{10, 7}, {12, 3}, {14, -1}} << 0 << -2.0;
        QTest::newRow("nan value") << Observations{{0, 0}, {1, std::nan("")}, {2, 2}} << 3 << 0.0;
        QTest::newRow("infinite time") << Observations{{0, 0}, {1, 1}, {HUGE_VAL, 2}} << 3 << 0.0;
        // The slope fits in a double although the rise does not: 3.4e308 over 2 seconds is
        // 1.7e308. A fit that subtracted the raw values would overflow on the way, so this needs
        // scaled arithmetic.
        QTest::newRow("huge values") << Observations{{0, -1.7e308}, {1, 0}, {2, 1.7e308}} << 0 << 1.7e308;
        // The same rise over 1 second is a slope of 3.4e308, beyond the largest double of about
        // 1.8e308, so the overflow is in the answer itself.
        QTest::newRow("huge slope overflows") << Observations{{0, -1.7e308}, {0.5, 0}, {1, 1.7e308}} << 7 << 0.0;
        QTest::newRow("symmetric, no trend") << Observations{{0, 1}, {1, 3}, {2, 1}} << 0 << 0.0;
        // The exact slope is 1e-300 / 1e300 = 1e-600, far below the smallest subnormal. The fit
        // must report that instead of returning a zero that looks like a flat line.
        QTest::newRow("tiny slope underflows") << Observations{{0, 0}, {1e300, 1e-300}, {2e300, 2e-300}} << 8 << 0.0;
    }

    void fit()
    {
        QFETCH(Observations, observations);
        QFETCH(int, status);
        QFETCH(double, slope);
        const DescriptiveFitResult result = fitDescriptiveSlope(observations);
        QCOMPARE(result.status, status);
        QCOMPARE(result.available, status == 0);
        // The count is reported for refused input as well, so this check stays outside the status
        // test.
        QCOMPARE(result.observations, qint64(observations.size()));
        if (status == 0) {
            QCOMPARE(result.slope, slope);
            if (slope == 0)
                QVERIFY(!std::signbit(result.slope)); // +0.0, never -0.0
        }
    }

    void statusNames()
    {
        const QStringList names = {"available_synthetic_numeric_fit", "insufficient_samples", "observation_limit_exceeded",
                                   "nonfinite_input", "negative_or_reversed_time", "zero_time_variance",
                                   "unsupported_rounding_mode", "numeric_overflow", "numeric_underflow",
                                   "scaling_precision_loss", "nonfinite_or_invalid_computation"};
        for (int i = 0; i < names.size(); ++i)
            QCOMPARE(descriptiveFitStatusName(i), names.at(i));
        // The valid codes run from 0 to 10, so 11 and -1 probe just past both ends and must give
        // the fallback name.
        QCOMPARE(descriptiveFitStatusName(11), QStringLiteral("unknown_failure"));
        QCOMPARE(descriptiveFitStatusName(-1), QStringLiteral("unknown_failure"));
    }

    void observationLimit()
    {
        // All times are equal, so this input would also fail for lack of spread. Getting status 2
        // shows that the count is checked first.
        Observations many(2000001, qMakePair(1.0, 1.0));
        QCOMPARE(fitDescriptiveSlope(many).status, 2);
        many.removeLast();
        // 2,000,000 equal times: passes the count, fails on the spread.
        QCOMPARE(fitDescriptiveSlope(many).status, 5);
    }

    void environmentIsDefaultHere()
    {
        QVERIFY(hasDefaultFloatingPointEnvironment());
        // Raised exception flags are not part of the environment's settings.
        EnvironmentRestore restore;
        // The flags are raised with their traps masked, so nothing is signalled, and the guard
        // clears them again when the test ends.
        std::feraiseexcept(FE_INEXACT | FE_UNDERFLOW);
        QVERIFY(hasDefaultFloatingPointEnvironment());
    }

    void environmentChanges_data()
    {
        QTest::addColumn<Change>("change");
        QTest::newRow("round toward zero") << Change::RoundTowardZero;
        QTest::newRow("flush to zero") << Change::FlushToZero;
        QTest::newRow("denormals are zero") << Change::DenormalsAreZero;
        QTest::newRow("unmasked divide by zero") << Change::UnmaskedDivideByZero;
        QTest::newRow("x87 inexact unmasked") << Change::UnmaskedInexactX87Only;
    }

    // Builds its inputs first, runs the calls under the changed settings, and checks the outcomes
    // only after the settings are back. That keeps QtTest's own comparisons and the recording
    // generator out of the altered environment.
    void environmentChanges()
    {
        QFETCH(Change, change);
        const QJsonObject document = experimentalDocument();
        const Observations line{{0, 0}, {1, 1}, {2, 2}};
        DescriptiveFitResult fit;
        // Starts as true, the failing value, so the test cannot pass unless the check ran and
        // noticed the change.
        bool isDefault = true;
        QString message;
        {
            EnvironmentRestore restore;
            apply(change);
            isDefault = hasDefaultFloatingPointEnvironment();
            fit = fitDescriptiveSlope(line);
            message = messageOf([&] { analyzeWithEngine(document, admittedDescriptiveSlopeFit, descriptiveEngineV2, centeredScaledSlopeMethod); });
        }
        QVERIFY(!isDefault);
        QCOMPARE(fit.status, 6);
        QVERIFY(!fit.available);
        QCOMPARE(fit.observations, qint64(3));
        QCOMPARE(message, QStringLiteral("Experimental slope floating-point environment unsupported"));
        QVERIFY(hasDefaultFloatingPointEnvironment());
        // The same line is fitted normally once the settings are back, so the earlier status 6
        // came from the environment and not from the data.
        QCOMPARE(fitDescriptiveSlope(line).status, 0);
    }

    // An engine and its slope method are accepted only as a matching pair: v1 with an empty
    // method, v2 with the centered scaled one.
    void engines_data()
    {
        QTest::addColumn<QString>("engine");
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("message");
        QTest::newRow("v1") << descriptiveEngineV1 << QString() << noErrorDescriptiveSlopeFit;
        QTest::newRow("v1 with method") << descriptiveEngineV1 << centeredScaledSlopeMethod << "v1 must not declare a slope method";
        QTest::newRow("v2") << descriptiveEngineV2 << centeredScaledSlopeMethod << noErrorDescriptiveSlopeFit;
        QTest::newRow("v2 without method") << descriptiveEngineV2 << QString() << "Unknown experimental analysis engine or slope method";
        QTest::newRow("v2 other method") << descriptiveEngineV2 << "ordinary-least-squares" << "Unknown experimental analysis engine or slope method";
        QTest::newRow("v3") << "descriptive-signals-3" << QString() << "Unknown experimental analysis engine or slope method";
    }

    void engines()
    {
        QFETCH(QString, engine);
        QFETCH(QString, method);
        QFETCH(QString, message);
        QCOMPARE(messageOf([&] { analyzeWithEngine(experimentalDocument(), admittedDescriptiveSlopeFit, engine, method); }), message);
    }

    void experimentalDocumentDiffersOnlyInSlopes()
    {
        const QJsonObject document = experimentalDocument();
        const QJsonObject v1 = analyzeWithEngine(document, admittedDescriptiveSlopeFit, descriptiveEngineV1, QString());
        const QJsonObject v2 = analyzeWithEngine(document, admittedDescriptiveSlopeFit, descriptiveEngineV2, centeredScaledSlopeMethod);
        // Asking for v1 by name must give exactly the document of the direct v1 function, slopes
        // included.
        QCOMPARE(v1, analyzeRecordingV1(document, admittedDescriptiveSlopeFit));
        QCOMPARE(v2.value("engine").toString(), descriptiveEngineV2);
        QCOMPARE(v2.value("slope_method").toString(), centeredScaledSlopeMethod);
        QCOMPARE(v2.value("source_digest").toString(), jsonDigest(document));
        QCOMPARE(v2.value("coverage"), v1.value("coverage"));
        // Every window's statistics agree except the slope; the slopes agree closely.
        int slopes = 0;
        const QJsonArray p1 = v1.value("presentations").toArray();
        const QJsonArray p2 = v2.value("presentations").toArray();
        for (int p = 0; p < p1.size(); ++p) {
            const QJsonArray m1 = p1.at(p).toObject().value("measures").toArray();
            const QJsonArray m2 = p2.at(p).toObject().value("measures").toArray();
            for (int c = 0; c < m1.size(); ++c) {
                for (const char *name : {"baseline", "question", "answer", "recovery", "waiting_for_answer"}) {
                    QJsonObject w1 = m1.at(c).toObject().value(name).toObject();
                    QJsonObject w2 = m2.at(c).toObject().value(name).toObject();
                    if (w1.contains("slope_per_second")) {
                        ++slopes;
                        // Taking the slope removes it from both copies, so the comparison after
                        // this block covers the remaining fields exactly. A slope present only in
                        // the v2 window would stay behind and fail there.
                        const double a = w1.take("slope_per_second").toDouble();
                        const double b = w2.take("slope_per_second").toDouble();
                        // The tolerance is absolute up to a slope of 1 and relative above it: 1e-9
                        // for a slope of 0.2, but 5e-7 for a slope of 500.
                        QVERIFY2(std::fabs(a - b) <= 1e-9 * std::max(1.0, std::fabs(a)), qPrintable(QString::number(a - b)));
                    }
                    QCOMPARE(w2, w1);
                }
            }
        }
        // Guards against an empty pass: without it, renamed keys or missing windows would let the
        // loops finish without comparing a slope.
        QVERIFY(slopes > 10);
    }

    // The mutation number selects a case in the switch in reproduction; 0 changes nothing, and 13
    // alters the recording before it is analysed. Number 10 is used for both engines and must fail
    // differently, since v1 may not name a method at all while v2 names the wrong one.
    void reproduction_data()
    {
        QTest::addColumn<QString>("engine");
        QTest::addColumn<int>("mutation");
        QTest::addColumn<QString>("message");
        for (const QString &engine : {descriptiveEngineV1, descriptiveEngineV2}) {
            const QByteArray e = engine.toLatin1();
            QTest::newRow(e + " unchanged") << engine << 0 << noErrorDescriptiveSlopeFit;
            QTest::newRow(e + " one mean changed") << engine << 1
                                                   << "Saved versioned analysis is not reproducible from its preserved recording";
            QTest::newRow(e + " upper-case digest") << engine << 2 << "Saved source digest is missing or malformed";
            QTest::newRow(e + " no recording") << engine << 3 << "Saved analysis has no preserved recording";
            QTest::newRow(e + " empty recording") << engine << 4 << "Saved analysis has no preserved recording";
            QTest::newRow(e + " limitations changed") << engine << 5
                                                      << "Saved versioned analysis is not reproducible from its preserved recording";
            QTest::newRow(e + " engine not text") << engine << 6 << "Saved engine is missing or invalid";
            QTest::newRow(e + " question no longer admitted") << engine << 7
                                                              << "Unknown question or duplicate/missing presentation ID";
            // Written as digits, such a number reads back as an integer; it is still the same value.
            QTest::newRow(e + " whole samples beyond 2^53") << engine << 13 << noErrorDescriptiveSlopeFit;
        }
        QTest::newRow("v1 declaring a method") << descriptiveEngineV1 << 10 << "Historical v1 must not declare a slope method";
        QTest::newRow("v2 without method") << descriptiveEngineV2 << 11 << "Unknown saved analysis engine or missing slope method";
        QTest::newRow("v2 other method") << descriptiveEngineV2 << 10 << "Unknown saved experimental slope method";
        QTest::newRow("v2 file digest") << descriptiveEngineV2 << 12 << "Experimental analysis method or canonical source digest differs";
        QTest::newRow("other engine") << "descriptive-signals-0" << 0 << "Unknown saved analysis engine or missing slope method";
    }

    void reproduction()
    {
        QFETCH(QString, engine);
        QFETCH(int, mutation);
        QFETCH(QString, message);
        StoreTest::Folders folders;
        QJsonObject document = experimentalDocument();
        if (mutation == 13) {
            QJsonArray channels = document.value("channels").toArray();
            QJsonObject channel = channels.at(0).toObject();
            QJsonArray samples = channel.value("samples").toArray();
            QVERIFY(samples.size() > 4);
            for (int i = 0; i < samples.size(); ++i) {
                QJsonObject sample = samples.at(i).toObject();
                // Near 2.79e17 neighbouring doubles are 32 apart, and the start value is a
                // multiple of 32. Steps of 64 are therefore exact, and the samples stay distinct
                // whole numbers.
                sample.insert("v", -279001243560229920.0 + 64.0 * i);
                samples.replace(i, sample);
            }
            channel.insert("samples", samples);
            channels.replace(0, channel);
            document.insert("channels", channels);
        }
        QJsonObject saved;
        if (engine == descriptiveEngineV1) {
            // A file import: its digest is the file's, which reproduction does not compare.
            const QString path = folders.path("recording.json");
            QVERIFY(writeJson(path, document));
            saved = analyzeRecordingFile(path, admittedDescriptiveSlopeFit);
        } else if (engine == descriptiveEngineV2) {
            saved = analyzeWithEngine(document, admittedDescriptiveSlopeFit, descriptiveEngineV2, centeredScaledSlopeMethod);
        } else {
            // An ordinary v1 result is relabelled, so the unknown engine name is what the
            // reproduction has to reject.
            saved = analyzeRecordingV1(document, admittedDescriptiveSlopeFit);
            saved.insert("engine", engine);
        }
        // As stored: written and read back.
        saved = QJsonDocument::fromJson(QJsonDocument(saved).toJson(QJsonDocument::Compact)).object();
        QStringList questions = admittedDescriptiveSlopeFit;
        switch (mutation) {
        case 1: {
            QJsonArray presentations = saved.value("presentations").toArray();
            QJsonObject p = presentations.at(1).toObject();
            QJsonArray measures = p.value("measures").toArray();
            QJsonObject m = measures.at(0).toObject();
            QJsonObject w = m.value("question").toObject();
            // Moves the mean to the adjacent double, the smallest change possible, which shows
            // that saved statistics are compared without a tolerance. JSON values are copies, so
            // each enclosing level is then put back by hand.
            w.insert("mean", std::nextafter(w.value("mean").toDouble(), 1e9));
            m.insert("question", w);
            measures.replace(0, m);
            p.insert("measures", measures);
            presentations.replace(1, p);
            saved.insert("presentations", presentations);
            break;
        }
        case 2:
            saved.insert("source_digest", saved.value("source_digest").toString().toUpper());
            break;
        case 3:
            saved.remove("source_recording");
            break;
        case 4:
            saved.insert("source_recording", QJsonObject());
            break;
        case 5:
            // One trailing space is enough to fail, so the wording is compared too and not just
            // the numbers.
            saved.insert("limitations", saved.value("limitations").toString() + " ");
            break;
        case 6:
            saved.insert("engine", 1);
            break;
        case 7:
            // The saved document is untouched here; only the admitted list shrinks, and the
            // preserved recording still refers to q2.
            questions.removeAll("q2");
            break;
        case 10:
            saved.insert("slope_method", "ordinary-least-squares");
            break;
        case 11:
            saved.remove("slope_method");
            break;
        case 12: {
            const QString path = folders.path("recording.json");
            QVERIFY(writeJson(path, document));
            // The digest from a file import is well formed, so it passes the check that catches
            // the upper-case one. It differs from the digest of the JSON document that v2
            // requires, and must be rejected for that.
            saved.insert("source_digest", analyzeRecordingFile(path, admittedDescriptiveSlopeFit).value("source_digest"));
            break;
        }
        default:
            break;
        }
        QJsonObject recomputed;
        // If the call fails, recomputed stays empty, so it is examined only when no error was
        // expected.
        QCOMPARE(messageOf([&] { recomputed = reproduceSavedAnalysis(saved, questions); }), message);
        if (message == noErrorDescriptiveSlopeFit) {
            QCOMPARE(recomputed.value("engine").toString(), engine);
            // By value: what was read back may hold integers where the recomputation holds doubles.
            QVERIFY(AudioObservationJournal::jsonEquals(recomputed.value("presentations"), saved.value("presentations")));
        }
    }

    void hugeValuesReproduce()
    {
        // Values near the largest double: the stored form holds null where a statistic overflows,
        // and the reproduction computes the same nulls.
        QJsonArray samples;
        // Signs alternate while the magnitude shrinks from 1.7e308 to about 1.36e308. Any two
        // samples of opposite sign are thus at least 2.7e308 apart, more than a double can hold.
        for (int i = 0; i < 200; ++i)
            samples.append(sample(i * 0.05, (i % 2 ? 1.7e308 : -1.7e308) * (1.0 - i * 1e-3)));
        const QJsonObject document = recording(QJsonArray{channel("extreme", samples)},
                                               QJsonArray{presentation("q1", "p1", 1, 3, 4.5, 5, 6, 9)});
        for (const QString &engine : {descriptiveEngineV1, descriptiveEngineV2}) {
            const QJsonObject computed = analyzeWithEngine(document, admittedDescriptiveSlopeFit, engine,
                                                           engine == descriptiveEngineV2 ? centeredScaledSlopeMethod : QString());
            const QJsonObject stored = QJsonDocument::fromJson(QJsonDocument(computed).toJson(QJsonDocument::Compact)).object();
            // JSON text has no infinity, so a statistic that overflowed must already be null in
            // the computed document for the two to match after the round trip.
            QCOMPARE(stored, computed);
            QCOMPARE(messageOf([&] { reproduceSavedAnalysis(stored, admittedDescriptiveSlopeFit); }), noErrorDescriptiveSlopeFit);
            const QJsonObject question = stored.value("presentations").toArray().at(0).toObject().value("measures")
                                             .toArray().at(0).toObject().value("question").toObject();
            // isNull is false for an absent key, so the range must be present and explicitly null.
            QVERIFY(question.value("range").isNull());
        }
    }
};

// Runs the tests under a core application, with no display needed. The moc include after it is
// required because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(tst_DescriptiveSlopeFit)
#include "tst_DescriptiveSlopeFit.moc"
