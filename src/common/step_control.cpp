// The step control: the steady-state switch, the first step, the growth and
// clips of every later step, the end tests, and their dry run.
#include "common/step_control.hpp"

#include <cmath>

namespace aqx2d {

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
  loop.TIME = loop.DELTAT;
}

bool step_control(TimeLoopState& loop) {
  if (is_steady_state(loop.DELTAT)) return true;
  if (END_TOLERANCE * loop.DELTAT >= std::fabs(loop.TIME - loop.TMAX)) return true;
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
