#pragma once

// A target is printed right after the figure it is for, and a miss is said on the same line, so
// that a reader (and tests/bench/tst_BenchmarkRuns.cpp) never has to work it out:
//   std::printf("ratio %.2f (target <= 3)%s\n", ratio, BenchTarget::missed(ratio <= 3));
namespace BenchTarget {

inline const char* missed(bool met)
{
    return met ? "" : " (target missed)";
}

}
