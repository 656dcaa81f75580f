#pragma once

// Weights applied to a segment of samples before its transform.
class WindowFunction
{
public:
    virtual ~WindowFunction();
    // Weight of sample n of a segment of N samples.
    virtual double weight(unsigned N, unsigned n) const = 0;
};

// 1 - (n / ((N - 1) / 2) - 1)^2: 0 at both ends, 1 in the middle.
class WelchWindowFunction : public WindowFunction
{
public:
    // A segment of a single sample weighs 0, as both samples of a segment of two do; the
    // formula itself would divide 0 by 0 and turn the whole spectrum into not-a-number.
    double weight(unsigned N, unsigned n) const override;
};
