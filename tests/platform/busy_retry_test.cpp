// Retries of file operations that meet a passing hold, on a clock of the
// test's own: no real waiting, and the pauses are read, not timed.
#include "platform/busy_retry.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv::platform {
namespace {

using std::chrono::milliseconds;

// A clock that moves only when the retries sleep, or when a try "takes" time.
struct FakeClock {
  std::chrono::steady_clock::time_point at{};
  std::vector<milliseconds> slept;

  RetryClock clock() {
    return {[this] { return at; }, [this](milliseconds d) {
              slept.push_back(d);
              at += d;
            }};
  }
};

TEST(BusyRetry, PausesGrowAndEndAfterAboutASecond) {
  milliseconds waited{0};
  milliseconds last{0};
  int tries = 1;
  while (const auto pause = busyRetryPause(tries, waited)) {
    EXPECT_GT(pause->count(), 0);
    EXPECT_GE(*pause, last) << "try " << tries;
    last = *pause;
    waited += *pause;
    ++tries;
    ASSERT_LT(tries, 100) << "the pauses never end";
  }
  // Several tries, the first soon after the failure, and about a second in all.
  EXPECT_GE(tries, 4);
  EXPECT_LE(busyRetryPause(1, milliseconds(0)).value(), milliseconds(20));
  EXPECT_GE(waited, milliseconds(800));
  EXPECT_LE(waited, BusyRetryBudget);
}

TEST(BusyRetry, PauseIsCutToTheBudget) {
  EXPECT_EQ(busyRetryPause(6, BusyRetryBudget - milliseconds(3)), milliseconds(3));
  EXPECT_FALSE(busyRetryPause(2, BusyRetryBudget));
  EXPECT_FALSE(busyRetryPause(2, BusyRetryBudget + milliseconds(500)));
  EXPECT_FALSE(busyRetryPause(0, milliseconds(0)));
}

TEST(BusyRetry, TriesAgainOnlyWhileBusy) {
  const struct {
    std::string name;
    std::vector<TryOutcome> tries;  // what each try answers; the last repeats
    std::size_t expectTries;
    bool expectOk;
  } cases[] = {
      {"done at once", {{}}, 1, true},
      {"held twice, then done", {{Error("held"), true}, {Error("held"), true}, {}}, 3, true},
      {"a refusal is final", {{Error("denied"), false}}, 1, false},
      {"held, then refused", {{Error("held"), true}, {Error("denied"), false}, {}}, 2, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeClock fake;
    std::size_t made = 0;
    const TryOutcome out = retryWhileBusy(
        [&] { return c.tries[std::min(made++, c.tries.size() - 1)]; }, fake.clock());
    EXPECT_EQ(made, c.expectTries);
    EXPECT_EQ(!out.err, c.expectOk);
    EXPECT_EQ(fake.slept.size(), c.expectTries - 1);
    for (std::size_t i = 0; i < fake.slept.size(); ++i) {
      EXPECT_EQ(fake.slept[i], busyRetryPause(static_cast<int>(i) + 1, milliseconds(0)).value());
    }
  }
}

TEST(BusyRetry, AHoldThatStaysEndsWithItsOwnError) {
  FakeClock fake;
  int made = 0;
  const TryOutcome out = retryWhileBusy(
      [&] {
        ++made;
        return TryOutcome{Error("held " + std::to_string(made)), true};
      },
      fake.clock());
  EXPECT_TRUE(out.busy);
  EXPECT_EQ(out.err.message(), "held " + std::to_string(made));
  EXPECT_GT(made, 3);
  milliseconds total{0};
  for (milliseconds d : fake.slept) total += d;
  EXPECT_LE(total, BusyRetryBudget);
}

// Tries that are slow themselves (a share over the network) use up the budget
// too: the whole operation stays near a second.
TEST(BusyRetry, SlowTriesSpendTheBudget) {
  FakeClock fake;
  int made = 0;
  const TryOutcome out = retryWhileBusy(
      [&] {
        ++made;
        fake.at += milliseconds(400);
        return TryOutcome{Error("held"), true};
      },
      fake.clock());
  EXPECT_TRUE(out.err);
  EXPECT_EQ(made, 3);  // at 0, then after 400 + 10 and 810 + 20 ms; 1230 ms is past the budget
}

// The file operations wait on the clock a test puts in place, and on the
// one before it once the test's is gone.
TEST(BusyRetry, ScopedClockIsUsedWhileItLives) {
  FakeClock outer, inner;
  int made = 0;
  const auto heldOnce = [&] {
    return ++made == 1 ? TryOutcome{Error("held"), true} : TryOutcome{};
  };
  {
    ScopedRetryClock a(outer.clock());
    {
      ScopedRetryClock b(inner.clock());
      EXPECT_FALSE(retryWhileBusy(heldOnce).err);
    }
    made = 0;
    EXPECT_FALSE(retryWhileBusy(heldOnce).err);
  }
  EXPECT_EQ(inner.slept.size(), 1u);
  EXPECT_EQ(outer.slept.size(), 1u);
}

}  // namespace
}  // namespace qv::platform
