#pragma once
// The pace of packets seen on the wire, for tests of paced senders. The span
// from the first to the last packet moves with one late packet at either end,
// which a loaded machine readily gives; the least-squares slope of the send
// times over the packet numbers moves little with a few late or bunched
// packets, yet shows a sender that runs at a wrong period.

#include <algorithm>
#include <cstddef>
#include <vector>

namespace support {

// The fitted time between packets, in the unit of times (one per packet, in
// order); 0 with fewer than two packets.
inline double fittedInterval(const std::vector<double>& times)
{
    const size_t n = times.size();
    if (n < 2)
        return 0;
    const double meanIndex = double(n - 1) / 2;
    double meanTime = 0;
    for (double t : times)
        meanTime += t;
    meanTime /= double(n);
    double covariance = 0, variance = 0;
    for (size_t i = 0; i < n; ++i) {
        const double d = double(i) - meanIndex;
        covariance += d * (times[i] - meanTime);
        variance += d * d;
    }
    return covariance / variance;
}

// The median time between consecutive packets: for a sender that ticks on
// a fixed grid and lets a missed tick go, where a stall shifts every later
// packet but leaves most intervals at the period.
inline double medianInterval(const std::vector<double>& times)
{
    if (times.size() < 2)
        return 0;
    std::vector<double> gaps;
    for (size_t i = 1; i < times.size(); ++i)
        gaps.push_back(times[i] - times[i - 1]);
    std::nth_element(gaps.begin(), gaps.begin() + gaps.size() / 2, gaps.end());
    return gaps[gaps.size() / 2];
}

} // namespace support
