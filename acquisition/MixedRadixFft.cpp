/*
 * Computes the transform recursively: each level splits its input into interleaved subsequences,
 * one per residue modulo the current factor, transforms them, and merges the results with roots of
 * unity. The constructor prepares the factors, roots and scratch space that transform and stage
 * then rely on. Input and output of a stage are separate buffers, so transform works into m_output
 * and swaps at the end. Factors 2 and 4 have their own merge; other factors use a direct sum whose
 * work grows with the factor's square.
 */
#include "acquisition/MixedRadixFft.h"

#include <cmath>

using Complex = std::complex<double>;

MixedRadixFft::MixedRadixFft(int length)
    : m_length(length)
{
    // The tables stay empty here; transform refuses such a length before it reads them.
    if (length < 2)
        return;
    m_factors = factorize(length);
    int largest = 1;
    for (int f : m_factors)
        largest = f > largest ? f : largest;
    m_sums.resize(std::size_t(largest));
    m_roots.resize(std::size_t(length));
    const double step = -2.0 * M_PI / length;
    for (int k = 0; k < length; ++k)
        m_roots[std::size_t(k)] = std::polar(1.0, step * k);
    m_output.resize(std::size_t(length));
}

// Fours are taken first, so at most one 2 is left: 360 gives 4, 2, 3, 3, 5. The n > 0 tests stop
// 0, which every factor divides, from looping forever; any n below 2 gives an empty list.
std::vector<int> MixedRadixFft::factorize(int n)
{
    std::vector<int> factors;
    while (n % 4 == 0 && n > 0) {
        factors.push_back(4);
        n /= 4;
    }
    for (int f : {2, 3, 5}) {
        while (n % f == 0 && n > 0) {
            factors.push_back(f);
            n /= f;
        }
    }
    for (int f = 7; static_cast<long long>(f) * f <= n; f += 2) {
        while (n % f == 0) {
            factors.push_back(f);
            n /= f;
        }
    }
    // No divisor up to the square root is left, so the remainder is itself prime.
    if (n > 1)
        factors.push_back(n);
    return factors;
}

int MixedRadixFft::transformOnce(std::vector<Complex> &data)
{
    MixedRadixFft fft(int(data.size()));
    return fft.transform(data);
}

int MixedRadixFft::transform(std::vector<Complex> &data)
{
    if (m_length < 2 || int(data.size()) != m_length)
        return -1;
    stage(data.data(), m_output.data(), m_length, 1, 0);
    // Exchanges storage instead of copying; the caller's old buffer becomes the next call's
    // scratch space, of the same length.
    data.swap(m_output);
    return 0;
}

// Transforms in[0], in[stride], ... (length points) into out[0 .. length-1]: the sub-transforms
// of every residue modulo the first factor, then their combination.
void MixedRadixFft::stage(const Complex *in, Complex *out, int length, int stride, int level)
{
    if (length == 1) {
        out[0] = in[0];
        return;
    }
    const int p = m_factors[std::size_t(level)];
    const int m = length / p;
    for (int r = 0; r < p; ++r)
        stage(in + r * stride, out + r * m, m, stride * p, level + 1);

    const Complex *roots = m_roots.data();
    // With 12 points in all and a sub-transform of 3, the step is 4: root k of 3 is entry 4k.
    const int rootStep = m_length / length; // the roots of this length
    if (p == 2) {
        for (int k = 0; k < m; ++k) {
            const Complex a = out[k];
            const Complex b = out[k + m] * roots[k * rootStep];
            out[k] = a + b;
            out[k + m] = a - b;
        }
        return;
    }
    if (p == 4) {
        for (int k = 0; k < m; ++k) {
            const Complex a = out[k];
            const Complex b = out[k + m] * roots[k * rootStep];
            const Complex c = out[k + 2 * m] * roots[2 * k * rootStep];
            // 3 * k * rootStep stays below three quarters of m_length, so no index needs reducing.
            const Complex d = out[k + 3 * m] * roots[3 * k * rootStep];
            const Complex s0 = a + c;
            const Complex s1 = a - c;
            const Complex s2 = b + d;
            const Complex s3(b.imag() - d.imag(), d.real() - b.real()); // -i (b - d)
            out[k] = s0 + s2;
            out[k + m] = s1 + s3;
            out[k + 2 * m] = s0 - s2;
            out[k + 3 * m] = s1 - s3;
        }
        return;
    }
    Complex *sums = m_sums.data();
    for (int k = 0; k < m; ++k) {
        for (int q = 0; q < p; ++q) {
            Complex sum = 0;
            const long long index = k + static_cast<long long>(q) * m;
            for (int r = 0; r < p; ++r) {
                // For length 15, p = 3, k = 2, q = 2 the index is 12, and r = 2 gives 24 % 15 = 9.
                // The product is formed in 64 bits because it can exceed an int.
                const long long exponent = (r * index) % length;
                sum += out[k + r * m] * roots[exponent * rootStep];
            }
            // Kept aside because the p inputs at this k are still needed for the remaining sums.
            sums[q] = sum;
        }
        for (int q = 0; q < p; ++q)
            out[k + q * m] = sums[q];
    }
}
