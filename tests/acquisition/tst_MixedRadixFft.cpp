/*
 * Checks a mixed-radix FFT against a plain quadratic-time DFT that serves as the reference.
 * Pseudo-random input of many lengths goes through both, and the largest difference between bins
 * must stay under a bound. Further tests compare a reused object with the one-shot call, pin the
 * order of the factors and expect -1 for lengths that cannot be handled. The transforms work in
 * place, so a test copies or evaluates its input before calling them.
 */
#include "acquisition/MixedRadixFft.h"

#include <QtTest>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

using Complex = std::complex<double>;

namespace {

std::vector<Complex> directDft(const std::vector<Complex> &x)
{
    const std::size_t n = x.size();
    std::vector<Complex> out(n);
    for (std::size_t k = 0; k < n; ++k) {
        Complex sum = 0;
        for (std::size_t j = 0; j < n; ++j) {
            // Reducing j * k modulo n keeps the angle within one turn, where cos and sin lose less
            // precision: for n = 1000 and j = k = 999, 998001 becomes 1.
            const double angle = -2.0 * M_PI * double((j * k) % n) / double(n);
            sum += x[j] * Complex(std::cos(angle), std::sin(angle));
        }
        out[k] = sum;
    }
    return out;
}

}

class tst_MixedRadixFft : public QObject
{
    Q_OBJECT

private slots:
    void matchesTheDirectTransform_data()
    {
        QTest::addColumn<int>("length");
        // Mixes powers of one prime, composites such as 210 = 2*3*5*7, and the large prime 97,
        // which cannot be split.
        for (int n : {2, 3, 4, 5, 6, 7, 8, 9, 12, 16, 25, 45, 49, 60, 64, 97, 121, 210, 256, 1000, 1024})
            QTest::newRow(qPrintable(QString::number(n))) << n;
    }

    void matchesTheDirectTransform()
    {
        QFETCH(int, length);
        // Seeding with the length gives each row the same data on every run.
        std::mt19937 random{unsigned(length)};
        std::uniform_real_distribution<double> value(-1.0, 1.0);
        std::vector<Complex> data(static_cast<std::size_t>(length));
        for (Complex &c : data)
            c = Complex(value(random), value(random));
        // Must come before transformOnce, which overwrites data.
        const std::vector<Complex> expected = directDft(data);
        QCOMPARE(MixedRadixFft::transformOnce(data), 0);
        double worst = 0;
        for (int k = 0; k < length; ++k)
            worst = std::max(worst, std::abs(data[std::size_t(k)] - expected[std::size_t(k)]));
        // The bound grows with length as rounding errors add up; at 1000 points it is 1e-6.
        QVERIFY2(worst < 1e-9 * length, qPrintable(QString::number(worst)));
    }

    void oneObjectServesRepeatedTransforms()
    {
        MixedRadixFft fft(60);
        QCOMPARE(fft.length(), 60);
        for (unsigned seed = 1; seed <= 3; ++seed) {
            std::mt19937 random{seed};
            std::uniform_real_distribution<double> value(-1.0, 1.0);
            std::vector<Complex> data(60);
            for (Complex &c : data)
                c = Complex(value(random), 0.0);
            std::vector<Complex> once = data;
            QCOMPARE(fft.transform(data), 0);
            QCOMPARE(MixedRadixFft::transformOnce(once), 0);
            // Compared with exact equality, not a tolerance, so state left over from an earlier
            // pass would show.
            for (std::size_t k = 0; k < data.size(); ++k)
                QCOMPARE(data[k], once[k]);
        }
        std::vector<Complex> wrong(59);
        QCOMPARE(fft.transform(wrong), -1);
    }

    void factorsTakeFoursFirst()
    {
        QCOMPARE(MixedRadixFft::factorize(1024), (std::vector<int>{4, 4, 4, 4, 4}));
        // 2048 is 4^5 * 2, so the spare 2 follows the fours.
        QCOMPARE(MixedRadixFft::factorize(2048), (std::vector<int>{4, 4, 4, 4, 4, 2}));
        QCOMPARE(MixedRadixFft::factorize(630), (std::vector<int>{2, 3, 3, 5, 7}));
        QCOMPARE(MixedRadixFft::factorize(143), (std::vector<int>{11, 13}));
    }

    void refusesFewerThanTwoPoints()
    {
        std::vector<Complex> one{Complex(3, 4)};
        QCOMPARE(MixedRadixFft::transformOnce(one), -1);
        // A refused call must leave its input untouched.
        QCOMPARE(one.front(), Complex(3, 4));
        std::vector<Complex> none;
        QCOMPARE(MixedRadixFft::transformOnce(none), -1);
    }
};

QTEST_GUILESS_MAIN(tst_MixedRadixFft)
#include "tst_MixedRadixFft.moc"
