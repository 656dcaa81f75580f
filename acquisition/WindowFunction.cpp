/*
 * Computes a parabola's weights: N = 5 gives 0, 0.75, 1, 0.75, 0.
 */
#include "acquisition/WindowFunction.h"

WindowFunction::~WindowFunction() = default;

double WelchWindowFunction::weight(unsigned N, unsigned n) const
{
    if (N <= 1)
        return 0.0;
    const double half = (double(N) - 1.0) / 2.0;
    const double x = double(n) / half - 1.0;
    return 1.0 - x * x;
}
