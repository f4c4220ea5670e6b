#include "core/LineBudget.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zubi_test {
namespace {

using qor::vorkit::kep2::LineBudget;
using std::chrono::milliseconds;

// What each of `count` lines asked for at `at` (ms after the first) got:
// "-" when left out, else the line's ending.
std::vector<std::string> Ask(LineBudget& budget, LineBudget::Clock::time_point start, long at, int count) {
  std::vector<std::string> got;
  for (int i = 0; i < count; ++i) {
    std::string ending = "unset";
    got.push_back(budget.Take(start + milliseconds(at), ending) ? ending : "-");
  }
  return got;
}

TEST(LineBudget, WritesABurstThenOneLinePerIntervalAndCountsWhatItLeftOut) {
  LineBudget budget;
  const auto start = LineBudget::Clock::now();
  const std::vector<std::string> burst = Ask(budget, start, 0, LineBudget::kBurst + 5);
  EXPECT_EQ(burst, [] {
    std::vector<std::string> expected(LineBudget::kBurst, "");
    expected.resize(LineBudget::kBurst + 5, "-");
    return expected;
  }());
  EXPECT_EQ(Ask(budget, start, 500, 1), std::vector<std::string>{"-"}) << "half an interval earns no line";
  EXPECT_EQ(Ask(budget, start, 1000, 2), (std::vector<std::string>{" (6 lines like it left out before)", "-"}));
  EXPECT_EQ(Ask(budget, start, 2000, 1), std::vector<std::string>{" (1 line like it left out before)"});
  // A long quiet earns the burst again, and no more.
  const std::vector<std::string> later = Ask(budget, start, 3'600'000, LineBudget::kBurst + 1);
  EXPECT_EQ(later.front(), "");
  EXPECT_EQ(later[LineBudget::kBurst - 1], "");
  EXPECT_EQ(later.back(), "-");
}

// Threads read the clock before they take the budget's lock, so a later
// taker may bring an earlier time.
TEST(LineBudget, TimesTakenOutOfOrderEarnNothing) {
  LineBudget budget;
  const auto start = LineBudget::Clock::now();
  Ask(budget, start, 10'000, LineBudget::kBurst);
  EXPECT_EQ(Ask(budget, start, 0, 1), std::vector<std::string>{"-"});
  EXPECT_EQ(Ask(budget, start, 11'000, 1), std::vector<std::string>{" (1 line like it left out before)"});
}

// Two peers of one service: the first floods, the second comes later. Each
// line is written or counted once, and a line the service's budget left out
// carries the peer's untold count with it.
TEST(LineBudget, APeersLinesComeOutOfItsOwnBudgetThenTheServicesAndEachLineLeftOutIsToldOnce) {
  LineBudget service(1, std::chrono::seconds(1));
  LineBudget flooding(3, std::chrono::seconds(10)), later(3, std::chrono::seconds(10));
  const auto start = LineBudget::Clock::now();
  struct Step {
    LineBudget* peer;
    long at;
    const char* expected;  // "-" when left out
  } steps[] = {
      {&flooding, 0, ""},
      {&flooding, 0, "-"},     // the service's budget is spent
      {&flooding, 0, "-"},     // and again: the peer's last token
      {&flooding, 0, "-"},     // the peer's own budget is spent
      {&flooding, 2000, "-"},  // still spent: a tenth of a token a second
      {&later, 2000, " (2 lines like it left out before)"},
  };
  for (const Step& step : steps) {
    std::string ending = "unset";
    const bool written = LineBudget::Take(*step.peer, service, start + milliseconds(step.at), ending);
    EXPECT_EQ(written ? ending : "-", step.expected) << "at " << step.at << " ms";
  }
  EXPECT_EQ(flooding.TakeLeftOut(), 2u) << "the two its own budget left out, still to tell";
  EXPECT_EQ(flooding.TakeLeftOut(), 0u);
  EXPECT_EQ(later.TakeLeftOut(), 0u);
}

}  // namespace
}  // namespace zubi_test
