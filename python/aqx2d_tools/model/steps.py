"""The step schedule of a run, computed from the run parameters with the time
loop's own step control, and the time levels its detailed output writes.

The first step has the initial size DELTAT, clipped to DTMAX; each later step
is DTMAGM times the last one plus DTMAGA, clipped to DTMAX and then clipped
so that it ends exactly at TMAX; the loop ends after a step that ends within
0.001 of its size from TMAX. An initial DELTAT of 1.0E10 or more is one
steady-state step, numbered -1, of size and time 1.7E+38. The arithmetic is
the simulator's, operation for operation, so the times here are the doubles
the simulator computes.

With stress periods (the extension's ``periods yes``) a transient step that
would pass the next cut time (a record time of a boundary series or an
output time) ends there; the growth goes on from the size the step would
have had without the cut. A step ending short of a cut by less than 1.0E-9
of its size ends at the cut, and cuts closer than that to the first are
taken together.
"""

from __future__ import annotations

import math
from dataclasses import dataclass
from typing import Optional, Sequence

import numpy as np

from ..errors import ToolError

STEADY_STATE_THRESHOLD = 1.0e10
BIG_NUMBER = 1.7e38
END_TOLERANCE = 0.001
CUT = 1.0e-9  # a step that ends this fraction of its size short of a cut ends at the cut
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


def step_schedule(deltat: float, dtmax: float, tmax: float, dtmaga: float, dtmagm: float,
                  cuts: Optional[Sequence[Sequence[float]]] = None) -> StepSchedule:
    """The steps of a run with these run parameters; ``cuts``, the lists of
    cut times of a run with stress periods (each in file order), or None.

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
    if cuts is not None and NSTEP != -1:
        return _periods_schedule(DELTAT, DTMAX, TMAX, DTMAGA, DTMAGM, cuts)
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


def _periods_schedule(DELTAT: float, DTMAX: float, TMAX: float, DTMAGA: float, DTMAGM: float,
                      cuts: Sequence[Sequence[float]]) -> StepSchedule:
    """The steps of a transient run with stress periods, in the simulator's
    order of operations."""
    lists = [[float(t) for t in times] for times in cuts]
    nexts = [0] * len(lists)

    def next_cut(after: float) -> Optional[float]:
        e = None
        for k, times in enumerate(lists):
            while nexts[k] < len(times) and times[nexts[k]] <= after:
                nexts[k] += 1
            if nexts[k] < len(times) and times[nexts[k]] < TMAX and (e is None or times[nexts[k]] < e):
                e = times[nexts[k]]
        return e

    def end_step(start: float, deltat: float, clip: bool) -> tuple:
        end = start + deltat
        tol = CUT * deltat
        e = next_cut(start)
        if e is not None and e - end < tol:
            first = e
            while True:
                f = next_cut(e)
                if f is None or not (f - first < tol):
                    break
                e = f
            return e - start, e
        if clip and end > TMAX:
            return TMAX - start, TMAX
        return deltat, end

    NSTEP = 1
    GROWN = DELTAT
    DELTAT, TIME = end_step(0.0, DELTAT, False)
    steps, sizes, times = [], [], []
    previous = 0.0
    while True:
        if not DELTAT > 0.0 or not TIME > previous or NSTEP > MAX_STEPS:
            raise ToolError(
                f"the time step control never reaches TMAX = {TMAX!r}: step {NSTEP} has DELTAT = {DELTAT!r} "
                f"and ends at TIME = {TIME!r} (check DELTAT, DTMAX, TMAX, DTMAGA and DTMAGM)")
        steps.append(NSTEP)
        sizes.append(DELTAT)
        times.append(TIME)
        previous = TIME
        if DELTAT >= STEADY_STATE_THRESHOLD or END_TOLERANCE * DELTAT >= math.fabs(TIME - TMAX):
            break
        GROWN = DTMAGM * GROWN + DTMAGA
        if GROWN > DTMAX:
            GROWN = DTMAX
        DELTAT, TIME = end_step(TIME, GROWN, True)
        NSTEP = NSTEP + 1
    return StepSchedule(nstep=np.array(steps, dtype=np.int64), deltat=np.array(sizes),
                        time=np.array(times), steady=False)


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
