// What the benchmark programs share: the best wall time of several runs,
// and the CPU time they took.
#pragma once

#include <sys/resource.h>

#include <algorithm>
#include <chrono>

namespace qv::bench {

template <typename F>
double bestSeconds(int runs, F f) {
  double best = 1e30;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  return best;
}

// CPU seconds (user and system) of this process and the children it has
// waited for.
inline double cpuSeconds() {
  double total = 0;
  for (int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
    rusage u{};
    ::getrusage(who, &u);
    total += static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
             static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
  }
  return total;
}

struct Timing {
  double wall = 1e30;  // best of the runs
  double cpu = 1e30;   // least of the runs: less sensitive to other load than the wall time
};

template <typename F>
Timing bestTiming(int runs, F f) {
  Timing t;
  for (int i = 0; i < runs; ++i) {
    const double c0 = cpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    f();
    t.wall = std::min(t.wall, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    t.cpu = std::min(t.cpu, cpuSeconds() - c0);
  }
  return t;
}

}  // namespace qv::bench
