// A long run keeps its memory flat: nothing grows with the number of steps.
#include <gtest/gtest.h>

#include <string>

#include "e2e/small_model.hpp"

namespace aqx2d::testing {
namespace {

ChildResult run_steps(const ModelDir& d, int steps) {
  ModelFiles f = small_model_files();
  f.params.DELTAT = 1.0;
  f.params.DTMAX = 1.0;
  f.params.TMAX = steps;
  f.params.DTMAGM = 1.0;
  f.params.IPRT = 1;
  f.params.OUTPUT_TIMES = {};
  write_model(d, f);
  return run_measured(d);
}

TEST(LongRun, PeakMemoryOfTwentyThousandStepsIsThatOfTwoHundred) {
  ModelDir short_dir, long_dir;
  const ChildResult a = run_steps(short_dir, 200);
  const ChildResult b = run_steps(long_dir, 20000);
  ASSERT_EQ(a.status, 0) << short_dir.read(".stderr");
  ASSERT_EQ(b.status, 0) << long_dir.read(".stderr");
  ASSERT_EQ(count_lines(long_dir.read("steps.out")), 20000);
  // Each step writes about 1.5 kB on the listing alone: 30 MB in all, so any
  // per-step growth, or output held back in memory, shows far above this.
  EXPECT_LT(b.max_rss_kb - a.max_rss_kb, 1024) << "200 steps " << a.max_rss_kb << " kB, 20000 steps "
                                                << b.max_rss_kb << " kB";
}

}  // namespace
}  // namespace aqx2d::testing
