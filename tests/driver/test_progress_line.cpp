// The text of the progress line: the step out of the planned steps, the time
// left from the CPU time per step, the unconverged steps, and the blanks that
// clear a longer earlier line.
#include <gtest/gtest.h>

#include <string>

#include "driver/driver.hpp"

namespace {

using namespace aqx2d;

ProgressFigures figures(Int done, Int planned, Real time, Real tmax, CpuTime cpu, Int unconverged = 0,
                        bool steady = false, Int unsettled = 0) {
  ProgressFigures f;
  f.STEPS_DONE = done;
  f.PLANNED_STEPS = planned;
  f.TIME = time;
  f.TMAX = tmax;
  f.LOOP_CPU = cpu;
  f.UNCONVERGED_STEPS = unconverged;
  f.STEADY_STATE = steady;
  f.UNSETTLED_STEPS = unsettled;
  return f;
}

TEST(ProgressText, StepsTimeLeftAndUnconvergedSteps) {
  const struct {
    const char* what;
    ProgressFigures f;
    int previous_length;
    std::string text;
  } cases[] = {
      {"the middle of a run: 0.7 s over 14 steps, 12 to go", figures(14, 26, 1234.4, 1.0E4, 0.7f), 0,
       "aqx2d: step 14 of 26  time 1234 of 1e+04  cpu 0.7 s  about 0.6 s left"},
      // Growing steps: one step of 299 done reaches 1.0E-5 of TMAX; the estimate
      // counts steps, not simulated time.
      {"the first of many growing steps", figures(1, 300, 1.0E-5, 1.0, 0.01f), 0,
       "aqx2d: step 1 of 300  time 1e-05 of 1  cpu 0.0 s  about 3.0 s left"},
      {"ten seconds or more in whole seconds", figures(10, 1000, 3.0, 100.0, 2.0f), 0,
       "aqx2d: step 10 of 1000  time 3 of 100  cpu 2.0 s  about 198 s left"},
      {"the last step", figures(26, 26, 1.0E4, 1.0E4, 1.5f), 0,
       "aqx2d: step 26 of 26  time 1e+04 of 1e+04  cpu 1.5 s  about 0.0 s left"},
      {"unconverged steps so far", figures(14, 26, 50.0, 100.0, 0.0f, 3), 0,
       "aqx2d: step 14 of 26  time 50 of 100  cpu 0.0 s  about 0.0 s left  3 of 14 steps not converged"},
      {"steps at their limit of outer iterations, beside unconverged ones",
       figures(14, 26, 50.0, 100.0, 0.0f, 1, false, 2), 0,
       "aqx2d: step 14 of 26  time 50 of 100  cpu 0.0 s  about 0.0 s left  1 of 14 steps not converged"
       "  2 of 14 steps not settled"},
      {"a steady-state run", figures(1, 1, 1.7E38, 0.0, 0.3f, 0, true), 0,
       "aqx2d: steady-state step 1 of 1  cpu 0.3 s  about 0.0 s left"},
      {"a longer earlier line is covered with blanks", figures(9, 9, 5.0, 5.0, 0.0f), 80,
       "aqx2d: step 9 of 9  time 5 of 5  cpu 0.0 s  about 0.0 s left" + std::string(20, ' ')},
      {"a shorter earlier line needs nothing", figures(9, 9, 5.0, 5.0, 0.0f), 20,
       "aqx2d: step 9 of 9  time 5 of 5  cpu 0.0 s  about 0.0 s left"},
  };
  for (const auto& c : cases) {
    char text[PROGRESS_TEXT_CAPACITY];
    const int length = progress_text(text, c.f, c.previous_length);
    EXPECT_EQ(std::string(text), c.text) << c.what;
    EXPECT_EQ(length, int(c.text.size())) << c.what;
  }
}

}  // namespace
