// The time levels of a run and the step control that advances them: the
// steady-state switch, the first step, the growth of every later step with its
// clips to DTMAX and TMAX, the end tests, and the cuts of a run that takes
// stress periods. The time loop, the model check's dry run and the fuzz target
// all take their steps from here.
#pragma once

#include <vector>

#include "common/types.hpp"

namespace aqx2d {

// A cut time closer than this fraction of the step to the step's end, or to
// the cut time before it, is merged: no step shorter than that is taken.
constexpr Real CUT_MERGE_FRACTION = 1.0E-9;

// One source of the times at which steps must end (a boundary series or the
// output times): TIMES(1..COUNT) in the order the run reaches them; NEXT is
// the first entry not yet passed.
struct CutTimeList {
  std::vector<Real> TIMES{0.0};
  Int COUNT = 0;
  Int NEXT = 1;
};

// The stress periods of a run (keyword "periods" of the extension
// input): when ACTIVE, a step that would pass the next time of any list ends
// at that time, and the growth of the steps goes on from the grown size.
struct StressPeriods {
  bool ACTIVE = false;
  std::vector<CutTimeList> LISTS;
};

// Where the time loop stands: the step-size parameters as read from unit 5
// (the steady-state switch overwrites DELTAT, DTMAX and TMAX), the step under
// way and the counts the loop carries from step to step.
struct TimeLoopState {
  Real DELTAT = 0.0;           // size of the current step; as read, the first step
  Real DTMAX = 0.0;            // largest step size
  Real TMAX = 0.0;             // time at the end of the run
  Real DTMAGA = 0.0;           // added to the step size at each growth
  Real DTMAGM = 0.0;           // multiplies the step size at each growth
  Int NSTEP = 0;               // number of the current step: 1, 2, ...; -1 throughout a steady-state run
  Real TIME = 0.0;             // time at the end of the current step
  Int TOTAL_ITERATIONS = 0;    // linear iterations of all steps so far
  Int CONVERGENCE_FLAG = 0;    // 0, or -1 when the last solve used all ITMXCG iterations
  Int NONCONVERGED_COUNT = 0;  // steps whose solve used all ITMXCG iterations (not the tally behind
                               // exit status 3: see ConvergenceTally and ARCHITECTURE.md)
  Int NEXT_OUTPUT_INDEX = 1;   // entry of OUTPUT_TIMES the next detailed output waits for
  Real GROWN_DELTAT = 0.0;     // with stress periods: the size the growth gave the current step before its cut
  StressPeriods PERIODS;       // the cut times of a run with stress periods
};

// True for a step size of STEADY_STATE_THRESHOLD (1.0E10) or more: a steady-state solve.
bool is_steady_state(Real DELTAT);

// The start-up's switch: a DELTAT of 1.0E10 or more makes the run one
// steady-state solve (TMAX 0.0, TETAF 1.0, DELTAT and DTMAX BIG_NUMBER,
// NSTEP -1, otherwise NSTEP 0); then DELTAT is clipped to DTMAX.
void switch_to_steady_state(TimeLoopState& loop, Real& TETAF);

// The first step: NSTEP 1 (a steady-state run keeps -1), DELTAT clipped to
// DTMAX (never to TMAX) and TIME = DELTAT; with stress periods (a transient
// run) GROWN_DELTAT = DELTAT and the step is cut as end_step_at cuts it.
void start_first_step(TimeLoopState& loop);

// After the step of size DELTAT that ended at TIME: true when the run ends
// there (a steady-state step, or TIME within 0.001 DELTAT of TMAX); otherwise
// the step is magnified, clipped to DTMAX and to TMAX, and DELTAT, TIME and
// NSTEP describe the next step. With stress periods the growth applies to
// GROWN_DELTAT instead (a cut does not reset it), DELTAT takes the grown size
// and the step is cut as end_step_at cuts it, then clipped to TMAX.
bool step_control(TimeLoopState& loop);

// With stress periods, the end of the step that starts at START and has the
// grown size DELTAT: the lists pass every time at or before START; E, the
// smallest next time below TMAX, ends the step when E - (START + DELTAT) is
// below CUT_MERGE_FRACTION * DELTAT (a step that passes E, or falls short of
// it by less), and then the step ends instead at the last next time less
// than that far after E. TIME and DELTAT = TIME - START describe the step;
// otherwise it ends at TMAX when `clip_to_tmax` and START + DELTAT lies
// beyond it, else at START + DELTAT.
void end_step_at(TimeLoopState& loop, Real START, bool clip_to_tmax);

// The step control without solving anything, from a first step set by
// start_first_step: true when the steps reach the end of the run with every
// step longer than zero, each ending later than the one before, and NSTEP
// never above max_steps; otherwise false, with `loop` at the offending step.
bool dry_run_reaches_end(TimeLoopState& loop, Int max_steps);

}  // namespace aqx2d
