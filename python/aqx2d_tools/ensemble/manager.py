"""The run manager: many runs of one job on a Dask cluster, no more at a time
than the cluster has worker threads, with

- a timeout relative to the median run time of the job so far: once five
  runs have ended, a run taking longer than ``timeout_factor`` times their
  median simulator time is given up (the fixed ``--run-timeout`` still
  holds every run, the first ones alone);
- overdue runs started a second time on a free worker
  (``duplicate_overdue``): the first of the two to end counts, the other
  is given up;
- a graceful stop: once the stop file exists (or ``request_stop`` is
  called) no run starts, the running ones end, and the job returns what
  ended, the rest marked as not run;
- the progress: a line on stderr when it is a terminal (done, failed,
  running, median run time, time left) and ``progress.csv``, one row
  appended as each run ends, for a user who watches from elsewhere.

The workers learn the relative limit and the runs to give up from one Dask
variable of the job, which the task reads while the simulator runs.
"""

from __future__ import annotations

import collections
import csv
import io
import math
import os
import sys
import time
import uuid
from concurrent.futures import CancelledError
from dataclasses import dataclass
from typing import Any, Callable, Iterator, Optional, Sequence

import numpy as np

from ..errors import ToolError
from .cluster import (FAILED, LOST, OK, RETRIES_AFTER_LOST_WORKER, RunSetup, SchedulerLost, TaskRecord,
                      client_connected, run_task, scheduler_address)

PROGRESS_COLUMNS = ("elapsed", "done", "failed", "running", "left", "median_seconds", "time_left")
RELATIVE_AFTER = 5  # runs that must have ended before the relative timeout applies
STOP_FILE = "STOP"
PROGRESS_FILE = "progress.csv"


class StoppedGracefully(Exception):
    """The stop file ended the job: the runs that had started finished, the
    others did not start."""

    def __init__(self, not_run: int):
        super().__init__(f"{not_run} runs not started")
        self.not_run = not_run


@dataclass
class ManagerSettings:
    """How a job's runs are managed."""

    timeout_factor: Optional[float] = None
    duplicate_overdue: bool = False
    overdue_factor: float = 2.0  # a run is overdue past this many times the median
    stop_file: Optional[str] = None
    progress_csv: Optional[str] = None
    live: Optional[bool] = None  # None: when stderr is a terminal
    poll: float = 0.25


@dataclass
class Progress:
    """Where a job stands."""

    done: int = 0
    failed: int = 0
    running: int = 0
    left: int = 0
    median: float = math.nan
    time_left: float = math.nan
    elapsed: float = 0.0


def request_stop(out: str) -> str:
    """Ask the job writing into OUT to stop gracefully: the stop file."""
    if not os.path.isdir(out):
        raise ToolError(f"--stop {out}: no such directory")
    path = os.path.join(out, STOP_FILE)
    with open(path, "w", encoding="utf-8") as f:
        f.write("stop\n")
    return path


def clear_stop(s: "ManagerSettings") -> None:
    """A job that starts (or resumes) removes an old stop file and progress table."""
    for path in (s.stop_file, s.progress_csv):
        if path and os.path.exists(path):
            os.remove(path)


def worker_control(name: Optional[str], key: str) -> Optional[Callable[[float], Optional[str]]]:
    """On a worker: a check of the job's variable, called while the
    simulator runs with its elapsed time; returns why to give the run up."""
    if not name:
        return None
    # Dask waits until a job runs on a cluster: it is slow to import
    from distributed import Variable, get_client

    try:
        var = Variable(name, client=get_client())
    except (ValueError, RuntimeError):
        return None

    def check(elapsed: float) -> Optional[str]:
        try:
            state = var.get(timeout=2)
        except Exception:  # noqa: BLE001 - the client went away: let the fixed limit decide
            return None
        if key in state.get("gone", ()):
            return "given up: a second start of this run ended first (--duplicate-overdue)"
        limit = state.get("limit")
        if limit is not None and elapsed > limit:
            return (f"given up after {elapsed:.3g} s, {state['factor']:g} times the median run time "
                    f"{state['median']:.3g} s (--timeout-factor)")
        return None

    return check


def managed_task(setup: RunSetup, label: Any, values: Sequence[float], control: Optional[str]) -> TaskRecord:
    """The worker's task under a manager: the run, watched by the job's variable."""
    # Dask waits until a job runs on a cluster: it is slow to import
    from distributed import get_worker

    try:
        key = get_worker().get_current_task()
    except (ValueError, AttributeError):
        key = ""
    return run_task(setup, label, values, watch=worker_control(control, str(key)))


@dataclass
class _Flight:
    future: Any
    label: Any
    values: list
    started: float
    resubmitted: int = 0
    duplicate: bool = False
    avoid: frozenset = frozenset()  # workers that could not do this run


