// The step control: the steady-state switch, the first step, the growth and
// clips of every later step, the end tests, and their dry run.
#include "common/step_control.hpp"

#include <cmath>

namespace aqx2d {

namespace {

// The smallest next time below TMAX of the lists after each has passed its
// times at or before AFTER; false when no list has one.
bool next_cut_time(StressPeriods& periods, Real AFTER, Real TMAX, Real& E) {
  bool found = false;
  for (CutTimeList& list : periods.LISTS) {
    while (list.NEXT <= list.COUNT && list.TIMES[list.NEXT] <= AFTER) list.NEXT = list.NEXT + 1;
    if (list.NEXT > list.COUNT) continue;
    const Real T = list.TIMES[list.NEXT];
    if (T < TMAX && (!found || T < E)) {
      E = T;
      found = true;
    }
  }
  return found;
}

}  // namespace

bool is_steady_state(Real DELTAT) { return DELTAT >= STEADY_STATE_THRESHOLD; }

void switch_to_steady_state(TimeLoopState& loop, Real& TETAF) {
  loop.NSTEP = 0;
  if (is_steady_state(loop.DELTAT)) {
    loop.TMAX = 0.0;
    TETAF = 1.0;
    loop.DELTAT = BIG_NUMBER;
    loop.DTMAX = BIG_NUMBER;
    loop.NSTEP = -1;
  }
  if (loop.DELTAT > loop.DTMAX) loop.DELTAT = loop.DTMAX;
}

void start_first_step(TimeLoopState& loop) {
  if (loop.NSTEP != -1) loop.NSTEP = 1;
  if (loop.DELTAT > loop.DTMAX) loop.DELTAT = loop.DTMAX;
  if (loop.PERIODS.ACTIVE && loop.NSTEP != -1) {
    loop.GROWN_DELTAT = loop.DELTAT;
    end_step_at(loop, 0.0, false);  // the first step is not clipped to TMAX
    return;
  }
  loop.TIME = loop.DELTAT;
}

void end_step_at(TimeLoopState& loop, Real START, bool clip_to_tmax) {
  const Real END = START + loop.DELTAT;
  const Real TOLERANCE = CUT_MERGE_FRACTION * loop.DELTAT;
  Real E = 0.0;
  if (next_cut_time(loop.PERIODS, START, loop.TMAX, E) && E - END < TOLERANCE) {
    const Real FIRST = E;
    Real F = 0.0;
    while (next_cut_time(loop.PERIODS, E, loop.TMAX, F) && F - FIRST < TOLERANCE) E = F;
    loop.DELTAT = E - START;
    loop.TIME = E;
  } else if (clip_to_tmax && END > loop.TMAX) {
    loop.DELTAT = loop.TMAX - START;
    loop.TIME = loop.TMAX;
  } else {
    loop.TIME = END;
  }
}

bool step_control(TimeLoopState& loop) {
  if (is_steady_state(loop.DELTAT)) return true;
  if (END_TOLERANCE * loop.DELTAT >= std::fabs(loop.TIME - loop.TMAX)) return true;
  if (loop.PERIODS.ACTIVE) {
    loop.GROWN_DELTAT = loop.DTMAGM * loop.GROWN_DELTAT + loop.DTMAGA;
    if (loop.GROWN_DELTAT > loop.DTMAX) loop.GROWN_DELTAT = loop.DTMAX;
    loop.DELTAT = loop.GROWN_DELTAT;
    end_step_at(loop, loop.TIME, true);
    loop.NSTEP = loop.NSTEP + 1;
    return false;
  }
  loop.DELTAT = loop.DTMAGM * loop.DELTAT + loop.DTMAGA;
  if (loop.DELTAT > loop.DTMAX) loop.DELTAT = loop.DTMAX;
  if (loop.TIME + loop.DELTAT > loop.TMAX) {
    loop.DELTAT = loop.TMAX - loop.TIME;  // the last step ends exactly at TMAX
    loop.TIME = loop.TMAX;
  } else {
    loop.TIME = loop.TIME + loop.DELTAT;
  }
  loop.NSTEP = loop.NSTEP + 1;
  return false;
}

bool dry_run_reaches_end(TimeLoopState& loop, Int max_steps) {
  Real previous = 0.0;
  for (;;) {
    if (!(loop.DELTAT > 0.0) || !(loop.TIME > previous) || loop.NSTEP > max_steps) return false;
    previous = loop.TIME;
    if (step_control(loop)) return true;
  }
}

}  // namespace aqx2d
