// What every benchmark program takes of a series of timings: the clock, the
// milliseconds since a start, and the median, p90 and max of a series.
#pragma once

#include <algorithm>
#include <chrono>
#include <vector>

namespace benchfigures {

using Clock = std::chrono::steady_clock;

inline double MsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Figures {
    double median = 0, p90 = 0, max = 0;
};

// `ms` must not be empty.
inline Figures Summarise(std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    Figures f;
    f.median = ms[ms.size() / 2];
    f.p90 = ms[ms.size() * 9 / 10];
    f.max = ms.back();
    return f;
}

}  // namespace benchfigures
