/*
 * Runs series of download reports through ProgressSteps and checks which ten-percent steps it asks
 * to have logged.
 */
#include "app/progress_steps.hpp"

#include <gtest/gtest.h>

#include <vector>

using qv::app::ProgressSteps;

namespace {

// One ProgressSteps serves the whole series, because it has to remember the last step given out.
// step is read only when next returns true.
std::vector<std::int64_t> loggedSteps(const std::vector<std::pair<std::int64_t, std::int64_t>>& reports) {
  ProgressSteps steps;
  std::vector<std::int64_t> logged;
  for (auto [downloaded, total] : reports) {
    std::int64_t step = 0;
    if (steps.next(downloaded, total, step)) logged.push_back(step);
  }
  return logged;
}

}  // namespace

TEST(ProgressSteps, EachStepOnceInRisingOrder) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::int64_t, std::int64_t>> reports;
    std::vector<std::int64_t> want;
  };
  std::vector<std::pair<std::int64_t, std::int64_t>> tenPieces;
  for (int i = 1; i <= 10; ++i) tenPieces.push_back({i * 100, 1000});
  // Percentages are cut down to a multiple of ten: 199 of 1000 is 19.9 % and gives 10. After 500
  // of 1000 has logged 50, neither 400 nor 550 logs anything.
  const Case cases[] = {
      {"ten pieces of 100 bytes: 10 % first, 0 % never", tenPieces, {10, 20, 30, 40, 50, 60, 70, 80, 90, 100}},
      {"small first piece logs 0 %", {{5, 1000}, {50, 1000}, {120, 1000}, {1000, 1000}}, {0, 10, 100}},
      {"unknown length logs 0 % once", {{100, -1}, {200, -1}, {300, -1}}, {0}},
      {"zero total counts as unknown", {{100, 0}}, {0}},
      {"fractions are dropped", {{199, 1000}, {999, 1000}}, {10, 90}},
      {"a step is never logged twice or backwards", {{500, 1000}, {400, 1000}, {550, 1000}}, {50}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(loggedSteps(c.reports), c.want);
  }
}
