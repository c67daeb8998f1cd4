/*
 * Checks the text of the campaign's status line, above all when it dares to give a rate and a time
 * left.
 */
#include "tools/k450campaign/progress.h"

#include <gtest/gtest.h>

#include <string>

namespace campaign {
namespace {

TEST(CampaignProgress, StatusLineSaysDoneFailedRateAndTimeLeft) {
  struct Case {
    std::uint64_t done, total, failed;
    double seconds;
    std::string line;
  };
  // 1000 seeds in 42 s leave 4000 at 23.8 per second, which is 168 s or 2m48s. Three seeds in 0.01
  // s are too little to give a rate.
  const Case cases[] = {
      {0, 5000, 0, 0, "0/5000 seeds, 0 failed, time left unknown"},
      {0, 5000, 0, 30, "0/5000 seeds, 0 failed, time left unknown"},
      {3, 5000, 0, 0.01, "3/5000 seeds, 0 failed, time left unknown"},
      {50, 100, 2, 10, "50/100 seeds, 2 failed, 5.0 seeds/s, 10 s left"},
      {1000, 5000, 0, 42, "1000/5000 seeds, 0 failed, 23.8 seeds/s, 2m48s left"},
      {10, 100000, 1, 5, "10/100000 seeds, 1 failed, 2.0 seeds/s, 13h53m left"},
      {100, 100, 0, 4, "100/100 seeds, 0 failed, 25.0 seeds/s, 0 s left"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(statusLine(c.done, c.total, c.failed, c.seconds), c.line);
  }
}

}  // namespace
}  // namespace campaign
