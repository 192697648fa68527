"""The step schedule of a run, computed from the run parameters with the time
loop's own step control, and the time levels its detailed output writes.

The first step has the initial size DELTAT, clipped to DTMAX; each later step
is DTMAGM times the last one plus DTMAGA, clipped to DTMAX and then clipped
so that it ends exactly at TMAX; the loop ends after a step that ends within
0.001 of its size from TMAX. An initial DELTAT of 1.0E10 or more is one
steady-state step, numbered -1, of size and time 1.7E+38. The arithmetic is
the simulator's, operation for operation, so the times here are the doubles
the simulator computes.

With stress periods (the simulator's ``periods yes`` of aqx2d.ext) the steps
also end at the cut times: the record times of the boundary series and the
output times. A step that would pass the next cut time below TMAX, or fall
short of it by less than 1e-9 of the step, ends there; the next step grows
from the size the growth gave the cut step, not from its cut size.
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
MAX_STEPS = 10_000_000  # the simulator's own limit on the steps of one run
CUT_MERGE_FRACTION = 1.0e-9  # a cut time closer than this share of the step to its end is merged


class _CutTimes:
    """The cut times of a run with stress periods: one list per source, each
    passed in order, as the simulator's step control passes them."""

    def __init__(self, lists: Sequence[Sequence[float]], tmax: float) -> None:
        self.lists = [[float(t) for t in ts] for ts in lists]
        self.next = [0] * len(self.lists)
        self.tmax = tmax

    def after(self, after: float) -> Optional[float]:
        """The smallest next time below TMAX once every list has passed its
        times at or before ``after``; None when no list has one."""
        found = None
        for k, ts in enumerate(self.lists):
            while self.next[k] < len(ts) and ts[self.next[k]] <= after:
                self.next[k] += 1
            if self.next[k] < len(ts):
                t = ts[self.next[k]]
                if t < self.tmax and (found is None or t < found):
                    found = t
        return found

    def end_step(self, start: float, deltat: float, clip_to_tmax: bool):
        """(DELTAT, TIME) of the step that starts at ``start`` with the grown size ``deltat``."""
        end = start + deltat
        tolerance = CUT_MERGE_FRACTION * deltat
        e = self.after(start)
        if e is not None and e - end < tolerance:
            first = e
            while True:
                f = self.after(e)
                if f is None or not f - first < tolerance:
                    break
                e = f
            return e - start, e
        if clip_to_tmax and end > self.tmax:
            return self.tmax - start, self.tmax
        return deltat, end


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
                  cut_times: Optional[Sequence[Sequence[float]]] = None) -> StepSchedule:
    """The steps of a run with these run parameters.

    ``cut_times``, when given, makes it the schedule of a run with stress
    periods: one sequence of times per source (each boundary series' record
    times in file order, the output times), whose order among them does not
    matter. Raises ToolError when the step control never reaches TMAX (a step
    that does not grow the time, or more steps than the simulator takes),
    which the simulator refuses as a model error.
    """
    DELTAT, DTMAX, TMAX = float(deltat), float(dtmax), float(tmax)
    DTMAGA, DTMAGM = float(dtmaga), float(dtmagm)
    NSTEP = 1
    if DELTAT >= STEADY_STATE_THRESHOLD:
        TMAX, DELTAT, DTMAX, NSTEP = 0.0, BIG_NUMBER, BIG_NUMBER, -1
    if DELTAT > DTMAX:
        DELTAT = DTMAX
    TIME = DELTAT
    cuts = _CutTimes(cut_times, TMAX) if cut_times is not None and NSTEP != -1 else None
    GROWN = DELTAT
    if cuts is not None:
        DELTAT, TIME = cuts.end_step(0.0, DELTAT, False)  # the first step is not clipped to TMAX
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
        if cuts is not None:
            GROWN = DTMAGM * GROWN + DTMAGA
            if GROWN > DTMAX:
                GROWN = DTMAX
            DELTAT, TIME = cuts.end_step(TIME, GROWN, True)
            NSTEP = NSTEP + 1
            continue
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
