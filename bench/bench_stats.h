#ifndef KLV05_BENCH_BENCH_STATS_H
#define KLV05_BENCH_BENCH_STATS_H

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace klv05::bench {

// This process's resident memory in MiB (VmRSS), -1 when /proc does not say.
inline double ResidentMb()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stod(line.substr(6)) / 1024.0;
    }
    return -1;
}

// Latencies of one run of exchanges and the CPU time this process spent on them.
struct RunFigures
{
    std::vector<int64_t> latencyUs; // one entry per exchange
    int64_t wallUs = 0;             // whole run
    int64_t cpuUs = 0;              // user + system time of this process during the run
    int failures = 0;               // exchanges that did not give a sound answer

    int64_t Percentile(double p) const
    {
        if (latencyUs.empty())
            return 0;
        std::vector<int64_t> sorted = latencyUs;
        std::sort(sorted.begin(), sorted.end());
        const size_t i = std::min(sorted.size() - 1, size_t(p / 100.0 * double(sorted.size())));
        return sorted[i];
    }
    double ExchangesPerSecond() const
    {
        return wallUs > 0 ? double(latencyUs.size()) * 1e6 / double(wallUs) : 0.0;
    }
    int64_t CpuPerExchangeUs() const
    {
        return latencyUs.empty() ? 0 : cpuUs / int64_t(latencyUs.size());
    }
};

inline int64_t ProcessCpuUs()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return (int64_t(u.ru_utime.tv_sec) + u.ru_stime.tv_sec) * 1'000'000 + u.ru_utime.tv_usec +
           u.ru_stime.tv_usec;
}

// Runs `exchange` n times, timing each call; exchange returns false for a failed exchange.
template <typename Exchange> RunFigures TimeExchanges(int n, Exchange&& exchange)
{
    using Clock = std::chrono::steady_clock;
    RunFigures f;
    f.latencyUs.reserve(size_t(n));
    const int64_t cpu0 = ProcessCpuUs();
    const auto t0 = Clock::now();
    for (int i = 0; i < n; ++i) {
        const auto a = Clock::now();
        if (!exchange())
            ++f.failures;
        f.latencyUs.push_back(
            std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - a).count());
    }
    f.wallUs = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0).count();
    f.cpuUs = ProcessCpuUs() - cpu0;
    return f;
}

} // namespace klv05::bench

#endif