class RunManager:
    """Runs (label, values) of one job; ``run`` yields each result as it
    ends (one per label, duplicates folded), then the labels never run
    when a stop came are in ``not_run``."""

    def __init__(self, client: Any, setup: RunSetup, threads: int, settings: Optional[ManagerSettings] = None,
                 tag: str = "aqx2d", note: Callable[[str], None] = lambda text: None,
                 on_progress: Optional[Callable[[Progress], None]] = None):
        self.client = client
        self.setup = setup
        self.threads = max(int(threads), 1)
        self.s = settings or ManagerSettings()
        self.tag = tag
        self.note = note
        self.flights: dict[str, _Flight] = {}
        self.not_run: list = []
        self.stopped = False
        self._stop_asked = False
        self._count = 0
        self._seconds: list[float] = []
        self._gone: list[str] = []
        self._shared = None
        self._var = None
        self._start = time.monotonic()
        self.progress = Progress()
        self._live = (sys.stderr.isatty() if self.s.live is None else self.s.live) and on_progress is None
        self.on_progress = on_progress

    # -- the job's variable ---------------------------------------------------

    def _control(self) -> Optional[str]:
        if not (self.s.timeout_factor or self.s.duplicate_overdue):
            return None
        if self._var is None:
            # Dask waits until a job runs on a cluster: it is slow to import
            from distributed import Variable

            self._var = Variable(f"{self.tag}-control-{uuid.uuid4().hex}", client=self.client)
            self._publish()
        return self._var.name

    def _publish(self) -> None:
        if self._var is None:
            return
        median = self.median()
        limit = None
        if self.s.timeout_factor and len(self._seconds) >= RELATIVE_AFTER:
            limit = self.s.timeout_factor * median
        self._var.set({"limit": limit, "factor": self.s.timeout_factor or 0.0,
                       "median": median if math.isfinite(median) else 0.0, "gone": list(self._gone)})

    def median(self) -> float:
        return float(np.median(self._seconds)) if self._seconds else math.nan

    # -- submitting -------------------------------------------------------------

    def _submit(self, label: Any, values: list, resubmitted: int = 0, duplicate: bool = False,
                avoid: frozenset = frozenset()) -> None:
        if self._shared is None:
            self._shared = self.client.scatter(self.setup, broadcast=True, hash=False)
        self._count += 1
        key = f"{self.tag}-{label}-{self._count}"
        where = {}
        if avoid:
            # Rather any worker but these; one of them when no other is left.
            others = [w for w in self.client.scheduler_info().get("workers", {}) if w not in avoid]
            if others:
                where = {"workers": others, "allow_other_workers": True}
        fut = self.client.submit(managed_task, self._shared, label, values, self._control(), key=key,
                                 pure=False, retries=0, **where)
        self.flights[fut.key] = _Flight(fut, label, values, time.monotonic(), resubmitted, duplicate, avoid)

    def request_stop(self) -> None:
        self._stop_asked = True

    def _stop_now(self) -> bool:
        if not self._stop_asked and self.s.stop_file and os.path.exists(self.s.stop_file):
            self._stop_asked = True
            self.note(f"{self.s.stop_file} found: no run starts any more; the running ones finish")
        return self._stop_asked

    def _running_labels(self) -> set:
        return {f.label for f in self.flights.values()}

    def _duplicate_overdue(self) -> None:
        median = self.median()
        if not (self.s.duplicate_overdue and len(self._seconds) >= RELATIVE_AFTER and median > 0):
            return
        free = self.threads - len(self.flights)
        if free <= 0:
            return
        twice = collections.Counter(f.label for f in self.flights.values())
        now = time.monotonic()
        for f in sorted(self.flights.values(), key=lambda f: f.started):
            if free <= 0:
                break
            if twice[f.label] == 1 and now - f.started > self.s.overdue_factor * median:
                self.note(f"run {f.label} is overdue ({now - f.started:.3g} s, the median is {median:.3g} s): "
                          "started a second time")
                self._submit(f.label, f.values, duplicate=True)
                twice[f.label] += 1
                free -= 1

    # -- the loop ---------------------------------------------------------------

    def run(self, runs: Sequence[tuple[Any, Sequence[float]]]) -> Iterator[TaskRecord]:
        # Dask waits until a job runs on a cluster: it is slow to import
        from distributed import wait
        from distributed.scheduler import KilledWorker

        queue = collections.deque((label, [float(v) for v in values]) for label, values in runs)
        total = len(queue)
        ended: set = set()
        lost = f"the workers running it died ({RETRIES_AFTER_LOST_WORKER + 1} times)"
        try:
            while queue or self.flights:
                if self._stop_now():
                    self.stopped = True
                    while queue:
                        self.not_run.append(queue.popleft()[0])
                while queue and len(self._running_labels()) < self.threads:
                    label, values = queue.popleft()
                    self._submit(label, values)
                self._duplicate_overdue()
                self._show(total, len(ended), len(queue))
                if not self.flights:
                    continue
                try:
                    done, _ = wait([f.future for f in self.flights.values()], timeout=self.s.poll,
                                   return_when="FIRST_COMPLETED")
                except TimeoutError:  # nothing ended within the poll: look at the stop file and the overdue
                    continue
                except CancelledError:  # the scheduler dropped runs: sent again below, or its client is gone
                    if not client_connected(self.client):
                        self.flights.clear()
                        raise SchedulerLost(scheduler_address(self.client)) from None
                    done = [f.future for f in self.flights.values() if f.future.status == "cancelled"]
                for fut in done:
                    flight = self.flights.pop(fut.key, None)
                    if flight is None:
                        continue
                    res = None
                    if fut.status not in ("finished", "error") and not client_connected(self.client):
                        # The client lost its scheduler (which dropped every run with it).
                        self.flights.clear()
                        raise SchedulerLost(scheduler_address(self.client))
                    if fut.status == "finished":
                        res = fut.result()
                        if (res.status == LOST and res.worker and len(flight.avoid) < RETRIES_AFTER_LOST_WORKER
                                and flight.label not in ended):
                            # The worker could not work: another one runs it.
                            self._submit(flight.label, flight.values, flight.resubmitted, flight.duplicate,
                                         flight.avoid | {res.worker})
                            res = None
                    elif fut.status == "error":
                        exc = fut.exception()
                        res = TaskRecord(flight.label, LOST if isinstance(exc, KilledWorker) else FAILED, None,
                                        lost if isinstance(exc, KilledWorker) else f"{type(exc).__name__}: {exc}")
                    elif flight.resubmitted < RETRIES_AFTER_LOST_WORKER and flight.label not in ended:
                        self._submit(flight.label, flight.values, flight.resubmitted + 1, flight.duplicate)
                    elif flight.label not in ended:
                        res = TaskRecord(flight.label, LOST, None, lost)
                    fut.release()
                    if res is None or flight.label in ended:
                        continue
                    twins = [k for k, f in self.flights.items() if f.label == flight.label]
                    if twins and res.status != OK:
                        continue  # the other start of this run may still succeed
                    for k in twins:  # the first start to end counts; the other is given up
                        self._gone.append(k)
                        self.client.cancel(self.flights.pop(k).future)
                    ended.add(flight.label)
                    if res.seconds > 0 and res.status == OK:
                        self._seconds.append(res.seconds)
                    self._publish()
                    self.progress.done += 1
                    if res.status != OK:
                        self.progress.failed += 1
                    self._record(total, len(ended), len(queue))
                    yield res
        except BaseException:
            self.cancel()
            raise
        finally:
            self._end_live()
            if self._var is not None and client_connected(self.client):
                try:
                    self._var.delete()
                except Exception:  # noqa: BLE001 - the job is over either way
                    pass

    def cancel(self) -> None:
        futures = [f.future for f in self.flights.values()]
        if futures:
            try:
                self.client.cancel(futures)
            except Exception:  # noqa: BLE001
                pass
        self.flights.clear()

    # -- progress ---------------------------------------------------------------

    def _update(self, total: int, ended: int, queued: int) -> Progress:
        p = self.progress
        p.running = len(self._running_labels())
        p.left = total - ended
        p.median = self.median()
        p.elapsed = time.monotonic() - self._start
        p.time_left = (p.left * p.median / self.threads) if math.isfinite(p.median) else math.nan
        return p

    def _record(self, total: int, ended: int, queued: int) -> None:
        p = self._update(total, ended, queued)
        if self.s.progress_csv:
            new = not os.path.exists(self.s.progress_csv)
            buf = io.StringIO()
            w = csv.writer(buf, lineterminator="\n")
            if new:
                w.writerow(PROGRESS_COLUMNS)
            w.writerow([f"{p.elapsed:.3f}", p.done, p.failed, p.running, p.left,
                        "" if math.isnan(p.median) else f"{p.median:.6g}",
                        "" if math.isnan(p.time_left) else f"{p.time_left:.6g}"])
            with open(self.s.progress_csv, "a", encoding="utf-8", newline="") as f:
                f.write(buf.getvalue())
        if self.on_progress is not None:
            self.on_progress(p)
        self._show(total, ended, queued, force=True)

    _last_shown = 0.0

    def _show(self, total: int, ended: int, queued: int, force: bool = False) -> None:
        if not self._live:
            return
        now = time.monotonic()
        if not force and now - self._last_shown < 1.0:
            return
        self._last_shown = now
        p = self._update(total, ended, queued)
        med = "-" if math.isnan(p.median) else f"{p.median:.3g} s"
        left = "-" if math.isnan(p.time_left) else f"{p.time_left:.0f} s"
        sys.stderr.write(f"\r{self.tag}: done {p.done}/{total}  failed {p.failed}  running {p.running}  "
                         f"median {med}  time left {left}   ")
        sys.stderr.flush()

    def _end_live(self) -> None:
        if self._live:
            sys.stderr.write("\n")
            sys.stderr.flush()
