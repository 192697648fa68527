"""The step schedule of a run, computed from the run parameters with the time
loop's own step control, and the time levels its detailed output writes.

The first step has the initial size DELTAT, clipped to DTMAX; each later step
is DTMAGM times the last one plus DTMAGA, clipped to DTMAX and then clipped
so that it ends exactly at TMAX; the loop ends after a step that ends within
0.001 of its size from TMAX. An initial DELTAT of 1.0E10 or more is one
steady-state step, numbered -1, of size and time 1.7E+38. The arithmetic is
the simulator's, operation for operation, so the times here are the doubles
the simulator computes.
"""

from __future__ import annotations

import math
from dataclasses import dataclass
from typing import Sequence

import numpy as np

from ..errors import ToolError

STEADY_STATE_THRESHOLD = 1.0e10
BIG_NUMBER = 1.7e38
END_TOLERANCE = 0.001
MAX_STEPS = 10_000_000  # the simulator's own limit on the steps of one run


@dataclass
class StepSchedule:
    """Every step of a run: its number, size and the time at its end."""

    nstep: np.ndarray  # (S,) int
    deltat: np.ndarray  # (S,) float
    time: np.ndarray  # (S,) float, strictly increasing
    steady: bool

    def __len__(self) -> int:
        """The number of steps."""
        return len(self.time)

    @property
    def end(self) -> float:
        """The time of the last step."""
        return float(self.time[-1])

    def time_of_step(self, nstep: int) -> float:
        """The time at the end of step ``nstep``; step 0 is the initial state at 0.0."""
        if nstep == 0:
            return 0.0
        if self.steady:
            if nstep != -1:
                raise ToolError(f"a steady-state run has no step {nstep}")
            return float(self.time[0])
        if not 1 <= nstep <= len(self.time):
            raise ToolError(f"the run has no step {nstep} (steps 1 to {len(self.time)})")
        return float(self.time[nstep - 1])


def step_schedule(deltat: float, dtmax: float, tmax: float, dtmaga: float, dtmagm: float) -> StepSchedule:
    """The steps of a run with these run parameters.

    Raises ToolError when the step control never reaches TMAX (a step that does
    not grow the time, or more steps than the simulator takes), which the
    simulator refuses as a model error.
    """
    DELTAT, DTMAX, TMAX = float(deltat), float(dtmax), float(tmax)
    DTMAGA, DTMAGM = float(dtmaga), float(dtmagm)
    NSTEP = 1
    if DELTAT >= STEADY_STATE_THRESHOLD:
        TMAX, DELTAT, DTMAX, NSTEP = 0.0, BIG_NUMBER, BIG_NUMBER, -1
    if DELTAT > DTMAX:
        DELTAT = DTMAX
    TIME = DELTAT
    steps, sizes, times = [], [], []
    previous = 0.0
    while True:
        if NSTEP != -1 and (not DELTAT > 0.0 or not TIME > previous or NSTEP > MAX_STEPS):
            raise ToolError(
                f"the time step control never reaches TMAX = {TMAX!r}: step {NSTEP} has DELTAT = {DELTAT!r} "
                f"and ends at TIME = {TIME!r} (check DELTAT, DTMAX, TMAX, DTMAGA and DTMAGM)")
        steps.append(NSTEP)
        sizes.append(DELTAT)
        times.append(TIME)
        previous = TIME
        if DELTAT >= STEADY_STATE_THRESHOLD:
            break
        if END_TOLERANCE * DELTAT >= math.fabs(TIME - TMAX):
            break
        DELTAT = DTMAGM * DELTAT + DTMAGA
        if DELTAT > DTMAX:
            DELTAT = DTMAX
        if TIME + DELTAT > TMAX:
            DELTAT = TMAX - TIME
            TIME = TMAX
        else:
            TIME = TIME + DELTAT
        NSTEP = NSTEP + 1
    return StepSchedule(nstep=np.array(steps, dtype=np.int64), deltat=np.array(sizes),
                        time=np.array(times), steady=steps[0] == -1)


def written_steps(schedule: StepSchedule, output_times: Sequence[float]) -> list:
    """The steps whose heads the detailed output writes, in file order: 0 (the
    initial state), each step that reaches the next output time (one output
    time per step at most), and the last step, always, even when it was just
    written."""
    written = [0]
    times = [float(t) for t in output_times]
    k = 0
    for nstep, time in zip(schedule.nstep.tolist(), schedule.time.tolist()):
        if k < len(times) and time >= times[k]:
            k += 1
            written.append(nstep)
    written.append(int(schedule.nstep[-1]))
    return written
