// The step control: the steady-state switch, the first step, growth by both
// factors, the clips to DTMAX and to TMAX, the end tests, and the dry run the
// model check makes of it. Every step size and time below is worked out by
// hand; the inputs are chosen so that the arithmetic is exact in binary
// where a table states a value.
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <vector>

#include "common/step_control.hpp"

namespace aqx2d {
namespace {

struct Step {
  Int NSTEP;
  Real DELTAT;
  Real TIME;
};

bool operator==(const Step& a, const Step& b) {
  return a.NSTEP == b.NSTEP && a.DELTAT == b.DELTAT && a.TIME == b.TIME;
}
void PrintTo(const Step& s, std::ostream* os) {
  *os << "(" << s.NSTEP << ", " << s.DELTAT << ", " << s.TIME << ")";
}

// The step parameters as unit 5 gives them.
TimeLoopState as_read(Real DELTAT, Real DTMAX, Real TMAX, Real DTMAGA, Real DTMAGM) {
  TimeLoopState loop;
  loop.DELTAT = DELTAT;
  loop.DTMAX = DTMAX;
  loop.TMAX = TMAX;
  loop.DTMAGA = DTMAGA;
  loop.DTMAGM = DTMAGM;
  return loop;
}

// The steps a run takes from its parameters as read: the start-up switch,
// the first step, then the step control after each step (at most 60 steps).
std::vector<Step> steps_of(TimeLoopState loop, Real& TETAF) {
  switch_to_steady_state(loop, TETAF);
  start_first_step(loop);
  std::vector<Step> steps{{loop.NSTEP, loop.DELTAT, loop.TIME}};
  while (!step_control(loop) && steps.size() < 60) steps.push_back({loop.NSTEP, loop.DELTAT, loop.TIME});
  return steps;
}

TEST(StepControl, StepsFromTheParametersAsRead) {
  struct Case {
    const char* what;
    Real DELTAT, DTMAX, TMAX, DTMAGA, DTMAGM;
    std::vector<Step> steps;
  };
  const std::vector<Case> cases = {
      // 2 dt + 0.5: 2.5, 5.5, then 11.5 and 12.5 clipped to 6; the last step shortened to end at 20
      {"growth, clip to DTMAX, last step ends at TMAX", 1.0, 6.0, 20.0, 0.5, 2.0,
       {{1, 1.0, 1.0}, {2, 2.5, 3.5}, {3, 5.5, 9.0}, {4, 6.0, 15.0}, {5, 5.0, 20.0}}},
      {"constant steps land on TMAX", 0.5, 0.5, 2.0, 0.0, 1.0,
       {{1, 0.5, 0.5}, {2, 0.5, 1.0}, {3, 0.5, 1.5}, {4, 0.5, 2.0}}},
      {"additive growth alone", 1.0, 10.0, 10.0, 1.0, 1.0, {{1, 1.0, 1.0}, {2, 2.0, 3.0}, {3, 3.0, 6.0}, {4, 4.0, 10.0}}},
      {"first step above DTMAX starts at DTMAX", 4.0, 2.0, 6.0, 0.0, 1.0, {{1, 2.0, 2.0}, {2, 2.0, 4.0}, {3, 2.0, 6.0}}},
      // |2 - 2.0005| is within 0.001 of a step of 1: no short step follows
      {"a step ending just below TMAX is the last", 1.0, 1.0, 2.0005, 0.0, 1.0, {{1, 1.0, 1.0}, {2, 1.0, 2.0}}},
      // the first step is clipped to DTMAX only, so it may end past TMAX
      {"a first step ending just past TMAX is the only one", 1.0005, 2.0, 1.0, 0.0, 1.0, {{1, 1.0005, 1.0005}}},
      {"a step grown to 1.0E10 ends the run as a steady one", 1.0e9, 1.0e20, 1.0e30, 0.0, 10.0,
       {{1, 1.0e9, 1.0e9}, {2, 1.0e10, 1.1e10}}},
      {"DELTAT of 1.0E10: one steady-state solve", 1.0e10, 1.0, 50.0, 0.0, 2.0, {{-1, BIG_NUMBER, BIG_NUMBER}}},
      {"DELTAT just below 1.0E10 is transient", 9.0e9, 9.0e9, 1.8e10, 0.0, 1.0,
       {{1, 9.0e9, 9.0e9}, {2, 9.0e9, 1.8e10}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Real TETAF = 0.5;
    EXPECT_EQ(steps_of(as_read(c.DELTAT, c.DTMAX, c.TMAX, c.DTMAGA, c.DTMAGM), TETAF), c.steps);
    EXPECT_EQ(TETAF, c.steps[0].NSTEP == -1 ? 1.0 : 0.5);
  }
}

TEST(StepControl, SteadyStateSwitchOverwritesTheParameters) {
  TimeLoopState loop = as_read(2.0e10, 3.0, 50.0, 0.0, 1.0);
  Real TETAF = 0.5;
  switch_to_steady_state(loop, TETAF);
  EXPECT_EQ(loop.NSTEP, -1);
  EXPECT_EQ(loop.DELTAT, BIG_NUMBER);
  EXPECT_EQ(loop.DTMAX, BIG_NUMBER);
  EXPECT_EQ(loop.TMAX, 0.0);
  EXPECT_EQ(TETAF, 1.0);
  EXPECT_TRUE(is_steady_state(loop.DELTAT));
  EXPECT_TRUE(is_steady_state(1.0e10));
  EXPECT_FALSE(is_steady_state(std::nextafter(1.0e10, 0.0)));
}

// With stress periods: the steps of a run whose lists of cut times are given.
std::vector<Step> period_steps_of(TimeLoopState loop, const std::vector<std::vector<Real>>& lists) {
  loop.PERIODS.ACTIVE = true;
  for (const std::vector<Real>& times : lists) {
    CutTimeList list;
    list.TIMES.insert(list.TIMES.end(), times.begin(), times.end());
    list.COUNT = Int(times.size());
    loop.PERIODS.LISTS.push_back(list);
  }
  Real TETAF = 0.5;
  return steps_of(loop, TETAF);
}

TEST(StepControl, StressPeriodsEndStepsAtTheCutTimes) {
  struct Case {
    const char* what;
    Real DELTAT, DTMAX, TMAX, DTMAGA, DTMAGM;
    std::vector<std::vector<Real>> lists;
    std::vector<Step> steps;
  };
  constexpr Real A = 0x1p-31;  // below 1e-9 of a step of 1
  constexpr Real B = 0x1p-29;  // above it
  const std::vector<Case> cases = {
      // doubling: 1, then 2 passes 2.5 at 3: cut to 1.5; the next grows from 2 to 4, not from 1.5
      {"a cut does not reset the growth", 1.0, 100.0, 20.0, 0.0, 2.0, {{2.5}},
       {{1, 1.0, 1.0}, {2, 1.5, 2.5}, {3, 4.0, 6.5}, {4, 8.0, 14.5}, {5, 5.5, 20.0}}},
      {"the first step is cut too", 4.0, 4.0, 10.0, 0.0, 1.0, {{1.5}},
       {{1, 1.5, 1.5}, {2, 4.0, 5.5}, {3, 4.0, 9.5}, {4, 0.5, 10.0}}},
      {"DTMAX bounds the grown size", 1.0, 2.0, 4.0, 0.0, 4.0, {{1.5}},
       {{1, 1.0, 1.0}, {2, 0.5, 1.5}, {3, 2.0, 3.5}, {4, 0.5, 4.0}}},
      {"the smallest next time of all lists cuts first", 1.0, 1.0, 3.0, 0.0, 1.0, {{2.75}, {1.25, 2.5}},
       {{1, 1.0, 1.0}, {2, 0.25, 1.25}, {3, 1.0, 2.25}, {4, 0.25, 2.5}, {5, 0.25, 2.75}, {6, 0.25, 3.0}}},
      {"times at or before the start, at TMAX and after it cut nothing", 1.0, 1.0, 2.0, 0.0, 1.0,
       {{-1.0, 0.0, 1.0, 2.0, 5.0}}, {{1, 1.0, 1.0}, {2, 1.0, 2.0}}},
      // a step that ends 2^-31 before a cut time takes it in
      {"a remainder below 1e-9 of the step is merged", 1.0, 1.0, 4.0, 0.0, 1.0, {{2.0 + A}},
       {{1, 1.0, 1.0}, {2, 1.0 + A, 2.0 + A}, {3, 1.0, 3.0 + A}, {4, 1.0 - A, 4.0}}},
      {"a remainder above 1e-9 of the step is a step", 1.0, 1.0, 4.0, 0.0, 1.0, {{2.0 + B}},
       {{1, 1.0, 1.0}, {2, 1.0, 2.0}, {3, B, 2.0 + B}, {4, 1.0, 3.0 + B}, {5, 1.0 - B, 4.0}}},
      {"cut times closer than 1e-9 of the step end it at the later", 1.0, 1.0, 3.0, 0.0, 1.0,
       {{1.5}, {1.5 + A}},
       {{1, 1.0, 1.0}, {2, 0.5 + A, 1.5 + A}, {3, 1.0, 2.5 + A}, {4, 0.5 - A, 3.0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TimeLoopState loop = as_read(c.DELTAT, c.DTMAX, c.TMAX, c.DTMAGA, c.DTMAGM);
    EXPECT_EQ(period_steps_of(loop, c.lists), c.steps);
  }
}

TEST(StepControl, StressPeriodsLeaveASteadyStateRunAndTheDryRunTakesTheSameCuts) {
  TimeLoopState steady = as_read(1.0e10, 1.0, 50.0, 0.0, 2.0);
  EXPECT_EQ(period_steps_of(steady, {{1.0}}), (std::vector<Step>{{-1, BIG_NUMBER, BIG_NUMBER}}));

  TimeLoopState loop = as_read(1.0, 100.0, 20.0, 0.0, 2.0);
  loop.PERIODS.ACTIVE = true;
  CutTimeList list;
  list.TIMES = {0.0, 2.5, 7.0};
  list.COUNT = 2;
  loop.PERIODS.LISTS.push_back(list);
  start_first_step(loop);
  // 1, 2.5, 6.5, 7 (the next grows from 8 to 16), 20
  EXPECT_TRUE(dry_run_reaches_end(loop, 100));
  EXPECT_EQ((Step{loop.NSTEP, loop.DELTAT, loop.TIME}), (Step{5, 13.0, 20.0}));
}

// The dry run of the model check: the run must reach TMAX with steps longer
// than zero, each ending later than the one before, within the step limit;
// otherwise it stops at the offending step.
TEST(StepControl, DryRunStopsAtTheFirstStepThatCannotReachTheEnd) {
  struct Case {
    const char* what;
    Real DELTAT, DTMAX, TMAX, DTMAGA, DTMAGM;
    Int max_steps;
    bool reaches;
    Step stop;  // where the run stands when the dry run returns
  };
  const std::vector<Case> cases = {
      {"four constant steps within a limit of four", 0.5, 0.5, 2.0, 0.0, 1.0, 4, true, {4, 0.5, 2.0}},
      {"four constant steps over a limit of three", 0.5, 0.5, 2.0, 0.0, 1.0, 3, false, {4, 0.5, 2.0}},
      {"a zero first step", 0.0, 1.0, 2.0, 0.0, 1.0, 100, false, {1, 0.0, 0.0}},
      // first step 3 passes TMAX 2; the next is clipped back to 2 - 3 = -1
      {"TMAX before the end of the first step", 3.0, 3.0, 2.0, 0.0, 1.0, 100, false, {2, -1.0, 2.0}},
      // steps 1, 1/2, 1/4, ...: the time reaches 2.0 at step 54 (2 - 2^-53 rounds
      // to even) and the next step, 2^-54, leaves it there
      {"halving steps", 1.0, 1.0, 4.0, 0.0, 0.5, 100, false, {55, 0x1p-54, 2.0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TimeLoopState loop = as_read(c.DELTAT, c.DTMAX, c.TMAX, c.DTMAGA, c.DTMAGM);
    start_first_step(loop);
    EXPECT_EQ(dry_run_reaches_end(loop, c.max_steps), c.reaches);
    EXPECT_EQ((Step{loop.NSTEP, loop.DELTAT, loop.TIME}), c.stop);
  }
}

}  // namespace
}  // namespace aqx2d
