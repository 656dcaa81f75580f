#pragma once

#include <complex>
#include <vector>

// Complex discrete Fourier transform of any length, unnormalised, forward sign
// (exp(-2 pi i j k / n)). The length is split into factors 4, 2, 3, 5 and other primes; each
// stage combines the sub-transforms of one factor. An object holds the roots and scratch
// space of one length, so repeated transforms of that length allocate nothing; it is used by
// one thread at a time.
class MixedRadixFft
{
public:
    explicit MixedRadixFft(int length);

    int length() const { return m_length; }
    // Transforms 'data' in place. 0 on success; -1 (data unchanged) when its size is not the
    // object's length or is below 2.
    int transform(std::vector<std::complex<double>> &data);

    // A transform of the data's own length.
    static int transformOnce(std::vector<std::complex<double>> &data);
    // The factors the length is split into, in the order the stages use them.
    static std::vector<int> factorize(int n);

private:
    void stage(const std::complex<double> *in, std::complex<double> *out, int length, int stride,
               int level);

    int m_length = 0;
    std::vector<int> m_factors;
    std::vector<std::complex<double>> m_roots;   // exp(-2 pi i k / n)
    std::vector<std::complex<double>> m_sums;    // one factor's worth of sums
    std::vector<std::complex<double>> m_output;
};
